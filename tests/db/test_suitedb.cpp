// The embedded suite database: schema, demo data, procedures and the statements the module
// and toolbox send.
#include "db/SuiteDb.h"
#include "db/SqliteUtil.h"
#include "runtime/data/ADODB.h"
#include "runtime/data/DB.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <map>
#include <set>
#include <variant>

using SuiteDb::detail::Database;
using SuiteDb::detail::Statement;

namespace {

// Fixed in place of the wall clock, so that the generated log has known dates. The literal dates
// in the tests depend on it: 2026-08-16 15:30:00 is 120 days earlier, and the weeks and days
// queried in December lie inside that span. Moving it means moving those dates too.
const QDateTime kNow(QDate(2026, 12, 14), QTime(15, 30, 0));

// Sets the log size and the reference time and leaves the other options at their defaults, so
// tests built on it also rely on the default 60 operators and 150 terminals. The smaller log keeps
// the tests quick; DefaultSizes is the one that builds the full default log.
SuiteDb::DemoOptions smallOptions(int logRows = 20000)
{
    SuiteDb::DemoOptions o;
    o.logRows = logRows;
    o.now = kNow;
    return o;
}

// Every row of every table and the view, in key order: equal digests mean equal content.
QByteArray contentDigest(const QString &file)
{
    Database db(file, false);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    // Sorted by name, so the digest does not depend on the order in which the objects were
    // created. SQLite's own tables, such as sqlite_sequence, are left out.
    Statement names(db, QStringLiteral("select name, type from sqlite_master where type in ('table','view') "
                                       "and name not like 'sqlite_%' order by name"));
    QStringList objects;
    while (names.step())
        objects << names.text(0);
    for (const QString &name : objects) {
        // The name goes into the hash as well, so an object without rows still counts and the same
        // rows under another name give another digest.
        hash.addData(name.toUtf8());
        // Prepared just to learn the column count; the statement is never stepped.
        const int columns = Statement(db, QStringLiteral("select * from \"%1\"").arg(name)).columnCount();
        QStringList order;
        // ORDER BY takes column positions counted from 1, so three columns give "order by 1,2,3".
        // With each column in the sort key, rows that tie are equal in the sort and their order
        // among themselves should not matter to the digest.
        for (int c = 1; c <= columns; ++c)
            order << QString::number(c);
        Statement rows(db, QStringLiteral("select * from \"%1\" order by %2").arg(name, order.join(QLatin1Char(','))));
        while (rows.step()) {
            // NULL gets its own marker, so it differs from an empty text. The \x1f after each
            // value keeps neighbours apart: without it the pairs "ab","c" and "a","bc" would hash
            // alike.
            for (int c = 0; c < rows.columnCount(); ++c)
                hash.addData((rows.isNull(c) ? QStringLiteral("<null>") : rows.text(c)).toUtf8() + '\x1f');
            // Ends the row, so that values cannot move from one row to the next without changing
            // the digest.
            hash.addData("\n");
        }
    }
    return hash.result();
}

// Returns the column names in table order and in lower case, so callers must compare with
// lower-case names. It works for views too, and an unknown table gives an empty list, not an
// error. The table name is put inside a quoted literal and must not hold a single quote.
QStringList columnsOf(Database &db, const QString &table)
{
    Statement st(db, QStringLiteral("select name from pragma_table_info('%1') order by cid").arg(table));
    QStringList names;
    while (st.step())
        names << st.text(0).toLower();
    return names;
}

// Turns an operator number such as "0001" into its identifier. Tests look identifiers up this way
// because the demo data does not promise any relation between the two. An unknown number throws,
// which fails the test at once rather than letting it run on with a wrong identifier.
qint64 userId(Database &db, const QString &number)
{
    Statement st(db, QStringLiteral("select SYSUser_ID from Tbl_SYSUser where SYSUser_NO = ?1"));
    st.bind(1, number);
    if (!st.step())
        throw std::runtime_error("no such operator");
    return st.integer(0);
}

} // namespace

// Checks a fresh schema from the outside: the columns that other code reads, the row counts, the
// stored procedures, the time indexes and the key assignment.
TEST(SuiteDbSchema, CreatesEveryObjectEmpty)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("suite.db"));
    SuiteDb::createSchema(file);
    Database db(file, false);

    // Table or view name to the columns that must exist, in lower case because columnsOf returns
    // them so. This is a minimum: further columns do not fail the test.
    const std::map<QString, QStringList> relied = {
        {QStringLiteral("Tbl_OperationLog"), {"operationlog_id", "sysuser_id", "operationlog_time", "terminal_id",
                                              "operationlog_type", "operationlog_content",
                                              "operationlog_computerip", "operationlog_computername"}},
        {QStringLiteral("Tbl_SYSUser"), {"sysuser_id", "sysuser_no", "sysuser_name", "sysuser_logged"}},
        {QStringLiteral("Tbl_Terminal"), {"terminal_id", "terminal_no", "terminal_name", "terminal_flag", "sysuser_id"}},
        {QStringLiteral("V_CardGateView"), {"no", "level", "name"}},
        {QStringLiteral("Tbl_PopedomQueryLevel"), {"popquery_no", "popquerytype_no", "popquery_name"}},
        {QStringLiteral("Tbl_PopedomQueryType"), {"popquerytype_no", "popquerytype_name"}},
        {QStringLiteral("Tbl_SYSUserPopedom"), {"sysuser_id", "basicpopedom_no"}},
        {QStringLiteral("suite_procedures"), {"name", "body"}},
    };
    for (const auto &[table, columns] : relied) {
        // An object that does not exist gives an empty list here, so it is reported as lacking its
        // columns.
        const QStringList actual = columnsOf(db, table);
        for (const QString &column : columns)
            EXPECT_TRUE(actual.contains(column)) << table.toStdString() << " lacks " << column.toStdString();
        // Only the procedure table is filled by the schema itself, with its three bodies; the
        // other objects must start empty.
        EXPECT_EQ(db.scalar(QStringLiteral("select count(*) from %1").arg(table)),
                  table == QLatin1String("suite_procedures") ? 3 : 0) << table.toStdString();
    }

    // Procedures are found without regard to letter case, as the batch names them.
    for (const char *name : {"Prc_TicketNameOperationPopedom", "prc_useroperationpopedom", "PRC_POPEDOMQUERY"}) {
        // The statement asks for no collation of its own, so a match in another letter case has to
        // come from the way the name column is declared. A count of exactly 1 also rules out two
        // entries that differ just in case.
        Statement st(db, QStringLiteral("select count(*) from suite_procedures where name = ?1"));
        st.bind(1, QString::fromLatin1(name));
        ASSERT_TRUE(st.step());
        EXPECT_EQ(st.integer(0), 1) << name;
    }
    // Two indexes on the log must mention the time column in their definition. Indexes that SQLite
    // creates by itself have a NULL sql text and are not counted.
    EXPECT_EQ(db.scalar(QStringLiteral("select count(*) from sqlite_master where type = 'index' "
                                       "and tbl_name = 'Tbl_OperationLog' and sql like '%OperationLog_Time%'")), 2);

    // The log key is assigned by the database.
    db.exec("insert into Tbl_OperationLog (SYSUser_ID, OperationLog_Time, Terminal_ID) values (1, '2026-01-01 00:00:00', 2)");
    // The insert above names no key, and the table was empty, so the first assigned key is 1.
    EXPECT_EQ(db.scalar(QStringLiteral("select OperationLog_ID from Tbl_OperationLog")), 1);
}

