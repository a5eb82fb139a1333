// The figures of the operation-records chart from a small operation-log result.

#include "common/RecordChartData.h"
#include "support/DataTestUtil.h"

#include <QDate>

namespace {

// The rows sit on the edges of buckets: the last second of an hour, a full hour, the last second
// of a day and midnight. May 3rd has no record, and row 8 has no time at all.
const char *kLog = R"(
create table log (OperationLog_ID integer primary key, OperationLog_Time datetime,
                  OperationLog_Type varchar(20), SYSUser_NO varchar(10), Terminal_NO varchar(10));
insert into log values (1, '2024-05-01 08:05:00', '登录', '0001', 'T01');
insert into log values (2, '2024-05-01 08:59:59', '售票', '0001', 'T01');
insert into log values (3, '2024-05-01 09:00:00', '售票', '0002', 'T02');
insert into log values (4, '2024-05-01 09:30:10', '售票', '0002', 'T01');
insert into log values (5, '2024-05-01 23:59:59', '退出', '0003', 'T03');
insert into log values (6, '2024-05-02 00:00:00', '登录', '0002', 'T02');
insert into log values (7, '2024-05-04 12:00:00', '售票', '0002', 'T02');
insert into log values (8, null,                  '售票', '0001', 'T03');
)";

class RecordChartTest : public SqliteFixture
{
protected:
    // The base SetUp has to be called by hand, since an override replaces it, and it must come
    // before the database is created.
    void SetUp() override
    {
        SqliteFixture::SetUp();
        createDb(kLog);
        m_query = open({QStringLiteral("select * from log")});
    }
    // Gives -1 for a type that is not listed, which is no valid column for count; check types()
    // first.
    int typeIndex(const RecordChartData &data, const QString &type) const
    {
        return int(data.types().indexOf(type));
    }
    // Held by pointer so that a test can replace the query with one over other rows.
    std::unique_ptr<TADOQuery> m_query;
};

TEST_F(RecordChartTest, CountsPerHourAndType)
{
    const QDate day(2024, 5, 1);
    const RecordChartData data = RecordChartData::compute(m_query.get(), day, day);
    ASSERT_EQ(data.bucketSize(), RecordChartData::BucketSize::Hour);
    // The range is one day, widened by the record of the next morning and the one of May 4th.
    EXPECT_EQ(data.bucketStart(0), QDateTime(day, QTime(0, 0)));
    // The last record, at 12:00 on May 4th, lies in the hour ending at 13:00. That makes 3 × 24 +
    // 13 = 85 buckets.
    EXPECT_EQ(data.bucketEnd(data.bucketCount() - 1), QDateTime(QDate(2024, 5, 4), QTime(13, 0)));
    EXPECT_EQ(data.records(), 8);
    EXPECT_EQ(data.recordsWithoutTime(), 1);
    // Most first: 售票 5, 登录 2, 退出 1.
    ASSERT_EQ(data.types(), QStringList({QStringLiteral("售票"), QStringLiteral("登录"), QStringLiteral("退出")}));
    const int sale = typeIndex(data, QStringLiteral("售票"));
    const int login = typeIndex(data, QStringLiteral("登录"));
    // With the first bucket at midnight, the bucket index equals the hour on the first day, and 24
    // is the first hour of the next.
    EXPECT_EQ(data.count(8, login), 1);
    EXPECT_EQ(data.count(8, sale), 1);   // 08:59:59 is still the 8 o'clock hour
    EXPECT_EQ(data.count(9, sale), 2);
    EXPECT_EQ(data.bucketTotal(23), 1);
    EXPECT_EQ(data.bucketTotal(24), 1);  // midnight starts the next day
    EXPECT_EQ(data.bucketLabel(9), QStringLiteral("05-01 09时"));
    int total = 0;
    for (int b = 0; b < data.bucketCount(); ++b)
        total += data.bucketTotal(b);
    EXPECT_EQ(total, 7);   // the record without a time is in no bucket
    // Rows 2, 3, 4 and 7; the sale without a time is left out here too.
    EXPECT_EQ(data.typeTotal(sale), 4);

    // Operators and terminals by count, ties by their text.
    ASSERT_EQ(data.topOperators().size(), 3u);
    EXPECT_EQ(data.topOperators()[0].text, QStringLiteral("0002"));
    EXPECT_EQ(data.topOperators()[0].count, 4);
    // Rows 1, 2 and 8: the record without a time does count for its operator, unlike in the
    // buckets.
    EXPECT_EQ(data.topOperators()[1].text, QStringLiteral("0001"));
    EXPECT_EQ(data.topOperators()[1].count, 3);
    // T01 and T02 have three records each, so the text decides their order.
    EXPECT_EQ(data.topTerminals()[0].text, QStringLiteral("T01"));
    EXPECT_EQ(data.topTerminals()[0].count, 3);
    EXPECT_EQ(data.topTerminals()[1].text, QStringLiteral("T02"));
}

