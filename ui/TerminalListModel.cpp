/*
 * Keeps the monitor's rows and turns each reload into signals no wider than needed. load() reads
 * the result through Reader, compares it with the stored rows, then either patches them in place
 * or rebuilds the list by terminal number. m_rows stays in the statement's order; sorting changes
 * only m_order and its inverse m_displayRow, which applyOrder() writes together. Requests from a
 * view carry display rows and go through m_order, while changes found by load() go back through
 * m_displayRow. Whenever m_rows is replaced, applyOrder() has to run before the reset ends,
 * because rowCount() and data() rely on m_order.
 */
#include "ui/TerminalListModel.h"

#include "runtime/data/DB.h"
#include "runtime/data/RecordReader.h"
#include "runtime/vcl/DBGrid.h"

#include <QHash>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cstring>
#include <numeric>

namespace {

// forEachState() hands these out as plain ints, so the numbering is visible to callers. Idle is 0,
// which is also a Row's initial state.
enum : quint8 { Idle, Online, Offline };

// Beyond this many changed cells one announcement covers the whole table.
constexpr int kCellByCell = 256;

std::function<qint64()> &clockSource()
{
    // Built on first use, so it does not depend on the order in which static objects are
    // initialised.
    static std::function<qint64()> source;
    return source;
}

bool same(QByteArrayView a, QByteArrayView b)
{
    // An empty view may hold a null pointer, which memcmp must not receive even for length 0. Null
    // and empty texts count as equal.
    return a.size() == b.size() && (a.isEmpty() || std::memcmp(a.data(), b.data(), size_t(a.size())) == 0);
}

bool isDigit(char c)
{
    // Takes ASCII digits only. std::isdigit would be undefined for the negative chars that UTF-8
    // bytes become where char is signed.
    return c >= '0' && c <= '9';
}

// Texts by character (UTF-8 bytes order as code points do), runs of digits by their value:
// "T2" before "T10". Equal values with different leading zeros order by the zeros last.
int naturalCompare(QByteArrayView a, QByteArrayView b)
{
    qsizetype i = 0, j = 0;
    int zeros = 0;
    while (i < a.size() && j < b.size()) {
        if (isDigit(a[i]) && isDigit(b[j])) {
            qsizetype ie = i, je = j;
            while (ie < a.size() && isDigit(a[ie]))
                ++ie;
            while (je < b.size() && isDigit(b[je]))
                ++je;
            // Leading zeros are skipped but the last digit stays, so "000" compares as "0" and not
            // as an empty run.
            qsizetype is = i, js = j;
            while (is + 1 < ie && a[is] == '0')
                ++is;
            while (js + 1 < je && b[js] == '0')
                ++js;
            // Without leading zeros the longer run is the larger number: 2 against 10 is length 1
            // against 2. Nothing is converted, so long runs cannot overflow.
            if (ie - is != je - js)
                return ie - is < je - js ? -1 : 1;
            if (const int d = std::memcmp(a.data() + is, b.data() + js, size_t(ie - is)))
                return d < 0 ? -1 : 1;
            // Only the first difference in zeros is kept, and later text outranks it. "T2" sorts
            // before "T02", yet "T02b" sorts before "T2c" because b and c decide first.
            if (zeros == 0 && ie - i != je - j)
                zeros = ie - i < je - j ? -1 : 1;
            i = ie;
            j = je;
            continue;
        }
        // Compared as unsigned, or bytes above 127 would sort before ASCII where char is signed.
        if (a[i] != b[j])
            return uchar(a[i]) < uchar(b[j]) ? -1 : 1;
        ++i;
        ++j;
    }
    // At least one text is used up here, so the one with something left sorts later: "T1" before
    // "T1a".
    if (a.size() - i != b.size() - j)
        return a.size() - i < b.size() - j ? -1 : 1;
    return zeros;
}

} // namespace

// The texts of one result row without copying them: straight from the result where it holds
// texts, else rendered into scratch buffers.
class TerminalListModel::Reader
{
public:
    explicit Reader(TDataSet *result)
        : m_result(result), m_reader(result), m_cells(size_t(std::max(m_reader.count(), 1)))
    {
    }

    int rows() const { return m_result->RecordCount(); }

    // Valid until the next call.
    const Texts &read(int row)
    {
        m_reader.readAt(row, m_cells.data());
        // Field 0 is skipped: text 0 comes from field 1, text 4 from field 5. A result with fewer
        // fields gives empty texts for the missing columns.
        for (int t = 0; t < kTexts; ++t)
            m_texts[size_t(t)] = t + 1 < m_reader.count() ? text(row, t + 1) : QByteArrayView();
        return m_texts;
    }

private:
    QByteArrayView text(int row, int field)
    {
        const CellValue &cell = m_cells[size_t(field)];
        // Each field has its own buffer, so all views of one row can be used together; the next
        // row overwrites them.
        QByteArray &scratch = m_scratch[size_t(field - 1)];
        switch (cell.kind) {
        case CellValue::Kind::Null:
            return {};
        case CellValue::Kind::Text:
            return QByteArrayView(cell.data, cell.size);
        case CellValue::Kind::Integer:
            scratch.setNum(cell.integer);
            return scratch;
        default:
            scratch = TField::TextOf(m_result->valueAt(row, field), m_reader.field(field)->DataType()).toUtf8();
            return scratch;
        }
    }