// Covers two kinds of failure: errors that SQLite reports become runtime_error, while an unusable
// argument is an invalid_argument.
TEST(SuiteDbSchema, ReportsSqliteErrors)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("suite.db"));
    SuiteDb::createSchema(file);
    // Written as try and catch, not EXPECT_THROW, because the message is checked too: it has to
    // carry SQLite's own text about the object that is already there.
    try {
        SuiteDb::createSchema(file);
        FAIL() << "a second schema in the same file must fail";
    } catch (const std::runtime_error &e) {
        EXPECT_NE(std::string(e.what()).find("already exists"), std::string::npos) << e.what();
    }
    // SQLite creates a missing file but not missing folders, so opening this path fails.
    EXPECT_THROW(SuiteDb::createSchema(dir.filePath(QStringLiteral("missing/folder/suite.db"))), std::runtime_error);
    // SQLite would accept an empty name and open a private temporary database, so the refusal has
    // to come from createSchema itself.
    EXPECT_THROW(SuiteDb::createSchema(QString()), std::invalid_argument);
}

// Covers the connection string and the choice of the demo path from the environment. Asking for
// the default path also creates its folder.
TEST(SuiteDbSchema, ConnectionStringAndPaths)
{
    // The path goes in as it stands, without quotes, even when it holds a space.
    EXPECT_EQ(SuiteDb::connectionString(QStringLiteral("/tmp/a b.db")),
              QStringLiteral("Provider=SQLite;Data Source=/tmp/a b.db"));

    QTemporaryDir dir;
    // The environment belongs to the whole process, so both values are kept here and put back
    // before the test ends; later tests would otherwise see the temporary folder.
    const QByteArray oldXdg = qgetenv("XDG_DATA_HOME");
    const QByteArray oldDemo = qgetenv("SUITE_DEMO_DB");
    // Has to be removed before the first call, because a value already set in the environment
    // would win over XDG_DATA_HOME and hide the path under test.
    qunsetenv("SUITE_DEMO_DB");
    qputenv("XDG_DATA_HOME", dir.path().toUtf8());
    const QString byXdg = SuiteDb::defaultDemoPath();
    // XDG_DATA_HOME stays set here, so the second result also shows which of the two variables
    // takes precedence.
    qputenv("SUITE_DEMO_DB", dir.filePath(QStringLiteral("own/demo.db")).toUtf8());
    const QString byVariable = SuiteDb::defaultDemoPath();
    // qgetenv returns a null array for a variable that was not set and a merely empty one for a
    // variable set to nothing. The test for null keeps the two apart, so an unset variable ends up
    // unset again.
    auto restore = [](const char *name, const QByteArray &value) {
        if (value.isNull())
            qunsetenv(name);
        else
            qputenv(name, value);
    };
    restore("XDG_DATA_HOME", oldXdg);
    restore("SUITE_DEMO_DB", oldDemo);

    // The results were taken earlier, so these checks do not depend on the environment that has
    // just been restored.
    EXPECT_EQ(byXdg, dir.filePath(QStringLiteral("sysmonitor/suite-demo.db")));
    EXPECT_TRUE(QFileInfo(dir.filePath(QStringLiteral("sysmonitor"))).isDir());
    EXPECT_EQ(byVariable, dir.filePath(QStringLiteral("own/demo.db")));
    EXPECT_TRUE(QFileInfo(dir.filePath(QStringLiteral("own"))).isDir());
}

// Each case spoils one option of an otherwise usable set and expects a refusal that leaves no file
// behind.
TEST(SuiteDbDemo, RejectsUnusableOptions)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("demo.db"));
    // The change is a plain function pointer; lambdas without captures convert to it.
    struct Case { const char *what; void (*change)(SuiteDb::DemoOptions &); };
    // The first case uses 4 operators, one fewer than the five logins that demoLogins returns.
    const Case cases[] = {
        {"too few operators", [](SuiteDb::DemoOptions &o) { o.operators = 4; }},
        {"negative terminals", [](SuiteDb::DemoOptions &o) { o.terminals = -1; }},
        {"negative log rows", [](SuiteDb::DemoOptions &o) { o.logRows = -5; }},
        {"no days", [](SuiteDb::DemoOptions &o) { o.logDays = 0; }},
        {"invalid time", [](SuiteDb::DemoOptions &o) { o.now = QDateTime(); }},
    };
    for (const Case &c : cases) {
        // Built anew for each case, so a value spoiled by one case does not carry over and cause
        // the refusal in the next.
        SuiteDb::DemoOptions o = smallOptions(10);
        c.change(o);
        EXPECT_THROW(SuiteDb::createDemo(file, o), std::invalid_argument) << c.what;
        // The path is shared by the cases, so the options have to be checked before anything is
        // created there.
        EXPECT_FALSE(QFile::exists(file)) << c.what;
    }
}

// Two files built from the same options must have equal content, and a changed seed must change
// it. The reference time is fixed in smallOptions; with the current time the two builds could
// differ for that reason alone.
TEST(SuiteDbDemo, SameSeedSameContent)
{
    QTemporaryDir dir;
    const QString a = dir.filePath(QStringLiteral("a.db"));
    const QString b = dir.filePath(QStringLiteral("b.db"));
    const QString c = dir.filePath(QStringLiteral("c.db"));
    SuiteDb::createDemo(a, smallOptions(5000));
    SuiteDb::createDemo(b, smallOptions(5000));
    SuiteDb::DemoOptions other = smallOptions(5000);
    // The seed is the one option that differs, so a different digest can be put down to it.
    other.seed += 1;
    SuiteDb::createDemo(c, other);
    EXPECT_EQ(contentDigest(a), contentDigest(b));
    EXPECT_NE(contentDigest(a), contentDigest(c));
}

// createDemo may overwrite an earlier suite database but must leave a file of another kind as it
// was.
TEST(SuiteDbDemo, ReplacesOnlySuiteDatabases)
{
    QTemporaryDir dir;
    const QString foreign = dir.filePath(QStringLiteral("notes.db"));
    {
        // The inner scope closes the file, so the text is on disk before createDemo looks at it.
        QFile f(foreign);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("my notes, not a database");
    }
    EXPECT_THROW(SuiteDb::createDemo(foreign, smallOptions(10)), std::runtime_error);
    QFile f(foreign);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // The exception alone would not prove that the file survived, so its bytes are compared as
    // well.
    EXPECT_EQ(f.readAll(), QByteArray("my notes, not a database"));

    const QString suite = dir.filePath(QStringLiteral("suite.db"));
    SuiteDb::createDemo(suite, smallOptions(100));
    // Both sizes differ from the first build. Finding 250 log rows, and not 350, shows that the
    // old content was replaced and not added to.
    SuiteDb::DemoOptions bigger = smallOptions(250);
    bigger.terminals = 20;
    SuiteDb::createDemo(suite, bigger);
    {
        Database db(suite, false);
        EXPECT_EQ(db.scalar(QStringLiteral("select count(*) from Tbl_OperationLog")), 250);
        EXPECT_EQ(db.scalar(QStringLiteral("select count(*) from Tbl_Terminal")), 20);
    }
    // The two files are notes.db and suite.db. The scope above closes the connection first, so
    // files that SQLite keeps beside an open database do not disturb the count.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files).size(), 2) << "no building files left behind";
}

