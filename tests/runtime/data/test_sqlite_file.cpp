// The SQLite file under an open connection: locks that other code of the process cannot drop,
// a file replaced or deleted under it, and a table changed by another connection.
#include "support/DataTestUtil.h"

#include "runtime/data/sqlite/SqliteBackend.h"
#include "runtime/data/sqlite/SqliteLocks.h"

#include <QFile>
#include <QProcess>
#include <QStandardPaths>

#include <sys/stat.h>

namespace {

class SqliteFileTest : public SqliteFixture
{
protected:
    int count(const QString &table = QStringLiteral("t"))
    {
        return open({QStringLiteral("select count(*) as n from %1").arg(table)})->Fields(0)->AsInteger();
    }

    // Runs the sqlite3 shell on the file, as another program of the site would.
    QString shell(const QString &sql)
    {
        const QString program = QStandardPaths::findExecutable(QStringLiteral("sqlite3"));
        if (program.isEmpty())
            ADD_FAILURE() << "sqlite3 shell not found";
        QProcess p;
        p.start(program, {m_file, sql});
        EXPECT_TRUE(p.waitForFinished(30000));
        EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
        return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
    }

    // Lock lines of /proc/locks on the file, whoever holds them; with `kind` ("OFDLCK",
    // "POSIX") only those of that kind.
    static int locksOn(const QString &file, const QByteArray &kind = QByteArray())
    {
        struct stat st;
        if (stat(file.toUtf8().constData(), &st) != 0)
            return -1;
        QFile locks(QStringLiteral("/proc/locks"));
        if (!locks.open(QIODevice::ReadOnly))
            return -1;
        const QByteArray inode = ":" + QByteArray::number(qulonglong(st.st_ino)) + " ";
        int n = 0;
        for (const QByteArray &line : locks.readAll().split('\n'))
            n += line.contains(inode) && (kind.isEmpty() || line.contains(" " + kind + " "));
        return n;
    }

