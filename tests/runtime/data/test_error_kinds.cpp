// Each backend gives a failure the kind of its real cause: a real SQLite file, the private
// PostgreSQL server through its ODBC driver, and the TDS endpoint through FreeTDS. The kinds
// decide what the operator reads, so a cause read as another kind tells the wrong sentence.
#include "support/DataTestUtil.h"
#include "support/PgServer.h"
#include "support/TdsEndpoint.h"

#include "db/SuiteDb.h"
#include "runtime/data/DB.h"

#include <QFile>
#include <QTcpServer>
#include <QTimer>

#include <functional>

namespace {

// One row of a test's table. Rows run in order and may share a connection, so a row can depend on
// settings an earlier one left behind.
struct Cause
{
    const char *name;
    DbErrorKind kind;
    std::function<void()> act;   // raises the failure
};

// Runs the rows in order and goes on after a mismatch, so one run reports each wrong kind. Only
// EDatabaseError is caught; an exception of another type leaves the loop and ends the test. A
// failed ASSERT inside a row only returns from that row's lambda, so "no failure" is reported as
// well.
void expectKinds(const std::vector<Cause> &causes)
{
    for (const Cause &cause : causes) {
        SCOPED_TRACE(cause.name);
        try {
            cause.act();
            ADD_FAILURE() << "no failure";
        } catch (const EDatabaseError &error) {
            // Comparing names instead of enum values makes a mismatch print both kinds in words,
            // next to the backend's message.
            EXPECT_STREQ(dbErrorKindName(error.kind()), dbErrorKindName(cause.kind)) << error.message().toStdString();
        }
    }
}

// The query is local, so it is gone when the call returns or throws, and only the connection
// carries state into the next row. Both limits are set before Open, the call that is to fail.
void openQuery(TADOConnection &conn, const QString &sql, int lockTimeoutMs = -1, qint64 budget = 0)
{
    TADOQuery query;
    query.SetConnection(&conn);
    query.SQL() << sql;
    query.SetLockTimeout(lockTimeoutMs);
    query.SetMemoryBudget(budget);
    query.Open();
}

// Runs `act` with a cancel of `conn` from this thread's loop, which the statement's wait turns.
void cancelling(TADOConnection &conn, const std::function<void()> &act)
{
    // The timer lives on the stack: when act throws, unwinding destroys it, so a late cancel can't
    // hit a later row's statement on the same connection.
    QTimer cancel;
    cancel.setSingleShot(true);
    QObject::connect(&cancel, &QTimer::timeout, [&conn] { conn.Cancel(); });
    // The statement must outlast these 300 ms, or it ends before the cancel comes; the rows
    // therefore use an endless query, a 30 second sleep or a slowed endpoint.
    cancel.start(300);
    act();
}

int closedPort()
{
    // Listening on port 0 lets the system pick a free port, so no fixed number can clash with a
    // running service.
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();   // closed again when probe goes
}

// The recursive part has no WHERE, so n never ends and count(*) never gets to its single row. Only
// an interruption from outside stops it.
const QString kEndless = QStringLiteral(
    "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n) SELECT count(*) FROM n");

TEST(ErrorKinds, SqliteGivesEachCauseItsKind)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString file = dir.filePath(QStringLiteral("suite.db"));
    runScript(file, "CREATE TABLE t (x INT); INSERT INTO t VALUES (1), (2), (3);");
    TADOConnection conn;
    conn.SetConnectionString(sqliteConnectionString(file));
    conn.Open();

