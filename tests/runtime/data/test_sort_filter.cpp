// The data set's Sort and Filter: the records they give, in order, and what else follows them
// (record counts, the cursor, bookmarks, deleted records, readers of the result).
#include "support/DataTestUtil.h"

#include "runtime/data/RecordReader.h"
#include "runtime/os/LocaleFormats.h"

#include <QSignalSpy>

#include <optional>

namespace {

// Gives each test a fresh table of six records and an open query on it. The records are built to
// collide: ids 1 and 5 share amount and time, ids 2 and 4 differ in letter case alone, id 2 has a
// NULL note where id 3 has an empty one, and ids 4 and 6 carry the other NULLs. Changing a value
// shifts expected lists throughout the suite.
class SortFilterTest : public SqliteFixture
{
protected:
    void SetUp() override
    {
        SqliteFixture::SetUp();
        // The formats sit behind a shared instance, so settings left by an earlier test would
        // change the date texts compared below.
        LocaleFormats::instance().resetToDefaults();
        createDb("create table t(id INT primary key, name NVARCHAR(20), amount FLOAT, at DATETIME, flag BIT,"
                 " note NVARCHAR(20));"
                 "insert into t values(1, 'beta', 2.5, '2024-05-01 08:00:00', 1, 'x');"
                 "insert into t values(2, 'Alpha', -1, '2024-05-03 00:00:00', 0, NULL);"
                 "insert into t values(3, '张三', 10, '2024-04-30 23:59:59', 1, '');"
                 "insert into t values(4, 'alpha', NULL, NULL, 0, '50% off');"
                 "insert into t values(5, 'Gamma*', 2.5, '2024-05-01 08:00:00', 1, 'it''s');"
                 "insert into t values(6, '李四', 100, '2024-05-02 12:30:00', NULL, 'x');");
        // With this order record n holds id n until a sort is set; SetRecNo(4) and the zero-based
        // DisplayText(1, at) below count on it.
        m_query = open({QStringLiteral("select * from t order by id")});
    }

    // The ids of the records in cursor order.
    std::vector<int> ids()
    {
        // Walking the records moves the cursor and leaves it at Eof, so a test that needs a
        // position must set it again after calling this.
        std::vector<int> out;
        for (m_query->First(); !m_query->Eof(); m_query->Next())
            out.push_back(m_query->FieldByName(QStringLiteral("id"))->AsInteger());
        return out;
    }

