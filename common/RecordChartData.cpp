/*
 * Turns the rows of an operation-log data set into chart figures: counts per hour or day split by
 * type, plus the busiest operators and terminals. compute() finds the fields, reads all rows once
 * into a Reading, lays out the buckets, ranks the types into columns and then fills the count
 * matrix. The order matters, since the matrix needs both the bucket layout and the columns. Times
 * are handled as wall-clock milliseconds since 1970, with no time zone involved, so every day is
 * exactly 24 hours long. timeTextsIn() works apart from this and reads the data set again to list
 * the time texts within a range.
 */
#include "common/RecordChartData.h"

#include "runtime/data/DB.h"
#include "runtime/data/RecordReader.h"

#include <QHash>
#include <QSet>

#include <algorithm>
#include <limits>

const QString RecordChartData::kTimeField = QStringLiteral("OperationLog_Time");
const QString RecordChartData::kTypeField = QStringLiteral("OperationLog_Type");
const QString RecordChartData::kOperatorField = QStringLiteral("SYSUser_NO");
const QString RecordChartData::kTerminalField = QStringLiteral("Terminal_NO");

namespace {

constexpr qint64 kHourMs = 3600 * 1000;
constexpr qint64 kDayMs = 24 * kHourMs;
const QDate kEpoch(1970, 1, 1);

// Takes date and time as they read, without converting to UTC, so a clock change cannot shift a
// record into another bucket. 1970-01-02 01:00 gives 86400000 + 3600000 = 90000000.
qint64 wallClockMSecs(const QDateTime &time)
{
    return kEpoch.daysTo(time.date()) * kDayMs + time.time().msecsSinceStartOfDay();
}

// Goes the opposite way to wallClockMSecs, turning bucket borders and range ends back into a date
// and time.
QDateTime fromWallClock(qint64 msecs)
{
    QDate date;
    QTime time;
    RecordReader::split(msecs, &date, &time);
    return QDateTime(date, time);
}

// Rounds towards minus infinity where plain division rounds towards zero. floorDiv(-1, kHourMs) is
// -1, not 0, so the last hour before 1970 does not merge with the first one after it.
qint64 floorDiv(qint64 a, qint64 b)
{
    return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
}

// Distinct values of one column, each with an index in first-seen order and how often it
// came. Texts and integers are told apart by their stored value; anything else by the text
// the grid shows.
class Tally final
{
public:
    Tally(TDataSet *dataSet, int fieldIndex) : m_dataSet(dataSet), m_field(fieldIndex) {}

    void add(const CellValue &value, int row)
    {
        int index = -1;
        switch (value.kind) {
        case CellValue::Kind::Text: {
            const QByteArrayView key(value.data, value.size);
            // Runs of equal texts reuse the previous index and skip the hash lookup. The data()
            // test keeps the initial null view from matching an empty text.
            if (m_lastText.data() && key == m_lastText) {
                index = m_lastIndex;
                break;
            }
            index = lookup(m_texts, key, row);
            m_lastText = key;
            m_lastIndex = index;
            break;
        }
        case CellValue::Kind::Integer:
            index = lookup(m_integers, value.integer, row);
            break;
        // Nulls are filed under an empty text in the same map as the values told apart by their
        // display text.
        case CellValue::Kind::Null:
            index = lookup(m_others, QString(), row);
            break;
        default:
            index = lookup(m_others, m_dataSet->DisplayText(row, m_field), row);
            break;
        }
        ++m_counts[size_t(index)];
    }

    // The values as the grid shows them with their counts, most first (ties by text). Values
    // that read the same are one.
    std::vector<RecordChartData::Ranked> ranked() const
    {
        // Distinct stored values can look alike: an integer 5 and a text "5" are two entries in
        // the tally, but their counts add up here. byText holds the position of each text in
        // `out`.
        QHash<QString, int> byText;
        std::vector<RecordChartData::Ranked> out;
        for (size_t i = 0; i < m_rows.size(); ++i) {
            const QString text = m_rows[i] < 0 ? QString() : m_dataSet->DisplayText(m_rows[i], m_field);
            const auto found = byText.constFind(text);
            if (found != byText.constEnd()) {
                out[size_t(*found)].count += m_counts[i];
                continue;
            }
            byText.insert(text, int(out.size()));
            out.push_back({text, m_counts[i]});
        }
        // Breaking ties by text makes the order independent of the row order.
        std::sort(out.begin(), out.end(), [](const auto &a, const auto &b) {
            return a.count != b.count ? a.count > b.count : a.text < b.text;
        });
        return out;
    }

