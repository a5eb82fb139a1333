// SQLite backend through the ADO objects: type mapping, T-SQL forms, procedure batches, errors.
#include "support/DataTestUtil.h"

#include "runtime/data/DataBackend.h"
#include "runtime/data/sqlite/SqliteBackend.h"

#include <QDateTime>
#include <QFile>
#include <QSignalSpy>
#include <QTimer>

namespace {

// Adds nothing to the base but a suite name. Each test calls createDb itself, because the schemas
// differ.
class SqliteBackendTest : public SqliteFixture
{
};

// Runs f and returns the message of the database error it raises. Without an error it returns a
// marker text, so a check for an expected message fails instead of passing silently. Exceptions of
// other types go through to the test.
QString errorOf(const std::function<void()> &f)
{
    try {
        f();
    } catch (const EDatabaseError &e) {
        return e.message();
    }
    return QStringLiteral("<no error>");
}

TEST_F(SqliteBackendTest, DeclaredTypesMapToFieldTypes)
{
    struct Case
    {
        const char *column;
        const char *decl;
        const char *value;
        TFieldType type;
        int size;
    };
    // SQLite accepts whatever type name a column declares, so the mapping rests on the
    // declaration's text. For DECIMAL(18,2) the size is the precision 18 and the scale is not part
    // of it. TINYINT shares ftSmallint, VARBINARY(16) is a blob that keeps its length while
    // BINARY(4) is plain bytes, and an unknown name such as GEOGRAPHY becomes wide text.
    const Case cases[] = {
        {"c_int", "INT", "1", ftInteger, 0},
        {"c_integer", "INTEGER", "2", ftInteger, 0},
        {"c_small", "SMALLINT", "3", ftSmallint, 0},
        {"c_tiny", "TINYINT", "4", ftSmallint, 0},
        {"c_big", "BIGINT", "5000000000", ftLargeint, 0},
        {"c_bit", "BIT", "1", ftBoolean, 0},
        {"c_bool", "BOOLEAN", "0", ftBoolean, 0},
        {"c_float", "FLOAT", "1.5", ftFloat, 0},
        {"c_real", "REAL", "2.5", ftFloat, 0},
        {"c_double", "DOUBLE", "3.5", ftFloat, 0},
        {"c_money", "MONEY", "12.34", ftCurrency, 0},
        {"c_smallmoney", "SMALLMONEY", "1.25", ftCurrency, 0},
        {"c_decimal", "DECIMAL(18,2)", "99.5", ftBCD, 18},
        {"c_numeric", "NUMERIC(10,3)", "1.125", ftBCD, 10},
        {"c_char", "CHAR(4)", "'ab'", ftString, 4},
        {"c_varchar", "VARCHAR(50)", "'text'", ftString, 50},
        {"c_nchar", "NCHAR(8)", "'中文'", ftWideString, 8},
        {"c_nvarchar", "NVARCHAR(100)", "'名字'", ftWideString, 100},
        {"c_text", "TEXT", "'memo'", ftMemo, 0},
        {"c_ntext", "NTEXT", "'备注'", ftWideMemo, 0},
        {"c_blob", "BLOB", "x'0102'", ftBlob, 0},
        {"c_image", "IMAGE", "x'89'", ftBlob, 0},
        {"c_varbinary", "VARBINARY(16)", "x'00'", ftBlob, 16},
        {"c_binary", "BINARY(4)", "x'01020304'", ftBytes, 4},
        {"c_guid", "UNIQUEIDENTIFIER", "'6F9619FF-8B86-D011-B42D-00C04FC964FF'", ftGuid, 0},
        {"c_date", "DATE", "'2024-02-29'", ftDate, 0},
        {"c_time", "TIME", "'13:45:10'", ftTime, 0},
        {"c_datetime", "DATETIME", "'2024-03-01 08:09:10.123'", ftDateTime, 0},
        {"c_smalldt", "SMALLDATETIME", "'2024-03-01 08:09:00'", ftDateTime, 0},
        {"c_dt2", "DATETIME2", "'2024-03-01 08:09:10'", ftDateTime, 0},
        {"c_other", "GEOGRAPHY", "'x'", ftWideString, 0},
    };
    // Both statements are built from the table of cases, so column i belongs to case i and a new
    // type needs one new line there.
    QString create = QStringLiteral("CREATE TABLE t (");
    QString insert = QStringLiteral("INSERT INTO t VALUES (");
    for (size_t i = 0; i < std::size(cases); ++i) {
        create += QStringLiteral("%1%2 %3").arg(i ? "," : "", cases[i].column, cases[i].decl);
        insert += QStringLiteral("%1%2").arg(i ? "," : "", cases[i].value);
    }
    // Held in a variable because createDb is given a pointer into its bytes.
    const QByteArray script = (create + QStringLiteral(");") + insert + QStringLiteral(");")).toUtf8();
    createDb(script.constData());
    auto q = open({QStringLiteral("select * from t")});
    // Fatal, since the loop below fetches fields by these indexes.
    ASSERT_EQ(q->FieldCount(), static_cast<int>(std::size(cases)));
    for (size_t i = 0; i < std::size(cases); ++i) {
        TField *f = q->Fields(static_cast<int>(i));
        SCOPED_TRACE(cases[i].decl);
        EXPECT_EQ(f->FieldName(), QString::fromLatin1(cases[i].column));
        // Compares the type names rather than the enum values, so that a failure prints something
        // readable.
        EXPECT_STREQ(fieldTypeName(f->DataType()), fieldTypeName(cases[i].type));
        EXPECT_EQ(f->Size(), cases[i].size);
        EXPECT_FALSE(f->IsNull());
    }
    // 5000000000 does not fit in 32 bits, so the value would be damaged if the column were read as
    // a plain integer on the way.
    EXPECT_EQ(q->FieldByName("c_big")->AsLargeInt(), 5000000000LL);
    EXPECT_EQ(q->FieldByName("c_bit")->AsBoolean(), true);
    EXPECT_EQ(q->FieldByName("c_bit")->AsString(), "True");
    EXPECT_EQ(q->FieldByName("c_bool")->AsString(), "False");
    EXPECT_DOUBLE_EQ(q->FieldByName("c_money")->AsFloat(), 12.34);
    EXPECT_EQ(q->FieldByName("c_nvarchar")->AsString(), QStringLiteral("名字"));
    EXPECT_EQ(q->FieldByName("c_blob")->AsBytes(), QByteArray("\x01\x02", 2));
    // A date without a time reads as midnight of that day.
    EXPECT_EQ(q->FieldByName("c_date")->AsDateTime(), QDateTime(QDate(2024, 2, 29), QTime(0, 0)));
    EXPECT_EQ(q->FieldByName("c_time")->AsDateTime().time(), QTime(13, 45, 10));
    EXPECT_EQ(q->FieldByName("c_datetime")->AsDateTime(), QDateTime(QDate(2024, 3, 1), QTime(8, 9, 10, 123)));
    // Long texts count as blobs along with binary data, but fixed-length bytes do not.
    EXPECT_TRUE(q->FieldByName("c_text")->IsBlob());
    EXPECT_TRUE(q->FieldByName("c_ntext")->IsBlob());
    EXPECT_TRUE(q->FieldByName("c_blob")->IsBlob());
    EXPECT_FALSE(q->FieldByName("c_varchar")->IsBlob());
    EXPECT_FALSE(q->FieldByName("c_binary")->IsBlob());
}

TEST_F(SqliteBackendTest, AutoIncrementKeyAndExpressionTypes)
{
    createDb("CREATE TABLE a (id INTEGER PRIMARY KEY AUTOINCREMENT, n INT);"
             "INSERT INTO a (n) VALUES (7);");
    // Computed columns have no declared type, so theirs must come from the value: 1 is an integer,
    // 5000000000 a large one, and a NULL, which tells nothing, falls back to wide text. The count
    // turns this into an aggregate query, where SQLite takes the bare columns from some row; with
    // one row in the table that is definite.
    auto q = open({QStringLiteral("select id, n, 1 as i, 5000000000 as big, 2.5 as f, 'x' as s, x'00' as b,"
                                  " null as z, count(*) as cnt from a")});
    EXPECT_EQ(q->FieldByName("id")->DataType(), ftAutoInc);
    EXPECT_EQ(q->FieldByName("n")->DataType(), ftInteger);
    EXPECT_EQ(q->FieldByName("i")->DataType(), ftInteger);
    EXPECT_EQ(q->FieldByName("big")->DataType(), ftLargeint);
    EXPECT_EQ(q->FieldByName("f")->DataType(), ftFloat);
    EXPECT_EQ(q->FieldByName("s")->DataType(), ftWideString);
    EXPECT_EQ(q->FieldByName("b")->DataType(), ftBlob);
    EXPECT_EQ(q->FieldByName("z")->DataType(), ftWideString);
    EXPECT_TRUE(q->FieldByName("z")->IsNull());
    EXPECT_EQ(q->FieldByName("cnt")->AsInteger(), 1);
}

TEST_F(SqliteBackendTest, NullsReadAsEmptyValues)
{
    createDb("CREATE TABLE t (i INT, s VARCHAR(10), d DATETIME, f FLOAT);"
             "INSERT INTO t VALUES (NULL, NULL, NULL, NULL);"
             "INSERT INTO t VALUES (1, '', '2024-01-02 00:00:00', 0);");
    auto q = open({QStringLiteral("select * from t")});
    // The query opens on the first record, the one made up of NULLs.
    for (const char *name : {"i", "s", "d", "f"}) {
        TField *f = q->FieldByName(name);
        EXPECT_TRUE(f->IsNull()) << name;
        EXPECT_EQ(f->AsString(), QString()) << name;
        EXPECT_FALSE(f->Value().isValid()) << name;
    }
    // The typed getters give zero or an invalid date for NULL, so a caller must ask IsNull to tell
    // it from a stored 0 like the one in the second record.
    EXPECT_EQ(q->FieldByName("i")->AsInteger(), 0);
    EXPECT_EQ(q->FieldByName("f")->AsFloat(), 0.0);
    EXPECT_FALSE(q->FieldByName("d")->AsDateTime().isValid());
    q->Next();
    EXPECT_FALSE(q->FieldByName("s")->IsNull());   // empty text is not NULL
    EXPECT_FALSE(q->FieldByName("f")->IsNull());
    // A time of midnight is left out of the text, so this DATETIME shows as a date.
    EXPECT_EQ(q->FieldByName("d")->AsString(), QStringLiteral("2024-01-02"));
}

TEST_F(SqliteBackendTest, ValuesOutsideTheDeclaredTypeWidenTheColumn)
{
    createDb("CREATE TABLE t (i INT, d DATETIME);"
             "INSERT INTO t VALUES (1, '2024-01-02 03:04:05');"
             "INSERT INTO t VALUES (5000000000, 'not a date');"
             "INSERT INTO t VALUES (2.5, NULL);");
    auto q = open({QStringLiteral("select * from t")});
    // The cursor is still on the first record, whose values fit their declared types, yet the
    // fields are already widened: a column's type depends on the values of later rows too. 2.5
    // turns the integer column into a float, which holds 5000000000 exactly, and 'not a date'
    // turns the date column into text.
    EXPECT_EQ(q->FieldByName("i")->DataType(), ftFloat);
    EXPECT_EQ(q->FieldByName("d")->DataType(), ftWideString);
    EXPECT_EQ(q->FieldByName("i")->AsFloat(), 1.0);
    // In a column widened to text the valid dates come through as text as well.
    EXPECT_EQ(q->FieldByName("d")->AsString(), QStringLiteral("2024-01-02 03:04:05"));
    q->Next();
    EXPECT_EQ(q->FieldByName("i")->AsLargeInt(), 5000000000LL);
    EXPECT_EQ(q->FieldByName("d")->AsString(), QStringLiteral("not a date"));
    q->Next();
    EXPECT_EQ(q->FieldByName("i")->AsFloat(), 2.5);
    EXPECT_TRUE(q->FieldByName("d")->IsNull());
}

TEST_F(SqliteBackendTest, GetdateIsTheLocalClock)
{
    createDb("CREATE TABLE t (x INT);");
    // A second of slack on either side keeps a fraction lost in storing the time from failing the
    // comparison.
    const QDateTime before = QDateTime::currentDateTime().addSecs(-1);
    auto q = open({QStringLiteral("select getdate() as DBServerDateTime")});
    const QDateTime value = q->FieldByName("DBServerDateTime")->AsDateTime();
    EXPECT_GE(value, before);
    EXPECT_LE(value, QDateTime::currentDateTime().addSecs(1));
    // and inside an insert
    m_conn->Execute(QStringLiteral("create table log (t DATETIME); insert into log values (getdate())"));
    auto l = open({QStringLiteral("select t from log")});
    // The inserted value is text in the file; the column's DATETIME declaration makes it a date
    // again.
    EXPECT_EQ(l->FieldByName("t")->DataType(), ftDateTime);
    EXPECT_GE(l->FieldByName("t")->AsDateTime(), before);
}

// Dates are text in SQLite: a row stamped at the last whole second of a day must compare equal
// to "... 23:59:59", as it does on SQL Server, so whole seconds carry no ".000".
TEST_F(SqliteBackendTest, WholeSecondTimesAreWrittenWithoutAFraction)
{
    createDb("CREATE TABLE log (id INT, t DATETIME);");
    struct Stamp
    {
        QTime time;
        const char *text;
        bool inRange;
    };
    const Stamp stamps[] = {
        {QTime(23, 59, 59), "2024-05-07 23:59:59", true},
        {QTime(23, 59, 59, 500), "2024-05-07 23:59:59.500", false},
        {QTime(0, 0, 0), "2024-05-07 00:00:00", true},
    };
    // The clock is a static setting that outlives the test, so it is cleared in a destructor,
    // which also runs when a statement throws. Declared after stamps, it is destroyed first,
    // before the array that the clock functions refer to.
    struct ResetClock
    {
        ~ResetClock() { SqliteBackend::setClock({}); }
    } reset;
    int id = 0;
    for (const Stamp &s : stamps) {
        // The backend takes its time from this function, so the inserted getdate() is exactly the
        // chosen stamp.
        SqliteBackend::setClock([&s] { return QDateTime(QDate(2024, 5, 7), s.time); });
        m_conn->Execute(QStringLiteral("insert into log values (%1, getdate())").arg(++id));
    }
    // The same through a bound parameter.
    ++id;
    // Skips getdate() and the clock: here the date is turned into text while binding, and must
    // come out in the same form.
    EXPECT_EQ(m_conn->backend()->executeWithParams(QStringLiteral("insert into log values (?, ?)"),
                                                   {id, QDateTime(QDate(2024, 5, 7), QTime(23, 59, 59))}),
              1);

    // The cast drops the DATETIME declaration, so the stored text itself is read. Read as a date
    // field, the midnight row would show without its time and hide what was written.
    auto all = open({QStringLiteral("select id, cast(t as text) as raw from log order by id")});
    QStringList raw;
    for (; !all->Eof(); all->Next())
        raw << all->FieldByName("raw")->AsString();
    EXPECT_EQ(raw, (QStringList{QStringLiteral("2024-05-07 23:59:59"), QStringLiteral("2024-05-07 23:59:59.500"),
                                QStringLiteral("2024-05-07 00:00:00"), QStringLiteral("2024-05-07 23:59:59")}));

    auto day = open({QStringLiteral("select id from log where t >= '2024-05-07 00:00:00' and t <= '2024-05-07 23:59:59'"
                                    " order by id")});
    QList<int> found;
    for (; !day->Eof(); day->Next())
        found << day->FieldByName("id")->AsInteger();
    // Texts compare character by character: "23:59:59.500" is longer than the bound it begins with
    // and so sorts after it, which drops id 2. A trailing ".000" would drop ids 1 and 4 in the
    // same way.
    EXPECT_EQ(found, (QList<int>{1, 3, 4}));
}

TEST_F(SqliteBackendTest, SchemaPrefixAndNationalLiteralsOutsideStrings)
{
    createDb("CREATE TABLE Tbl_A (id INT, s NVARCHAR(40));"
             "INSERT INTO Tbl_A VALUES (1, 'dbo.x'), (2, 'N''y');");
    // The prefix has to go from both spellings of the table, dbo. and [dbo]., and the N from the
    // literal, while the same letters inside quotes or after -- stay as they are. The stored text
    // dbo.x makes a careless replacement visible, since the comparison would then find nothing.
    auto q = open({QStringLiteral("select a.s, 'dbo.Tbl_A' as lit from dbo.Tbl_A a, [dbo].[Tbl_A] b"),
                   QStringLiteral("where a.id = b.id and a.s = N'dbo.x' -- dbo.comment")});
    ASSERT_EQ(q->RecordCount(), 1);
    EXPECT_EQ(q->FieldByName("s")->AsString(), QStringLiteral("dbo.x"));
    EXPECT_EQ(q->FieldByName("lit")->AsString(), QStringLiteral("dbo.Tbl_A"));
    // Inside the literal stands an N followed by a doubled quote; taken for the start of a
    // national literal it would change the text and lose the record.
    auto r = open({QStringLiteral("select s from dbo.Tbl_A where s = 'N''y'")});
    EXPECT_EQ(r->RecordCount(), 1);
}

// The permission batch as the toolbox writes it, with the procedure kept in suite_procedures.
const char *kProcedures =
    "CREATE TABLE suite_procedures(name TEXT PRIMARY KEY COLLATE NOCASE, body TEXT NOT NULL);"
    "CREATE TABLE secret(x INT); INSERT INTO secret VALUES (1);"
    "INSERT INTO suite_procedures VALUES ('Prc_PopedomQuery',"
    " 'select case when ?1 = ''Tbl_OperationLog'' and ?2 = ''a''''b'' and ?3 = 5 and ?4 = ''名称'' and ?5 = 12 then 1 else 0 end');"
    "INSERT INTO suite_procedures VALUES ('Prc_Echo', 'select ?1');"
    "INSERT INTO suite_procedures VALUES ('Prc_Minus', 'select ?1 - 1 where ?2 = 1');";

// Writes the batch in pieces: a declared variable, the call with five positional arguments, the
// output argument tied to the variable, and a select that returns it. Only arg2 and the procedure
// name vary.
QStringList permissionBatch(const QString &arg2, const QString &proc = QStringLiteral("Prc_PopedomQuery"))
{
    // Doubles the quotes inside the text, the T-SQL way to write them in a literal: a'b becomes
    // 'a''b'.
    auto quoted = [](QString s) { return QLatin1Char('\'') + s.replace(QLatin1Char('\''), QLatin1String("''")) + QLatin1Char('\''); };
    return {QStringLiteral(" declare @SaveTempFlag smallint "),
            QStringLiteral(" Exec %1 ").arg(proc),
            QLatin1Char(' ') + quoted(QStringLiteral("Tbl_OperationLog")) + QStringLiteral(", "),
            QLatin1Char(' ') + quoted(arg2) + QStringLiteral(", "),
            QStringLiteral(" 5, "),
            QLatin1Char(' ') + quoted(QStringLiteral("名称")) + QStringLiteral(", "),
            QStringLiteral(" 12, "),
            QStringLiteral(" @ReturnFlag = @SaveTempFlag output "),
            QStringLiteral(" select @SaveTempFlag as ReturnFlag ")};
}

// The stored Prc_PopedomQuery gives 1 only if all five arguments arrive with the expected values
// and in order, so one number proves the whole parsing and binding.
TEST_F(SqliteBackendTest, PermissionBatchBindsArgumentsIntact)
{
    createDb(kProcedures);
    // The quote is doubled by permissionBatch and must be single again when the argument is bound;
    // the procedure compares it with a'b.
    auto q = open(permissionBatch(QStringLiteral("a'b")));
    ASSERT_EQ(q->FieldCount(), 1);
    // The name comes from the alias in the last select and the type from the declare, not from the
    // value the procedure computed.
    EXPECT_EQ(q->Fields(0)->FieldName(), QStringLiteral("ReturnFlag"));
    EXPECT_EQ(q->Fields(0)->DataType(), ftSmallint);
    ASSERT_EQ(q->RecordCount(), 1);
    EXPECT_EQ(q->FieldByName("ReturnFlag")->AsInteger(), 1);

    auto other = open(permissionBatch(QStringLiteral("ab")));
    // A wrong second argument gives 0, so the 1 above is not a constant.
    EXPECT_EQ(other->FieldByName("ReturnFlag")->AsInteger(), 0);

    // SQL in an argument stays data.
    auto hostile = open(permissionBatch(QStringLiteral("x'); drop table secret; --")));
    EXPECT_EQ(hostile->FieldByName("returnflag")->AsInteger(), 0);
    auto s = open({QStringLiteral("select count(*) as n from secret")});
    // One record left means that the drop inside the argument was not run.
    EXPECT_EQ(s->FieldByName("n")->AsInteger(), 1);
}

TEST_F(SqliteBackendTest, PermissionBatchForms)
{
    createDb(kProcedures);
    // negative numbers, N'' literal, procedure name in other case and with schema
    auto q = open({QStringLiteral("declare @v int exec dbo.prc_minus -4, 1, @ReturnFlag = @v output select @v as Flag")});
    EXPECT_EQ(q->FieldByName("Flag")->DataType(), ftInteger);
    // -4 - 1, with the sign read as part of the argument; the second argument 1 meets the
    // procedure's condition ?2 = 1.
    EXPECT_EQ(q->FieldByName("Flag")->AsInteger(), -5);
    auto n = open({QStringLiteral("declare @v smallint\r\nExec Prc_Minus 3,\r\n 0,\r\n @ReturnFlag = @v output\r\nselect @v as ReturnFlag")});
    EXPECT_TRUE(n->FieldByName("ReturnFlag")->IsNull());   // no row: the variable stays NULL
    auto e = open({QStringLiteral("declare @v nvarchar(20) exec Prc_Echo N'中''文', @r = @v output select @v as R")});
    // The N is dropped and the doubled quote read as one, while the characters outside Latin stay
    // intact.
    EXPECT_EQ(e->FieldByName("R")->AsString(), QStringLiteral("中'文"));
    // Without a declare and an output argument, the procedure's own result is what the query
    // returns.
    auto plain = open({QStringLiteral("exec Prc_Echo 42")});
    EXPECT_EQ(plain->Fields(0)->AsInteger(), 42);
}

TEST_F(SqliteBackendTest, PermissionBatchErrors)
{
    createDb(kProcedures);
    // One query serves for all cases, so a failed open must also leave it fit for the next
    // statement.
    TADOQuery q;
    q.SetConnection(m_conn.get());
    // The expected argument count follows from the procedure's body, ?1 alone for Prc_Echo, and
    // the output argument is not counted. The last two cases keep the batch to its known form: the
    // final select may name just the declared variable, and nothing may follow it.
    const struct
    {
        const char *sql;
        const char *message;
    } cases[] = {
        {"declare @v smallint exec Prc_Nope 1, @R = @v output select @v as R", "Could not find stored procedure 'Prc_Nope'"},
        {"declare @v smallint exec Prc_Echo 1, 2, @R = @v output select @v as R", "expects 1 arguments, 2 given"},
        {"declare @v smallint exec Prc_Echo @R = @v output select @v as R", "expects 1 arguments, 0 given"},
        {"declare @v smallint exec Prc_Echo 'abc, @R = @v output select @v as R", "Unterminated string literal"},
        {"declare @v smallint exec Prc_Echo 1, @R = @w output select @v as R", "Undeclared variable @w"},
        {"declare @v smallint exec Prc_Echo 1, @R = @v output select 1", "Only the declared variable"},
        {"declare @v smallint exec Prc_Echo 1, @R = @v output select @v as R delete from secret", "Unsupported statement"},
    };
    for (const auto &c : cases) {
        q.SQL() = QStringList{QString::fromUtf8(c.sql)};
        const QString msg = errorOf([&] { q.Open(); });
        EXPECT_TRUE(msg.contains(QString::fromUtf8(c.message))) << c.sql << " -> " << msg.toStdString();
        EXPECT_FALSE(q.Active());
    }
}

TEST_F(SqliteBackendTest, SpHelpdbListsTheDatabases)
{
    createDb("CREATE TABLE t (x INT);");
    TADOStoredProc sp;
    sp.SetConnection(m_conn.get());
    sp.SetProcedureName(QStringLiteral("sp_helpdb"));
    sp.Open();
    ASSERT_EQ(sp.RecordCount(), 1);
    // "main" is SQLite's own name for the file a connection was opened on.
    EXPECT_EQ(sp.FieldByName("Name")->AsString(), QStringLiteral("main"));
    sp.Close();
    const QString second = m_dir.filePath(QStringLiteral("second.db"));
    runScript(second, "CREATE TABLE u (y INT);");
    // The second file has to exist under its own path first; attaching it to the open connection
    // adds an entry to the list.
    m_conn->Execute(QStringLiteral("ATTACH DATABASE '%1' AS second").arg(second));
    sp.Open();
    EXPECT_EQ(sp.RecordCount(), 2);
    // The field is named here in another letter case than above, which the lookup must accept.
    EXPECT_TRUE(sp.Locate(QStringLiteral("name"), QStringLiteral("second")));
}

TEST_F(SqliteBackendTest, MultiStatementTextDeliversFirstResult)
{
    createDb("CREATE TABLE t (x INT);");
    // The first statement that returns records supplies the result. The inserts ahead of it have
    // run by then, so it sees 2 records; the second select is passed over, and the last insert is
    // still carried out.
    auto q = open({QStringLiteral("insert into t values (1); insert into t values (2);"),
                   QStringLiteral("select x from t order by x; select 99 as y; insert into t values (3)")});
    EXPECT_EQ(q->FieldCount(), 1);
    EXPECT_EQ(q->RecordCount(), 2);
    auto c = open({QStringLiteral("select count(*) as n from t")});
    EXPECT_EQ(c->FieldByName("n")->AsInteger(), 3);   // statements after the result ran too

    TADOQuery none;
    none.SetConnection(m_conn.get());
    none.SQL() << QStringLiteral("insert into t values (4)");
    // Open raises because nothing was returned, but the insert itself has taken effect, as the
    // next count shows.
    EXPECT_TRUE(errorOf([&] { none.Open(); }).contains(QStringLiteral("no result set")));
    EXPECT_FALSE(none.Active());
    none.SQL() = QStringList{QStringLiteral("update t set x = x + 1 where x > 1")};
    // The table holds 1, 2, 3 and 4, the 4 from the open that failed; three of them are above 1.
    EXPECT_EQ(none.ExecSQL(), 3);
    EXPECT_EQ(none.RowsAffected(), 3);
}

TEST_F(SqliteBackendTest, ErrorsCarryTheBackendMessageAndLeaveTheQueryClosed)
{
    createDb("CREATE TABLE t (id INT PRIMARY KEY, s TEXT NOT NULL);"
             "INSERT INTO t VALUES (1, 'a');");
    TADOQuery q;
    q.SetConnection(m_conn.get());
    const struct
    {
        const char *sql;
        const char *message;
    } cases[] = {
        {"select * from missing_table", "no such table: missing_table"},
        {"select from where", "syntax error"},
        {"insert into t values (1, 'dup')", "UNIQUE constraint failed"},
        {"insert into t values (2, NULL)", "NOT NULL constraint failed"},
    };
    for (const auto &c : cases) {
        q.SQL() = QStringList{QString::fromUtf8(c.sql)};
        // Each statement goes through Open and then ExecSQL, since both paths must pass on the
        // backend's message.
        const QString openMsg = errorOf([&] { q.Open(); });
        EXPECT_TRUE(openMsg.contains(QString::fromUtf8(c.message))) << openMsg.toStdString();
        // The first ten characters of the statement, such as "select * f", must appear in the
        // message, so that a log shows which statement failed.
        EXPECT_TRUE(openMsg.contains(QString::fromUtf8(c.sql).left(10))) << "names the statement: " << openMsg.toStdString();
        EXPECT_FALSE(q.Active());
        EXPECT_TRUE(errorOf([&] { q.ExecSQL(); }).contains(QString::fromUtf8(c.message)));
    }
    auto ok = open({QStringLiteral("select count(*) as n from t")});
    // Still the one original record: the refused inserts left nothing behind on either path.
    EXPECT_EQ(ok->FieldByName("n")->AsInteger(), 1);
}

TEST_F(SqliteBackendTest, ClosedConnectionRaises)
{
    createDb("CREATE TABLE t (x INT);");
    m_conn->Close();
    TADOQuery q;
    q.SetConnection(m_conn.get());
    q.SQL() << QStringLiteral("select * from t");
    // A connection that is present but closed and a query with no connection at all, tested at the
    // end, give different messages.
    EXPECT_TRUE(errorOf([&] { q.Open(); }).contains(QStringLiteral("Connection is closed")));
    EXPECT_FALSE(q.Active());
    EXPECT_TRUE(errorOf([&] { m_conn->Execute(QStringLiteral("select 1")); }).contains(QStringLiteral("closed")));
    TADOQuery unattached;
    unattached.SQL() << QStringLiteral("select 1");
    EXPECT_TRUE(errorOf([&] { unattached.Open(); }).contains(QStringLiteral("Missing Connection")));
}

TEST_F(SqliteBackendTest, LockedDatabaseRaisesBusy)
{
    createDb("CREATE TABLE t (x INT); INSERT INTO t VALUES (1);");
    // A second connection made directly through the SQLite library, so that the lock comes from
    // outside the connection under test.
    sqlite3 *other = nullptr;
    ASSERT_EQ(sqlite3_open(m_file.toUtf8().constData(), &other), SQLITE_OK);
    // Closes the handle on each way out, including a fatal check that returns early; closing also
    // ends a transaction still open.
    std::unique_ptr<sqlite3, int (*)(sqlite3 *)> guard(other, sqlite3_close);
    // An exclusive transaction shuts out readers too, so a plain select is enough to meet the
    // lock.
    ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE; INSERT INTO t VALUES (2);", nullptr, nullptr, nullptr), SQLITE_OK);
    TADOQuery q;
    q.SetConnection(m_conn.get());
    q.SQL() << QStringLiteral("select * from t");
    EXPECT_TRUE(errorOf([&] { q.Open(); }).contains(QStringLiteral("database is locked")));
    EXPECT_FALSE(q.Active());
    EXPECT_TRUE(errorOf([&] { m_conn->Execute(QStringLiteral("insert into t values (3)")); }).contains(QStringLiteral("locked")));
    ASSERT_EQ(sqlite3_exec(other, "ROLLBACK;", nullptr, nullptr, nullptr), SQLITE_OK);
    q.Open();
    // The same query opens once the lock is gone, and finds 1 record because the other
    // connection's insert was rolled back.
    EXPECT_EQ(q.RecordCount(), 1);
}

// A data set's own lock wait holds for its open only: the connection waits as long as before
// for the statements after it, whether the open succeeded or gave up.
TEST_F(SqliteBackendTest, LockTimeoutBoundsOneOpen)
{
    createDb("CREATE TABLE t (x INT); INSERT INTO t VALUES (1);");
    // The lock wait in force is read from the SQLite backend, so the general backend pointer has
    // to be cast first.
    auto *backend = dynamic_cast<SqliteBackend *>(m_conn->backend());
    ASSERT_NE(backend, nullptr);
    const int connectionWait = backend->lockTimeout();
    // The connection's own wait must differ from the 100 set below, or a value left behind by the
    // open could not be told from the right one.
    ASSERT_GT(connectionWait, 100);
    TADOQuery fine;
    fine.SetConnection(m_conn.get());
    fine.SQL() << QStringLiteral("select * from t");
    fine.SetLockTimeout(100);
    fine.Open();
    EXPECT_EQ(backend->lockTimeout(), connectionWait) << "after an open that succeeded";

    sqlite3 *other = nullptr;
    ASSERT_EQ(sqlite3_open(m_file.toUtf8().constData(), &other), SQLITE_OK);
    std::unique_ptr<sqlite3, int (*)(sqlite3 *)> guard(other, sqlite3_close);
    ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE; INSERT INTO t VALUES (2);", nullptr, nullptr, nullptr), SQLITE_OK);
    TADOQuery bounded;
    bounded.SetConnection(m_conn.get());
    bounded.SQL() << QStringLiteral("select * from t");
    bounded.SetLockTimeout(100);
    // The short wait gives up with the usual busy message, and the check after it shows that the
    // old wait is put back on this path as well.
    EXPECT_TRUE(errorOf([&] { bounded.Open(); }).contains(QStringLiteral("database is locked")));
    EXPECT_EQ(backend->lockTimeout(), connectionWait) << "after an open that gave up";

    ASSERT_EQ(sqlite3_exec(other, "ROLLBACK;", nullptr, nullptr, nullptr), SQLITE_OK);
    // Sets no wait of its own and runs after the lock is released, so it shows the connection
    // still usable after the open that gave up.
    TADOQuery plain;
    plain.SetConnection(m_conn.get());
    plain.SQL() << QStringLiteral("select * from t");
    EXPECT_NO_THROW(plain.Open());
    EXPECT_EQ(plain.RecordCount(), 1);
}

// A statement's time limit and a cancel end it both while it runs and while it waits for
// another connection's lock (where SQLite's own interrupt does not reach).
TEST_F(SqliteBackendTest, TimeLimitAndCancelEndRunningAndLockWaitingStatements)
{
    createDb("CREATE TABLE t (x INT); INSERT INTO t VALUES (1);");
    // The recursion has no end condition, and count(*) cannot give a record before it ends, so the
    // statement stops only from outside.
    const QString endless = QStringLiteral(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n) SELECT count(*) FROM n");
    sqlite3 *other = nullptr;
    ASSERT_EQ(sqlite3_open(m_file.toUtf8().constData(), &other), SQLITE_OK);
    std::unique_ptr<sqlite3, int (*)(sqlite3 *)> guard(other, sqlite3_close);
    const struct
    {
        const char *name;
        bool locked;      // another connection holds the file; else the statement runs for ever
        bool cancel;      // ended by a cancel from another thread; else by its limit of 1 s
        const char *state;
    } cases[] = {
        {"running, limit", false, false, "HYT00"},
        {"running, cancel", false, true, "HY008"},
        {"lock wait, limit", true, false, "HYT00"},
        {"lock wait, cancel", true, true, "HY008"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.locked) {
            ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE; INSERT INTO t VALUES (2);", nullptr, nullptr, nullptr), SQLITE_OK);
        }
        TADOQuery q;
        q.SetConnection(m_conn.get());
        q.SQL() << (c.locked ? QStringLiteral("select * from t") : endless);
        // Zero is used for the cancel cases so that no time limit competes with the cancel; the
        // others get one second.
        q.SetCommandTimeout(c.cancel ? 0 : 1);
        q.SetLockTimeout(600000);   // the lock wait alone would outlast the test
        // The open's wait keeps this thread's loop turning: the cancel comes from it.
        QTimer cancel;
        cancel.setSingleShot(true);
        QObject::connect(&cancel, &QTimer::timeout, [this] { m_conn->Cancel(); });
        if (c.cancel)
            cancel.start(300);
        // Stays empty if the open succeeds, which then fails the comparison with the expected
        // state.
        QString state;
        try {
            q.Open();
        } catch (const EDatabaseError &error) {
            state = error.state();
        }
        // HYT00 is the standard ODBC state for an expired timeout and HY008 the one for a
        // cancelled operation, so a caller can tell the two ends apart without reading the
        // message.
        EXPECT_EQ(state, QLatin1String(c.state));
        // Releases the file for the next pass: a second BEGIN inside an open transaction would
        // fail.
        if (c.locked)
            sqlite3_exec(other, "ROLLBACK;", nullptr, nullptr, nullptr);
    }
}

TEST(SqliteOpen, MissingCorruptAndUnknown)
{
    QTemporaryDir dir;
    const QString missing = dir.filePath(QStringLiteral("missing.db"));
    TADOConnection conn;
    conn.SetConnectionString(sqliteConnectionString(missing));
    EXPECT_TRUE(errorOf([&] { conn.Open(); }).contains(QStringLiteral("does not exist")));
    EXPECT_FALSE(conn.Connected());
    // SQLite's plain open call creates a file that is missing. A mistyped path must not leave an
    // empty database behind.
    EXPECT_FALSE(QFile::exists(missing));

    const QString garbage = dir.filePath(QStringLiteral("garbage.db"));
    // Filled with one repeated letter, the file lacks the SQLite header. SQLite does not look at
    // the header until it first reads the file, so Open has to read something for the error to
    // appear here and not at the first query.
    QFile f(garbage);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray(8192, 'x'));
    f.close();
    conn.SetConnectionString(sqliteConnectionString(garbage));
    EXPECT_TRUE(errorOf([&] { conn.Open(); }).contains(QStringLiteral("file is not a database")));
    EXPECT_FALSE(conn.Connected());

