#pragma once
// Compact column-wise store of one result set: the static cursor's rows.
//
// Fixed-width arrays for integers (32 or 64 bit), doubles and date-times (msecs of the local
// wall clock counted from 1970-01-01, no time zone), one null bitmap per column and, for texts
// and binaries, one byte arena per column with 32-bit offsets (texts as UTF-8). A value that
// does not fit its column's storage widens the column (int32 -> int64 -> double; anything ->
// text). A column given as ftUnknown takes its type from its first non-null value.

#include "runtime/data/DataBackend.h"
#include "runtime/data/RecordReader.h"

#include <QByteArrayView>
#include <QVariant>

#include <cstring>
#include <memory>
#include <vector>

class ResultStore final : public ResultSink
{
public:
    enum class Kind : quint8 { Undecided, Int32, Int64, Float, DateTime, Text, Bytes };

    ResultStore();
    Q_DISABLE_COPY_MOVE(ResultStore)

    // Different for every store, and new once touched.
    quint64 id() const { return m_id; }
    // The records made of the store changed (a cell overwritten, records deleted, sorted or
    // filtered): a new id, and no longer reusable().
    void touch();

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

    // Whether the store still holds the result exactly as it came (no cell overwritten) and
    // as the same values would build it again (no column widened on the way): then a later
    // run of the same statement can keep it when every value is the same (ReloadSink).
    bool reusable() const;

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
    friend class ReloadSink;

    // Whether the value, given to the sink now, makes the cell at (row, col) as it stands
    // (false where unsure).
    bool holdsNull(int row, int col) const { return isNull(row, col); }
    bool holdsInteger(int row, int col, qint64 value) const;
    bool holdsFloat(int row, int col, double value) const;
    bool holdsUtf8(int row, int col, const char *data, int size) const;
    bool holdsUtf8Otherwise(int row, int col, const char *data, int size) const;   // columns not of texts
    bool holdsBytes(int row, int col, const char *data, int size) const;
    bool holdsDateTime(int row, int col, const QDateTime &value) const;
    // Gives the cell to `sink` as it came, for rows of a result that turned out the same.
    void replay(int row, int col, ResultStore &sink) const;
    // Asks the processor for the cells of a row about to be compared (the statement's own
    // work pushes them out of its caches meanwhile).
    void prefetchRow(int row) const;
    void addMSecs(qint64 msecs);

    struct Column
    {
        ColumnInfo info;
        Kind kind = Kind::Undecided;
        std::vector<qint32> i32;
        std::vector<qint64> i64;      // Int64 and DateTime
        std::vector<double> f64;
        std::vector<char> arena;      // Text and Bytes
        std::vector<quint32> offsets; // start of each row in the arena, plus the end
        std::vector<quint64> nulls;   // bit per row
        int leadingNulls = 0;         // rows before the first value of an undecided column
        bool widened = false;         // its values converted to a wider storage on the way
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

    std::vector<Column> m_columns;
    std::vector<ColumnInfo> m_announced;   // the columns as the backend gave them
    int m_rows = 0;
    int m_col = 0;
    bool m_edited = false;
    quint64 m_id;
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

// A null cell holds 0 or an empty text: its null bit is read only where the value is that.
inline bool ResultStore::holdsInteger(int row, int col, qint64 value) const
{
    const Column &c = m_columns[static_cast<size_t>(col)];
    return (c.kind == Kind::Int32 || c.kind == Kind::Int64) && integer(row, col) == value
           && (value != 0 || !isNull(row, col));
}

inline bool ResultStore::holdsUtf8(int row, int col, const char *data, int size) const
{
    const Column &c = m_columns[static_cast<size_t>(col)];
    if (c.kind != Kind::Text)
        return holdsUtf8Otherwise(row, col, data, size);
    const size_t r = static_cast<size_t>(row);
    return c.offsets[r + 1] - c.offsets[r] == static_cast<quint32>(size)
           && std::memcmp(c.arena.data() + c.offsets[r], data, static_cast<size_t>(size)) == 0
           && (size != 0 || !isNull(row, col));
}

// Takes a statement's result again: compares it value by value with the earlier store while
// it comes in and, when nothing differs, keeps that store, so an unchanged result is not
// copied. From the first difference on it builds a new store (the rows that were the same
// given again from the earlier one), as a fresh run would have.
class ReloadSink final : public ResultSink
{
public:
    // `previous`: a store of an earlier run of the statement; one that is not reusable() is
    // only replaced.
    explicit ReloadSink(std::unique_ptr<ResultStore> previous);
    Q_DISABLE_COPY_MOVE(ReloadSink)

    void setColumns(std::vector<ColumnInfo> columns) override;
    void addNull() override;
    void addInteger(qint64 value) override;
    void addFloat(double value) override;
    void addText(QStringView value) override;
    void addUtf8(const char *data, int size) override;
    void addBytes(const char *data, int size) override;
    void addDateTime(const QDateTime &value) override;
    void endRow() override;

    // Once the whole result is in: the store holding it (finished), the earlier one where
    // nothing differed.
    std::unique_ptr<ResultStore> take();

private:
    // The store receiving values from now on: the earlier rows given to a new one at the first
    // difference.
    ResultStore &diverge();
    bool comparing() const { return !m_fresh; }
    // A value: compared with the earlier store's cell while they agree, else given to the new
    // store.
    template <typename Holds, typename Add>
    void value(const Holds &holds, const Add &add);

    static constexpr int kPrefetchRows = 16;

    std::unique_ptr<ResultStore> m_previous;
    std::unique_ptr<ResultStore> m_fresh;
    int m_row = 0;
    int m_col = 0;
};
