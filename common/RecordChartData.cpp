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

qint64 wallClockMSecs(const QDateTime &time)
{
    return kEpoch.daysTo(time.date()) * kDayMs + time.time().msecsSinceStartOfDay();
}

QDateTime fromWallClock(qint64 msecs)
{
    QDate date;
    QTime time;
    RecordReader::split(msecs, &date, &time);
    return QDateTime(date, time);
}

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
    case CellValue::Kind::DateTime:
        *msecs = value.integer;
        return true;
    case CellValue::Kind::Null:
        return false;
    default: {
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

RecordChartData::BucketSize RecordChartData::bucketSizeFor(const QDate &first, const QDate &last)
{
    return first.isValid() && last.isValid() && first.daysTo(last) < kHourlyUpToDays ? BucketSize::Hour
                                                                                     : BucketSize::Day;
}

RecordChartData RecordChartData::compute(TDataSet *dataSet, const QDate &first, const QDate &last)
{
    RecordChartData data;
    if (!dataSet || !dataSet->Active())
        return data;
    const TField *timeField = dataSet->FindField(kTimeField);
    const TField *typeField = dataSet->FindField(kTypeField);
    const TField *operatorField = dataSet->FindField(kOperatorField);
    const TField *terminalField = dataSet->FindField(kTerminalField);
    if (!timeField || !typeField || !operatorField || !terminalField)
        return data;   // not an operation-log result: nothing to count

    RecordReader reader(dataSet);
    const int fields = reader.count();
    int timeAt = -1, typeAt = -1, operatorAt = -1, terminalAt = -1;
    for (int i = 0; i < fields; ++i) {
        const TField *f = reader.field(i);
        timeAt = f == timeField ? i : timeAt;
        typeAt = f == typeField ? i : typeAt;
        operatorAt = f == operatorField ? i : operatorAt;
        terminalAt = f == terminalField ? i : terminalAt;
    }

    Tally types(dataSet, typeField->Index());
    Tally operators(dataSet, operatorField->Index());
    Tally terminals(dataSet, terminalField->Index());
    // Each record's time and type, to be put into buckets once their range is known.
    const int n = dataSet->RecordCount();
    std::vector<qint64> times(static_cast<size_t>(n));
    std::vector<int> typeOf(static_cast<size_t>(n));
    std::vector<CellValue> cells(static_cast<size_t>(fields));
    qint64 low = std::numeric_limits<qint64>::max();
    qint64 high = std::numeric_limits<qint64>::min();
    for (int row = 0; row < n; ++row) {
        reader.readAt(row, cells.data());
        types.add(cells[size_t(typeAt)], row);
        typeOf[size_t(row)] = types.indexOfLast();
        operators.add(cells[size_t(operatorAt)], row);
        terminals.add(cells[size_t(terminalAt)], row);
        qint64 t = 0;
        if (!timeOf(cells[size_t(timeAt)], dataSet, row, timeField->Index(), &t)) {
            t = std::numeric_limits<qint64>::min();
            ++data.m_withoutTime;
        } else {
            low = std::min(low, t);
            high = std::max(high, t);
        }
        times[size_t(row)] = t;
    }
    data.m_records = n;

    // Buckets: the range asked for, widened to the records' own times.
    const QDate from = first.isValid() ? first : (low <= high ? fromWallClock(low).date() : QDate());
    const QDate to = last.isValid() ? last : (low <= high ? fromWallClock(high).date() : QDate());
    data.m_bucketSize = bucketSizeFor(from, to);
    const qint64 size = data.m_bucketSize == BucketSize::Hour ? kHourMs : kDayMs;
    if (from.isValid() && to.isValid()) {
        low = std::min(low, kEpoch.daysTo(from) * kDayMs);
        high = std::max(high, kEpoch.daysTo(to) * kDayMs + kDayMs - 1);
    }
    if (low <= high) {
        data.m_firstBucket = floorDiv(low, size);
        const qint64 lastBucket = floorDiv(high, size);
        for (qint64 b = data.m_firstBucket; b <= lastBucket; ++b)
            data.m_bucketStarts.push_back(b * size);
    }

    // Types by count; beyond the first few they stack as one.
    const std::vector<Ranked> rankedTypes = types.ranked();
    QHash<QString, int> typeColumn;
    for (size_t i = 0; i < rankedTypes.size(); ++i) {
        const bool folded = rankedTypes.size() > size_t(kMaxTypes) && i >= size_t(kMaxTypes - 1);
        if (folded) {
            data.m_otherTypes << rankedTypes[i].text;
            typeColumn.insert(rankedTypes[i].text, kMaxTypes - 1);
        } else {
            data.m_types << rankedTypes[i].text;
            typeColumn.insert(rankedTypes[i].text, int(i));
        }
    }
    if (!data.m_otherTypes.isEmpty())
        data.m_types << QStringLiteral("其他");
    const int typeCount = int(data.m_types.size());
    data.m_counts.assign(size_t(data.bucketCount()) * size_t(typeCount), 0);
    std::vector<int> columnOfIndex;   // the tally's index -> the chart's type
    for (int row = 0; row < n; ++row) {
        const size_t index = size_t(typeOf[size_t(row)]);
        if (index >= columnOfIndex.size())
            columnOfIndex.resize(index + 1, -1);
        int &c = columnOfIndex[index];
        if (c < 0)
            c = typeColumn.value(dataSet->DisplayText(row, typeField->Index()), 0);
        if (times[size_t(row)] == std::numeric_limits<qint64>::min())
            continue;
        const qint64 bucket = floorDiv(times[size_t(row)], size) - data.m_firstBucket;
        ++data.m_counts[size_t(bucket) * size_t(typeCount) + size_t(c)];
    }

    data.m_operators = operators.ranked();
    data.m_terminals = terminals.ranked();
    if (data.m_operators.size() > size_t(kTopCount))
        data.m_operators.resize(size_t(kTopCount));
    if (data.m_terminals.size() > size_t(kTopCount))
        data.m_terminals.resize(size_t(kTopCount));
    return data;
}

QDateTime RecordChartData::bucketStart(int bucket) const
{
    return fromWallClock(m_bucketStarts[size_t(bucket)]);
}

QDateTime RecordChartData::bucketEnd(int bucket) const
{
    return fromWallClock(m_bucketStarts[size_t(bucket)] + (m_bucketSize == BucketSize::Hour ? kHourMs : kDayMs));
}

QString RecordChartData::bucketLabel(int bucket) const
{
    const QDateTime start = bucketStart(bucket);
    return m_bucketSize == BucketSize::Hour ? start.toString(QStringLiteral("MM-dd HH时"))
                                            : start.toString(QStringLiteral("MM-dd"));
}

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
    const qint64 low = wallClockMSecs(from);
    const qint64 high = wallClockMSecs(to);
    std::vector<CellValue> cells(static_cast<size_t>(reader.count()));
    QSet<QString> seen;   // the texts the grid shows, which its field filter compares
    for (int row = 0, n = dataSet->RecordCount(); row < n; ++row) {
        reader.readAt(row, cells.data());
        qint64 t = 0;
        if (!timeOf(cells[size_t(timeAt)], dataSet, row, timeField->Index(), &t) || t < low || t >= high)
            continue;
        const QString text = dataSet->DisplayText(row, timeField->Index());
        if (!seen.contains(text)) {
            seen.insert(text);
            texts << text;
        }
    }
    return texts;
}
