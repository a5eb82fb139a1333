#pragma once
// Compact column-wise store of one result set: the static cursor's rows.
//
// Fixed-width arrays for integers (32 or 64 bit), doubles and date-times (msecs of the local
// wall clock counted from 1970-01-01, no time zone), one null bitmap per column and, for texts
// and binaries, one byte arena per column with 32-bit offsets (texts as UTF-8). A value that
// does not fit its column's storage widens the column (int32 -> int64 -> double; anything ->
// text). A column given as ftUnknown takes its type from its first non-null value.

#include "runtime/data/DataBackend.h"
#include "runtime/data/PodArray.h"
#include "runtime/data/RecordReader.h"

#include <QByteArrayView>
#include <QVariant>

#include <atomic>
#include <cstring>
#include <memory>
#include <vector>

class ResultStore final : public ResultSink
{
public:
    enum class Kind : quint8 { Undecided, Int32, Int64, Float, DateTime, Text, Bytes };

    ResultStore() = default;
    ResultStore(ResultStore &&other) noexcept;
    ResultStore &operator=(ResultStore &&) = delete;
    Q_DISABLE_COPY(ResultStore)

    // Bytes the store may hold while rows come in (bytesHeld); a row beyond it frees what
    // was read and raises EDatabaseError with state "HY001". 0: defaultBudget().
    void setBudget(qint64 bytes) { m_budget = bytes; }
    // The process's budget: a quarter of the machine's memory unless set.
    static qint64 defaultBudget();
    static void setDefaultBudget(qint64 bytes);
    // Rows in so far, safe to read from another thread than the one filling the store.
    int rowsRead() const { return m_rowsRead.load(std::memory_order_relaxed); }

    // ResultSink
    void setColumns(std::vector<ColumnInfo> columns) override;
    void addNull() override;
    void addInteger(qint64 value) override;
    void addFloat(double value) override;
    void addText(QStringView value) override;
    void addUtf8(const char *data, int size) override;
    void addBytes(const char *data, int size) override;
    void addDateTime(const QDateTime &value) override;
    void endRow() override;

    // Releases spare capacity once all rows are in: every column at once, or one column.
    void finish();
    void finishColumn(int col);

    int rowCount() const { return m_rows; }
    int columnCount() const { return static_cast<int>(m_columns.size()); }
    const ColumnInfo &column(int col) const { return m_columns[static_cast<size_t>(col)].info; }
    Kind kind(int col) const { return m_columns[static_cast<size_t>(col)].kind; }

    bool isNull(int row, int col) const;
    qint64 integer(int row, int col) const;     // Int32 / Int64
    double real(int row, int col) const;        // Float
    qint64 dateTimeMSecs(int row, int col) const;
    QByteArrayView bytes(int row, int col) const;   // Text (UTF-8) / Bytes
    // The cell as a variant of the column's natural type (null variant for NULL).
    QVariant value(int row, int col) const;
    // The cell as a grid shows it: dates, times and numbers in the locale formats, Booleans
    // "True" or "False", fixed-length binaries in hexadecimal; empty for NULL.
    // Bytes as text, one rule for fields, Locate and grids: upper-case hexadecimal digits.
    static QString bytesText(QByteArrayView bytes);
    QString displayText(int row, int col) const;
    // The cells of `count` columns of one row, without variants (an undecided column is null).
    void readCells(int row, const int *columns, int count, CellValue *out) const;

    // Overwrites one cell (after a posted edit); converts to the column's storage.
    void setValue(int row, int col, const QVariant &value);

    // Bytes held by the store (capacity of every array).
    qint64 bytesHeld() const;
    // Bytes of the values themselves: natural width of fixed types, text and binary lengths.
    qint64 dataBytes() const;

    // Wall-clock msecs <-> date and time.
    static qint64 toMSecs(const QDate &date, const QTime &time);
    static QDateTime fromMSecs(qint64 msecs);
    // The same without building a QDateTime in local time (no time-zone lookup).
    static void splitMSecs(qint64 msecs, QDate *date, QTime *time);
    // Parses "YYYY-MM-DD[ HH:MM[:SS[.fff]]]", "YYYY-MM-DDTHH:MM..." or "HH:MM[:SS[.fff]]".
    static bool parseDateTime(const char *s, int n, qint64 *msecs);

private:
    struct Column
    {
        ColumnInfo info;
        Kind kind = Kind::Undecided;
        PodArray<qint32> i32;
        PodArray<qint64> i64;         // Int64 and DateTime
        PodArray<double> f64;
        PodArray<char> arena;         // Text and Bytes
        PodArray<quint32> offsets;    // start of each row in the arena, plus the end
        PodArray<quint64> nulls;      // bit per row
        int leadingNulls = 0;         // rows before the first value of an undecided column
    };

    Column &cur();
    void markNull(Column &c, bool isNull);
    void pushPlaceholder(Column &c);
    void decide(Column &c, Kind kind, TFieldType type);
    void widen(Column &c, Kind to);
    void appendArena(Column &c, const char *data, qsizetype size);
    QByteArray cellText(const Column &c, int row) const;   // any kind rendered as UTF-8 text
    void next() { ++m_col; }
    static Kind storageFor(TFieldType type);

    void checkBudget();

    std::vector<Column> m_columns;
    int m_rows = 0;
    int m_col = 0;
    qint64 m_budget = 0;
    std::atomic<int> m_rowsRead = 0;
};

inline bool ResultStore::isNull(int row, int col) const
{
    const Column &c = m_columns[static_cast<size_t>(col)];
    const size_t w = static_cast<size_t>(row) >> 6;
    return w < c.nulls.size() && ((c.nulls[w] >> (row & 63)) & 1);
}

inline qint64 ResultStore::integer(int row, int col) const
{
    const Column &c = m_columns[static_cast<size_t>(col)];
    return c.kind == Kind::Int32 ? c.i32[static_cast<size_t>(row)] : c.i64[static_cast<size_t>(row)];
}

inline double ResultStore::real(int row, int col) const
{
    return m_columns[static_cast<size_t>(col)].f64[static_cast<size_t>(row)];
}

inline qint64 ResultStore::dateTimeMSecs(int row, int col) const
{
    return m_columns[static_cast<size_t>(col)].i64[static_cast<size_t>(row)];
}

inline QByteArrayView ResultStore::bytes(int row, int col) const
{
    const Column &c = m_columns[static_cast<size_t>(col)];
    const size_t r = static_cast<size_t>(row);
    return QByteArrayView(c.arena.data() + c.offsets[r], c.offsets[r + 1] - c.offsets[r]);
}