    const QString garbage = dir.filePath(QStringLiteral("garbage.db"));
    {
        // 8192 bytes of 'x' lack the header every SQLite file starts with. The inner scope closes
        // the file, so the bytes are written out before SQLite reads them.
        QFile f(garbage);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(8192, 'x'));
    }
    // A database whose table's page is overwritten: it opens, reading the table fails.
    const QString damaged = dir.filePath(QStringLiteral("damaged.db"));
    // 200 rows of 200 hex characters make about 40,000 characters, so the table spreads over many
    // 4096-byte pages. The page size must be set before the first table is created, because the
    // offsets below count on it.
    runScript(damaged, "PRAGMA page_size = 4096; CREATE TABLE big (v TEXT);"
                       "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 200)"
                       " INSERT INTO big SELECT hex(randomblob(100)) FROM n;");
    {
        QFile f(damaged);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        // Offset 8192 is the start of page 3, and the write covers pages 3 to 5. Page 1, with the
        // header and schema, and page 2 stay whole, so the failure comes from reading the rows.
        ASSERT_TRUE(f.seek(4096 * 2));
        f.write(QByteArray(4096 * 3, '\x7f'));
    }
    const QString moved = dir.filePath(QStringLiteral("moved.db"));
    runScript(moved, "CREATE TABLE t (x INT);");
    TADOConnection movedConn;
    movedConn.SetConnectionString(sqliteConnectionString(moved));
    // Opened before its row renames the file; opening afterwards would test a missing file
    // instead.
    movedConn.Open();

    // A plain SQLite handle, apart from the connection class under test, so that the lock in its
    // row belongs to a different session.
    sqlite3 *other = nullptr;
    ASSERT_EQ(sqlite3_open(file.toUtf8().constData(), &other), SQLITE_OK);
    std::unique_ptr<sqlite3, int (*)(sqlite3 *)> guard(other, sqlite3_close);

    // Returns the action instead of running it. The path is copied into it, since the action runs
    // later inside expectKinds. Only the damaged file has the table big: if a missing file were
    // silently created, the query would fail as a missing table and the row would show it.
    const auto openFile = [](const QString &path) {
        return [path] {
            TADOConnection c;
            c.SetConnectionString(sqliteConnectionString(path));
            c.Open();
            openQuery(c, QStringLiteral("select count(*) from big"));
        };
    };
    expectKinds({
        {"missing table", DbErrorKind::MissingObject, [&] { openQuery(conn, QStringLiteral("select * from Tbl_Missing")); }},
        {"missing file", DbErrorKind::CannotOpenFile, openFile(dir.filePath(QStringLiteral("none.db")))},
        {"folder for a file", DbErrorKind::CannotOpenFile, openFile(dir.path())},
        {"no database", DbErrorKind::Corrupt, openFile(garbage)},
        {"damaged pages", DbErrorKind::Corrupt, openFile(damaged)},
        {"file moved away", DbErrorKind::FileMoved, [&] {
             ASSERT_TRUE(QFile::rename(moved, moved + QStringLiteral(".old")));
             openQuery(movedConn, QStringLiteral("select * from t"));
         }},
        {"lock held by another connection", DbErrorKind::LockTimeout, [&] {
             ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE;", nullptr, nullptr, nullptr), SQLITE_OK);
             // This pointer does not own the handle, which guard closes; its deleter only rolls
             // back. It runs as openQuery throws, so the later rows can use t again.
             std::unique_ptr<sqlite3, void (*)(sqlite3 *)> rollback(
                 other, [](sqlite3 *db) { sqlite3_exec(db, "ROLLBACK;", nullptr, nullptr, nullptr); });
             openQuery(conn, QStringLiteral("select * from t"), 100);
         }},
        {"statement's time limit", DbErrorKind::StatementTimeout, [&] {
             // The limit stays on conn after this row, so the cancel row sets its own value.
             conn.SetCommandTimeout(1);
             openQuery(conn, kEndless);
         }},
        {"cancel", DbErrorKind::Cancelled, [&] {
             // Replaces the previous row's one second limit, so that the cancel is what ends the
             // statement.
             conn.SetCommandTimeout(0);
             cancelling(conn, [&] { openQuery(conn, kEndless); });
         }},
        {"writing a read-only session", DbErrorKind::Denied, [&] {
             // Makes SQLite refuse writes on this connection until it is switched back, which the
             // next row does.
             conn.Execute(QStringLiteral("PRAGMA query_only = 1"));
             conn.Execute(QStringLiteral("insert into t values (4)"));
         }},
        {"memory budget", DbErrorKind::ResultTooLarge, [&] {
             conn.Execute(QStringLiteral("PRAGMA query_only = 0"));
             // t has three rows, so the five-way join gives 3^5 = 243 rows of 2000 hex characters,
             // about 486,000 in all against a budget of 65,536.
             openQuery(conn, QStringLiteral("select hex(randomblob(1000)) from t, t b, t c, t d, t e"), -1, 64 * 1024);
         }},
        {"malformed connection string", DbErrorKind::BadConnectionString, [&] {
             TADOConnection c;
             // The quote before the path is never closed, so the string can't be parsed although
             // the file itself is good.
             c.SetConnectionString(QStringLiteral("Provider=SQLite;Data Source=\"") + file);
             c.Open();
         }},
        {"a field the result lacks", DbErrorKind::Other, [&] {
             TADOQuery q;
             q.SetConnection(&conn);
             q.SQL() << QStringLiteral("select x from t");
             q.Open();
             // The query opens normally; only this lookup fails, which is a mistake of the calling
             // code and not of the database.
             q.FieldByName(QStringLiteral("nosuch"));
         }},
    });
}