    int indexOfLast() const { return m_lastAdded; }

private:
    template <typename Map, typename Key>
    int lookup(Map &map, const Key &key, int row)
    {
        const auto found = map.constFind(key);
        if (found != map.constEnd())
            return m_lastAdded = *found;
        // The next index is the current size, and m_counts and m_rows grow together, so one index
        // fits both. The count starts at 0 because add() increments it afterwards.
        const int index = int(m_counts.size());
        map.insert(key, index);
        m_counts.push_back(0);
        m_rows.push_back(row);
        return m_lastAdded = index;
    }

    TDataSet *m_dataSet;
    int m_field;
    QHash<QByteArrayView, int> m_texts;   // views into the data set's rows
    QHash<qint64, int> m_integers;
    QHash<QString, int> m_others;
    std::vector<int> m_counts;
    std::vector<int> m_rows;                // a row holding each value
    QByteArrayView m_lastText;
    int m_lastIndex = -1;
    int m_lastAdded = -1;
};

// The time of a value in wall-clock milliseconds; false when it has none.
bool timeOf(const CellValue &value, TDataSet *dataSet, int row, int field, qint64 *msecs)
{
    switch (value.kind) {
    // The stored integer is already in wall-clock milliseconds and needs no conversion.
    case CellValue::Kind::DateTime:
        *msecs = value.integer;
        return true;
    case CellValue::Kind::Null:
        return false;
    default: {
        // Other kinds go through QVariant's own conversion first; if that gives no valid time, the
        // trimmed text is tried as an ISO date.
        const QVariant v = dataSet->valueAt(row, field);
        QDateTime time = v.toDateTime();
        if (!time.isValid())
            time = QDateTime::fromString(v.toString().trimmed(), Qt::ISODateWithMs);
        if (!time.isValid())
            return false;
        *msecs = wallClockMSecs(time);
        return true;
    }
    }
}

} // namespace

// The difference between the dates is one less than the days covered: 1 to 3 May differ by 2 and
// go by hour, 1 to 4 May differ by 3 and go by day. A missing date means days.
RecordChartData::BucketSize RecordChartData::bucketSizeFor(const QDate &first, const QDate &last)
{
    return first.isValid() && last.isValid() && first.daysTo(last) < kHourlyUpToDays ? BucketSize::Hour
                                                                                     : BucketSize::Day;
}

// The four fields of an operation-log result: their indexes in the data set and their places
// in a record as the reader reads it.
struct RecordChartData::LogFields
{
    // The first row indexes the data set's fields, the second the cells filled by RecordReader.
    // The two may differ, so they must not be swapped.
    int time = -1, type = -1, operatorNo = -1, terminal = -1;
    int timeAt = -1, typeAt = -1, operatorAt = -1, terminalAt = -1;
};

// One pass over the records the data set lets through: each record's time and type, the
// distinct types, operators and terminals with their counts, and the range of the times.
struct RecordChartData::Reading
{
    // The smallest qint64 marks a missing time; it lies far outside the calendar times a record
    // holds.
    static constexpr qint64 kNoTime = std::numeric_limits<qint64>::min();

    Reading(TDataSet *dataSet, const LogFields &fields)
        : types(dataSet, fields.type), operators(dataSet, fields.operatorNo), terminals(dataSet, fields.terminal)
    {
    }

    Tally types;
    Tally operators;
    Tally terminals;
    std::vector<qint64> times;   // kNoTime where a record has none
    std::vector<int> typeOf;     // the types tally's index of each record
    // The limits start crossed over, so low > high means that no record had a time. makeBuckets
    // relies on this.
    qint64 low = std::numeric_limits<qint64>::max();
    qint64 high = std::numeric_limits<qint64>::min();
    int withoutTime = 0;
};

// Without an open result holding all four fields, the returned object stays empty with zero
// records. makeBuckets and rankTypes must come before countPerBucket, which uses m_firstBucket,
// the bucket size and m_types.
RecordChartData RecordChartData::compute(TDataSet *dataSet, const QDate &first, const QDate &last)
{
    RecordChartData data;
    const std::optional<LogFields> fields = logFields(dataSet);
    if (!fields)
        return data;   // not an open operation-log result: nothing to count
    const Reading reading = readRecords(dataSet, *fields);
    data.m_records = int(reading.times.size());
    data.m_withoutTime = reading.withoutTime;
    data.makeBuckets(first, last, reading.low, reading.high);
    const QHash<QString, int> typeColumns = data.rankTypes(reading.types.ranked());
    data.countPerBucket(dataSet, *fields, reading, typeColumns);
    data.m_operators = topOf(reading.operators.ranked());
    data.m_terminals = topOf(reading.terminals.ranked());
    return data;
}