    // The same connection object is set up again after each failure. An unknown provider must be
    // named in the message; for the strings after it any database error will do.
    conn.SetConnectionString(QStringLiteral("Provider=Acme.Data.7;Data Source=x"));
    EXPECT_TRUE(errorOf([&] { conn.Open(); }).contains(QStringLiteral("Acme.Data.7")));
    conn.SetConnectionString(QStringLiteral("Data Source=x"));
    EXPECT_NE(errorOf([&] { conn.Open(); }), QStringLiteral("<no error>"));
    conn.SetConnectionString(QString());
    EXPECT_NE(errorOf([&] { conn.Open(); }), QStringLiteral("<no error>"));
}

TEST_F(SqliteBackendTest, ConnectionClosesAttachedDataSetsInOrder)
{
    createDb("CREATE TABLE t (x INT); INSERT INTO t VALUES (1);");
    auto a = open({QStringLiteral("select * from t")});
    auto b = open({QStringLiteral("select x as y from t")});
    ASSERT_EQ(m_conn->DataSetCount(), 2);
    // Data sets are listed in the order in which they were attached.
    EXPECT_EQ(m_conn->DataSets(0), a.get());
    EXPECT_EQ(m_conn->DataSets(1), b.get());
    QSignalSpy spy(m_conn.get(), &TADOConnection::connectedChanged);
    // Closing the connection closes both data sets with it, yet is reported by a single signal.
    m_conn->SetConnected(false);
    EXPECT_FALSE(a->Active());
    EXPECT_FALSE(b->Active());
    EXPECT_EQ(spy.count(), 1);
    m_conn->SetConnected(true);
    b->Open();
    EXPECT_EQ(b->FieldByName("y")->AsInteger(), 1);
    // A destroyed data set takes itself off the list, and b moves up to index 0.
    a.reset();
    ASSERT_EQ(m_conn->DataSetCount(), 1);
    EXPECT_EQ(m_conn->DataSets(0), b.get());
    TADOConnection other;
    // Moving to another connection has to update both lists; otherwise the old one would keep a
    // pointer to a data set that is no longer its own.
    b->SetConnection(&other);
    EXPECT_EQ(m_conn->DataSetCount(), 0);
    EXPECT_EQ(other.DataSetCount(), 1);
    // Detached by hand before the end of the test, where other, declared after b, is destroyed
    // first.
    b->SetConnection(nullptr);
    EXPECT_EQ(other.DataSetCount(), 0);
}