TEST_F(RecordChartTest, DaysForLongerRangesAndOnlyTheFilteredRecords)
{
    const RecordChartData all = RecordChartData::compute(m_query.get(), QDate(2024, 5, 1), QDate(2024, 5, 5));
    ASSERT_EQ(all.bucketSize(), RecordChartData::BucketSize::Day);
    // Both ends of the range count, so May 1st to 5th gives five buckets, empty days included.
    ASSERT_EQ(all.bucketCount(), 5);
    EXPECT_EQ(all.bucketLabel(0), QStringLiteral("05-01"));
    // Rows 1 to 5 on the first day, row 6 on the second and row 7 on the fourth; together 7, again
    // without row 8.
    const int totals[] = {5, 1, 0, 1, 0};
    for (int b = 0; b < 5; ++b)
        EXPECT_EQ(all.bucketTotal(b), totals[b]) << b;

    m_query->SetFilter(QStringLiteral("Terminal_NO = 'T02'"));
    // The figures follow the query's filter: T02 leaves rows 3, 6 and 7, all by operator 0002.
    m_query->SetFiltered(true);
    const RecordChartData t02 = RecordChartData::compute(m_query.get(), QDate(2024, 5, 1), QDate(2024, 5, 5));
    EXPECT_EQ(t02.records(), 3);
    EXPECT_EQ(t02.bucketTotal(0), 1);
    EXPECT_EQ(t02.bucketTotal(1), 1);
    EXPECT_EQ(t02.bucketTotal(3), 1);
    ASSERT_EQ(t02.topTerminals().size(), 1u);
    EXPECT_EQ(t02.topOperators()[0].text, QStringLiteral("0002"));
}

TEST_F(RecordChartTest, ManyTypesStackTheRestAsOther)
{
    QStringList script;
    // Type number i gets i + 1 records, from one for type00 to twelve for type11, so no two types
    // tie and the order is fixed.
    for (int i = 0; i < 12; ++i)
        for (int k = 0; k <= i; ++k)
            script << QStringLiteral("insert into log (OperationLog_Time, OperationLog_Type, SYSUser_NO, Terminal_NO) "
                                     "values ('2024-05-03 10:00:00', 'type%1', '0009', 'T09');")
                          .arg(i, 2, 10, QLatin1Char('0'));
    runScript(m_file, script.join(QLatin1Char('\n')).toUtf8().constData());
    // Leaves out the rows of kLog, whose types would otherwise take places in the list.
    m_query = open({QStringLiteral("select * from log where OperationLog_Type like 'type%'")});
    const RecordChartData data = RecordChartData::compute(m_query.get(), QDate(2024, 5, 3), QDate(2024, 5, 3));
    // The limit includes the collecting entry, which stands last: seven types keep their own name
    // and the other five share the eighth place.
    ASSERT_EQ(data.types().size(), RecordChartData::kMaxTypes);
    EXPECT_EQ(data.types().front(), QStringLiteral("type11"));
    EXPECT_EQ(data.types().back(), QStringLiteral("其他"));
    // type00 .. type04 (1 + 2 + 3 + 4 + 5 records) stack as one.
    EXPECT_EQ(data.otherTypes().size(), 5);
    EXPECT_EQ(data.count(10, RecordChartData::kMaxTypes - 1), 15);
}

TEST_F(RecordChartTest, TimeTextsOfABucketSelectItsRecords)
{
    const QDateTime from(QDate(2024, 5, 1), QTime(9, 0));
    const QStringList texts = RecordChartData::timeTextsIn(m_query.get(), from, from.addSecs(3600));
    // Rows 3 and 4; the record at exactly 09:00:00 belongs to the bucket it starts.
    ASSERT_EQ(texts.size(), 2);
    // The filter picks records by the text of the field, so the texts returned must be the very
    // ones the query gives for those records.
    m_query->SetFieldFilter({QStringLiteral("OperationLog_Time"), QSet<QString>(texts.begin(), texts.end()), {}});
    EXPECT_EQ(m_query->RecordCount(), 2);
    for (m_query->First(); !m_query->Eof(); m_query->Next())
        EXPECT_EQ(m_query->FieldByName(QStringLiteral("OperationLog_Time"))->AsDateTime().time().hour(), 9);
}

} // namespace