// ------------------------------------------------------------------ PostgreSQL

class PgErrorKinds : public ::testing::Test
{
protected:
    // A null server skips the test, while a server that exists but is stopped gets started. A skip
    // or a failed ASSERT here keeps the test body from running, so the body can use pg unchecked.
    void SetUp() override
    {
        QString why;
        pg = PgServer::shared(&why);
        if (!pg)
            GTEST_SKIP() << "PostgreSQL test server unavailable: " << why.toStdString();
        if (!pg->running()) {
            ASSERT_TRUE(pg->start(&why)) << why.toStdString();
        }
    }

    QString connectionString(const QString &database, const QString &user, const QString &password) const
    {
        // The last three values go in with a single arg call, so a percent sign and digit inside
        // one of them is not taken for a placeholder.
        return QStringLiteral("Driver={%1};Server=127.0.0.1;Port=%2;Database=%3;Uid=%4;Pwd=%5")
            .arg(PgServer::odbcDriver()).arg(pg->port()).arg(database, user, password);
    }

    void connectTo(const QString &connection) const
    {
        TADOConnection c;
        c.SetConnectionString(connection);
        c.Open();
    }

    PgServer *pg = nullptr;
};

TEST_F(PgErrorKinds, EachCauseHasItsKind)
{
    TADOConnection conn;
    conn.SetConnectionString(pg->odbcConnectionString());
    conn.Open();
    TADOConnection holder;   // holds a lock, and is ended by the server
    holder.SetConnectionString(pg->odbcConnectionString());
    holder.Open();
    QString error;
    // Roles belong to the whole server and outlive a test run, so an existing one is accepted. The
    // role may log in but is granted nothing here.
    ASSERT_TRUE(pg->psql(QStringLiteral("DO $$ BEGIN CREATE ROLE kinds_reader LOGIN PASSWORD 'Reader-Kinds1'; "
                                        "EXCEPTION WHEN duplicate_object THEN NULL; END $$;"),
                         &error))
        << error.toStdString();

    // The row that ends the sessions must stay last, because conn and holder are of no use after
    // it.
    expectKinds({
        {"wrong password", DbErrorKind::LoginDenied,
         [&] { connectTo(connectionString(pg->database(), pg->user(), QStringLiteral("Wrong-Pw1"))); }},
        {"no such database", DbErrorKind::NoDatabase,
         [&] { connectTo(connectionString(QStringLiteral("no_such_db"), pg->user(), pg->password())); }},
        {"no server at the port", DbErrorKind::CannotConnect, [&] {
             connectTo(QStringLiteral("Driver={%1};Server=127.0.0.1;Port=%2;Database=suite;Uid=u;Pwd=p")
                           .arg(PgServer::odbcDriver()).arg(closedPort()));
         }},
        {"no such data source", DbErrorKind::NoDataSource,
         [&] { connectTo(QStringLiteral("DSN=kinds_no_such_dsn;UID=u;PWD=p")); }},
        {"missing table", DbErrorKind::MissingObject, [&] { openQuery(conn, QStringLiteral("select * from tbl_missing")); }},
        {"no right to read", DbErrorKind::Denied, [&] {
             TADOConnection reader;
             reader.SetConnectionString(connectionString(pg->database(), QStringLiteral("kinds_reader"),
                                                         QStringLiteral("Reader-Kinds1")));
             // This login has to succeed: the row is about the right to read the table, and a
             // refused login would give LoginDenied.
             reader.Open();
             openQuery(reader, QStringLiteral("select * from dbo.Tbl_OperationLog"));
         }},
        {"table locked by another session", DbErrorKind::LockTimeout, [&] {
             // PostgreSQL keeps a table lock only until the transaction ends, so it needs an open
             // one. Access exclusive is the mode that blocks even a plain select.
             holder.Execute(QStringLiteral("begin"));
             holder.Execute(QStringLiteral("lock table Tbl_OperationLog in access exclusive mode"));
             try {
                 openQuery(conn, QStringLiteral("select * from Tbl_OperationLog"), 200);
             } catch (...) {
                 // Frees the table before the error travels on to expectKinds, which must still
                 // see it to check the kind.
                 holder.Execute(QStringLiteral("rollback"));
                 throw;
             }
             holder.Execute(QStringLiteral("rollback"));
         }},
        {"statement's time limit", DbErrorKind::StatementTimeout, [&] {
             conn.SetCommandTimeout(1);
             openQuery(conn, QStringLiteral("select pg_sleep(30)"));
         }},
        {"cancel", DbErrorKind::Cancelled, [&] {
             conn.SetCommandTimeout(0);
             cancelling(conn, [&] { openQuery(conn, QStringLiteral("select pg_sleep(30)")); });
         }},
        {"session ended by the server", DbErrorKind::ConnectionLost, [&] {
             // Shows that the session still works after the cancel, so the second query's failure
             // comes from the termination.
             openQuery(conn, QStringLiteral("select 1"));
             QString why;
             ASSERT_TRUE(pg->terminateOtherSessions(&why)) << why.toStdString();
             openQuery(conn, QStringLiteral("select 1"));
         }},
    });
}

