#pragma once
// The rows of the terminal monitor. Each load is compared with the last one, so a reload
// announces only what differs: changed cells one by one (a large change at once), a
// change of the rows or of their order as a reset. The model also keeps the display order
// (sorting), the counts of the status line and when each row last changed.

#include <QAbstractTableModel>
#include <QByteArray>
#include <QHash>
#include <QStringList>

#include <array>
#include <functional>
#include <limits>
#include <vector>

class TDataSet;

class TerminalListModel final : public QAbstractTableModel
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TerminalListModel)
public:
    // The monitor statement's columns, in its order.
    enum Column { RowNumber, TerminalName, TerminalNo, UserName, UserNo, Status, ColumnCount };
    // When the row last changed (a moment of clock()); no value before its first change.
    static constexpr int ChangedAtRole = Qt::UserRole + 1;
    // Header sections: 0 not sorted, 1 ascending, 2 descending.
    static constexpr int SortIndicatorRole = Qt::UserRole + 2;

    enum class Change { None, Values, Rows };

    struct Counts
    {
        int terminals = 0;
        int online = 0;    // "在线"
        int offline = 0;   // "离线"
        int idle = 0;      // no operator, or one neither on nor off line
    };

    TerminalListModel(QStringList headers, QObject *parent = nullptr);
    ~TerminalListModel() override;

    // Takes the open result of the monitor statement (rows in its order, columns as above).
    // Rows are matched by terminal number; a row that differs from its last load, or is new
    // after the first load, is stamped with the time of this load.
    Change load(TDataSet *result);

    const Counts &counts() const { return m_counts; }
    // Each terminal's number and state (0 未登录, 1 在线, 2 离线), in the statement's order.
    void forEachState(const std::function<void(QByteArrayView terminal, int state)> &each) const;
    // Display row of the (first) terminal with that number, -1 when there is none.
    int rowOfTerminal(const QString &number) const;
    QString terminalAt(int row) const;
    // The first display row from `from` on (wrapping round) whose terminal name or number
    // contains `text`, case aside; -1 when none does.
    int find(const QString &text, int from) const;

    // Ascending, then descending, then the statement's order again, for one column; another
    // column starts ascending. Texts compare by character, digit runs by their value.
    void cycleSort(int column);

    // Time of the last load that changed a row.
    qint64 lastChangeAt() const { return m_lastChangeAt; }
    // Monotonic milliseconds the change times are taken from; tests set their own.
    static qint64 clock();
    static void setClock(std::function<qint64()> clock);

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

private:
    static constexpr int kTexts = ColumnCount - 1;   // every column but the row number
    static constexpr qint64 kNever = std::numeric_limits<qint64>::min();
    using Texts = std::array<QByteArrayView, kTexts>;

    struct Row
    {
        QByteArray text;                // the texts of columns 1..5, UTF-8, back to back
        std::array<int, kTexts> end{};  // where each column's text ends in `text`
        qint64 changedAt = kNever;
        quint8 state = 0;

        QByteArrayView cell(int column) const;
        quint8 differences(const Texts &texts) const;   // bit per differing column
        void assign(const Texts &texts);
    };

    class Reader;
    std::vector<int> sortedOrder() const;
    void applyOrder(std::vector<int> order);
    void countStates();
    void announce(const std::vector<std::pair<int, quint8>> &changed);

    QStringList m_headers;
    std::vector<Row> m_rows;       // in the statement's order
    std::vector<int> m_order;      // display row -> statement row
    std::vector<int> m_displayRow; // statement row -> display row
    QHash<QByteArray, int> m_rowOfNumber;   // terminal number -> its first statement row
    Counts m_counts;
    int m_sortColumn = -1;
    Qt::SortOrder m_sortOrder = Qt::AscendingOrder;
    bool m_loaded = false;
    qint64 m_lastChangeAt = kNever;
};