    bool useWal() { return dynamic_cast<SqliteBackend *>(m_conn->backend())->useWriteAheadLog(); }
};

TEST_F(SqliteFileTest, OtherCodeOpeningAndClosingTheFileLeavesTheLocks)
{
    createDb("CREATE TABLE t (x INTEGER); INSERT INTO t VALUES (1), (2), (3);");
    ASSERT_TRUE(useWal());
    ASSERT_EQ(count(), 3);
    const QString shm = m_file + QStringLiteral("-shm");
    const int dbLocks = locksOn(m_file), shmLocks = locksOn(shm);
    ASSERT_GT(dbLocks + shmLocks, 0);

    // What a file dialog or a type lookup does to the files of the database's folder.
    for (const QString &name : {m_file, shm, m_file + QStringLiteral("-wal")}) {
        QFile f(name);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << name.toStdString();
        f.read(16);
        f.close();
    }
    EXPECT_EQ(locksOn(m_file), dbLocks);
    EXPECT_EQ(locksOn(shm), shmLocks);

    // Another program reads and ends: it must not take the log away from under this one...
    EXPECT_EQ(shell(QStringLiteral("select count(*) from t;")), QStringLiteral("3"));
    EXPECT_TRUE(QFile::exists(shm));
    EXPECT_TRUE(QFile::exists(m_file + QStringLiteral("-wal")));
    // ...and what it writes is seen here, and what is written here there.
    shell(QStringLiteral("insert into t values (4);"));
    EXPECT_EQ(count(), 4);
    m_conn->Execute(QStringLiteral("insert into t values (5)"));
    EXPECT_EQ(shell(QStringLiteral("select count(*) from t;")), QStringLiteral("5"));
}

// The locks are the runtime's from the moment it is loaded: a connection opened with SQLite's
// own calls, before any of the runtime's, takes them as description locks too.
TEST_F(SqliteFileTest, ConnectionsOutsideTheRuntimeLockThroughItFromTheStart)
{
    runScript(m_file, "CREATE TABLE t (x INTEGER); INSERT INTO t VALUES (1);");
    sqlite3 *raw = nullptr;
    ASSERT_EQ(sqlite3_open_v2(m_file.toUtf8().constData(), &raw, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    const std::unique_ptr<sqlite3, int (*)(sqlite3 *)> db(raw, sqlite3_close);
    sqlite3_stmt *rawStatement = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(raw, "select x from t", -1, &rawStatement, nullptr), SQLITE_OK);
    const std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt *)> statement(rawStatement, sqlite3_finalize);
    ASSERT_EQ(sqlite3_step(rawStatement), SQLITE_ROW);   // holds the shared lock while it reads

    EXPECT_TRUE(SqliteLocks::isOpen(m_file.toUtf8().constData()));
    EXPECT_GT(locksOn(m_file, "OFDLCK"), 0);
    EXPECT_EQ(locksOn(m_file, "POSIX"), 0);
}

TEST_F(SqliteFileTest, LocksAreSharedByTheProcessConnectionsAndEndWithTheLast)
{
    createDb("CREATE TABLE t (x INTEGER); INSERT INTO t VALUES (1);");
    ASSERT_TRUE(useWal());
    TADOConnection second;
    second.SetConnectionString(sqliteConnectionString(m_file));
    second.Open();
    // One connection writes while the other reads: one lock owner, as the process's own.
    m_conn->Execute(QStringLiteral("begin immediate"));
    m_conn->Execute(QStringLiteral("insert into t values (2)"));
    TADOQuery read;
    read.SetConnection(&second);
    read.SQL() << QStringLiteral("select count(*) from t");
    read.Open();
    EXPECT_EQ(read.Fields(0)->AsInteger(), 1);
    read.Close();
    m_conn->Execute(QStringLiteral("commit"));
    read.Open();
    EXPECT_EQ(read.Fields(0)->AsInteger(), 2);
    read.Close();

    // The first connection goes; the second keeps the locks.
    m_conn->Close();
    QFile(m_file).open(QIODevice::ReadOnly);   // opened and closed at once
    EXPECT_GT(locksOn(m_file + QStringLiteral("-shm")), 0);
    shell(QStringLiteral("select 1;"));
    EXPECT_TRUE(QFile::exists(m_file + QStringLiteral("-wal")));
    // The last one goes: nothing is held, and the next program cleans up after it.
    second.Close();
    EXPECT_EQ(locksOn(m_file), 0);
    shell(QStringLiteral("select 1;"));
    EXPECT_FALSE(QFile::exists(m_file + QStringLiteral("-wal")));
}

TEST_F(SqliteFileTest, FileReplacedOrDeletedUnderTheConnection)
{
    createDb("CREATE TABLE t (x INTEGER); INSERT INTO t VALUES (1), (2);");
    ASSERT_EQ(count(), 2);

    // A restore puts another file at the path: the next statement reads the new one.
    const QString restored = m_dir.filePath(QStringLiteral("restored.db"));
    runScript(restored, "CREATE TABLE t (x INTEGER); INSERT INTO t VALUES (7), (8), (9);");
    ASSERT_EQ(::rename(restored.toUtf8().constData(), m_file.toUtf8().constData()), 0);
    EXPECT_EQ(count(), 3);
    m_conn->Execute(QStringLiteral("insert into t values (10)"));
    EXPECT_EQ(shell(QStringLiteral("select count(*) from t;")), QStringLiteral("4"));

    // Deleted: every statement fails until a file is there again.
    ASSERT_TRUE(QFile::remove(m_file));
    for (int i = 0; i < 2; ++i) {
        try {
            count();
            ADD_FAILURE() << "a deleted file's rows were read";
        } catch (const EDatabaseError &e) {
            EXPECT_TRUE(e.message().contains(QLatin1String("deleted or moved away"))) << e.message().toStdString();
        }
    }
    runScript(m_file, "CREATE TABLE t (x INTEGER); INSERT INTO t VALUES (1);");
    EXPECT_EQ(count(), 1);
}

TEST_F(SqliteFileTest, FileReplacedUnderItsWriteAheadLogFailsRatherThanMixingThem)
{
    createDb("CREATE TABLE t (x INTEGER); INSERT INTO t VALUES (1), (2);");
    ASSERT_TRUE(useWal());
    m_conn->Execute(QStringLiteral("insert into t values (3)"));   // a frame in the log
    ASSERT_EQ(count(), 3);
    const QString restored = m_dir.filePath(QStringLiteral("restored.db"));
    runScript(restored, "CREATE TABLE t (x INTEGER); INSERT INTO t VALUES (7);");
    ASSERT_EQ(::rename(restored.toUtf8().constData(), m_file.toUtf8().constData()), 0);
    try {
        count();
        ADD_FAILURE() << "the replaced file's rows were read as current";
    } catch (const EDatabaseError &e) {
        EXPECT_TRUE(e.message().contains(QLatin1String("was replaced"))) << e.message().toStdString();
    }
}

TEST_F(SqliteFileTest, ColumnsChangedByAnotherConnectionComeUnderTheirNames)
{
    createDb("CREATE TABLE t (a TEXT, b INTEGER); INSERT INTO t VALUES ('x', 1);");
    auto before = open({QStringLiteral("select * from t")});
    ASSERT_EQ(before->FieldCount(), 2);
    before->Close();
    // Another connection rebuilds the table with its columns in another order and one more.
    runScript(m_file, "DROP TABLE t; CREATE TABLE t (c REAL, b INTEGER, a TEXT);"
                      "INSERT INTO t VALUES (2.5, 2, 'y');");
    for (bool stepwise : {false, true}) {
        TADOQuery q;
        q.SetConnection(m_conn.get());
        q.SQL() << QStringLiteral("select * from t");
        if (stepwise) {
            runScript(m_file, "ALTER TABLE t ADD COLUMN d TEXT DEFAULT 'z';");
            q.BeginOpen();
            while (!q.ContinueOpen(5)) {
            }
        } else {
            q.Open();
        }
        ASSERT_EQ(q.FieldCount(), stepwise ? 4 : 3);
        EXPECT_EQ(q.Fields(0)->FieldName(), QStringLiteral("c"));
        EXPECT_EQ(q.FieldByName(QStringLiteral("a"))->AsString(), QStringLiteral("y"));
        EXPECT_EQ(q.FieldByName(QStringLiteral("b"))->AsInteger(), 2);
        EXPECT_DOUBLE_EQ(q.FieldByName(QStringLiteral("c"))->AsFloat(), 2.5);
        if (stepwise) {
            EXPECT_EQ(q.FieldByName(QStringLiteral("d"))->AsString(), QStringLiteral("z"));
        }
    }
}

} // namespace
