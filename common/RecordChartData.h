#pragma once
// The figures of the operation-records chart, computed from the records a data set lets
// through (its filter and sort as they stand): operations per hour or per day stacked by
// operation type, and the operators and terminals with the most operations. Only the data
// set's rows are read; nothing goes to the database.

#include <QDateTime>
#include <QHash>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

class TDataSet;

class RecordChartData final
{
public:
    enum class BucketSize { Hour, Day };

    struct Ranked
    {
        QString text;   // as the grid shows it
        int count = 0;
    };

    // Field names of the operation-log result.
    static const QString kTimeField;
    static const QString kTypeField;
    static const QString kOperatorField;
    static const QString kTerminalField;

    // Types beyond this many stack as one "其他"; the ten busiest operators and terminals.
    static constexpr int kMaxTypes = 8;
    static constexpr int kTopCount = 10;
    // Ranges of up to this many days go by hour, longer ones by day.
    static constexpr int kHourlyUpToDays = 3;

    static BucketSize bucketSizeFor(const QDate &first, const QDate &last);

    // Reads every record the data set lets through; a result without the four fields gives
    // no figures. Buckets run from `first` 00:00 to the end
    // of `last` (a time outside widens them); a null date takes the records' own.
    static RecordChartData compute(TDataSet *dataSet, const QDate &first = {}, const QDate &last = {});

    BucketSize bucketSize() const { return m_bucketSize; }
    int records() const { return m_records; }
    int recordsWithoutTime() const { return m_withoutTime; }

    int bucketCount() const { return int(m_bucketStarts.size()); }
    QDateTime bucketStart(int bucket) const;
    QDateTime bucketEnd(int bucket) const;   // exclusive
    QString bucketLabel(int bucket) const;   // "05-01 08时" or "05-01"
    // Types in descending order of their counts; "其他" last when types were folded into it.
    const QStringList &types() const { return m_types; }
    bool hasOtherTypes() const { return !m_otherTypes.isEmpty(); }
    // The types that stack as "其他".
    const QStringList &otherTypes() const { return m_otherTypes; }
    int count(int bucket, int type) const;
    int bucketTotal(int bucket) const;
    int typeTotal(int type) const;
    const std::vector<Ranked> &topOperators() const { return m_operators; }
    const std::vector<Ranked> &topTerminals() const { return m_terminals; }

    // The times of the records the data set lets through that fall into [from, to), each once,
    // as the grid shows them (the texts its field filter compares).
    static QStringList timeTextsIn(TDataSet *dataSet, const QDateTime &from, const QDateTime &to);

private:
    struct LogFields;
    struct Reading;
    // The steps of compute().
    static std::optional<LogFields> logFields(TDataSet *dataSet);
    static Reading readRecords(TDataSet *dataSet, const LogFields &fields);
    void makeBuckets(const QDate &first, const QDate &last, qint64 low, qint64 high);
    // Fills the types; the column of each type's text.
    QHash<QString, int> rankTypes(const std::vector<Ranked> &ranked);
    void countPerBucket(TDataSet *dataSet, const LogFields &fields, const Reading &reading,
                        const QHash<QString, int> &typeColumns);
    static std::vector<Ranked> topOf(std::vector<Ranked> ranked);
    qint64 bucketMSecs() const;

    BucketSize m_bucketSize = BucketSize::Day;
    qint64 m_firstBucket = 0;                  // bucket number since 1970 (local wall clock)
    std::vector<qint64> m_bucketStarts;        // msecs of the local wall clock
    QStringList m_types;
    QStringList m_otherTypes;
    std::vector<int> m_counts;                 // bucket-major: bucket * types + type
    std::vector<Ranked> m_operators;
    std::vector<Ranked> m_terminals;
    int m_records = 0;
    int m_withoutTime = 0;
};