// The one test that leaves the sizes to DemoOptions; just the reference time is set, to keep the
// dates fixed.
TEST(SuiteDbDemo, DefaultSizes)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("demo.db"));
    SuiteDb::DemoOptions o;
    o.now = kNow;
    SuiteDb::createDemo(file, o);
    Database db(file, false);
    EXPECT_EQ(db.scalar(QStringLiteral("select count(*) from Tbl_SYSUser")), 60);
    EXPECT_EQ(db.scalar(QStringLiteral("select count(*) from Tbl_Terminal")), 150);
    EXPECT_EQ(db.scalar(QStringLiteral("select count(*) from Tbl_OperationLog")), 300000);
    // The first ten characters of the time are the date. A span of 120 days that starts and ends
    // at 15:30 touches 121 calendar dates, from 2026-08-16 to 2026-12-14 with both ends counted,
    // and the log must have rows on each of them.
    EXPECT_EQ(db.scalar(QStringLiteral("select count(distinct substr(OperationLog_Time, 1, 10)) from Tbl_OperationLog")), 121);
}

// One demo database shared by the tests below.
class SuiteDemo : public ::testing::Test
{
protected:
    // googletest runs this once before the first test of a suite, so the costly build is shared.
    // SuiteDemoAdo inherits it and is a suite of its own, so the database is built again for that
    // one.
    static void SetUpTestSuite()
    {
        s_dir = new QTemporaryDir;
        s_file = s_dir->filePath(QStringLiteral("demo.db"));
        SuiteDb::createDemo(s_file, smallOptions());
    }
    static void TearDownTestSuite()
    {
        // Deleting the object removes the folder with the database. The connections are members of
        // the fixture objects, which are gone by then.
        delete s_dir;
        s_dir = nullptr;
    }
    // Each test gets its own connection. Tests attach the file a second time as "dbo", and that
    // attachment ends with the connection, so the next test can attach it again.
    void SetUp() override { m_db = std::make_unique<Database>(s_file, false); }

    Database &db() { return *m_db; }
    // For queries that yield a single number, so that an expected count can be written as plain
    // SQL.
    qint64 count(const QString &sql) { return db().scalar(sql); }

    // Static because googletest makes a new fixture object for each test, while the folder and the
    // file have to outlast them all.
    static QTemporaryDir *s_dir;
    static QString s_file;
    std::unique_ptr<Database> m_db;
};
QTemporaryDir *SuiteDemo::s_dir = nullptr;
QString SuiteDemo::s_file;

// Checks that the demo data holds the rare cases as well as the plain ones. The monitor and log
// tests rely on these, since a mix without them would let those tests pass without exercising
// anything.
TEST_F(SuiteDemo, OperatorsAndTerminalsHaveTheMixes)
{
    EXPECT_EQ(count(QStringLiteral("select count(*) from Tbl_SYSUser")), 60);
    EXPECT_EQ(count(QStringLiteral("select count(*) from Tbl_Terminal")), 150);
    // GLOB matches the whole text, so the number has to be exactly four digits. The fixed width is
    // what lets other queries compare numbers as text, as in SYSUser_NO <= '0010'.
    EXPECT_EQ(count(QStringLiteral("select count(*) from Tbl_SYSUser where SYSUser_NO glob '[0-9][0-9][0-9][0-9]'")), 60);
    EXPECT_EQ(count(QStringLiteral("select count(distinct SYSUser_Name) from Tbl_SYSUser")), 60);
    // Chinese names: every name is made of CJK characters.
    EXPECT_EQ(count(QStringLiteral("select count(*) from Tbl_SYSUser where unicode(SYSUser_Name) between 19968 and 40959")), 60);

    // The third condition needs a real value other than 0 and 1: for NULL, "not in" yields NULL
    // and the row is not counted. Operators in that third state show no status in the terminal
    // monitor.
    for (const char *state : {"sysuser_logged = 0", "sysuser_logged = 1", "sysuser_logged not in (0, 1)"})
        EXPECT_GT(count(QStringLiteral("select count(*) from Tbl_SYSUser where %1").arg(QLatin1String(state))), 0) << state;

    // Each entry is a condition that at least one terminal must meet. Flag 2 and flag NULL both
    // matter to the monitor statement, whose "terminal_flag<>2" drops either kind.
    const std::map<const char *, const char *> terminalMixes = {
        {"flag 2", "terminal_flag = 2"},
        {"flag NULL", "terminal_flag is null"},
        {"no operator", "SYSUser_ID is null"},
        {"unknown operator", "SYSUser_ID is not null and SYSUser_ID not in (select SYSUser_ID from Tbl_SYSUser)"},
        {"operator on line", "SYSUser_ID in (select SYSUser_ID from Tbl_SYSUser where sysuser_logged = 1)"},
        {"operator off line", "SYSUser_ID in (select SYSUser_ID from Tbl_SYSUser where sysuser_logged = 0)"},
    };
    for (const auto &[what, where] : terminalMixes)
        EXPECT_GT(count(QStringLiteral("select count(*) from Tbl_Terminal where %1").arg(QLatin1String(where))), 0) << what;
    // The letter T and three digits, again as a match of the whole text.
    EXPECT_EQ(count(QStringLiteral("select count(*) from Tbl_Terminal where Terminal_NO glob 'T[0-9][0-9][0-9]'")), 150);
    EXPECT_EQ(count(QStringLiteral("select count(*) from Tbl_Terminal where Terminal_Name = '东门售票01'")), 1);
    // Identifiers are not in the order of the numbers, so lists ordered by number differ from id order.
    EXPECT_GT(count(QStringLiteral("select count(*) from Tbl_Terminal a join Tbl_Terminal b "
                                   "on a.Terminal_NO < b.Terminal_NO and a.Terminal_ID > b.Terminal_ID")), 0);
}