    TDataSet *m_result;
    RecordReader m_reader;
    std::vector<CellValue> m_cells;
    std::array<QByteArray, kTexts> m_scratch;
    Texts m_texts;
};

// The column must be 1 to 5, as column 0 has no stored text. With the texts "A" and "001", end
// starts with 1 and 4, so cell(2) begins at 1 and is 3 bytes long. The view points into `text` and
// lasts no longer than that buffer.
QByteArrayView TerminalListModel::Row::cell(int column) const
{
    const int t = column - 1;
    const int begin = t > 0 ? end[size_t(t - 1)] : 0;
    return QByteArrayView(text.constData() + begin, end[size_t(t)] - begin);
}

quint8 TerminalListModel::Row::differences(const Texts &texts) const
{
    quint8 columns = 0;
    // The bit number is the column number: a changed Status sets 1 << 5 = 32. Bit 0 stays clear,
    // since the row number is not stored.
    for (int t = 0; t < kTexts; ++t)
        if (!same(cell(t + 1), texts[size_t(t)]))
            columns |= quint8(1u << (t + 1));
    return columns;
}

void TerminalListModel::Row::assign(const Texts &texts)
{
    qsizetype total = 0;
    for (QByteArrayView t : texts)
        total += t.size();
    // A new buffer is used instead of editing the old one, which a copied row may still share. The
    // bytes start uninitialised and the loop below fills them all.
    text = QByteArray(total, Qt::Uninitialized);
    char *out = text.data();
    int at = 0;
    for (int t = 0; t < kTexts; ++t) {
        const QByteArrayView value = texts[size_t(t)];
        if (!value.isEmpty())
            std::memcpy(out + at, value.data(), size_t(value.size()));
        at += int(value.size());
        end[size_t(t)] = at;
    }
    // The state is derived here alone, so it cannot drift from the stored status text. Any other
    // text, an empty one included, becomes Idle.
    const QByteArrayView status = texts[Status - 1];
    state = same(status, "在线") ? Online : same(status, "离线") ? Offline : Idle;
}

TerminalListModel::TerminalListModel(QStringList headers, QObject *parent)
    : QAbstractTableModel(parent), m_headers(std::move(headers))
{
}

TerminalListModel::~TerminalListModel() = default;

