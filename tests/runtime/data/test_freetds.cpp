// The SQL Server path through the real FreeTDS ODBC driver, against the TDS endpoint: the
// types SQL Server sends for the suite's columns, its error numbers, the login, the three forms
// of connection string, the suite's procedure batch, and a session the server ended.

#include "support/DataTestUtil.h"
#include "support/EnvGuard.h"
#include "support/TdsEndpoint.h"

#include "db/SuiteDb.h"
#include "runtime/data/DataBackend.h"

#include <QDir>
#include <QFile>

namespace {

// Sends SQL Server statements through TADOConnection and TADOQuery, the FreeTDS driver and a
// TdsEndpoint that serves a schema file made by SuiteDb. googletest builds a new fixture object
// per test, so directory, tables, login counter and faults start afresh each time. A test first
// calls connect, which logs in, and then open or Execute on that connection; the connection is
// declared before its queries, so it outlives them. Errors arrive as EDatabaseError, whose message
// and state the tests compare. The endpoint's login count shows whether a step used the existing
// session or logged in again.
class FreeTdsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        QString why;
        // GTEST_SKIP returns from SetUp, and googletest then leaves the test body out, so a
        // machine without the driver reports a skip instead of a failure.
        if (!TdsEndpoint::driverAvailable(&why))
            GTEST_SKIP() << why.toStdString();
        ASSERT_TRUE(m_dir.isValid());
        m_file = m_dir.filePath(QStringLiteral("suite.db"));
        // The tables are created before the endpoint is given the same file, so the first
        // statement of a test already finds them, empty.
        SuiteDb::createSchema(m_file);
        m_tds = std::make_unique<TdsEndpoint>(m_file, QStringLiteral("sa"), QStringLiteral("Tds-Secret1"));
        ASSERT_TRUE(m_tds->start(&why)) << why.toStdString();
    }

    // An Open that fails leaves through the EDatabaseError and the unique_ptr frees the half-made
    // connection, so the tests of refused logins can call this without keeping a result.
    std::unique_ptr<TADOConnection> connect(const QString &connectionString)
    {
        auto conn = std::make_unique<TADOConnection>();
        conn->SetConnectionString(connectionString);
        conn->Open();
        return conn;
    }

    std::unique_ptr<TADOQuery> open(TADOConnection &conn, const QString &sql)
    {
        auto q = std::make_unique<TADOQuery>();
        q->SetConnection(&conn);
        q->SQL().append(sql);
        q->Open();
        return q;
    }

    // Members are destroyed in reverse order: the endpoint goes first, and only then is the
    // directory with its database file removed.
    QTemporaryDir m_dir;
    QString m_file;
    std::unique_ptr<TdsEndpoint> m_tds;
};

TEST_F(FreeTdsTest, ColumnsComeInTheTypesOfTheSuiteAndBackUnchanged)
{
    auto conn = connect(m_tds->odbcConnectionString());
    conn->Execute(QStringLiteral("create table t (id INT, big BIGINT, small SMALLINT, flag BIT, name NVARCHAR(10),"
                                 " code VARCHAR(10), at DATETIME, note TEXT, ratio FLOAT)"));
    // 9000 characters are 18000 bytes in UTF-16, more than the 8000 bytes an nvarchar(n) can hold
    // in SQL Server, so the value has to travel in the long form.
    const QString longText = QString(9000, u'长');
    conn->Execute(QStringLiteral("insert into t values (7, 5000000000, -3, 1, N'票😀', '离线', '2024-05-06 07:08:09.250', N'%1', 0.5)")
                      .arg(longText));
    conn->Execute(QStringLiteral("insert into t (id) values (NULL)"));
    // NULL sorts lowest, so descending order puts the row with id 7 first and the all-NULL row
    // second; the two loops below depend on that order.
    auto q = open(*conn, QStringLiteral("select * from t order by id desc"));

    const struct
    {
        const char *name;
        TFieldType type;
        QVariant value;
    } cases[] = {
        {"id", ftInteger, 7},
        {"big", ftLargeint, qlonglong(5000000000)},
        {"small", ftSmallint, -3},
        {"flag", ftBoolean, true},
        {"name", ftWideString, QStringLiteral("票😀")},
        {"code", ftString, QStringLiteral("离线")},
        {"at", ftDateTime, QDateTime(QDate(2024, 5, 6), QTime(7, 8, 9, 250))},
        {"note", ftString, longText},   // FreeTDS describes varchar(max) as a varchar
        {"ratio", ftFloat, 0.5},
    };
    ASSERT_EQ(q->RecordCount(), 2);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TField *f = q->FieldByName(QLatin1String(c.name));
        EXPECT_STREQ(fieldTypeName(f->DataType()), fieldTypeName(c.type));
        EXPECT_EQ(f->Value(), c.value);
    }
    q->Next();
    for (const auto &c : cases) {
        if (QLatin1String(c.name) != QLatin1String("id")) {
            EXPECT_TRUE(q->FieldByName(QLatin1String(c.name))->IsNull()) << c.name;
        }
    }
}