// Checks the log as text in the table, before the data layer turns it into dates: span, format,
// order, contents and rows without a counterpart.
TEST_F(SuiteDemo, OperationLogIsRealistic)
{
    EXPECT_EQ(count(QStringLiteral("select count(*) from Tbl_OperationLog")), 20000);
    // Within the last 120 days up to the reference time, in the stored text form.
    Statement range(db(), QStringLiteral("select min(OperationLog_Time), max(OperationLog_Time) from Tbl_OperationLog"));
    ASSERT_TRUE(range.step());
    // Comparing text is enough here, because the parts of the time have fixed widths and run from
    // year to second.
    EXPECT_GE(range.text(0), QStringLiteral("2026-08-16 15:30:00"));
    // A text sorts before a longer one that begins with it, so "15:30:00" is below this bound
    // while "15:30:00.001" is above it. The log may therefore reach the reference time but not
    // pass it.
    EXPECT_LE(range.text(1), QStringLiteral("2026-12-14 15:30:00.000"));
    // Milliseconds only when not 0, as getdate() writes them ("... 23:59:59" compares equal).
    EXPECT_EQ(count(QStringLiteral("select count(*) from Tbl_OperationLog where OperationLog_Time "
                                   "glob '[0-9][0-9][0-9][0-9]-[0-1][0-9]-[0-3][0-9] [0-2][0-9]:[0-5][0-9]:[0-5][0-9].[0-9][0-9][0-9]'"
                                   " or OperationLog_Time "
                                   "glob '[0-9][0-9][0-9][0-9]-[0-1][0-9]-[0-3][0-9] [0-2][0-9]:[0-5][0-9]:[0-5][0-9]'")),
              20000);
    // A whole second has to be stored without a fraction, so the longer pattern above must not be
    // met by ".000".
    EXPECT_EQ(count(QStringLiteral("select count(*) from Tbl_OperationLog where OperationLog_Time like '%.000'")), 0);
    // Keys grow with time, as a log written as it happens.
    EXPECT_EQ(count(QStringLiteral("select count(*) from Tbl_OperationLog a join Tbl_OperationLog b "
                                   "on b.OperationLog_ID = a.OperationLog_ID + 1 where b.OperationLog_Time < a.OperationLog_Time")), 0);

    // The Chinese literals are narrow UTF-8 text, which is why they go through fromUtf8 and not
    // QLatin1String.
    for (const char *type : {"登录系统", "退出系统", "售票", "退票", "检票", "打印报表"})
        EXPECT_GT(count(QStringLiteral("select count(*) from Tbl_OperationLog where OperationLog_Type = '%1'")
                            .arg(QString::fromUtf8(type))), 0) << type;
    // Inside an SQL literal '' stands for one quote, so the pattern means any text that contains a
    // single quote.
    EXPECT_GT(count(QStringLiteral("select count(*) from Tbl_OperationLog where OperationLog_Content like '%''%'")), 0)
        << "some contents hold single quotes";
    // Counts the rows that break a rule, so 0 is the good answer: the address has to look like
    // four parts with dots, and the computer name must be filled and at most 15 characters long.
    EXPECT_EQ(count(QStringLiteral("select count(*) from Tbl_OperationLog where OperationLog_ComputerIP not glob "
                                   "'[0-9]*.[0-9]*.[0-9]*.[0-9]*' or OperationLog_ComputerName = '' "
                                   "or length(OperationLog_ComputerName) > 15")), 0);
    // A few rows name an operator or a terminal that no longer exists.
    EXPECT_GT(count(QStringLiteral("select count(*) from Tbl_OperationLog where SYSUser_ID not in (select SYSUser_ID from Tbl_SYSUser)")), 0);
    // Such rows fall out of the inner joins in the log statement, which is why its expected count
    // in moduleStatements joins the same two tables and does not simply count the log.
    EXPECT_GT(count(QStringLiteral("select count(*) from Tbl_OperationLog where Terminal_ID not in (select Terminal_ID from Tbl_Terminal)")), 0);
}

// A node's code begins with its parent's code, two characters more for each level: 01, 0101,
// 010101, 01010101. Sorting by code therefore puts a parent ahead of its children, and a reader
// can build the tree in one pass.
TEST_F(SuiteDemo, GateHierarchyHasFourLevels)
{
    Statement st(db(), QStringLiteral("select * from V_CardGateView order by [NO],[Level]"));
    ASSERT_EQ(st.columnCount(), 3);
    EXPECT_EQ(st.columnName(0), QStringLiteral("NO"));
    EXPECT_EQ(st.columnName(1), QStringLiteral("Level"));
    EXPECT_EQ(st.columnName(2), QStringLiteral("Name"));
    std::map<int, int> perLevel;
    // The latest code seen on each level, indexed by level, with index 0 unused. After 01 and
    // 0101, a node 010101 is checked against parents[2], which is 0101.
    QString parents[5];
    while (st.step()) {
        const QString no = st.text(0);
        const int level = int(st.integer(1));
        // Both bounds are assertions, not expectations, because the level is used as an array
        // index below.
        ASSERT_GE(level, 1);
        ASSERT_LE(level, 4);
        // Level 3, for example, needs a code of 6 characters.
        EXPECT_EQ(no.size(), 2 * level) << no.toStdString();
        if (level > 1) {
            EXPECT_TRUE(no.startsWith(parents[level - 1])) << "node " << no.toStdString() << " arrives after its parent";
        }
        // Stored after the check, so that the node becomes the parent for the deeper rows that
        // follow it.
        parents[level] = no;
        EXPECT_FALSE(st.text(2).isEmpty());
        ++perLevel[level];
    }
    // Read before the loop below, because operator[] on a map adds an entry for a level that is
    // absent and would change the size.
    EXPECT_EQ(perLevel.size(), 4u);
    // The tree must widen on the way down, with more nodes on each level than on the one above.
    for (int level = 2; level <= 4; ++level)
        EXPECT_GT(perLevel[level], perLevel[level - 1]);
}

// Compares the logins that demoLogins announces with what the database holds, and checks that
// together they cover both granted and refused rights.
TEST_F(SuiteDemo, DemoLoginsHoldTheirRights)
{
    const QList<SuiteDb::DemoLogin> logins = SuiteDb::demoLogins();
    ASSERT_EQ(logins.size(), 5);
    EXPECT_EQ(logins[0].number, QStringLiteral("0001"));
    EXPECT_EQ(logins[0].login, QStringLiteral("admin"));
    // The first login must have the complete list, in the same order, which makes it the reference
    // for the refusals of the others.
    EXPECT_EQ(logins[0].rights, SuiteDb::moduleRightCodes());
    // Collects the codes that at least one login lacks.
    std::set<QString> missing;
    for (const SuiteDb::DemoLogin &login : logins) {
        const qint64 id = userId(db(), login.number);
        Statement login_(db(), QStringLiteral("select SYSUser_Login from Tbl_SYSUser where SYSUser_ID = %1").arg(id));
        ASSERT_TRUE(login_.step());
        EXPECT_EQ(login_.text(0), login.login);

        Statement rights(db(), SuiteDb::rightsQuery(id));
        EXPECT_EQ(rights.columnName(0), QStringLiteral("BasicPopedom_NO"));
        QStringList module;
        // An operator may hold rights outside the module; those are left out of the comparison.
        while (rights.step())
            if (rights.text(0).startsWith(QLatin1String("004")))
                module << rights.text(0);
        // A sorted copy of the announced rights. The rows from the query are not sorted here, so
        // the query itself has to return the codes in ascending order and without duplicates.
        QStringList expected = login.rights;
        expected.sort();
        EXPECT_EQ(module, expected) << login.number.toStdString();
        for (const QString &code : SuiteDb::moduleRightCodes())
            if (!login.rights.contains(code))
                missing.insert(code);
    }
    // The sets must be equal, so these four codes are each refused to some login and the remaining
    // module codes are held by all of the logins.
    const std::set<QString> lacking = {QStringLiteral("004/001"), QStringLiteral("004/002"),
                                       QStringLiteral("004/001/001"), QStringLiteral("004/001/002")};
    EXPECT_EQ(missing, lacking);
    // An identifier without an operator yields no rows rather than an error.
    Statement nobody(db(), SuiteDb::rightsQuery(-1));
    EXPECT_FALSE(nobody.step());
}