TEST_F(SqliteBackendTest, ConnectionDestroyedBeforeItsQueries)
{
    createDb("CREATE TABLE t (x INT); INSERT INTO t VALUES (1);");
    auto q = open({QStringLiteral("select * from t")});
    // The reverse of the usual order of destruction. The connection must close the query and clear
    // its pointer, so that the Open below raises instead of reaching into a freed object.
    m_conn.reset();
    EXPECT_FALSE(q->Active());
    EXPECT_EQ(q->Connection(), nullptr);
    EXPECT_THROW(q->Open(), EDatabaseError);
}

// The statements of the operation-log frame and the monitor, word for word.
const char *kSuiteSchema =
    "CREATE TABLE Tbl_SYSUser (SYSUser_ID INTEGER PRIMARY KEY, SYSUser_NO VARCHAR(20), SYSUser_Name NVARCHAR(50),"
    " sysuser_logged INT);"
    "CREATE TABLE Tbl_Terminal (Terminal_ID INTEGER PRIMARY KEY, Terminal_NO VARCHAR(20), Terminal_Name NVARCHAR(50),"
    " terminal_flag INT, SYSUser_ID INT);"
    "CREATE TABLE Tbl_OperationLog (OperationLog_ID INTEGER PRIMARY KEY AUTOINCREMENT, SYSUser_ID INT,"
    " OperationLog_Time DATETIME, Terminal_ID INT, OperationLog_Type NVARCHAR(50), OperationLog_Content NVARCHAR(500),"
    " OperationLog_ComputerIP VARCHAR(50), OperationLog_ComputerName NVARCHAR(50));"
    "INSERT INTO Tbl_SYSUser VALUES (1, '0001', '管理员', 1), (2, '0002', '张三', 0), (3, '0003', '李四', 5);"
    "INSERT INTO Tbl_Terminal VALUES (10, 'T01', '东门', 0, 1), (11, 'T02', '西门', 0, 99), (12, 'T03', '北门', 2, 2),"
    " (13, 'T04', '南门', 1, 3), (14, 'T05', '售票处', 0, 2);"
    "INSERT INTO Tbl_OperationLog (SYSUser_ID, OperationLog_Time, Terminal_ID, OperationLog_Type, OperationLog_Content,"
    " OperationLog_ComputerIP, OperationLog_ComputerName) VALUES"
    " (1, '2024-05-06 00:00:00.000', 10, '登录', '登录系统', '192.168.1.2', 'PC-01'),"
    " (2, '2024-05-08 12:30:00.000', 14, '售票', '售出 3 张', '192.168.1.3', 'PC-02'),"
    " (1, '2024-05-12 23:59:59', 10, '退出', '退出系统', '192.168.1.2', 'PC-01'),"
    " (2, '2024-05-12 23:59:59.500', 14, '退出', 'after the last second', '192.168.1.3', 'PC-02'),"
    " (1, '2024-05-13 00:00:00.000', 10, '登录', 'next week', '192.168.1.2', 'PC-01'),"
    " (3, '2024-05-07 08:00:00.000', 14, '登录', 'not ticked', '192.168.1.4', 'PC-04'),"
    " (77, '2024-05-07 09:00:00.000', 10, '登录', 'no operator', '192.168.1.5', 'PC-05');";

