// Opening a data set in steps (BeginOpen, ContinueOpen, CancelOpen): the same records as
// Open, read a slice at a time, and a statement that ends whenever the opening does.
#include "support/DataTestUtil.h"

#include "runtime/os/LocaleFormats.h"

namespace {

class OpenInStepsTest : public SqliteFixture
{
protected:
    void SetUp() override
    {
        SqliteFixture::SetUp();
        LocaleFormats::instance().resetToDefaults();
        createDb("create table t(id INT, name NVARCHAR(20), amount FLOAT, at DATETIME, note TEXT, data BLOB);"
                 "with recursive n(i) as (select 1 union all select i + 1 from n where i < 20000)"
                 " insert into t select i, '名' || (i % 97), i * 0.5, datetime('2024-01-01', '+' || i || ' minutes'),"
                 " case when i % 5 = 0 then null else json_object('i', i) end, randomblob(i % 3) from n;");
    }

    std::unique_ptr<TADOQuery> query(const QString &sql)
    {
        auto q = std::make_unique<TADOQuery>();
        q->SetConnection(m_conn.get());
        q->SQL() << sql;
        return q;
    }

    // Opens in slices of no time at all: one fetch each. Returns the number of slices.
    static int openInSlices(TADOQuery *q)
    {
        q->BeginOpen();
        int slices = 1;
        int read = 0;
        while (!q->ContinueOpen(0)) {
            EXPECT_TRUE(q->Opening());
            EXPECT_FALSE(q->Active());
            EXPECT_GE(q->RowsRead(), read);
            read = q->RowsRead();
            ++slices;
        }
        return slices;
    }
};

TEST_F(OpenInStepsTest, GivesWhatOpenGives)
{
    const QString sql = QStringLiteral("select * from t order by id");
    auto whole = query(sql);
    whole->Open();
    auto stepwise = query(sql);
    EXPECT_GT(openInSlices(stepwise.get()), 3);
    ASSERT_TRUE(stepwise->Active());
    EXPECT_FALSE(stepwise->Opening());
    EXPECT_EQ(stepwise->RowsRead(), 0);
    EXPECT_EQ(stepwise->RecNo(), 1);
    ASSERT_EQ(stepwise->RecordCount(), whole->RecordCount());
    ASSERT_EQ(stepwise->FieldCount(), whole->FieldCount());
    for (int f = 0; f < whole->FieldCount(); ++f) {
        EXPECT_EQ(stepwise->Fields(f)->FieldName(), whole->Fields(f)->FieldName());
        EXPECT_EQ(stepwise->Fields(f)->DataType(), whole->Fields(f)->DataType());
    }
    int differing = 0;
    for (int r = 0; r < whole->RecordCount() && differing < 5; ++r)
        for (int f = 0; f < whole->FieldCount(); ++f)
            if (stepwise->valueAt(r, f) != whole->valueAt(r, f)) {
                ADD_FAILURE() << "record " << r << " field " << f;
                ++differing;
            }
    // Reading everything at once (a negative slice) ends the same way.
    auto atOnce = query(sql);
    atOnce->BeginOpen();
    EXPECT_TRUE(atOnce->ContinueOpen(-1));
    EXPECT_EQ(atOnce->RecordCount(), 20000);
}

TEST_F(OpenInStepsTest, SortAndFilterApplyWhenTheLastRowIsIn)
{
    auto q = query(QStringLiteral("select id, name from t"));
    q->SetSort(QStringLiteral("id DESC"));
    q->SetFilter(QStringLiteral("id <= 3"));
    q->SetFiltered(true);
    openInSlices(q.get());
    ASSERT_EQ(q->RecordCount(), 3);
    EXPECT_EQ(q->FieldByName(QStringLiteral("id"))->AsInteger(), 3);
    EXPECT_EQ(q->UnfilteredRecordCount(), 20000);
}

// Cancelling, closing the data set or its connection ends the statement at once: the table
// it reads can be dropped right after (SQLite refuses that while a statement reads it).
TEST_F(OpenInStepsTest, EndingTheOpeningEndsTheStatement)
{
    m_conn->Execute(QStringLiteral("create table u as select * from t"));
    auto q = query(QStringLiteral("select * from u"));
    q->BeginOpen();
    EXPECT_FALSE(q->ContinueOpen(0));
    EXPECT_GT(q->RowsRead(), 0);
    EXPECT_THROW(m_conn->Execute(QStringLiteral("drop table u")), EDatabaseError);   // being read
    q->CancelOpen();
    EXPECT_FALSE(q->Opening());
    EXPECT_FALSE(q->Active());
    EXPECT_EQ(q->RowsRead(), 0);
    EXPECT_NO_THROW(m_conn->Execute(QStringLiteral("drop table u")));

    auto closed = query(QStringLiteral("select * from t"));
    closed->BeginOpen();
    closed->ContinueOpen(0);
    closed->Close();
    EXPECT_FALSE(closed->Opening());
    EXPECT_THROW(closed->ContinueOpen(0), EDatabaseError);   // nothing to go on with

    auto dropped = query(QStringLiteral("select * from t"));
    dropped->BeginOpen();
    dropped->ContinueOpen(0);
    m_conn->Close();
    EXPECT_FALSE(dropped->Opening());
    m_conn->Open();
    closed->Open();   // and the data sets open again as ever
    EXPECT_EQ(closed->RecordCount(), 20000);
}

TEST_F(OpenInStepsTest, ErrorsEndTheOpening)
{
    auto bad = query(QStringLiteral("select nosuch from t"));
    EXPECT_THROW(bad->BeginOpen(), EDatabaseError);
    EXPECT_FALSE(bad->Opening());
    EXPECT_FALSE(bad->Active());

    // A row that fails while read (malformed JSON far into the result).
    m_conn->Execute(QStringLiteral("update t set note = '{' where id = 19000"));
    auto failing = query(QStringLiteral("select id, json_extract(note, '$.i') from t order by id"));
    failing->BeginOpen();
    bool raised = false;
    try {
        while (!failing->ContinueOpen(0)) {
        }
    } catch (const EDatabaseError &) {
        raised = true;
    }
    EXPECT_TRUE(raised);
    EXPECT_FALSE(failing->Opening());
    EXPECT_FALSE(failing->Active());
}

// A batch opens on its first result with columns, whatever runs before it.
TEST_F(OpenInStepsTest, BatchesOpenOnTheirFirstResult)
{
    auto q = query(QStringLiteral("create temp table x(a INT); insert into x values(7), (8); select a from x order by a"));
    openInSlices(q.get());
    ASSERT_EQ(q->RecordCount(), 2);
    EXPECT_EQ(q->Fields(0)->AsInteger(), 7);
    auto none = query(QStringLiteral("create temp table y(a INT)"));
    EXPECT_THROW(none->BeginOpen(), EDatabaseError);
}

} // namespace