// Procedure bodies run as the data layer runs them: arguments bound to ?1..?n in order.
TEST_F(SuiteDemo, ProceduresAnswerGrantedAndRefused)
{
    // The two operators are opposites in the cases below: the first is granted what it asks for,
    // the second is granted a few things and refused the rest.
    const qint64 admin = userId(db(), QStringLiteral("0001"));
    const qint64 clerk = userId(db(), QStringLiteral("0002"));
    using Arg = std::variant<qint64, QString>;
    // The expected answer is 1 for granted and 0 for refused; Prc_UserOperationPopedom also
    // answers -1 when the operation is granted but the ticket type is not.
    struct Case { const char *proc; std::vector<Arg> args; int expected; const char *what; };
    const QString s = QStringLiteral("售票系统");
    // The arguments stand in the order of the parameters. A number of 0 together with a name asks
    // by name, as in the cases "by type name" and "by name, any case". Type 7 shows the order of
    // the checks: the clerk, who may sell, gets -1, while an unknown operator gets 0 because the
    // operation itself is refused first.
    const std::vector<Case> cases = {
        {"Prc_TicketNameOperationPopedom", {QStringLiteral("售票"), 0, 1, QString(), QStringLiteral("0001")}, 1, "admin sells type 1"},
        {"Prc_TicketNameOperationPopedom", {QStringLiteral("退票"), 1, 7, QString(), QStringLiteral("0001")}, 1, "admin refunds combined"},
        {"Prc_TicketNameOperationPopedom", {QStringLiteral("售票"), 0, 0, QStringLiteral("成人票"), QStringLiteral("0002")}, 1, "by type name"},
        {"Prc_TicketNameOperationPopedom", {QStringLiteral("退票"), 0, 1, QString(), QStringLiteral("0002")}, 0, "clerk may not refund"},
        {"Prc_TicketNameOperationPopedom", {QStringLiteral("售票"), 1, 1, QString(), QStringLiteral("0002")}, 0, "no combined tickets"},
        {"Prc_TicketNameOperationPopedom", {QStringLiteral("售票"), 0, 7, QString(), QStringLiteral("0002")}, 0, "type not granted"},
        {"Prc_TicketNameOperationPopedom", {QStringLiteral("售票"), 0, 1, QString(), QStringLiteral("0001' or '1'='1")}, 0, "quote in number"},
        {"Prc_UserOperationPopedom", {1, 0, s, admin, QString(), QStringLiteral("售票管理")}, 1, "level 1"},
        {"Prc_UserOperationPopedom", {2, 0, s, admin, QStringLiteral("售票管理"), QStringLiteral("售票")}, 1, "level 2"},
        {"Prc_UserOperationPopedom", {2, 7, s, admin, QStringLiteral("售票管理"), QStringLiteral("售票")}, 1, "admin sells type 7"},
        {"Prc_UserOperationPopedom", {2, 7, s, clerk, QStringLiteral("售票管理"), QStringLiteral("售票")}, -1, "ticket not allowed"},
        {"Prc_UserOperationPopedom", {2, 1, s, clerk, QStringLiteral("售票管理"), QStringLiteral("售票")}, 1, "ticket allowed"},
        {"Prc_UserOperationPopedom", {2, 0, s, clerk, QStringLiteral("报表管理"), QStringLiteral("售票")}, 0, "wrong previous type"},
        {"Prc_UserOperationPopedom", {2, 0, QStringLiteral("管理系统"), clerk, QStringLiteral("系统设置"), QStringLiteral("用户管理")}, 0, "not granted"},
        {"Prc_UserOperationPopedom", {2, 7, s, 999999, QStringLiteral("售票管理"), QStringLiteral("售票")}, 0, "unknown operator"},
        {"Prc_PopedomQuery", {QStringLiteral("Tbl_OperationLog"), QStringLiteral("导出"), 5, QString(), admin}, 1, "admin exports"},
        {"Prc_PopedomQuery", {QStringLiteral("tbl_operationlog"), QStringLiteral("查询"), 0, QStringLiteral("操作记录查询"), clerk}, 1, "by name, any case"},
        {"Prc_PopedomQuery", {QStringLiteral("Tbl_OperationLog"), QStringLiteral("导出"), 5, QString(), clerk}, 0, "clerk may not export"},
        {"Prc_PopedomQuery", {QStringLiteral("Tbl_TicketSale"), QStringLiteral("查询"), 1, QString(), clerk}, 0, "query not granted"},
        {"Prc_PopedomQuery", {QStringLiteral("Tbl_OperationLog"), QStringLiteral("查询"), 0, QStringLiteral("O'Brien"), clerk}, 0, "no such name"},
    };
    for (const Case &c : cases) {
        Statement body(db(), QStringLiteral("select body from suite_procedures where name = ?1"));
        body.bind(1, QString::fromLatin1(c.proc));
        ASSERT_TRUE(body.step()) << c.proc;
        // Each case runs twice, because SQLite can treat the integer 7 and the text '7' as
        // different values when neither side has a column's type. A body has to give the same
        // answer for both forms.
        for (const bool numbersAsText : {false, true}) {
            // Prepared anew for each pass, so no bound value or half-read result is left from the
            // pass before. The text comes from the row on which the outer statement still stands.
            Statement call(db(), body.text(0));
            // An assertion, since with another count the arguments would be bound to the wrong
            // parameters or to none.
            ASSERT_EQ(call.parameterCount(), int(c.args.size())) << c.proc;
            int index = 1;
            for (const Arg &arg : c.args) {
                if (const auto *n = std::get_if<qint64>(&arg))
                    numbersAsText ? call.bind(index, QString::number(*n)) : call.bind(index, *n);
                else
                    call.bind(index, std::get<QString>(arg));
                ++index;
            }
            // A body has to answer with exactly one row of one column, also when it refuses; the
            // second step further down must find nothing more.
            ASSERT_TRUE(call.step()) << c.what;
            ASSERT_EQ(call.columnCount(), 1);
            EXPECT_EQ(call.integer(0), c.expected) << c.what << (numbersAsText ? " (numbers as text)" : "");
            EXPECT_FALSE(call.step());
        }
    }
}