TEST_F(SqliteBackendTest, OperationLogStatementAsWritten)
{
    createDb(kSuiteSchema);
    auto users = open({QStringLiteral("select SYSUser_NO,sysuser_ID"), QStringLiteral("from Tbl_SYSuser "),
                       QStringLiteral("ORDER BY SYSUser_NO")});
    EXPECT_EQ(users->RecordCount(), 3);
    EXPECT_EQ(users->FieldByName("SYSUSER_ID")->AsInteger(), 1);
    auto terminals = open({QStringLiteral("select Distinct Terminal_NO,Terminal_ID,Terminal_Name"),
                           QStringLiteral("from Tbl_Terminal "), QStringLiteral("ORDER BY Terminal_NO")});
    EXPECT_EQ(terminals->RecordCount(), 5);
    EXPECT_EQ(terminals->FieldByName("Terminal_NO")->AsString(), QStringLiteral("T01"));

    // The lines are joined as they stand, including the "and" that follows a closing quote without
    // a space.
    auto q = open({QStringLiteral("select a.*,b.SYSUser_NO,c.Terminal_NO "),
                   QStringLiteral("from Tbl_OperationLog a,Tbl_SYSUser b,Tbl_Terminal c"),
                   QStringLiteral("where a.OperationLog_Time >= '2024-05-06 00:00:00'and a.OperationLog_Time <= '2024-05-12 23:59:59'"),
                   QStringLiteral("and a.SYSUser_ID in( 1,2,77) and  a.Terminal_ID in ( 10,11,12,13,14)"),
                   QStringLiteral("and a.SYSUser_ID=b.SYSUser_ID and  a.Terminal_ID =c.Terminal_ID")});
    // Three of seven entries are left. The one at 23:59:59.500 and the one of the next day lie
    // past the end, operator 3 is not in the list, and operator 77 is in it but has no record in
    // Tbl_SYSUser, so the join drops that entry. The entry at 00:00:00.000 gets in because its
    // longer text sorts after the lower bound.
    ASSERT_EQ(q->RecordCount(), 3);
    const QStringList names = {"OperationLog_ID", "SYSUser_ID", "OperationLog_Time", "Terminal_ID", "OperationLog_Type",
                               "OperationLog_Content", "OperationLog_ComputerIP", "OperationLog_ComputerName",
                               "SYSUser_NO", "Terminal_NO"};
    ASSERT_EQ(q->FieldCount(), names.size());
    for (int i = 0; i < names.size(); ++i)
        EXPECT_EQ(q->Fields(i)->FieldName(), names[i]);
    EXPECT_EQ(q->FieldByName("OperationLog_Time")->DataType(), ftDateTime);
    // The key is still recognised as such when it comes through a.* in a join.
    EXPECT_EQ(q->FieldByName("OperationLog_ID")->DataType(), ftAutoInc);
    QStringList contents;
    for (q->First(); !q->Eof(); q->Next())
        contents << q->FieldByName("OperationLog_Content")->AsString();
    // The statement has no ORDER BY, so the texts are sorted before comparing: 售 (552E), 登 (767B),
    // 退 (9000).
    contents.sort();
    EXPECT_EQ(contents, QStringList({QStringLiteral("售出 3 张"), QStringLiteral("登录系统"), QStringLiteral("退出系统")}));
    ASSERT_TRUE(q->Locate(QStringLiteral("OperationLog_Content"), QStringLiteral("售出 3 张")));
    EXPECT_EQ(q->FieldByName("OperationLog_Time")->AsString(), QStringLiteral("2024-05-08 12:30:00"));
    EXPECT_EQ(q->FieldByName("SYSUser_NO")->AsString(), QStringLiteral("0002"));
    EXPECT_EQ(q->FieldByName("Terminal_NO")->AsString(), QStringLiteral("T05"));
    ASSERT_TRUE(q->Locate(QStringLiteral("OperationLog_Content"), QStringLiteral("登录系统")));
    EXPECT_EQ(q->FieldByName("OperationLog_Time")->AsString(), QStringLiteral("2024-05-06"));   // midnight: date only
}

