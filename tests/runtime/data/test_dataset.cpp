// The static cursor: navigation, fields, Locate, bookmarks, controls, editing, formatting.
#include "support/DataSetBackends.h"

#include "runtime/data/RecordReader.h"
#include "runtime/os/LocaleFormats.h"

#include <QSignalSpy>

namespace {

// Each test runs once per database backend on a fresh four-row table. The parts that write come
// after a refusesEdits() check where a backend may not allow them.
class DataSetTest : public BackendFixture
{
protected:
    void SetUp() override
    {
        BackendFixture::SetUp();
        // A skip or fatal failure in the base SetUp only returns from that function, so it has to
        // be asked for here before the connection is used.
        if (IsSkipped() || HasFatalFailure())
            return;
        // The rows hold the edge cases the tests look for: two names differing only in case, nulls
        // in three columns, a midnight time, a leap day, a half second, a negative and a large
        // amount.
        exec(QStringLiteral(
            "CREATE TABLE p (id INTEGER PRIMARY KEY, name NVARCHAR(20), qty INT, price MONEY,"
            " born DATE, seen DATETIME, ok BIT);"
            "INSERT INTO p VALUES (1, 'Apple', 3, 1.5, '2020-01-31', '2024-05-06 08:00:00', TRUE),"
            " (2, 'apple', 0, 2.25, NULL, '2024-05-06 00:00:00', FALSE),"
            " (3, '梨子', NULL, 1234567.5, '1999-12-31', NULL, TRUE),"
            " (4, 'Banana', 7, -0.5, '2000-02-29', '2024-05-07 23:59:59.500', FALSE)"));
        // Ordered by id, so at first the record number and the id are the same.
        q = open(QStringLiteral("select * from p order by id"));
    }
    // Stays null when the backend is skipped.
    std::unique_ptr<TADOQuery> q;
};

TEST_P(DataSetTest, NavigationRecordCountAndRecNo)
{
    EXPECT_EQ(q->RecordCount(), 4);
    EXPECT_EQ(q->RecNo(), 1);
    // Opening puts the cursor on the first record with Bof already set.
    EXPECT_TRUE(q->Bof());
    EXPECT_FALSE(q->Eof());
    q->Next();
    EXPECT_EQ(q->RecNo(), 2);
    EXPECT_FALSE(q->Bof());
    // MoveBy returns the steps really made: from record 2 only 3 and 4 are left, so 2 of the 5.
    // Running past the end sets Eof.
    EXPECT_EQ(q->MoveBy(5), 2);
    EXPECT_EQ(q->RecNo(), 4);
    EXPECT_TRUE(q->Eof());
    EXPECT_EQ(q->FieldByName("id")->AsInteger(), 4);   // Eof keeps the last record
    q->Prior();
    // Eof is a flag and not a position behind the last record, so Prior goes from 4 to 3.
    EXPECT_EQ(q->RecNo(), 3);
    EXPECT_FALSE(q->Eof());
    // From record 3 only two steps back are possible, so the result is -2 and Bof is set.
    EXPECT_EQ(q->MoveBy(-10), -2);
    EXPECT_TRUE(q->Bof());
    q->Last();
    EXPECT_TRUE(q->Eof());
    EXPECT_EQ(q->RecNo(), 4);
    q->SetRecNo(2);
    EXPECT_EQ(q->FieldByName("id")->AsInteger(), 2);
    int seen = 0;
    // Arriving on record 4 with Next does not set Eof; only the following Next does. The usual
    // loop therefore visits all four records.
    for (q->First(); !q->Eof(); q->Next())
        ++seen;
    EXPECT_EQ(seen, 4);

    // An empty result is at both ends at once and has record number 0, yet its seven columns are
    // known. Reading a value throws, since there is no current record.
    auto empty = open(QStringLiteral("select * from p where id < 0"));
    EXPECT_TRUE(empty->IsEmpty());
    EXPECT_TRUE(empty->Eof());
    EXPECT_TRUE(empty->Bof());
    EXPECT_EQ(empty->RecordCount(), 0);
    EXPECT_EQ(empty->RecNo(), 0);
    EXPECT_EQ(empty->FieldCount(), 7);
    EXPECT_THROW(empty->FieldByName("id")->AsInteger(), EDatabaseError);
    q->Close();
    // A closed data set still answers questions about count and end, while moving in it throws.
    EXPECT_EQ(q->RecordCount(), 0);
    EXPECT_TRUE(q->Eof());
    EXPECT_THROW(q->Next(), EDatabaseError);
}

TEST_P(DataSetTest, FieldsByNameWithoutRegardToCase)
{
    // The same TField object, not just an equal one.
    EXPECT_EQ(q->FieldByName("NAME"), q->FieldByName("name"));
    EXPECT_EQ(q->FindField("Qty"), q->Fields(2));
    // FindField returns null for an unknown name, where FieldByName throws.
    EXPECT_EQ(q->FindField("nope"), nullptr);
    // The object name becomes the prefix of the error text, which tells the user which query
    // failed.
    q->setObjectName(QStringLiteral("Qry_Test"));
    try {
        q->FieldByName("nope");
        FAIL() << "no error";
    } catch (const EDatabaseError &e) {
        EXPECT_EQ(e.message(), QStringLiteral("Qry_Test: Field 'nope' not found"));
    }
}

TEST_P(DataSetTest, FieldOrderVisibilityAndLabels)
{
    QSignalSpy layout(q.get(), &TDataSet::layoutChanged);
    TField *price = q->FieldByName("price");
    EXPECT_EQ(price->Index(), 3);
    // Moving price from 3 to 0 pushes id, name and qty up by one; born at 4 lies behind the gap
    // and stays.
    price->SetIndex(0);
    EXPECT_EQ(q->Fields(0), price);
    EXPECT_EQ(q->Fields(1)->FieldName(), QStringLiteral("id"));   // the others shift
    EXPECT_EQ(q->Fields(4)->FieldName(), QStringLiteral("born"));
    EXPECT_DOUBLE_EQ(price->AsFloat(), 1.5);                         // keeps its column
    EXPECT_EQ(q->Fields(1)->AsInteger(), 1);
    // An index beyond the end is cut to the last place, 6 of 0 to 6.
    price->SetIndex(100);
    EXPECT_EQ(q->Fields(6), price);
    // Without a label of its own a field shows its name.
    EXPECT_EQ(price->DisplayLabel(), QStringLiteral("price"));
    price->SetDisplayLabel(QStringLiteral("单价"));
    EXPECT_EQ(price->DisplayLabel(), QStringLiteral("单价"));
    EXPECT_TRUE(price->Visible());
    price->SetVisible(false);
    EXPECT_FALSE(price->Visible());
    // Two moves, one label and one visibility change, each reported once.
    EXPECT_EQ(layout.count(), 4);
}

TEST_P(DataSetTest, AsStringFollowsTheLocaleStore)
{
    QTemporaryDir root;
    // The store is shared by the whole process, so the test points it at a temporary folder and
    // sets it back at the end.
    LocaleFormats &store = LocaleFormats::instance();
    store.setRootFolder(root.path());
    store.resetToDefaults();
    EXPECT_EQ(q->FieldByName("price")->AsString(), QStringLiteral("1.5"));
    EXPECT_EQ(q->FieldByName("born")->AsString(), QStringLiteral("2020-01-31"));
    EXPECT_EQ(q->FieldByName("seen")->AsString(), QStringLiteral("2024-05-06 08:00:00"));
    EXPECT_EQ(q->FieldByName("ok")->AsString(), QStringLiteral("True"));
    EXPECT_EQ(q->FieldByName("qty")->AsString(), QStringLiteral("3"));
    q->Next();
    // A time of exactly midnight is left out of the text, so only the date remains.
    EXPECT_EQ(q->FieldByName("seen")->AsString(), QStringLiteral("2024-05-06"));   // midnight
    q->Next();
    EXPECT_EQ(q->FieldByName("price")->AsString(), QStringLiteral("1234567.5"));

    LocaleFormats::Formats f;
    f.shortDate = QStringLiteral("dd/MM/yyyy");
    f.time = QStringLiteral("hh:mm tt");
    f.decimalSeparator = QStringLiteral(",");
    f.thousandSeparator = QStringLiteral(".");
    store.setFormats(f);
    // The new decimal separator is used, but the thousand separator is not put into AsString.
    EXPECT_EQ(q->FieldByName("price")->AsString(), QStringLiteral("1234567,5"));
    EXPECT_EQ(q->FieldByName("born")->AsString(), QStringLiteral("31/12/1999"));
    q->Last();
    // 23:59:59.500 in a format without seconds is cut to 11:59 PM and not rounded up to the next
    // day.
    EXPECT_EQ(q->FieldByName("seen")->AsString(), QStringLiteral("07/05/2024 11:59 PM"));
    EXPECT_EQ(q->FieldByName("price")->AsString(), QStringLiteral("-0,5"));
    // Later tests in this process read the same store, and the temporary folder goes when this
    // function ends.
    store.setRootFolder(QString());
    store.resetToDefaults();
}

TEST_P(DataSetTest, Conversions)
{
    EXPECT_EQ(q->FieldByName("name")->AsString(), QStringLiteral("Apple"));
    // Text that is not a number is an error and does not become 0.
    EXPECT_THROW(q->FieldByName("name")->AsInteger(), EDatabaseError);
    EXPECT_THROW(q->FieldByName("name")->AsDateTime(), EDatabaseError);
    // 1.5 becomes 2, where cutting off the fraction would give 1.
    EXPECT_EQ(q->FieldByName("price")->AsInteger(), 2);   // rounds
    EXPECT_EQ(q->FieldByName("qty")->AsFloat(), 3.0);
    EXPECT_EQ(q->FieldByName("ok")->AsInteger(), 1);
    EXPECT_EQ(q->FieldByName("born")->Value().toDate(), QDate(2020, 1, 31));
    EXPECT_EQ(q->FieldByName("seen")->Value().toDateTime(), QDateTime(QDate(2024, 5, 6), QTime(8, 0)));
    q->Last();
    // Milliseconds survive the way from the database.
    EXPECT_EQ(q->FieldByName("seen")->AsDateTime().time(), QTime(23, 59, 59, 500));
    // 2000-01-01 is day 36526; 31 days of January and 28 more lead to 29 February, day 36585.
    EXPECT_EQ(q->FieldByName("born")->AsFloat(), 36585.0);   // days since 1899-12-30
}

TEST_P(DataSetTest, LocateWholeValue)
{
    q->Last();
    EXPECT_TRUE(q->Locate(QStringLiteral("name"), QStringLiteral("apple")));
    EXPECT_EQ(q->RecNo(), 2);   // case-sensitive by default
    // The first option ignores case, the second accepts the beginning of a value. Records 1 and 2
    // both match here and the cursor is on 2, so the answer 1 shows that the search starts at the
    // top.
    EXPECT_TRUE(q->Locate(QStringLiteral("NAME"), QStringLiteral("APPLE"), {true, false}));
    EXPECT_EQ(q->RecNo(), 1);
    EXPECT_FALSE(q->Locate(QStringLiteral("name"), QStringLiteral("App")));   // whole value only
    EXPECT_EQ(q->RecNo(), 1);                                                  // no match: stays
    // With the second option set, "Ban" finds Banana, while "App" above did not find Apple.
    EXPECT_TRUE(q->Locate(QStringLiteral("name"), QStringLiteral("Ban"), {false, true}));
    EXPECT_EQ(q->RecNo(), 4);
    EXPECT_TRUE(q->Locate(QStringLiteral("name"), QStringLiteral("梨子")));
    EXPECT_EQ(q->RecNo(), 3);
    EXPECT_TRUE(q->Locate(QStringLiteral("qty"), 7));
    EXPECT_EQ(q->RecNo(), 4);
    // Text is compared with a number column by its value.
    EXPECT_TRUE(q->Locate(QStringLiteral("qty"), QStringLiteral("0")));
    EXPECT_EQ(q->RecNo(), 2);
    // An empty variant looks for a null; it does not match the 0 in record 2.
    EXPECT_TRUE(q->Locate(QStringLiteral("qty"), QVariant()));
    EXPECT_EQ(q->RecNo(), 3);
    // Text that cannot be a number simply finds nothing, while the unknown column at the end of
    // the test throws.
    EXPECT_FALSE(q->Locate(QStringLiteral("qty"), QStringLiteral("x")));
    EXPECT_TRUE(q->Locate(QStringLiteral("price"), 2.25));
    EXPECT_EQ(q->RecNo(), 2);
    EXPECT_TRUE(q->Locate(QStringLiteral("seen"), QDateTime(QDate(2024, 5, 6), QTime(8, 0))));
    EXPECT_EQ(q->RecNo(), 1);
    EXPECT_TRUE(q->Locate(QStringLiteral("born"), QDate(2000, 2, 29)));
    EXPECT_EQ(q->RecNo(), 4);
    EXPECT_THROW(q->Locate(QStringLiteral("nope"), 1), EDatabaseError);
}

TEST_P(DataSetTest, Bookmarks)
{
    q->SetRecNo(3);
    const TBookmark mark = q->GetBookmark();
    EXPECT_TRUE(q->BookmarkValid(mark));
    q->First();
    q->GotoBookmark(mark);
    EXPECT_EQ(q->FieldByName("id")->AsInteger(), 3);
    // A foreign byte string is recognised as invalid, and going to it throws instead of moving the
    // cursor somewhere.
    EXPECT_FALSE(q->BookmarkValid(QByteArray("junk")));
    EXPECT_THROW(q->GotoBookmark(QByteArray("junk")), EDatabaseError);
    // The checks below delete a row, so a backend that refuses edits ends the test here.
    if (refusesEdits(*q))
        return;

    q->SetRecNo(4);
    const TBookmark last = q->GetBookmark();
    q->SetRecNo(2);
    q->Delete();
    EXPECT_TRUE(q->BookmarkValid(last));   // survives the removal of another row
    q->GotoBookmark(last);
    // The bookmark still leads to the same row, whose number has dropped from 4 to 3 with the
    // deletion.
    EXPECT_EQ(q->RecNo(), 3);

    q->Close();
    EXPECT_FALSE(q->BookmarkValid(mark));
    q->Open();
    // The same query gives the same rows again, but a bookmark belongs to one opening only.
    EXPECT_FALSE(q->BookmarkValid(mark));   // invalid after reopen
    EXPECT_THROW(q->GotoBookmark(mark), EDatabaseError);
}

TEST_P(DataSetTest, DisableControlsSuppressesSignals)
{
    QSignalSpy record(q.get(), &TDataSet::recordChanged);
    QSignalSpy layout(q.get(), &TDataSet::layoutChanged);
    q->Next();
    EXPECT_EQ(record.count(), 1);
    // The calls nest: two disables need two enables before signals are sent again.
    q->DisableControls();
    q->DisableControls();
    EXPECT_TRUE(q->ControlsDisabled());
    q->Next();
    q->FieldByName("id")->SetVisible(false);
    q->EnableControls();
    EXPECT_TRUE(q->ControlsDisabled());
    EXPECT_EQ(record.count(), 1);
    EXPECT_EQ(layout.count(), 0);
    q->EnableControls();
    EXPECT_FALSE(q->ControlsDisabled());
    // The changes made meanwhile are delivered as one signal of each kind: record from 1 to 2,
    // layout from 0 to 1.
    EXPECT_EQ(record.count(), 2);
    EXPECT_EQ(layout.count(), 1);
    // The counter does not go below zero, so a surplus call neither sends a signal nor weakens the
    // next DisableControls.
    q->EnableControls();   // unbalanced: ignored
    EXPECT_EQ(record.count(), 2);
}

TEST_P(DataSetTest, EditPostCancelDelete)
{
    if (refusesEdits(*q))
        return;
    q->SetRecNo(2);
    q->Edit();
    EXPECT_EQ(q->State(), TDataSetState::dsEdit);
    // The apostrophe checks that the text reaches the statement as a value and does not end a
    // string literal.
    q->FieldByName("name")->SetValue(QStringLiteral("Pear's"));
    q->FieldByName("qty")->SetAsString(QStringLiteral("12"));
    q->FieldByName("seen")->SetValue(QDateTime(QDate(2025, 1, 2), QTime(3, 4, 5)));
    // The field shows the new value before it is posted.
    EXPECT_EQ(q->FieldByName("name")->AsString(), QStringLiteral("Pear's"));
    // The refused value leaves the edit open and qty at the 12 set before, as the checks after
    // Post show.
    EXPECT_THROW(q->FieldByName("qty")->SetValue(QStringLiteral("many")), EDatabaseError);
    q->Post();
    EXPECT_EQ(q->State(), TDataSetState::dsBrowse);
    EXPECT_EQ(q->FieldByName("name")->AsString(), QStringLiteral("Pear's"));
    EXPECT_EQ(q->FieldByName("qty")->AsInteger(), 12);

    q->Edit();
    q->FieldByName("name")->SetValue(QStringLiteral("discarded"));
    // Cancel brings back the last posted value, not the one first read.
    q->Cancel();
    EXPECT_EQ(q->FieldByName("name")->AsString(), QStringLiteral("Pear's"));
    EXPECT_THROW(q->FieldByName("name")->SetValue(QStringLiteral("x")), EDatabaseError);   // not editing

    q->SetRecNo(1);
    q->Delete();
    EXPECT_EQ(q->RecordCount(), 3);
    // After a deletion the cursor stands on the record that followed, here id 2.
    EXPECT_EQ(q->FieldByName("id")->AsInteger(), 2);

    // A second query proves that the changes reached the database and not just the records in
    // memory.
    auto check = open(QStringLiteral("select * from p order by id"));
    EXPECT_EQ(check->RecordCount(), 3);
    EXPECT_EQ(check->FieldByName("name")->AsString(), QStringLiteral("Pear's"));
    EXPECT_EQ(check->FieldByName("qty")->AsInteger(), 12);
    EXPECT_EQ(check->FieldByName("seen")->AsDateTime(), QDateTime(QDate(2025, 1, 2), QTime(3, 4, 5)));
    EXPECT_EQ(check->FieldByName("price")->AsFloat(), 2.25);   // untouched
}

TEST_P(DataSetTest, EditingNeedsASingleTableWithItsKey)
{
    // Without the key column among the results there is no way to name the row to change. Edit and
    // SetValue still work; the error comes with Post.
    auto nokey = open(QStringLiteral("select name, qty from p"));
    nokey->Edit();
    nokey->FieldByName("qty")->SetValue(1);
    EXPECT_THROW(nokey->Post(), EDatabaseError);
    EXPECT_EQ(nokey->State(), TDataSetState::dsEdit);   // a failed post keeps the edit
    nokey->Cancel();
    // Delete needs the key as well, and the refused call leaves the record in the list.
    EXPECT_THROW(nokey->Delete(), EDatabaseError);
    EXPECT_EQ(nokey->RecordCount(), 4);

    // The key is there, but a computed column has no table column to be written to.
    auto expr = open(QStringLiteral("select id, qty + 1 as more from p"));
    expr->Edit();
    expr->FieldByName("more")->SetValue(5);
    EXPECT_THROW(expr->Post(), EDatabaseError);
    expr->Cancel();

    // A key changed by someone else: nothing is found to update.
    m_conn.Execute(QStringLiteral("update p set id = 40 where id = 4"));
    // q still holds the old key 4, so its update matches no row. That counts as an error and does
    // not pass for a successful post.
    q->Last();
    q->Edit();
    q->FieldByName("qty")->SetValue(1);
    EXPECT_THROW(q->Post(), EDatabaseError);
    q->Cancel();
    // A constraint failure reaches the caller.
    q->First();
    q->Edit();
    // Id 2 already exists, so the database rejects the changed primary key.
    q->FieldByName("id")->SetValue(2);
    EXPECT_THROW(q->Post(), EDatabaseError);
}

// The record reader gives the values the fields give, without moving the cursor for readAt,
// hands a value being edited back to its field, and refuses a closed or reopened data set.
TEST_P(DataSetTest, RecordReaderReadsStraightFromTheResult)
{
    // Must come before the reader is built, which takes the fields in their current order: ok, id,
    // name, qty, price, born, seen.
    q->FieldByName("ok")->SetIndex(0);   // fields in their list order, not the result's
    const RecordReader reader(q.get());
    ASSERT_EQ(reader.count(), 7);
    EXPECT_EQ(reader.field(0)->FieldName(), QStringLiteral("ok"));
    using Kind = CellValue::Kind;
    // A boolean arrives as an integer cell.
    EXPECT_EQ(reader.kindOf(0), Kind::Integer);
    EXPECT_EQ(reader.kindOf(2), Kind::Text);
    EXPECT_EQ(reader.kindOf(5), Kind::DateTime);

    // The caller provides the cells, one for each of the reader's fields, as read() gets only a
    // pointer to the first.
    std::vector<CellValue> cells(7);
    q->SetRecNo(3);
    reader.read(cells.data());
    EXPECT_EQ(cells[1].kind, Kind::Integer);
    EXPECT_EQ(cells[1].integer, 3);
    // Text comes as UTF-8 bytes with a length, so both are needed to build the string.
    EXPECT_EQ(QByteArray(cells[2].data, cells[2].size), QStringLiteral("梨子").toUtf8());
    EXPECT_EQ(cells[3].kind, Kind::Null);   // qty
    EXPECT_EQ(cells[4].kind, Kind::Float);
    EXPECT_EQ(cells[4].real, 1234567.5);
    EXPECT_EQ(cells[6].kind, Kind::Null);   // seen

    // The index counts from 0 while RecNo counts from 1, so 3 is the record with id 4.
    reader.readAt(3, cells.data());   // the fourth record, cursor stays
    EXPECT_EQ(q->RecNo(), 3);
    EXPECT_EQ(cells[1].integer, 4);
    QDate date;
    QTime time;
    // A date and time is packed into one integer, and split() takes it apart down to the
    // millisecond.
    RecordReader::split(cells[6].integer, &date, &time);
    EXPECT_EQ(QDateTime(date, time), QDateTime(QDate(2024, 5, 7), QTime(23, 59, 59, 500)));

    q->Edit();
    q->FieldByName("name")->SetValue(QStringLiteral("edited"));
    reader.read(cells.data());
    // The pending value lies in the field and not in the result, so the cell only tells the caller
    // to ask the field.
    EXPECT_EQ(cells[2].kind, Kind::Field);
    EXPECT_EQ(cells[1].kind, Kind::Integer);   // untouched fields still come straight
    q->Cancel();

    q->Close();
    EXPECT_THROW(reader.read(cells.data()), EDatabaseError);
    q->Open();
    // Opening again does not revive an old reader: a new one has to be built after each Open.
    EXPECT_THROW(reader.verify(), EDatabaseError);   // reopened: fields and result are new
}

TEST_P(DataSetTest, MemoryIsCompact)
{
    // The recursive query makes 20000 rows within the database, without sending an insert for
    // each.
    exec(QStringLiteral(
        "create table big (id INTEGER PRIMARY KEY, a INT, t DATETIME, s NVARCHAR(20));"
        "with recursive n(i) as (select 1 union all select i + 1 from n where i < 20000)"
        " insert into big select i, i % 7, '2024-01-01 10:00:00', '操作' || i from n"));
    auto b = open(QStringLiteral("select * from big"));
    ASSERT_EQ(b->RecordCount(), 20000);
    // The least a row can need: 4 bytes for each integer, 8 for the time and 7 for the text, which
    // is two characters of 3 bytes and at least one digit. That makes 460000 bytes.
    EXPECT_GT(b->dataBytes(), 20000 * (4 + 4 + 8 + 7));
    // Bookkeeping and spare capacity together must stay below the size of the data itself.
    EXPECT_LT(b->bytesHeld(), 2 * b->dataBytes());
    b->Last();
    EXPECT_EQ(b->FieldByName("s")->AsString(), QStringLiteral("操作20000"));
}

// Every field and record of two data sets alike: names, types, sizes, nulls, values, texts.
void expectSameRecords(TDataSet &a, TDataSet &b, const std::string &what)
{
    // The counts are asserted first, since the loops below use a's counts to index b as well.
    ASSERT_EQ(a.FieldCount(), b.FieldCount()) << what;
    ASSERT_EQ(a.RecordCount(), b.RecordCount()) << what;
    for (int f = 0; f < a.FieldCount(); ++f) {
        EXPECT_EQ(a.Fields(f)->FieldName(), b.Fields(f)->FieldName()) << what;
        EXPECT_EQ(a.Fields(f)->DataType(), b.Fields(f)->DataType()) << what << ", field " << f;
        EXPECT_EQ(a.Fields(f)->Size(), b.Fields(f)->Size()) << what << ", field " << f;
    }
    for (a.First(), b.First(); !a.Eof(); a.Next(), b.Next())
        for (int f = 0; f < a.FieldCount(); ++f) {
            EXPECT_EQ(a.Fields(f)->IsNull(), b.Fields(f)->IsNull()) << what << ", record " << a.RecNo() << " field " << f;
            EXPECT_EQ(a.Fields(f)->Value(), b.Fields(f)->Value()) << what << ", record " << a.RecNo() << " field " << f;
            EXPECT_EQ(a.Fields(f)->AsString(), b.Fields(f)->AsString()) << what << ", record " << a.RecNo();
        }
}

// A query closed and opened again shows what a fresh one shows after every kind of change.
TEST_P(DataSetTest, ReopenedQueryIsAFreshOneAfterEveryChange)
{
    // The two expressions have no declared column type. twice is null where qty is null, and tag
    // has a value only where qty is above 5.
    const QString sql = QStringLiteral("select id, name, qty, price, born, seen, ok, qty * 2 as twice,"
                                       " case when qty > 5 then 'big' end as tag from p order by id");
    auto w = open(sql);
    // The steps build on each other. With row 4 at qty 1 no row is above 5 and tag is null
    // throughout; the next step sets it to 8, and tag has its first value again.
    const struct
    {
        const char *what;
        const char *change;
    } steps[] = {
        {"nothing", ""},
        {"a text in the middle", "update p set name = 'Pear' where id = 3"},
        {"a value made null", "update p set qty = null where id = 1"},
        {"a null given a value", "update p set qty = 2 where id = 3"},
        {"a row at the end", "insert into p values (5, 'Cherry', 9, 3.75, '2021-06-01', '2024-06-01 10:00:00', TRUE)"},
        {"the last row gone", "delete from p where id = 5"},
        {"a row in the middle gone", "delete from p where id = 2"},
        {"a time by a second", "update p set seen = '2024-05-06 08:00:01' where id = 1"},
        {"no expression left with a value", "update p set qty = 1 where id = 4"},
        {"an expression's first value", "update p set qty = 8 where id = 4"},
        {"the first row gone", "delete from p where id = 1"},
        {"every row gone", "delete from p"},
        {"rows again", "insert into p values (7, 'Fig', 6, 0.5, NULL, NULL, FALSE)"},
    };
    for (const auto &step : steps) {
        // The first step has no statement, so it checks a reopening with unchanged data.
        if (*step.change)
            exec(QString::fromUtf8(step.change));
        w->Close();
        w->Open();
        // The temporary query lives until the call has returned, so the reference stays valid.
        expectSameRecords(*w, *open(sql), step.what);
    }

    // Records sorted, filtered or deleted, then read again: as a fresh query set alike.
    exec(QStringLiteral("insert into p values (8, 'Grape', 4, 2.5, NULL, NULL, TRUE);"
                        "insert into p values (9, 'Kiwi', 1, 1.25, NULL, NULL, FALSE)"));
    w->Close();
    w->Open();
    // Each change stays in force for the following ones: the sort still holds while the filter is
    // set and removed. In the last step the order is Kiwi, Grape, Fig, so Last() deletes Fig.
    for (const auto &[what, change] : std::vector<std::pair<const char *, std::function<void()>>>{
             {"sorted", [&] { w->SetSort(QStringLiteral("name DESC")); }},
             {"filtered", [&] { w->SetFilter(QStringLiteral("id = 7")); w->SetFiltered(true); }},
             {"filter off", [&] { w->SetFiltered(false); }},
             {"a record deleted", [&] { w->Last(); if (!isFreeTds()) w->Delete(); }}}) {
        change();
        w->Close();
        w->Open();
        auto fresh = open(sql);
        // Sort and filter belong to the data set and survive Close, so the fresh query needs the
        // same settings to be comparable.
        fresh->SetSort(w->Sort());
        fresh->SetFilter(w->Filter());
        fresh->SetFiltered(w->Filtered());
        expectSameRecords(*w, *fresh, what);
    }
    w->Close();
    // The order is changed while nothing is open and must take effect at the next Open.
    w->SetSort(QString());
    w->Open();
    expectSameRecords(*w, *open(sql), "sorted while closed");

    w->Close();
    w->SQL().clear();
    // Fewer columns in another order, so nothing of the former layout may carry over.
    w->SQL().append(QStringLiteral("select name, id from p"));
    w->Open();
    expectSameRecords(*w, *open(QStringLiteral("select name, id from p")), "other columns");

    // An edit posted is read back from the database.
    auto e = open(QStringLiteral("select * from p order by id"));
    if (refusesEdits(*e))
        return;
    e->Edit();
    e->FieldByName("name")->SetValue(QStringLiteral("Kiwi"));
    e->Post();
    e->Close();
    e->Open();
    EXPECT_EQ(e->FieldByName("name")->AsString(), QStringLiteral("Kiwi"));

    // SQLite lets the values of one result column differ in type, so this case is tried only
    // there.
    if (isSqlite()) {
        // A column that changes its storage on the way (integers, then a text).
        const QString mixed = QStringLiteral("select id, case when id = 10 then 'x' else id end as m from p order by id");
        // Id 10 sorts last, so the column delivers integers first and meets the text 'x' only at
        // the end.
        exec(QStringLiteral("insert into p (id, name) values (10, 'Lime')"));
        auto m = open(mixed);
        m->Close();
        m->Open();
        expectSameRecords(*m, *open(mixed), "a widened column");
    }
}

// A time of day is one value whichever way it arrives: read from the database, set on a field,
// looked for with Locate, posted back; its date is day 0 of the numeric form (1899-12-30).
TEST_P(DataSetTest, TimesOfDayHaveOneDate)
{
    exec(QStringLiteral("create table t (id INTEGER PRIMARY KEY, at TIME, raw BLOB);"
                        "insert into t values (1, '13:14:15.500', NULL), (2, '00:00:00', NULL)"));
    auto t = open(QStringLiteral("select id, at from t order by id"));
    TField *at = t->FieldByName("at");
    EXPECT_STREQ(fieldTypeName(at->DataType()), fieldTypeName(ftTime));
    EXPECT_EQ(at->AsDateTime(), QDateTime(QDate(1899, 12, 30), QTime(13, 14, 15, 500)));
    // 13:14:15.5 is 47655.5 seconds, or about 0.5516 of a day; the whole part is 0 because the
    // date is day 0.
    EXPECT_DOUBLE_EQ(at->AsFloat(), (13 * 3600 + 14 * 60 + 15.5) / 86400.0);
    // The text form leaves out the half second that the value keeps.
    EXPECT_EQ(at->AsString(), QStringLiteral("13:14:15"));

    t->Last();
    EXPECT_TRUE(t->Locate(QStringLiteral("at"), QTime(13, 14, 15, 500)));
    EXPECT_EQ(t->RecNo(), 1);
    // A full date and time on day 0 finds the plain time 00:00:00, so both forms are compared as
    // the same value.
    EXPECT_TRUE(t->Locate(QStringLiteral("at"), QDateTime(QDate(1899, 12, 30), QTime(0, 0))));
    EXPECT_EQ(t->RecNo(), 2);

    if (refusesEdits(*t))
        return;
    t->Edit();
    at->SetValue(QTime(8, 30));
    // The value has its date as soon as it is set; posting must not change it.
    EXPECT_EQ(at->AsDateTime(), QDateTime(QDate(1899, 12, 30), QTime(8, 30)));
    t->Post();
    EXPECT_EQ(at->AsDateTime(), QDateTime(QDate(1899, 12, 30), QTime(8, 30)));
    EXPECT_TRUE(t->Locate(QStringLiteral("at"), QTime(8, 30)));
    // The cursor was on the second record, so the row to read back is id 2.
    auto back = open(QStringLiteral("select at from t where id = 2"));
    EXPECT_EQ(back->Fields(0)->AsDateTime(), QDateTime(QDate(1899, 12, 30), QTime(8, 30)));
}

// Bytes read as text the same way in the field, in Locate and in the grid: upper-case hex.
TEST_P(DataSetTest, BytesAsTextHaveOneForm)
{
    exec(QStringLiteral("create table t (id INTEGER PRIMARY KEY, at TIME, raw BLOB)"));
    // The length 3 is given because the bytes begin with a zero, at which a plain C string would
    // end. The call returns the number of rows inserted.
    ASSERT_EQ(execWithParams(QStringLiteral("insert into t (id, raw) values (?, ?)"),
                             {1, QByteArray("\x00\xab\x10", 3)}),
              1);
    auto t = open(QStringLiteral("select id, raw from t"));
    TField *raw = t->FieldByName("raw");
    EXPECT_EQ(raw->AsBytes(), QByteArray("\x00\xab\x10", 3));
    EXPECT_EQ(raw->AsString(), QStringLiteral("00AB10"));
    // The option to ignore case lets lower-case hex digits find the upper-case form.
    EXPECT_TRUE(t->Locate(QStringLiteral("raw"), QStringLiteral("00ab10"), {true, false}));
    EXPECT_EQ(t->DisplayText(0, raw->Index()), QStringLiteral("00AB10"));   // what grids show

    if (refusesEdits(*t))
        return;
    t->Edit();
    raw->SetAsString(QStringLiteral("CAFE"));
    EXPECT_EQ(raw->AsBytes(), QByteArray("\xca\xfe", 2));
    // Text that is not hex is refused, and the CAFE set before stays and is posted.
    EXPECT_THROW(raw->SetAsString(QStringLiteral("not hex")), EDatabaseError);
    t->Post();
    auto back = open(QStringLiteral("select raw from t"));
    EXPECT_EQ(back->Fields(0)->AsBytes(), QByteArray("\xca\xfe", 2));
}

// Parameters of every kind reach the database and come back unchanged.
TEST_P(DataSetTest, ParametersOfEveryKind)
{
    exec(QStringLiteral("create table par (id INTEGER PRIMARY KEY, s NVARCHAR(20), f MONEY, d DATETIME,"
                        " at TIME, raw BLOB, n INT)"));
    const QDateTime when(QDate(2025, 3, 4), QTime(5, 6, 7, 890));
    // Values are bound by position, and the empty variant becomes a null. The text joins an
    // apostrophe with characters outside ASCII, so both quoting and encoding are tried.
    EXPECT_EQ(execWithParams(QStringLiteral("insert into par values (?, ?, ?, ?, ?, ?, ?)"),
                             {7, QStringLiteral("汉'字"), 2.5, when, QTime(23, 59, 59), QByteArray("\x01", 1), QVariant()}),
              1);
    auto stored = open(QStringLiteral("select * from par"));
    EXPECT_EQ(stored->FieldByName("id")->AsInteger(), 7);
    EXPECT_EQ(stored->FieldByName("s")->AsString(), QStringLiteral("汉'字"));
    EXPECT_DOUBLE_EQ(stored->FieldByName("f")->AsFloat(), 2.5);
    EXPECT_EQ(stored->FieldByName("d")->AsDateTime(), when);
    // Only the time is compared here, as a time column has no date of its own.
    EXPECT_EQ(stored->FieldByName("at")->AsDateTime().time(), QTime(23, 59, 59));
    EXPECT_EQ(stored->FieldByName("raw")->AsBytes(), QByteArray("\x01", 1));
    EXPECT_TRUE(stored->FieldByName("n")->IsNull());
}

// Errors of the database reach the caller as EDatabaseError and leave the connection usable.
TEST_P(DataSetTest, ErrorsComeBackAsDatabaseErrors)
{
    EXPECT_THROW(open(QStringLiteral("select * from no_such_table")), EDatabaseError);
    // Id 1 already exists, so this is a constraint error and not a faulty statement.
    EXPECT_THROW(m_conn.Execute(QStringLiteral("insert into p (id) values (1)")), EDatabaseError);
    // Shows two things at once: the connection still works after both errors, and the refused
    // insert left no row behind.
    EXPECT_EQ(open(QStringLiteral("select count(*) from p"))->Fields(0)->AsInteger(), 4);
}

// A TEST_P runs only when it is instantiated; this line creates the tests above for the backends.
INSTANTIATE_OVER_BACKENDS(DataSetTest);

} // namespace