namespace {

// Joins the lines as one text. The data layer tests split at the same "\r\n" to get the lines
// back, so a line must not contain that pair itself.
QString crlf(const QStringList &lines)
{
    return lines.join(QStringLiteral("\r\n"));
}

// Makes an SQL text literal by doubling the quotes inside: O'Brien becomes 'O''Brien', and an
// empty text becomes ''. It works on a copy, because replace changes the string it is called on.
QString literal(const QString &text)
{
    return QLatin1Char('\'') + QString(text).replace(QLatin1Char('\''), QStringLiteral("''")) + QLatin1Char('\'');
}

// Reads the first column as numbers and joins them for use inside "in ( ... )", such as 3,1,2.
// They are plain integers and need no quotes. A query without rows gives an empty string.
QString idList(Database &db, const QString &sql)
{
    Statement st(db, sql);
    QStringList ids;
    while (st.step())
        ids << QString::number(st.integer(0));
    return ids.join(QLatin1Char(','));
}

// A statement as the module or toolbox sends it, the leading result columns it reads, and an
// independent count of the rows it must yield.
struct ModuleStatement
{
    // Shown by SCOPED_TRACE, so that a failure in the loop names its statement.
    const char *what;
    QString sql;
    // Compared without regard to letter case and by position on plain SQLite, and looked up by
    // name through the data layer.
    QStringList columns;
    // The exact number of columns, or -1 where it is not checked because the statement may return
    // more than the columns named.
    int columnCount;
    // SQL that yields one number. It can be a count or a constant, such as "select 0" for a name
    // that does not exist.
    QString expectedRows;
};

// The order of the entries matters: other tests take the log statement at index 2 and the terminal
// monitor at index 4, so new entries belong at the end. Identifiers are read from the given
// database, and the result is valid for that one only.
std::vector<ModuleStatement> moduleStatements(Database &db)
{
    const qint64 admin = userId(db, QStringLiteral("0001"));
    const QString users = idList(db, QStringLiteral("select SYSUser_ID from Tbl_SYSUser order by SYSUser_NO"));
    const QString terminals = idList(db, QStringLiteral("select Terminal_ID from Tbl_Terminal order by Terminal_NO"));
    // The numbers have four digits, so the text comparison agrees with the numeric one.
    const QString someUsers = idList(db, QStringLiteral("select SYSUser_ID from Tbl_SYSUser where SYSUser_NO <= '0010'"));
    // Eight columns; with the operator number and the terminal number added by the joins they make
    // the 10 columns expected below.
    const QString logColumns = QStringLiteral("OperationLog_ID,SYSUser_ID,OperationLog_Time,Terminal_ID,OperationLog_Type,"
                                              "OperationLog_Content,OperationLog_ComputerIP,OperationLog_ComputerName");
    // Keeps the spacing of the real statement, which puts "and" directly after the closing quote
    // of the start time. The quote ends the literal, so the parser still sees two tokens. Both
    // identifier lists go in unquoted.
    auto recordQuery = [](const QString &start, const QString &stop, const QString &u, const QString &t) {
        return crlf({QStringLiteral("select a.*,b.SYSUser_NO,c.Terminal_NO "),
                     QStringLiteral("from Tbl_OperationLog a,Tbl_SYSUser b,Tbl_Terminal c"),
                     QStringLiteral("where a.OperationLog_Time >= ") + literal(start) +
                         QStringLiteral("and a.OperationLog_Time <= ") + literal(stop),
                     QStringLiteral("and a.SYSUser_ID in( ") + u + QStringLiteral(") and  a.Terminal_ID in ( ") + t + QStringLiteral(")"),
                     QStringLiteral("and a.SYSUser_ID=b.SYSUser_ID and  a.Terminal_ID =c.Terminal_ID")});
    };
    // The expected counts are written differently from the statements on purpose, so that they do
    // not share a mistake. The lower bound '2026-12-01' sorts before '2026-12-01 00:00:00' and so
    // takes in the same rows. The monitor uses a left join, so its count needs just the terminals,
    // and "<> 2" leaves out a NULL flag on both sides.
    return {
        {"terminal list",
         crlf({QStringLiteral("select Distinct Terminal_NO,Terminal_ID,Terminal_Name"), QStringLiteral("from Tbl_Terminal "),
               QStringLiteral("ORDER BY Terminal_NO")}),
         {"Terminal_NO", "Terminal_ID", "Terminal_Name"}, 3, QStringLiteral("select count(*) from Tbl_Terminal")},
        {"operator list",
         crlf({QStringLiteral("select SYSUser_NO,sysuser_ID"), QStringLiteral("from Tbl_SYSuser "), QStringLiteral("ORDER BY SYSUser_NO")}),
         {"SYSUser_NO", "sysuser_ID"}, 2, QStringLiteral("select count(*) from Tbl_SYSUser")},
        {"operation log, every operator and terminal, one week",
         recordQuery(QStringLiteral("2026-12-01 00:00:00"), QStringLiteral("2026-12-07 23:59:59"), users, terminals),
         logColumns.split(QLatin1Char(',')) + QStringList{"SYSUser_NO", "Terminal_NO"}, 10,
         QStringLiteral("select count(*) from Tbl_OperationLog a join Tbl_SYSUser b on b.SYSUser_ID = a.SYSUser_ID "
                        "join Tbl_Terminal c on c.Terminal_ID = a.Terminal_ID "
                        "where a.OperationLog_Time between '2026-12-01' and '2026-12-07 23:59:59'")},
        {"operation log, ten operators, one day",
         recordQuery(QStringLiteral("2026-12-10 00:00:00"), QStringLiteral("2026-12-10 23:59:59"), someUsers, terminals),
         {"OperationLog_ID"}, 10,
         QStringLiteral("select count(*) from Tbl_OperationLog a join Tbl_SYSUser b on b.SYSUser_ID = a.SYSUser_ID "
                        "join Tbl_Terminal c on c.Terminal_ID = a.Terminal_ID where b.SYSUser_NO <= '0010' "
                        "and a.OperationLog_Time >= '2026-12-10' and a.OperationLog_Time < '2026-12-11'")},
        {"terminal monitor",
         QStringLiteral(" SELECT Row_number() over (order by t.terminal_name) as rownumber,t.terminal_name,t.terminal_no,"
                        "s.sysuser_name,  s.sysuser_no,case s.sysuser_logged when 0 then '离线' when 1 then '在线' end  "
                        "FROM dbo.Tbl_Terminal t LEFT JOIN dbo.Tbl_SYSUser s ON t.SYSUser_ID=s.SYSUser_ID  where t.terminal_flag<>2"),
         {"rownumber", "terminal_name", "terminal_no", "sysuser_name", "sysuser_no"}, 6,
         QStringLiteral("select count(*) from Tbl_Terminal where terminal_flag <> 2")},
        {"gate view", QStringLiteral("select * from V_CardGateView order by [NO],[Level]"), {"NO", "Level", "Name"}, 3,
         QStringLiteral("select count(*) from Tbl_CardGate")},
        {"query right number",
         crlf({QStringLiteral("Select a.PopQuery_NO FROM dbo.Tbl_PopedomQueryLevel a ,"),
               QStringLiteral("dbo.Tbl_PopedomQueryType b WHERE a.PopQueryType_NO=   "),
               QStringLiteral(" b.PopQueryType_NO AND b.PopQueryType_Name=") + literal(QStringLiteral("系统查询")),
               QStringLiteral("AND a.PopQuery_Name=") + literal(QStringLiteral("操作记录查询"))}),
         {"PopQuery_NO"}, 1, QStringLiteral("select 1")},
        {"query right number, unknown name",
         crlf({QStringLiteral("Select a.PopQuery_NO FROM dbo.Tbl_PopedomQueryLevel a ,"),
               QStringLiteral("dbo.Tbl_PopedomQueryType b WHERE a.PopQueryType_NO=   "),
               QStringLiteral(" b.PopQueryType_NO AND b.PopQueryType_Name=") + literal(QStringLiteral("系统查询")),
               QStringLiteral("AND a.PopQuery_Name=") + literal(QStringLiteral("O'Brien's"))}),
         {"PopQuery_NO"}, 1, QStringLiteral("select 0")},
        {"operator name", QStringLiteral("select * from Tbl_SYSUser Where SYSUser_ID =  ") + QString::number(admin),
         {"SYSUser_ID", "SYSUser_NO", "SYSUser_Name"}, -1, QStringLiteral("select 1")},
        {"rights query", SuiteDb::rightsQuery(admin), {"BasicPopedom_NO"}, -1,
         QStringLiteral("select count(*) from Tbl_SYSUserPopedom where SYSUser_ID = %1").arg(admin)},
    };
}

} // namespace

// The statements as they stand, straight on SQLite ("dbo" attached as a second name of the
// same file, as the data layer resolves it).
TEST_F(SuiteDemo, ModuleStatementsRunOnSqlite)
{
    // Has to come before the statements are prepared, because SQLite resolves "dbo.Tbl_Terminal"
    // at that point. It works once per connection, as a second attachment under the same name is
    // an error.
    db().exec(QStringLiteral("ATTACH DATABASE %1 AS dbo").arg(literal(s_file)));
    for (const ModuleStatement &m : moduleStatements(db())) {
        SCOPED_TRACE(m.what);
        Statement st(db(), m.sql);
        // A count of -1 in the entry means that the number of columns is left open.
        if (m.columnCount >= 0) {
            EXPECT_EQ(st.columnCount(), m.columnCount);
        }
        // The statements mix spellings such as SYSUser_NO and sysuser_ID, so both sides are
        // lowered first.
        for (int c = 0; c < m.columns.size(); ++c)
            EXPECT_EQ(st.columnName(c).toLower(), m.columns[c].toLower());
        int rows = 0;
        while (st.step())
            ++rows;
        // The expected count runs on the same connection, and thus on the same data as the
        // statement.
        EXPECT_EQ(rows, count(m.expectedRows));
    }
}