TEST_F(FreeTdsTest, ErrorsCarrySqlServersNumbers)
{
    auto conn = connect(m_tds->odbcConnectionString());
    const struct
    {
        const char *sql;
        const char *native;
    } cases[] = {
        {"select * from Tbl_Missing", "native error 208"},
        {"select nosuch from Tbl_Terminal", "native error 207"},
        {"selec 1", "native error 102"},
        {"Exec Prc_Missing 1", "native error 2812"},
    };
    for (const auto &c : cases) {
        try {
            open(*conn, QLatin1String(c.sql));
            // ADD_FAILURE records the failure without leaving the loop, so the remaining cases
            // still run on the same connection.
            ADD_FAILURE() << c.sql << " did not fail";
        } catch (const EDatabaseError &e) {
            EXPECT_TRUE(e.message().contains(QLatin1String(c.native))) << c.sql << ": " << e.message().toStdString();
        }
    }
    // The session goes on after each of them.
    EXPECT_EQ(open(*conn, QStringLiteral("select count(*) as n from Tbl_Terminal"))->Fields(0)->AsInteger(), 0);
}

TEST_F(FreeTdsTest, WrongPasswordIsLoginFailed)
{
    QString cs = m_tds->odbcConnectionString();
    // The text replaced has to match what odbcConnectionString writes, braces included. If it did
    // not, the string would stay as it was, the login would succeed and the next ADD_FAILURE would
    // report it.
    cs.replace(QStringLiteral("PWD={Tds-Secret1}"), QStringLiteral("PWD={wrong}"));
    try {
        connect(cs);
        ADD_FAILURE() << "a wrong password logged in";
    } catch (const EDatabaseError &e) {
        EXPECT_TRUE(e.message().contains(QLatin1String("18456")) || e.message().contains(QLatin1String("Login failed")))
            << e.message().toStdString();
        EXPECT_FALSE(e.message().contains(QLatin1String("wrong"))) << "the password is in the message";
    }
    // Only accepted logins may count: the refused attempt leaves the counter at 0.
    EXPECT_EQ(m_tds->logins(), 0);
}

// Provider=SQLOLEDB.1 (the suite's own form), Driver=..., and DSN=... with the user and password
// on the connection: FreeTDS takes neither from the DSN entry.
TEST_F(FreeTdsTest, EveryFormOfConnectionStringLogsIn)
{
    const QString ini = m_dir.filePath(QStringLiteral("odbc.ini"));
    QFile f(ini);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // Both entries take the endpoint's port, since arg replaces each %1. They differ in that only
    // the second one carries a user and a password.
    f.write(QStringLiteral("[suitetds]\nDriver=FreeTDS\nServer=127.0.0.1\nPort=%1\nDatabase=Scenic\nTDS_Version=7.4\n"
                           "ClientCharset=UTF-8\n[suitetds_keys]\nDriver=FreeTDS\nServer=127.0.0.1\nPort=%1\n"
                           "Database=Scenic\nTDS_Version=7.4\nUID=sa\nPWD=Tds-Secret1\n")
                .arg(m_tds->port()).toUtf8());
    // Closing writes out the buffered text; the driver manager reads the file by its name, so it
    // must be complete before the first DSN is looked up.
    f.close();
    EnvGuard odbcIni("ODBCINI", ini.toUtf8());
    EnvGuard freetdsConf("FREETDSCONF", m_dir.filePath(QStringLiteral("freetds.conf")).toUtf8());

    const QString forms[] = {
        m_tds->oledbConnectionString(),
        m_tds->odbcConnectionString(),
        QStringLiteral("DSN=suitetds;UID=sa;PWD=Tds-Secret1"),
    };
    int logins = 0;
    for (const QString &form : forms) {
        SCOPED_TRACE(form.toStdString());
        auto conn = connect(form);
        EXPECT_EQ(open(*conn, QStringLiteral("select count(*) as n from Tbl_SYSUser"))->Fields(0)->AsInteger(), 0);
        // The counter has to read 1, 2 and 3 in turn: each form logs in once, and the query before
        // this line uses that session instead of opening another.
        EXPECT_EQ(m_tds->logins(), ++logins);
    }
    // A password only in the DSN entry never reaches the server.
    EXPECT_THROW(connect(QStringLiteral("DSN=suitetds_keys")), EDatabaseError);
    EXPECT_EQ(m_tds->logins(), logins);
}