TEST_F(SqliteBackendTest, MonitorStatementAsWritten)
{
    createDb(kSuiteSchema);
    auto q = open({QStringLiteral(
        " SELECT Row_number() over (order by t.terminal_name) as rownumber,t.terminal_name,t.terminal_no,s.sysuser_name,  "
        "s.sysuser_no,case s.sysuser_logged when 0 then '离线' when 1 then '在线' end  FROM dbo.Tbl_Terminal t LEFT JOIN "
        "dbo.Tbl_SYSUser s ON t.SYSUser_ID=s.SYSUser_ID  where t.terminal_flag<>2")});
    // The sixth column is the case expression without an alias; its name is not checked below,
    // just its values.
    ASSERT_EQ(q->FieldCount(), 6);
    // Unaliased columns may come back in the table's letter case; fields are found without regard to it.
    const char *names[] = {"rownumber", "terminal_name", "terminal_no", "sysuser_name", "sysuser_no"};
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(q->Fields(i)->FieldName().compare(QString::fromLatin1(names[i]), Qt::CaseInsensitive), 0) << names[i];
    ASSERT_EQ(q->RecordCount(), 4);   // flag 2 left out
    QStringList rows;
    for (q->First(); !q->Eof(); q->Next()) {
        QStringList cells;
        // NULL is written out so that it cannot be mistaken for an empty text in the joined row.
        for (int i = 0; i < q->FieldCount(); ++i)
            cells << (q->Fields(i)->IsNull() ? QStringLiteral("NULL") : q->Fields(i)->AsString());
        rows << cells.join(QLatin1Char('|'));
    }
    // terminal_name order (by code point): 东 4E1C, 南 5357, 售 552E, 西 897F
    EXPECT_EQ(rows, QStringList({QStringLiteral("1|东门|T01|管理员|0001|在线"), QStringLiteral("2|南门|T04|李四|0003|NULL"),
                                 QStringLiteral("3|售票处|T05|张三|0002|离线"), QStringLiteral("4|西门|T02|NULL|NULL|NULL")}));
}

} // namespace