// Looks at the rows of the monitor one by one: numbering, order, and the status text for terminals
// with and without an operator.
TEST_F(SuiteDemo, MonitorListsTerminalsWithTheirOperators)
{
    db().exec(QStringLiteral("ATTACH DATABASE %1 AS dbo").arg(literal(s_file)));
    // Taken as a copy, because the vector that holds it is gone at the end of this line.
    const ModuleStatement monitor = moduleStatements(db())[4];
    Statement st(db(), monitor.sql);
    // The row numbers come from a window function ordered by terminal name. The rows are expected
    // to arrive as 1, 2, 3 in that same order, which is the order the list is shown in.
    qint64 expectedNumber = 1;
    QString previousName;
    std::map<QString, int> states;
    int withoutOperator = 0;
    while (st.step()) {
        EXPECT_EQ(st.integer(0), expectedNumber++);
        // Equal names are allowed to follow one another.
        EXPECT_GE(st.text(1), previousName);
        previousName = st.text(1);
        // Column 5 is the status text. Its CASE has no ELSE, so it is NULL both for a terminal
        // without an operator and for an operator whose state is neither 0 nor 1.
        states[st.isNull(5) ? QStringLiteral("NULL") : st.text(5)]++;
        // The left join leaves the operator columns NULL when the terminal has no operator
        // identifier or one that matches nobody; the number and the status must then be NULL too.
        if (st.isNull(3)) {
            ++withoutOperator;
            EXPECT_TRUE(st.isNull(4));
            EXPECT_TRUE(st.isNull(5));
        }
    }
    EXPECT_GT(states[QStringLiteral("在线")], 0);
    EXPECT_GT(states[QStringLiteral("离线")], 0);
    // Strictly greater, because the NULL group holds the terminals without an operator and, on top
    // of them, those whose operator is in a third state.
    EXPECT_GT(states[QStringLiteral("NULL")], withoutOperator) << "operators in another state show no status";
    EXPECT_EQ(withoutOperator,
              count(QStringLiteral("select count(*) from Tbl_Terminal t left join Tbl_SYSUser s on s.SYSUser_ID = t.SYSUser_ID "
                                   "where t.terminal_flag <> 2 and s.SYSUser_ID is null")));
    EXPECT_GT(withoutOperator, 0);
}

// Through the data layer, as the module, the toolbox and the host send them.
class SuiteDemoAdo : public SuiteDemo
{
protected:
    void SetUp() override
    {
        // The base connection is needed as well: db() supplies identifiers and expected counts
        // directly from SQLite, while m_connection is the path under test. Both open the same
        // file.
        SuiteDemo::SetUp();
        m_connection.SetConnectionString(SuiteDb::connectionString(s_file));
        m_connection.Open();
    }

    // Runs a query and hands it over opened. The query keeps the address of m_connection, so it
    // has to be destroyed before the fixture; the tests hold it in local variables.
    std::unique_ptr<TADOQuery> open(const QStringList &lines)
    {
        auto query = std::make_unique<TADOQuery>();
        query->SetConnection(&m_connection);
        // Assigning the list replaces the whole statement, one entry per line.
        query->SQL() = lines;
        query->Open();
        return query;
    }

    // The toolbox's procedure batch: fixed first and last lines, one " arg, " line per argument.
    int procedure(const char *name, const std::vector<std::variant<qint64, QString>> &args)
    {
        // For the arguments 2 and '售票' the lines in the middle read " 2, " and " '售票', ". The
        // answer leaves through @ReturnFlag into @SaveTempFlag, and the last line selects it as a
        // column, so the caller reads the result like that of an ordinary query.
        QStringList lines{QStringLiteral(" declare @SaveTempFlag smallint "),
                          QStringLiteral(" Exec %1 ").arg(QLatin1String(name))};
        for (const auto &arg : args) {
            // Numbers are written bare and text becomes a quoted literal, so a quote inside an
            // argument cannot end it early.
            const QString text = std::holds_alternative<qint64>(arg) ? QString::number(std::get<qint64>(arg))
                                                                     : literal(std::get<QString>(arg));
            // The last argument keeps its comma too, since @ReturnFlag follows it in the list.
            lines << QStringLiteral(" %1, ").arg(text);
        }
        lines << QStringLiteral(" @ReturnFlag = @SaveTempFlag output ")
              << QStringLiteral(" select @SaveTempFlag as ReturnFlag ");
        const auto query = open(lines);
        // The batch yields one row for a refusal as well as for a grant; the difference is in the
        // value.
        EXPECT_EQ(query->RecordCount(), 1);
        return query->FieldByName(QStringLiteral("ReturnFlag"))->AsInteger();
    }

    TADOConnection m_connection;
};

// The same statements as on plain SQLite, with no attachment made by the test: the names with
// "dbo." have to be resolved by the data layer.
TEST_F(SuiteDemoAdo, ModuleStatementsRunThroughTheDataLayer)
{
    for (const ModuleStatement &m : moduleStatements(db())) {
        SCOPED_TRACE(m.what);
        std::unique_ptr<TADOQuery> query;
        // A statement that fails is recorded and the loop goes on, so one run reports all the
        // statements that do not work.
        try {
            // The data layer takes a statement as lines, so the text is cut where crlf joined it.
            query = open(m.sql.split(QStringLiteral("\r\n")));
        } catch (const EDatabaseError &e) {
            ADD_FAILURE() << e.message().toStdString();
            continue;
        }
        if (m.columnCount >= 0) {
            EXPECT_EQ(query->FieldCount(), m.columnCount);
        }
        for (const QString &column : m.columns)
            EXPECT_NE(query->FindField(column), nullptr) << column.toStdString();
        EXPECT_EQ(query->RecordCount(), count(m.expectedRows));
    }
}

// Checks the types and values that come out of the fields, beyond the row counts tested above.
TEST_F(SuiteDemoAdo, FieldsReadAsTheFramesReadThem)
{
    // Index 2 is the log statement for the first week of December.
    const auto log = open(moduleStatements(db())[2].sql.split(QStringLiteral("\r\n")));
    ASSERT_GT(log->RecordCount(), 0);
    // The time is stored as text, so the data layer has to recognise the column as a date and
    // time.
    EXPECT_EQ(log->FieldByName(QStringLiteral("OperationLog_Time"))->DataType(), ftDateTime);
    // The statement has no ORDER BY, so the first row can be any of that week; the checks below
    // therefore allow the whole week.
    const QDateTime first = log->FieldByName(QStringLiteral("OperationLog_Time"))->AsDateTime();
    EXPECT_GE(first, QDateTime(QDate(2026, 12, 1), QTime(0, 0)));
    EXPECT_LE(first, QDateTime(QDate(2026, 12, 7), QTime(23, 59, 59)));
    EXPECT_FALSE(log->FieldByName(QStringLiteral("SYSUser_NO"))->AsString().isEmpty());
    EXPECT_FALSE(log->FieldByName(QStringLiteral("OperationLog_Content"))->AsString().isEmpty());
    EXPECT_GT(log->FieldByName(QStringLiteral("OperationLog_ID"))->AsInteger(), 0);

    const auto gates = open({QStringLiteral("select * from V_CardGateView order by [NO],[Level]")});
    // The sort by code puts a top-level node first, so the first row has level 1 and code 01.
    EXPECT_EQ(gates->FieldByName(QStringLiteral("Level"))->AsInteger(), 1);
    EXPECT_EQ(gates->FieldByName(QStringLiteral("NO"))->AsString().trimmed(), QStringLiteral("01"));

    // Operator 0004 holds one of two neighbouring rights and lacks the other, so Locate is seen
    // both finding a value and missing one.
    const auto rights = open({SuiteDb::rightsQuery(userId(db(), QStringLiteral("0004")))});
    EXPECT_TRUE(rights->Locate(QStringLiteral("BasicPopedom_NO"), QStringLiteral("004/001/001")));
    EXPECT_FALSE(rights->Locate(QStringLiteral("BasicPopedom_NO"), QStringLiteral("004/001/002")));
}