// ------------------------------------------------------------------ SQL Server through FreeTDS

TEST(TdsErrorKinds, EachCauseHasItsKind)
{
    QString why;
    if (!TdsEndpoint::driverAvailable(&why))
        GTEST_SKIP() << why.toStdString();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString file = dir.filePath(QStringLiteral("suite.db"));
    SuiteDb::createSchema(file);
    TdsEndpoint tds(file, QStringLiteral("sa"), QStringLiteral("Tds-Kinds1"));
    ASSERT_TRUE(tds.start(&why)) << why.toStdString();
    const QString update = QStringLiteral("update Tbl_Terminal set terminal_flag = 1");
    // A connection whose session options for the limits are set (before the fault comes:
    // the endpoint's faults hold for those statements too).
    const auto connection = [&](int commandSeconds, int lockMs = -1) {
        // Each row's fault stays set until it is replaced, so it is cleared first; otherwise the
        // previous row's fault would hit this login and first query.
        tds.setFault(TdsEndpoint::Fault::None);
        auto conn = std::make_unique<TADOConnection>();
        conn->SetConnectionString(tds.odbcConnectionString());
        conn->SetCommandTimeout(commandSeconds);
        conn->Open();
        openQuery(*conn, QStringLiteral("select count(*) from Tbl_Terminal"), lockMs);
        return conn;
    };
    const auto connectTo = [](const QString &text) {
        TADOConnection c;
        c.SetConnectionString(text);
        c.Open();
    };
    QString wrongPassword = tds.odbcConnectionString();
    wrongPassword.replace(QStringLiteral("PWD={Tds-Kinds1}"), QStringLiteral("PWD={wrong}"));
    QString wrongDatabase = tds.odbcConnectionString();
    wrongDatabase.replace(QStringLiteral("Database=Scenic"), QStringLiteral("Database=NoSuchDb"));
    // Had the replacement matched nothing, the string would still name the real database and the
    // row would test nothing.
    ASSERT_NE(wrongDatabase, tds.odbcConnectionString());
    // Fills in 3000 terminals, so that selecting all of them gives a long result for the dropped
    // connection to cut.
    runScript(file, "WITH RECURSIVE g(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM g WHERE n < 3000) "
                    "INSERT INTO Tbl_Terminal SELECT n, 'T' || n, '终端' || n, 0, NULL FROM g");

    expectKinds({
        {"wrong password", DbErrorKind::LoginDenied, [&] { connectTo(wrongPassword); }},
        {"no such database", DbErrorKind::NoDatabase, [&] { connectTo(wrongDatabase); }},
        {"missing table", DbErrorKind::MissingObject,
         [&] { openQuery(*connection(30), QStringLiteral("select * from Tbl_Missing")); }},
        {"lock held beyond the lock wait", DbErrorKind::LockTimeout, [&] {
             // The 200 ms lock wait is far below the 30 second command limit, so it runs out first
             // and the two timeouts can't be confused.
             const auto conn = connection(30, 200);
             tds.setFault(TdsEndpoint::Fault::HoldLock, 30);
             openQuery(*conn, QStringLiteral("select count(*) from Tbl_Terminal"), 200);
         }},
        {"cancel", DbErrorKind::Cancelled, [&] {
             const auto conn = connection(0);
             tds.setFault(TdsEndpoint::Fault::Slow, 60);
             cancelling(*conn, [&] { conn->Execute(update); });
         }},
        {"statement's time limit", DbErrorKind::StatementTimeout, [&] {
             const auto conn = connection(1);
             tds.setFault(TdsEndpoint::Fault::Slow, 60);
             conn->Execute(update);
         }},
        {"connection dropped in a result", DbErrorKind::ConnectionLost, [&] {
             const auto conn = connection(30);
             tds.setFault(TdsEndpoint::Fault::DropMidResult);
             // Selects the rows themselves, as a count would return a single row with hardly a
             // middle to drop in.
             openQuery(*conn, QStringLiteral("select * from Tbl_Terminal"));
         }},
    });
    tds.setFault(TdsEndpoint::Fault::None);
}

} // namespace