std::optional<RecordChartData::LogFields> RecordChartData::logFields(TDataSet *dataSet)
{
    if (!dataSet || !dataSet->Active())
        return std::nullopt;
    const TField *timeField = dataSet->FindField(kTimeField);
    const TField *typeField = dataSet->FindField(kTypeField);
    const TField *operatorField = dataSet->FindField(kOperatorField);
    const TField *terminalField = dataSet->FindField(kTerminalField);
    if (!timeField || !typeField || !operatorField || !terminalField)
        return std::nullopt;
    LogFields fields{timeField->Index(), typeField->Index(), operatorField->Index(), terminalField->Index()};
    const RecordReader reader(dataSet);
    // Fields are matched by pointer, which gives the place of each one in the reader's cells.
    for (int i = 0; i < reader.count(); ++i) {
        const TField *f = reader.field(i);
        fields.timeAt = f == timeField ? i : fields.timeAt;
        fields.typeAt = f == typeField ? i : fields.typeAt;
        fields.operatorAt = f == operatorField ? i : fields.operatorAt;
        fields.terminalAt = f == terminalField ? i : fields.terminalAt;
    }
    return fields;
}

// Makes one entry per row in `times` and `typeOf`, so both can be indexed by row number later. The
// cell buffer is reused for each row.
RecordChartData::Reading RecordChartData::readRecords(TDataSet *dataSet, const LogFields &fields)
{
    Reading reading(dataSet, fields);
    RecordReader reader(dataSet);
    const int n = dataSet->RecordCount();
    reading.times.resize(static_cast<size_t>(n));
    reading.typeOf.resize(static_cast<size_t>(n));
    std::vector<CellValue> cells(static_cast<size_t>(reader.count()));
    for (int row = 0; row < n; ++row) {
        reader.readAt(row, cells.data());
        reading.types.add(cells[size_t(fields.typeAt)], row);
        reading.typeOf[size_t(row)] = reading.types.indexOfLast();
        reading.operators.add(cells[size_t(fields.operatorAt)], row);
        reading.terminals.add(cells[size_t(fields.terminalAt)], row);
        qint64 t = 0;
        // A record without a time still counts for its type, operator and terminal, but takes no
        // part in the time range.
        if (!timeOf(cells[size_t(fields.timeAt)], dataSet, row, fields.time, &t)) {
            t = Reading::kNoTime;
            ++reading.withoutTime;
        } else {
            reading.low = std::min(reading.low, t);
            reading.high = std::max(reading.high, t);
        }
        reading.times[size_t(row)] = t;
    }
    return reading;
}

void RecordChartData::makeBuckets(const QDate &first, const QDate &last, qint64 low, qint64 high)
{
    // The range asked for, widened to the records' own times.
    const QDate from = first.isValid() ? first : (low <= high ? fromWallClock(low).date() : QDate());
    const QDate to = last.isValid() ? last : (low <= high ? fromWallClock(high).date() : QDate());
    // The size follows the requested dates, or the records' own where a date is missing, before
    // any widening. A stray record far outside a one-day request therefore adds hourly buckets all
    // the way to it.
    m_bucketSize = bucketSizeFor(from, to);
    const qint64 size = bucketMSecs();
    if (from.isValid() && to.isValid()) {
        low = std::min(low, kEpoch.daysTo(from) * kDayMs);
        // The end is the last millisecond of the day, so a single day gives hour buckets 0 to 23
        // and not a 25th one.
        high = std::max(high, kEpoch.daysTo(to) * kDayMs + kDayMs - 1);
    }
    // With no timed record and no complete date range there is nothing to lay out, and the bucket
    // list stays empty.
    if (low > high)
        return;
    m_firstBucket = floorDiv(low, size);
    const qint64 lastBucket = floorDiv(high, size);
    // Every bucket in the range gets an entry, empty ones included, so that a bucket number minus
    // m_firstBucket is its position in the list.
    for (qint64 b = m_firstBucket; b <= lastBucket; ++b)
        m_bucketStarts.push_back(b * size);
}

QHash<QString, int> RecordChartData::rankTypes(const std::vector<Ranked> &ranked)
{
    // By count; beyond the first few they stack as one.
    QHash<QString, int> columns;
    for (size_t i = 0; i < ranked.size(); ++i) {
        // Eight types each keep their own column. With nine, the first seven keep theirs, and the
        // eighth and ninth share column 7.
        const bool folded = ranked.size() > size_t(kMaxTypes) && i >= size_t(kMaxTypes - 1);
        if (folded) {
            m_otherTypes << ranked[i].text;
            columns.insert(ranked[i].text, kMaxTypes - 1);
        } else {
            m_types << ranked[i].text;
            columns.insert(ranked[i].text, int(i));
        }
    }
    // Appended after exactly kMaxTypes - 1 own types, so it lands on the column the folded types
    // were given.
    if (!m_otherTypes.isEmpty())
        m_types << QStringLiteral("其他");
    return columns;
}