// The calls go through the whole batch text, so they test the parsing of the batch and the way
// back of the answer on top of the procedure bodies.
TEST_F(SuiteDemoAdo, ProceduresAnswerThroughTheBatch)
{
    const qint64 admin = userId(db(), QStringLiteral("0001"));
    const qint64 clerk = userId(db(), QStringLiteral("0002"));
    const QString s = QStringLiteral("售票系统");
    const QString sell = QStringLiteral("售票");
    EXPECT_EQ(procedure("Prc_TicketNameOperationPopedom", {sell, 0, 1, QStringLiteral("成人票"), QStringLiteral("0001")}), 1);
    EXPECT_EQ(procedure("Prc_TicketNameOperationPopedom", {QStringLiteral("退票"), 0, 1, QString(), QStringLiteral("0002")}), 0);
    EXPECT_EQ(procedure("Prc_UserOperationPopedom", {2, 0, s, admin, QStringLiteral("售票管理"), sell}), 1);
    // The clerk may sell but not this ticket type. The answer -1 also shows that a negative flag
    // comes through the batch unchanged.
    EXPECT_EQ(procedure("Prc_UserOperationPopedom", {2, 7, s, clerk, QStringLiteral("售票管理"), sell}), -1);
    EXPECT_EQ(procedure("Prc_UserOperationPopedom", {2, 0, QStringLiteral("管理系统"), clerk, QStringLiteral("系统设置"), QStringLiteral("用户管理")}), 0);
    EXPECT_EQ(procedure("Prc_PopedomQuery", {QStringLiteral("Tbl_OperationLog"), QStringLiteral("导出"), 5, QStringLiteral("操作记录查询"), admin}), 1);
    EXPECT_EQ(procedure("Prc_PopedomQuery", {QStringLiteral("Tbl_OperationLog"), QStringLiteral("导出"), 5, QStringLiteral("操作记录查询"), clerk}), 0);

    // A quote inside a text argument stays inside its literal: the batch still runs, and text
    // built to widen the condition is only an odd name.
    EXPECT_EQ(procedure("Prc_TicketNameOperationPopedom", {sell, 0, 0, QStringLiteral("O'Brien"), QStringLiteral("0001")}), 0);
    // literal turns this argument into 'x'' or ''1''=''1', one text value that matches no operator
    // number.
    EXPECT_EQ(procedure("Prc_TicketNameOperationPopedom", {sell, 0, 1, QString(), QStringLiteral("x' or '1'='1")}), 0);
    EXPECT_EQ(procedure("Prc_PopedomQuery", {QStringLiteral("Tbl_OperationLog' --"), QStringLiteral("查询"), 5, QString(), admin}), 0);
    // The text after the quote stays part of the system name, which matches nothing, so the answer
    // is 0 and no second statement runs.
    EXPECT_EQ(procedure("Prc_UserOperationPopedom", {1, 0, QStringLiteral("售票系统'); drop table Tbl_SYSUser; --"), admin, QString(), QStringLiteral("售票管理")}), 0);
    // Read through the other connection: the operator table is still there with its 60 rows.
    EXPECT_EQ(count(QStringLiteral("select count(*) from Tbl_SYSUser")), 60);
}

// The writer, the server clock and the database list run on an empty suite database.
TEST(SuiteDbAdo, WriterClockAndDatabaseList)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("suite.db"));
    SuiteDb::createSchema(file);
    TADOConnection connection;
    connection.SetConnectionString(SuiteDb::connectionString(file));
    connection.Open();

    // A second of slack here and at the upper bound below, so that rounding in the stored time
    // cannot fail the comparison.
    const QDateTime before = QDateTime::currentDateTime().addSecs(-1);
    TADOQuery insert;
    insert.SetConnection(&connection);
    // The insert names seven columns and leaves out OperationLog_ID, which the database assigns.
    // getdate() is a SQL Server function, so the data layer has to supply it on SQLite. Both texts
    // hold quotes, which literal doubles, and the last two values are empty texts rather than
    // NULL.
    insert.SQL() << QStringLiteral("INSERT INTO [Tbl_OperationLog] ")
                 << QStringLiteral("([SYSUser_ID],[OperationLog_Time],[Terminal_ID] ")
                 << QStringLiteral(",[OperationLog_Type],[OperationLog_Content],[OperationLog_ComputerIP]")
                 << QStringLiteral(",[OperationLog_ComputerName]) VALUES (")
                 << QStringLiteral("0,") << QStringLiteral("getdate(),") << QStringLiteral("0,")
                 << literal(QStringLiteral("参数'设置")) + QLatin1Char(',')
                 << literal(QStringLiteral("修改票种名称 '成人票'")) + QLatin1Char(',')
                 << literal(QString()) + QLatin1Char(',') << literal(QString()) << QStringLiteral(")");
    // ExecSQL is for statements without a result set and returns the number of rows changed.
    EXPECT_EQ(insert.ExecSQL(), 1);

    TADOQuery read;
    read.SetConnection(&connection);
    read.SQL() << QStringLiteral("select * from Tbl_OperationLog");
    read.Open();
    ASSERT_EQ(read.RecordCount(), 1);
    // The table was empty, so the first assigned key is 1.
    EXPECT_EQ(read.FieldByName(QStringLiteral("OperationLog_ID"))->AsInteger(), 1);
    // The doubled quotes exist in the statement text alone; the stored value has single ones.
    EXPECT_EQ(read.FieldByName(QStringLiteral("OperationLog_Type"))->AsString(), QStringLiteral("参数'设置"));
    EXPECT_EQ(read.FieldByName(QStringLiteral("OperationLog_Content"))->AsString(), QStringLiteral("修改票种名称 '成人票'"));
    const QDateTime stamped = read.FieldByName(QStringLiteral("OperationLog_Time"))->AsDateTime();
    EXPECT_GE(stamped, before);
    EXPECT_LE(stamped, QDateTime::currentDateTime().addSecs(1));

    // The clock is read without a table. The alias in the statement is the field name by which the
    // value is then found.
    TADOQuery clock;
    clock.SetConnection(&connection);
    clock.SQL() << QStringLiteral("select getdate() as DBServerDateTime");
    clock.Open();
    EXPECT_GE(clock.FieldByName(QStringLiteral("DBServerDateTime"))->AsDateTime(), before);

    // sp_helpdb is the SQL Server procedure that lists databases, so the data layer has to answer
    // it in place of the server. At least one entry with a Name field is expected; which databases
    // are listed is left open.
    TADOStoredProc databases;
    databases.SetConnection(&connection);
    databases.SetProcedureName(QStringLiteral("sp_helpdb"));
    databases.Open();
    EXPECT_GE(databases.RecordCount(), 1);
    EXPECT_NE(databases.FindField(QStringLiteral("Name")), nullptr);
}