qint64 TerminalListModel::clock()
{
    if (clockSource())
        return clockSource()();
    using namespace std::chrono;
    // The steady clock does not jump when the system time is set. Its starting point is arbitrary,
    // so only differences between values mean anything.
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

void TerminalListModel::setClock(std::function<qint64()> clock)
{
    // An empty function brings the steady clock back.
    clockSource() = std::move(clock);
}

TerminalListModel::Change TerminalListModel::load(TDataSet *result)
{
    Reader reader(result);
    const int n = reader.rows();
    const qint64 now = clock();

    // The usual case: the same terminals in the same order, some values changed.
    std::vector<std::pair<int, quint8>> changed;   // statement row, changed columns
    quint8 changedColumns = 0;
    bool sameRows = m_loaded && n == int(m_rows.size());
    for (int i = 0; sameRows && i < n; ++i) {
        const Texts &texts = reader.read(i);
        Row &row = m_rows[size_t(i)];
        // The number is compared before anything is written to the row, so this path never changes
        // which terminal a position holds.
        if (!same(row.cell(TerminalNo), texts[TerminalNo - 1])) {
            sameRows = false;
            break;
        }
        if (const quint8 columns = row.differences(texts)) {
            row.assign(texts);
            row.changedAt = now;
            changed.emplace_back(i, columns);
            changedColumns |= columns;
        }
    }
    if (sameRows) {
        if (changed.empty())
            return Change::None;
        // The time and the counts are updated before any signal goes out, so a slot that reads
        // them sees the values of this load.
        m_lastChangeAt = now;
        countStates();
        // A change outside the sort column cannot move rows: sorted by Status (bit 32), a new user
        // name (bit 8) leaves the order alone. The first test also keeps -1 out of the shift.
        if (m_sortColumn > RowNumber && (changedColumns & (1u << m_sortColumn))) {
            std::vector<int> order = sortedOrder();
            // Even a change in the sort column often leaves every row in place; then the cell
            // signals below suffice and the view is spared a reset.
            if (order != m_order) {
                beginResetModel();
                applyOrder(std::move(order));
                endResetModel();
                return Change::Rows;
            }
        }
        announce(changed);
        return Change::Values;
    }

    // Terminals came, went or moved: each row is matched to its last load by terminal number
    // (numbers that repeat pair up in order). The last load's texts stay in place until the
    // new list is complete: the lookup reads them.
    QHash<QByteArrayView, int> first;                 // number -> its first row last time, + 1
    std::vector<int> nextSame(m_rows.size(), -1);     // row -> the next one with its number
    first.reserve(qsizetype(m_rows.size()));
    // Walking backwards makes each chain run forwards. If rows 1 and 4 share a number, row 4 is
    // entered first (head 5), then row 1 links to 4 and leaves head 2, so the lookup starts at row
    // 1.
    for (int j = int(m_rows.size()) - 1; j >= 0; --j) {
        int &head = first[m_rows[size_t(j)].cell(TerminalNo)];   // 0: none yet
        nextSame[size_t(j)] = head - 1;
        head = j + 1;
    }
    std::vector<bool> taken(m_rows.size());
    std::vector<Row> rows;
    rows.reserve(size_t(n));
    bool stamped = false;
    for (int i = 0; i < n; ++i) {
        const Texts &texts = reader.read(i);
        int j = first.value(texts[TerminalNo - 1]) - 1;
        // An old row is used once at most; further rows with the same number move along the chain,
        // and when it runs out they count as new.
        while (j >= 0 && taken[size_t(j)])
            j = nextSame[size_t(j)];
        Row row;
        if (j >= 0) {
            taken[size_t(j)] = true;
            // Copied, not moved: the keys in `first` are views into the old rows' texts and later
            // lookups still need them.
            row = m_rows[size_t(j)];   // shares the text
        }
        // An unchanged row keeps its earlier stamp. On the first load nothing is stamped, so a
        // fresh list does not look changed throughout.
        if (j < 0 || row.differences(texts)) {
            row.assign(texts);
            // A new row counts as a change once the list is there.
            if (j >= 0 || m_loaded) {
                row.changedAt = now;
                stamped = true;
            }
        }
        rows.push_back(std::move(row));
    }
    if (stamped)
        m_lastChangeAt = now;

    beginResetModel();
    // The old texts may be freed here, so `first` must not be used after this.
    m_rows = std::move(rows);
    m_loaded = true;
    m_rowOfNumber.clear();
    m_rowOfNumber.reserve(qsizetype(m_rows.size()));
    // The keys are copies, because these entries outlive the row buffers. The in-place path keeps
    // numbers and positions, so it can leave this map alone.
    for (int i = int(m_rows.size()) - 1; i >= 0; --i)   // the first of numbers that repeat wins
        m_rowOfNumber.insert(m_rows[size_t(i)].cell(TerminalNo).toByteArray(), i);
    applyOrder(sortedOrder());
    countStates();
    endResetModel();
    return Change::Rows;
}

void TerminalListModel::forEachState(const std::function<void(QByteArrayView, int)> &each) const
{
    for (const Row &row : m_rows)
        each(row.cell(TerminalNo), row.state);
}

void TerminalListModel::countStates()
{
    Counts counts;
    counts.terminals = int(m_rows.size());
    for (const Row &row : m_rows) {
        counts.online += row.state == Online;
        counts.offline += row.state == Offline;
    }
    // Taken as the remainder, so the three states always add up to the number of terminals.
    counts.idle = counts.terminals - counts.online - counts.offline;
    m_counts = counts;
}

void TerminalListModel::announce(const std::vector<std::pair<int, quint8>> &changed)
{
    int cells = 0;
    // A row with only a new status costs 2: 128 such rows make 256 and still go cell by cell, 129
    // make 258 and are announced as one range.
    for (const auto &entry : changed)
        cells += 1 + std::popcount(entry.second);   // the mark in the first column too
    if (cells > kCellByCell) {
        emit dataChanged(index(0, 0), index(rowCount() - 1, ColumnCount - 1));
        return;
    }
    // Cell by cell: a view repaints only the cells it shows.
    for (const auto &[row, columns] : changed) {
        // The list holds statement rows, but model indexes need display rows.
        const int shown = m_displayRow[size_t(row)];
        const QModelIndex mark = index(shown, RowNumber);
        emit dataChanged(mark, mark, {ChangedAtRole});
        for (int c = TerminalName; c < ColumnCount; ++c) {
            if (columns & (1u << c)) {
                const QModelIndex cell = index(shown, c);
                emit dataChanged(cell, cell, {Qt::DisplayRole});
            }
        }
    }
}

std::vector<int> TerminalListModel::sortedOrder() const
{
    std::vector<int> order(m_rows.size());
    std::iota(order.begin(), order.end(), 0);
    const bool descending = m_sortOrder == Qt::DescendingOrder;
    // The row number has no stored text; descending by it is simply the statement's order
    // reversed. With no sort column the order stays as filled.
    if (m_sortColumn == RowNumber) {
        if (descending)
            std::reverse(order.begin(), order.end());
    } else if (m_sortColumn > RowNumber) {
        const int column = m_sortColumn;
        std::sort(order.begin(), order.end(), [&](int a, int b) {
            const int d = naturalCompare(m_rows[size_t(a)].cell(column), m_rows[size_t(b)].cell(column));
            if (d != 0)
                return descending ? d > 0 : d < 0;
            // std::sort is not stable, so this tie-break also makes the result repeatable; load()
            // depends on that when it compares a new order with the current one.
            return a < b;   // equal values keep the statement's order
        });
    }
    return order;
}

void TerminalListModel::applyOrder(std::vector<int> order)
{
    m_order = std::move(order);
    m_displayRow.resize(m_order.size());
    // Writes the inverse: the order {2, 0, 1} gives the display rows {1, 2, 0}.
    for (size_t shown = 0; shown < m_order.size(); ++shown)
        m_displayRow[size_t(m_order[shown])] = int(shown);
}

void TerminalListModel::cycleSort(int column)
{
    if (column < 0 || column >= ColumnCount)
        return;
    if (column != m_sortColumn) {
        m_sortColumn = column;
        m_sortOrder = Qt::AscendingOrder;
    } else if (m_sortOrder == Qt::AscendingOrder) {
        m_sortOrder = Qt::DescendingOrder;
    } else {
        m_sortColumn = -1;
        m_sortOrder = Qt::AscendingOrder;
    }
    beginResetModel();
    applyOrder(sortedOrder());
    endResetModel();
    // Both the section that lost the sort mark and the one that gained it must repaint, so the
    // whole header is announced.
    emit headerDataChanged(Qt::Horizontal, 0, ColumnCount - 1);
}

int TerminalListModel::rowOfTerminal(const QString &number) const
{
    const auto found = m_rowOfNumber.constFind(number.toUtf8());
    // The map gives a statement row, which stays valid when only the sorting changes; the display
    // row is looked up afresh.
    return found == m_rowOfNumber.constEnd() ? -1 : m_displayRow[size_t(*found)];
}

QString TerminalListModel::terminalAt(int row) const
{
    if (row < 0 || row >= rowCount())
        return {};
    return QString::fromUtf8(m_rows[size_t(m_order[size_t(row)])].cell(TerminalNo));
}

int TerminalListModel::find(const QString &text, int from) const
{
    const int n = rowCount();
    if (text.isEmpty() || n == 0)
        return -1;
    // A start past the end wraps to 0: with 5 rows, 5 and 7 both become 0, and negative values do
    // too. The start row itself is searched first, so going on to the next match means passing the
    // last hit plus 1.
    const int start = std::clamp(from, 0, n) % n;
    for (int k = 0; k < n; ++k) {
        const int shown = (start + k) % n;
        const Row &row = m_rows[size_t(m_order[size_t(shown)])];
        if (QString::fromUtf8(row.cell(TerminalName)).contains(text, Qt::CaseInsensitive)
            || QString::fromUtf8(row.cell(TerminalNo)).contains(text, Qt::CaseInsensitive))
            return shown;
    }
    return -1;
}

int TerminalListModel::rowCount(const QModelIndex &parent) const
{
    // A table has no child rows, so a valid parent has none.
    return parent.isValid() ? 0 : int(m_order.size());
}

int TerminalListModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant TerminalListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    const Row &row = m_rows[size_t(m_order[size_t(index.row())])];
    switch (role) {
    case Qt::DisplayRole:
        // The first column numbers the rows as shown.
        if (index.column() == RowNumber)
            return QString::number(index.row() + 1);
        return QString::fromUtf8(row.cell(index.column()));
    case ChangedAtRole:
        // An invalid value, not a number, tells the view that the row has never changed.
        return row.changedAt == kNever ? QVariant() : QVariant(row.changedAt);
    default:
        return {};
    }
}

QVariant TerminalListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || section < 0 || section >= m_headers.size())
        return {};
    switch (role) {
    case Qt::DisplayRole:
        return m_headers[section];
    case SortIndicatorRole:
        // Without sorting m_sortColumn is -1, which no section equals, so all sections report 0.
        return section != m_sortColumn ? 0 : m_sortOrder == Qt::AscendingOrder ? 1 : 2;
    default:
        return {};
    }
}

Qt::ItemFlags TerminalListModel::flags(const QModelIndex &index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    // The fixed first column takes no selection.
    return index.column() == RowNumber ? Qt::ItemIsEnabled : Qt::ItemIsEnabled | Qt::ItemIsSelectable;
}