TEST_F(FreeTdsTest, ProcedureBatchAnswersItsFlag)
{
    auto conn = connect(m_tds->odbcConnectionString());
    conn->Execute(QStringLiteral("insert into Tbl_SYSUser (SYSUser_ID, SYSUser_NO, SYSUser_Name) values (1, '0001', N'管理员')"));
    conn->Execute(QStringLiteral("insert into Tbl_PopedomQueryLevel values (3, 1, N'日志')"));
    conn->Execute(QStringLiteral("insert into Tbl_SYSUserPopedomQuery values (1, 3, N'Tbl_OperationLog', N'查询')"));
    // The rows above give user 1 the level 3 right 查询 on Tbl_OperationLog and nothing else, so 查询
    // answers 1 and 导出 answers 0.
    for (const auto &[operation, flag] : {std::pair{"查询", 1}, std::pair{"导出", 0}}) {
        // A T-SQL variable lives only as long as its batch, so the declare, the Exec and the
        // select must go out as one statement. Open has to pass over the parts without columns to
        // reach the select.
        auto q = open(*conn, QStringLiteral(" declare @SaveTempFlag smallint  Exec Prc_PopedomQuery  'Tbl_OperationLog', '%1', 3, '', 1,"
                                            " @ReturnFlag = @SaveTempFlag output  select @SaveTempFlag as ReturnFlag ")
                                 .arg(QString::fromUtf8(operation)));
        EXPECT_EQ(q->FieldByName(QStringLiteral("ReturnFlag"))->AsInteger(), flag) << operation;
        EXPECT_STREQ(fieldTypeName(q->Fields(0)->DataType()), fieldTypeName(ftSmallint));
    }
    auto now = open(*conn, QStringLiteral("select getdate() as DBServerDateTime"));
    EXPECT_TRUE(now->Fields(0)->AsDateTime().isValid());
}

// The server ends the session while the connection is idle: the next statement reports a lost
// connection (FreeTDS's own diagnostic is only "Unknown error"), and the one after it logs in
// again and runs.
TEST_F(FreeTdsTest, SessionEndedByTheServerIsALostConnection)
{
    auto conn = connect(m_tds->odbcConnectionString());
    const QString sql = QStringLiteral("select count(*) as n from Tbl_Terminal");
    open(*conn, sql);
    // The statement before this one has finished and its query is destroyed, so the session is
    // idle when it is ended.
    m_tds->dropSessions();
    try {
        open(*conn, sql);
        ADD_FAILURE() << "a statement on an ended session succeeded";
    } catch (const EDatabaseError &e) {
        EXPECT_EQ(e.state(), QStringLiteral("08S01")) << e.message().toStdString();
    }
    EXPECT_EQ(open(*conn, sql)->Fields(0)->AsInteger(), 0);
    // One login from connect and one from the statement after the loss. A third would mean that
    // the failing statement had logged in too.
    EXPECT_EQ(m_tds->logins(), 2);
}

// A lock held longer than the session's lock limit answers 1222: a time limit, not a failure.
TEST_F(FreeTdsTest, LockHeldPastTheLimitIsATimeLimit)
{
    auto conn = connect(m_tds->odbcConnectionString());
    // Limit and fault are set after the login, so the held lock meets the update and not the
    // opening of the connection.
    conn->backend()->setLockTimeout(500);
    m_tds->setFault(TdsEndpoint::Fault::HoldLock, 60);
    try {
        conn->Execute(QStringLiteral("update Tbl_Terminal set terminal_flag = 1"));
        ADD_FAILURE() << "the statement did not wait for the lock";
    } catch (const EDatabaseError &e) {
        EXPECT_EQ(e.state(), QStringLiteral("HYT00")) << e.message().toStdString();
        EXPECT_TRUE(e.message().contains(QLatin1String("1222"))) << e.message().toStdString();
    }
    m_tds->setFault(TdsEndpoint::Fault::None);
    // Tbl_Terminal is empty in the new schema, so 0 rows is the answer of a successful update; the
    // point is that the same connection runs it without an error.
    EXPECT_EQ(conn->Execute(QStringLiteral("update Tbl_Terminal set terminal_flag = 1")), 0);
}

} // namespace