    // A member of the derived class is destroyed before those of its base, so the query goes
    // before the inherited connection.
    std::unique_ptr<TADOQuery> m_query;
};

TEST_F(SortFilterTest, SortOrdersByValueWithEmptyValuesFirst)
{
    struct Case
    {
        const char *sort;
        std::vector<int> ids;
    };
    // Ties fall back to the order of the select: ids 1 and 5 stand as 1, 5 under both "amount" and
    // "amount DESC", so descending is not the ascending list reversed. In "flag, [name] desc" the
    // NULL flag puts 6 first, flag 0 gives 4, 2, and flag 1 gives 3, 5, 1. Chinese names go by
    // code point here, 张 (5F20) before 李 (674E).
    const std::vector<Case> cases = {
        {"", {1, 2, 3, 4, 5, 6}},
        {"id DESC", {6, 5, 4, 3, 2, 1}},
        // Texts without regard to letter case (then as stored), Chinese after Latin.
        {"name", {2, 4, 1, 5, 3, 6}},
        {"NAME desc", {6, 3, 5, 1, 4, 2}},
        {"amount", {4, 2, 1, 5, 3, 6}},               // NULL first, -1 before 2.5
        {"amount DESC", {6, 3, 1, 5, 2, 4}},          // and last when descending
        {"at ASC, id DESC", {4, 3, 5, 1, 6, 2}},
        {"flag, [name] desc", {6, 4, 2, 3, 5, 1}},
        {"note, id", {2, 3, 4, 5, 1, 6}},             // NULL, then the empty text
    };
    for (const Case &c : cases) {
        // Each sort replaces the one before on the same open query. "amount" follows "NAME desc",
        // which had 5 ahead of 1, so the expected 1, 5 also shows that the earlier order does not
        // leak into ties.
        m_query->SetSort(QString::fromUtf8(c.sort));
        EXPECT_EQ(ids(), c.ids) << c.sort;
        EXPECT_EQ(m_query->Sort(), QString::fromUtf8(c.sort));
    }
}

TEST_F(SortFilterTest, FilterSelectsTheMatchingRecords)
{
    struct Case
    {
        const char *filter;
        std::vector<int> ids;
    };
    // Some cases turn on a single record. '%A' misses "Gamma*" because that name ends in a star;
    // '*a*a*' misses "beta", which has one a. Compared as text, "10" would come before "3" and let
    // id 3 into the amount range. The NULL flag of id 6 matches neither 'True' nor 0, while = NULL
    // and <> NULL do test for NULL, unlike in SQL.
    const std::vector<Case> cases = {
        {"id = 3", {3}},
        {"id <> 3 AND id < 5", {1, 2, 4}},
        {"id >= 5 OR id <= 1", {1, 5, 6}},
        {"id > 1 AND (name = 'alpha' OR name = '李四')", {2, 4, 6}},   // texts without regard to case
        {"id = 1 OR id = 2 AND id = 3", {1}},                           // AND binds first
        {"(id = 1 OR id = 2) AND (id = 2 OR id = 3)", {2}},
        {"name LIKE 'al*'", {2, 4}},
        {"name LIKE '%A'", {1, 2, 4}},
        {"name LIKE '*a*a*'", {2, 4, 5}},
        {"name LIKE '*'", {1, 2, 3, 4, 5, 6}},
        {"note = NULL", {2}},
        {"note <> NULL AND note <> 'x'", {3, 4, 5}},
        {"note LIKE '50%*'", {4}},
        {"note = 'it''s'", {5}},
        {"amount = 2.5", {1, 5}},
        {"amount > -1.5 AND amount < '3'", {1, 2, 5}},               // a text that reads as a number
        {"at = #2024-05-01 08:00:00#", {1, 5}},
        {"at < '2024-05-01'", {3}},                                    // empty dates match nothing
        {"at LIKE '2024-05-0*'", {1, 2, 5, 6}},                        // as the grid shows dates
        {"at = '2024-05-03'", {2}},
        {"flag = 'True'", {1, 3, 5}},
        {"flag = 0", {2, 4}},
        {"[id] = 6", {6}},
        {"  ", {1, 2, 3, 4, 5, 6}},
    };
    // Switched on before the loop, so that each SetFilter takes effect at once without reopening
    // the query.
    m_query->SetFiltered(true);
    for (const Case &c : cases) {
        m_query->SetFilter(QString::fromUtf8(c.filter));
        EXPECT_EQ(ids(), c.ids) << c.filter;
        EXPECT_EQ(m_query->RecordCount(), static_cast<int>(c.ids.size())) << c.filter;
        // The unfiltered count must not follow the filter, which makes it the total to set against
        // RecordCount.
        EXPECT_EQ(m_query->UnfilteredRecordCount(), 6);
    }
}

// A setting is taken whole or not at all: after a raise the old text is still reported and the old
// records still show.
TEST_F(SortFilterTest, BadSettingsRaiseAndLeaveTheOldOnes)
{
    m_query->SetSort(QStringLiteral("name"));
    m_query->SetFiltered(true);
    m_query->SetFilter(QStringLiteral("id < 5"));
    // Name order cut to ids below 5 gives 2, 4, 1, 3, a list that would change if either setting
    // were lost.
    const std::vector<int> before = ids();
    // In turn an unknown field, a comma with nothing after it, an unknown direction and a quoted
    // text where a field belongs.
    for (const char *sort : {"nosuch", "name,", "name sideways", "'name'"}) {
        EXPECT_THROW(m_query->SetSort(QString::fromUtf8(sort)), EDatabaseError) << sort;
        EXPECT_EQ(m_query->Sort(), QStringLiteral("name"));
    }
    // These mark the edge of the filter language: no IN, no NOT, LIKE takes a quoted text, NULL
    // cannot be ordered with <, a condition starts with a field, and two conditions need AND or OR
    // between them.
    for (const char *filter : {"nosuch = 1", "id =", "id = 1 AND", "(id = 1", "id = 'x", "id ! 1", "id LIKE 5",
                               "id IN (1, 2)", "NOT id = 1", "id < NULL", "= 1", "id = 1 id = 2", "id = 1)"}) {
        EXPECT_THROW(m_query->SetFilter(QString::fromUtf8(filter)), EDatabaseError) << filter;
        EXPECT_EQ(m_query->Filter(), QStringLiteral("id < 5"));
    }
    EXPECT_EQ(ids(), before);
    // A filter that does not apply yet is checked all the same.
    m_query->SetFiltered(false);
    EXPECT_THROW(m_query->SetFilter(QStringLiteral("nosuch = 1")), EDatabaseError);
}

TEST_F(SortFilterTest, FilterAppliesOnlyWhileFilteredAndBothStayAcrossOpen)
{
    m_query->SetFilter(QStringLiteral("id > 4"));
    EXPECT_EQ(m_query->RecordCount(), 6);   // not filtered yet
    // Created after SetFilter, so the single signal counted below belongs to SetFiltered.
    QSignalSpy layout(m_query.get(), &TDataSet::layoutChanged);
    m_query->SetFiltered(true);
    EXPECT_EQ(layout.size(), 1);            // bound views learn of it
    EXPECT_EQ(ids(), (std::vector<int>{5, 6}));
    m_query->SetSort(QStringLiteral("id DESC"));
    // Reopening runs the select again; filter and sort belong to the data set and must be applied
    // to the new records.
    m_query->Close();
    m_query->Open();
    EXPECT_EQ(ids(), (std::vector<int>{6, 5}));
    m_query->SetFiltered(false);
    EXPECT_EQ(ids(), (std::vector<int>{6, 5, 4, 3, 2, 1}));
}

TEST_F(SortFilterTest, CursorGoesToTheFirstRecordAndBookmarksStayValid)
{
    m_query->SetRecNo(4);   // id 4
    // Taken at id 4 while the records are still in id order; the bookmark has to follow the record
    // and not its position.
    const TBookmark mark = m_query->GetBookmark();
    m_query->SetSort(QStringLiteral("name DESC"));
    EXPECT_EQ(m_query->RecNo(), 1);
    EXPECT_EQ(m_query->FieldByName(QStringLiteral("id"))->AsInteger(), 6);
    // A fatal check, since GotoBookmark raises on a bookmark that is not valid.
    ASSERT_TRUE(m_query->BookmarkValid(mark));
    m_query->GotoBookmark(mark);
    EXPECT_EQ(m_query->FieldByName(QStringLiteral("id"))->AsInteger(), 4);
    // Names descending give ids 6, 3, 5, 1, 4, 2, which moves id 4 from fourth place to fifth.
    EXPECT_EQ(m_query->RecNo(), 5);
    m_query->SetFiltered(true);
    m_query->SetFilter(QStringLiteral("id <> 4"));
    EXPECT_FALSE(m_query->BookmarkValid(mark));
    EXPECT_THROW(m_query->GotoBookmark(mark), EDatabaseError);
}

TEST_F(SortFilterTest, ReadersOfTheResultNoticeANewOrder)
{
    const RecordReader reader(m_query.get());
    EXPECT_NO_THROW(reader.verify());
    m_query->SetSort(QStringLiteral("name"));
    // A reader is tied to the order it was made under; after a new sort it must be made again, as
    // done next.
    EXPECT_THROW(reader.verify(), EDatabaseError);
    const RecordReader again(m_query.get());
    // readAt fills a bare pointer, so the buffer has to be sized beforehand. The id is the first
    // column, and the name order puts id 2 at record 0.
    std::vector<CellValue> cells(static_cast<size_t>(again.count()));
    again.readAt(0, cells.data());   // in the data set's order
    EXPECT_EQ(cells[0].integer, 2);
}

TEST_F(SortFilterTest, ParenthesesNestOnlySoDeepAndLongChainsStayFlat)
{
    const auto nested = [](int depth) {
        return QString(depth, QLatin1Char('(')) + QStringLiteral("id = 3") + QString(depth, QLatin1Char(')'));
    };
    m_query->SetFiltered(true);
    m_query->SetFilter(nested(100));
    EXPECT_EQ(ids(), (std::vector<int>{3}));
    // 101 is the first depth refused; 10000 must end in the same error rather than in a deep
    // recursion.
    for (int depth : {101, 10000}) {
        try {
            m_query->SetFilter(nested(depth));
            ADD_FAILURE() << depth << " levels taken";
        } catch (const EDatabaseError &e) {
            EXPECT_TRUE(e.message().startsWith(QStringLiteral("Filter: parentheses nested deeper than 100"))) << e.message().left(80).toStdString();
        }
        EXPECT_EQ(m_query->Filter(), nested(100));
    }
    // A hundred thousand conditions in a row, each way.
    m_query->SetFilter(QStringList(100000, QStringLiteral("id <> 2")).join(QStringLiteral(" AND ")) + QStringLiteral(" AND id = 4"));
    EXPECT_EQ(ids(), (std::vector<int>{4}));
    // Here id 2 matches at the first condition and id 4 at the last.
    m_query->SetFilter(QStringList(100000, QStringLiteral("id = 2")).join(QStringLiteral(" OR ")) + QStringLiteral(" OR id = 4"));
    EXPECT_EQ(ids(), (std::vector<int>{2, 4}));
}

TEST_F(SortFilterTest, FieldFiltersKeepTheRecordsShowingTheirTexts)
{
    struct Case
    {
        const char *field;
        // No value means that the texts are not restricted; an empty set is a restriction that
        // nothing meets, as the second "note" case shows.
        std::optional<QSet<QString>> texts;
        const char *contains;
        std::vector<int> ids;
    };
    const std::vector<Case> cases = {
        {"name", QSet<QString>{"alpha"}, "", {4}},                     // letter case counts
        {"NAME", QSet<QString>{"Alpha", "张三"}, "", {2, 3}},
        {"name", std::nullopt, "A", {1, 2, 4, 5}},                     // contains, letter case aside
        {"name", QSet<QString>{"Alpha", "beta"}, "l", {2}},
        {"note", QSet<QString>{""}, "", {2, 3}},                       // NULL and '' show alike
        {"note", QSet<QString>{}, "", {}},
        {"at", QSet<QString>{"2024-05-03", "2024-05-01 08:00:00"}, "", {1, 2, 5}},
        {"at", std::nullopt, "05-0", {1, 2, 5, 6}},
        {"amount", QSet<QString>{"2.5", "-1"}, "", {1, 2, 5}},
        {"flag", QSet<QString>{"False"}, "", {2, 4}},
        {"id", std::nullopt, "", {1, 2, 3, 4, 5, 6}},                  // inactive: none
    };
    for (const Case &c : cases) {
        m_query->SetFieldFilter({QString::fromUtf8(c.field), c.texts, QString::fromUtf8(c.contains)});
        EXPECT_EQ(ids(), c.ids) << c.field << " " << c.contains;
        // Filtered has not been switched on, so field filters work without it. The test on c.texts
        // asks whether a set is given, so an empty set counts as a filter in force.
        EXPECT_EQ(m_query->FilterInForce(), c.texts || *c.contains) << c.field;
        EXPECT_EQ(m_query->FieldFilters().size(), c.texts || *c.contains ? 1u : 0u) << c.field;
        // Without this a filter on one field would stay in force beside the next case's field.
        m_query->ClearFieldFilters();
    }

    // With the Filter and with one another; kept across a new open; one per field.
    m_query->SetFiltered(true);
    m_query->SetFilter(QStringLiteral("id > 1"));
    m_query->SetFieldFilter({QStringLiteral("flag"), QSet<QString>{"True"}, {}});
    m_query->SetFieldFilter({QStringLiteral("name"), std::nullopt, QStringLiteral("a")});
    // The Filter leaves 2 to 6, flag True cuts them to 3 and 5, and a name containing "a" leaves
    // 5.
    EXPECT_EQ(ids(), (std::vector<int>{5}));
    m_query->Close();
    m_query->Open();
    EXPECT_EQ(ids(), (std::vector<int>{5}));
    EXPECT_EQ(m_query->RecordCount(), 1);
    EXPECT_EQ(m_query->UnfilteredRecordCount(), 6);
    m_query->SetFieldFilter({QStringLiteral("Name"), std::nullopt, QStringLiteral("李")});
    // "Name" replaced the filter set under "name". The one name with that character is on id 6,
    // whose NULL flag fails the flag filter, so nothing is left.
    EXPECT_EQ(ids(), (std::vector<int>{}));
    EXPECT_EQ(m_query->FieldFilter(QStringLiteral("name")).contains, QStringLiteral("李"));
    m_query->SetFiltered(false);
    EXPECT_TRUE(m_query->FilterInForce());
    EXPECT_EQ(ids(), (std::vector<int>{}));
    m_query->SetFieldFilter({QStringLiteral("flag"), std::nullopt, {}});
    // A field filter with neither texts nor a contained text removes the one on that field; with
    // the flag free again, id 6 shows.
    EXPECT_EQ(ids(), (std::vector<int>{6}));
    EXPECT_THROW(m_query->SetFieldFilter({QStringLiteral("nosuch"), QSet<QString>{"x"}, {}}), EDatabaseError);
    EXPECT_EQ(m_query->FieldFilters().size(), 1u);
    m_query->ClearFieldFilters();
    EXPECT_FALSE(m_query->FilterInForce());
    EXPECT_EQ(m_query->RecordCount(), 6);
}

TEST_F(SortFilterTest, DisplayTextsAndDistinctValuesAsTheGridShowsThem)
{
    const int at = m_query->FieldByName(QStringLiteral("at"))->Index();
    const int amount = m_query->FieldByName(QStringLiteral("amount"))->Index();
    const int flag = m_query->FieldByName(QStringLiteral("flag"))->Index();
    const int name = m_query->FieldByName(QStringLiteral("name"))->Index();
    const int note = m_query->FieldByName(QStringLiteral("note"))->Index();
    EXPECT_EQ(m_query->DisplayText(1, at), QStringLiteral("2024-05-03"));   // midnight: the date alone
    EXPECT_EQ(m_query->DisplayText(0, flag), QStringLiteral("True"));
    EXPECT_EQ(m_query->DisplayText(6, at), QString());                     // outside the records

    // Times by time, numbers by value, texts as Chinese readers sort them (pinyin: li, zhang).
    bool empty = false;
    bool more = false;
    EXPECT_EQ(m_query->DistinctDisplayTexts(at, 100, &empty, &more),
              (QStringList{"2024-04-30 23:59:59", "2024-05-01 08:00:00", "2024-05-02 12:30:00", "2024-05-03"}));
    EXPECT_TRUE(empty);
    EXPECT_FALSE(more);
    EXPECT_EQ(m_query->DistinctDisplayTexts(amount, 100, &empty, &more), (QStringList{"-1", "2.5", "10", "100"}));
    // The limit of 2 cuts the four amounts, which "more" reports.
    EXPECT_EQ(m_query->DistinctDisplayTexts(amount, 2, &empty, &more), (QStringList{"-1", "2.5"}));
    EXPECT_TRUE(more);
    EXPECT_EQ(m_query->DistinctDisplayTexts(name, 100, &empty, &more),
              (QStringList{"李四", "张三", "alpha", "Alpha", "beta", "Gamma*"}));
    EXPECT_FALSE(empty);
    EXPECT_EQ(m_query->DistinctDisplayTexts(note, 100, &empty, &more), (QStringList{"50% off", "it's", "x"}));
    EXPECT_TRUE(empty);   // NULL and '' alike

    // Only the values the other filters let through; the field's own filter aside.
    m_query->SetFiltered(true);
    m_query->SetFilter(QStringLiteral("id <> 1"));
    m_query->SetFieldFilter({QStringLiteral("flag"), QSet<QString>{"True"}, {}});
    m_query->SetFieldFilter({QStringLiteral("at"), QSet<QString>{"2024-05-01 08:00:00"}, {}});
    EXPECT_EQ(m_query->RecordCount(), 1);
    // Without its own filter, "at" is judged by id <> 1 and flag True, which leave ids 3 and 5.
    // The empty date of id 4 is out through its flag, hence no empty entry.
    EXPECT_EQ(m_query->DistinctDisplayTexts(at, 100, &empty, &more), (QStringList{"2024-04-30 23:59:59", "2024-05-01 08:00:00"}));
    EXPECT_FALSE(empty);
    EXPECT_EQ(m_query->DistinctDisplayTexts(flag, 100, &empty, &more), (QStringList{"True"}));
    EXPECT_EQ(m_query->DistinctDisplayTexts(name, 100, &empty, &more), (QStringList{"Gamma*"}));
}

TEST_F(SortFilterTest, DeletedRecordsStayOutWhateverTheFilter)
{
    m_conn->Execute(QStringLiteral("create table k(id INTEGER PRIMARY KEY, v INT);"
                                   "insert into k values(1, 10), (2, 20), (3, 30), (4, 40);"));
    auto q = open({QStringLiteral("select id, v from k")});
    q->SetFiltered(true);
    q->SetFilter(QStringLiteral("v > 15"));
    q->First();
    q->Delete();   // id 2
    // The filter showed 2, 3 and 4; without id 2 two are left.
    EXPECT_EQ(q->RecordCount(), 2);
    q->SetFilter(QString());
    // Clearing the filter brings back id 1 but not the deleted record, and the sort below must not
    // revive it either.
    EXPECT_EQ(q->RecordCount(), 3);
    EXPECT_EQ(q->UnfilteredRecordCount(), 3);
    q->SetSort(QStringLiteral("v DESC"));
    std::vector<int> seen;
    for (q->First(); !q->Eof(); q->Next())
        seen.push_back(q->FieldByName(QStringLiteral("v"))->AsInteger());
    EXPECT_EQ(seen, (std::vector<int>{40, 30, 10}));
}

} // namespace