// Adds each timed record to one cell of the matrix, so all cells together sum to m_records minus
// m_withoutTime.
void RecordChartData::countPerBucket(TDataSet *dataSet, const LogFields &fields, const Reading &reading,
                                     const QHash<QString, int> &typeColumns)
{
    const int typeCount = int(m_types.size());
    const qint64 size = bucketMSecs();
    m_counts.assign(size_t(bucketCount()) * size_t(typeCount), 0);
    std::vector<int> columnOfIndex;   // the tally's index -> the chart's type
    for (int row = 0; row < m_records; ++row) {
        const size_t index = size_t(reading.typeOf[size_t(row)]);
        // -1 marks an index whose column is not yet looked up. The display text is then fetched
        // once per index and not once per row.
        if (index >= columnOfIndex.size())
            columnOfIndex.resize(index + 1, -1);
        // The reference is taken after the resize, which could move the elements.
        int &c = columnOfIndex[index];
        if (c < 0)
            c = typeColumns.value(dataSet->DisplayText(row, fields.type), 0);
        if (reading.times[size_t(row)] == Reading::kNoTime)
            continue;
        // Stays within the list because makeBuckets widened the range to cover every record's
        // time.
        const qint64 bucket = floorDiv(reading.times[size_t(row)], size) - m_firstBucket;
        // With three types, bucket 2 and column 1 meet at 2 * 3 + 1 = 7.
        ++m_counts[size_t(bucket) * size_t(typeCount) + size_t(c)];
    }
}

// Expects the list already sorted by count, since it merely cuts off the tail; the entries dropped
// are not summed up anywhere.
std::vector<RecordChartData::Ranked> RecordChartData::topOf(std::vector<Ranked> ranked)
{
    if (ranked.size() > size_t(kTopCount))
        ranked.resize(size_t(kTopCount));
    return ranked;
}

qint64 RecordChartData::bucketMSecs() const
{
    return m_bucketSize == BucketSize::Hour ? kHourMs : kDayMs;
}

// `bucket` must lie between 0 and bucketCount() - 1; it is not checked.
QDateTime RecordChartData::bucketStart(int bucket) const
{
    return fromWallClock(m_bucketStarts[size_t(bucket)]);
}

// Computed from the bucket size and not from the next entry, so it works for the last bucket too.
QDateTime RecordChartData::bucketEnd(int bucket) const
{
    return fromWallClock(m_bucketStarts[size_t(bucket)] + bucketMSecs());
}

QString RecordChartData::bucketLabel(int bucket) const
{
    const QDateTime start = bucketStart(bucket);
    return m_bucketSize == BucketSize::Hour ? start.toString(QStringLiteral("MM-dd HH时"))
                                            : start.toString(QStringLiteral("MM-dd"));
}

// Uses the same layout as countPerBucket; both indexes must be in range.
int RecordChartData::count(int bucket, int type) const
{
    return m_counts[size_t(bucket) * size_t(m_types.size()) + size_t(type)];
}

int RecordChartData::bucketTotal(int bucket) const
{
    int total = 0;
    for (int type = 0; type < m_types.size(); ++type)
        total += count(bucket, type);
    return total;
}

int RecordChartData::typeTotal(int type) const
{
    int total = 0;
    for (int bucket = 0; bucket < bucketCount(); ++bucket)
        total += count(bucket, type);
    return total;
}

// Needs only the time field, not all four. The texts come in the order their rows first show them.
QStringList RecordChartData::timeTextsIn(TDataSet *dataSet, const QDateTime &from, const QDateTime &to)
{
    QStringList texts;
    if (!dataSet || !dataSet->Active())
        return texts;
    const TField *timeField = dataSet->FindField(kTimeField);
    if (!timeField)
        return texts;
    RecordReader reader(dataSet);
    int timeAt = 0;
    while (reader.field(timeAt) != timeField)
        ++timeAt;
    // The limits are on the same wall-clock scale as the buckets, so bucketStart() and bucketEnd()
    // can serve as the range.
    const qint64 low = wallClockMSecs(from);
    const qint64 high = wallClockMSecs(to);
    std::vector<CellValue> cells(static_cast<size_t>(reader.count()));
    QSet<QString> seen;   // the texts the grid shows, which its field filter compares
    for (int row = 0, n = dataSet->RecordCount(); row < n; ++row) {
        reader.readAt(row, cells.data());
        qint64 t = 0;
        // A time equal to `to` is left out, so a record on a border belongs to the later range
        // only.
        if (!timeOf(cells[size_t(timeAt)], dataSet, row, timeField->Index(), &t) || t < low || t >= high)
            continue;
        const QString text = dataSet->DisplayText(row, timeField->Index());
        // Different times may show the same text, for instance when the display omits
        // milliseconds; such a text is listed once.
        if (!seen.contains(text)) {
            seen.insert(text);
            texts << text;
        }
    }
    return texts;
}