namespace {

TEST_F(SqliteBackendTest, ToolboxStatementsAsWritten)
{
    createDb(kSuiteSchema);
    // Both query types have a level named 日报, so the lookup at the end has to use the type to
    // choose between 11 and 21.
    m_conn->Execute(QStringLiteral(
        "CREATE TABLE Tbl_PopedomQueryType (PopQueryType_NO INT PRIMARY KEY, PopQueryType_Name NVARCHAR(50));"
        "CREATE TABLE Tbl_PopedomQueryLevel (PopQuery_NO INT PRIMARY KEY, PopQueryType_NO INT, PopQuery_Name NVARCHAR(50));"
        "INSERT INTO Tbl_PopedomQueryType VALUES (1, '报表'), (2, '日志');"
        "INSERT INTO Tbl_PopedomQueryLevel VALUES (11, 1, '日报'), (21, 2, '日报');"));
    // the operation-log writer
    TADOQuery ins;
    ins.SetConnection(m_conn.get());
    // The statement is cut in the middle of its lists, as the writer does it; the pieces make
    // sense only once the lines are joined.
    ins.SQL() << QStringLiteral("INSERT INTO [Tbl_OperationLog] ") << QStringLiteral("([SYSUser_ID],[OperationLog_Time],[Terminal_ID] ")
              << QStringLiteral(",[OperationLog_Type],[OperationLog_Content],[OperationLog_ComputerIP]")
              << QStringLiteral(",[OperationLog_ComputerName]) VALUES (") << QStringLiteral("1,") << QStringLiteral("getdate(),")
              << QStringLiteral("10,") << QStringLiteral("'登录',") << QStringLiteral("'it''s me',") << QStringLiteral("'127.0.0.1',")
              << QStringLiteral("'PC-09'") << QStringLiteral(")");
    const QDateTime before = QDateTime::currentDateTime().addSecs(-1);
    EXPECT_EQ(ins.ExecSQL(), 1);
    // The schema's own entries stop at PC-05, so this computer name finds the new one alone.
    auto row = open({QStringLiteral("select * from Tbl_OperationLog where OperationLog_ComputerName = 'PC-09'")});
    ASSERT_EQ(row->RecordCount(), 1);
    EXPECT_EQ(row->FieldByName("OperationLog_Content")->AsString(), QStringLiteral("it's me"));
    EXPECT_GE(row->FieldByName("OperationLog_Time")->AsDateTime(), before);
    // the operator's name
    auto user = open({QStringLiteral("select * from Tbl_SYSUser Where SYSUser_ID =  2")});
    // Two records answer to a number or a name elsewhere, but SYSUser_ID is the key, so the first
    // record is the right one.
    EXPECT_EQ(user->FieldByName("SYSUser_Name")->AsString(), QStringLiteral("张三"));
    // the query-right number
    auto no = open({QStringLiteral("Select a.PopQuery_NO FROM dbo.Tbl_PopedomQueryLevel a ,"),
                    QStringLiteral("dbo.Tbl_PopedomQueryType b WHERE a.PopQueryType_NO=   "),
                    QStringLiteral(" b.PopQueryType_NO AND b.PopQueryType_Name='日志'"), QStringLiteral("AND a.PopQuery_Name='日报'")});
    ASSERT_EQ(no->RecordCount(), 1);
    // 日志 is type 2, and the level 日报 under it has number 21; a join that failed to tie the two
    // tables would also return 11.
    EXPECT_EQ(no->FieldByName("PopQuery_NO")->AsLargeInt(), 21);
}

} // namespace
