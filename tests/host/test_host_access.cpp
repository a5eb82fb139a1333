// The host's way in: operator passwords (hash, login dialog, slowing down, the log), the
// stored connection (user's and station's store, file mode, no plain password) and the log
// file (rotation). Real SQLite files, real widgets offscreen, stores under temporary roots.
#include "connection/DbErrorText.h"
#include "db/OperatorPasswords.h"
#include "db/SuiteDb.h"
#include "host/ConnectionStore.h"
#include "host/HostLog.h"
#include "host/HostSession.h"
#include "host/LoginDialog.h"
#include "runtime/data/ADODB.h"
#include "support/EnvGuard.h"
#include "support/HostProbeClient.h"
#include "support/PgServer.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <sys/stat.h>

namespace {

QString readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

int mode(const QString &path)
{
    struct stat info{};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? static_cast<int>(info.st_mode & 07777) : -1;
}

TEST(OperatorPasswords, HashesVerifyOnlyTheirPassword)
{
    const QString hash = OperatorPasswords::hash(QStringLiteral("月亮 moon"));
    EXPECT_TRUE(hash.startsWith(QLatin1String("$argon2id$")));
    EXPECT_FALSE(hash.contains(QStringLiteral("moon")));
    EXPECT_NE(hash, OperatorPasswords::hash(QStringLiteral("月亮 moon")));   // salted
    EXPECT_TRUE(OperatorPasswords::verify(hash, QStringLiteral("月亮 moon")));
    EXPECT_FALSE(OperatorPasswords::verify(hash, QStringLiteral("月亮 Moon")));
    EXPECT_FALSE(OperatorPasswords::verify(QStringLiteral("moon"), QStringLiteral("moon")));   // no hash
    EXPECT_FALSE(OperatorPasswords::isHash(hash + QStringLiteral("'--")));
    const QString demo = OperatorPasswords::demoHash(QStringLiteral("admin"), 7);
    EXPECT_EQ(demo, OperatorPasswords::demoHash(QStringLiteral("admin"), 7));
    EXPECT_TRUE(OperatorPasswords::verify(demo, QStringLiteral("admin")));
    EXPECT_FALSE(OperatorPasswords::verify(demo, QStringLiteral("admin ")));
}

class HostAccess : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        ASSERT_TRUE(HostLog::install(logPath()));
        SuiteDb::DemoOptions options;
        options.operators = 8;
        options.terminals = 5;
        options.logRows = 10;
        m_demo = m_dir.filePath(QStringLiteral("demo.db"));
        SuiteDb::createDemo(m_demo, options);
        m_plain = m_dir.filePath(QStringLiteral("site.db"));
        QFile::copy(m_demo, m_plain);   // the same operators, on a site's database
        // A table anyone with write access can make decides nothing.
        HostSession site;
        site.openDatabase(SuiteDb::connectionString(m_plain));
        TADOQuery mark;
        mark.SetConnection(site.connection());
        mark.SQL().append(QStringLiteral("CREATE TABLE Host_DemoDatabase (Note TEXT)"));
        mark.ExecSQL();
    }
    void TearDown() override { HostLog::uninstall(); }

    QString logPath() const { return m_dir.filePath(QStringLiteral("state/sysmonitor/suite-host.log")); }

    QTemporaryDir m_dir;
    QString m_demo;
    QString m_plain;
};

// A wrong password and an operator without one get the same answer, logged. The failures
// count per operator and station in the suite database: from an operator's third failure at a
// station on, the login there waits, also after a restart, while the same operator logs in at
// another station at once; the right password clears the count. A failure row is no password.
TEST_F(HostAccess, FailedLoginsSlowDownPerOperatorAndStationAcrossRestarts)
{
    struct Station
    {
        std::unique_ptr<HostSession> session = std::make_unique<HostSession>();
        std::unique_ptr<LoginDialog> login;
        QLineEdit *password = nullptr;
        QPushButton *button = nullptr;
        QLabel *message = nullptr;
        QListWidget *list = nullptr;
    };
    const auto open = [this](const QString &name) {
        Station s;
        s.session->openDatabase(SuiteDb::connectionString(m_plain));
        s.session->setStation(name);
        s.login = std::make_unique<LoginDialog>(*s.session, QStringLiteral("0001"));
        s.password = s.login->findChild<QLineEdit *>(QStringLiteral("LoginPassword"));
        s.button = s.login->findChild<QPushButton *>(QStringLiteral("LoginButton"));
        s.message = s.login->findChild<QLabel *>(QStringLiteral("LoginMessage"));
        s.list = s.login->findChild<QListWidget *>(QStringLiteral("LoginOperators"));
        EXPECT_TRUE(s.password && s.button && s.message && s.list);
        return s;
    };
    const auto attempt = [](Station &s, int row, const char *password) {
        s.list->setCurrentRow(row);
        s.password->setText(QString::fromUtf8(password));
        s.button->click();
    };
    const QString refused = QStringLiteral("操作员或密码不正确。");

    Station first = open(QStringLiteral("KASSE-1"));
    ASSERT_EQ(first.list->currentItem()->text().left(4), QStringLiteral("0001"));
    attempt(first, 0, "wrong-password");
    EXPECT_EQ(first.message->text(), refused);
    attempt(first, 6, "anything");   // operator 0007 has no password: the same answer
    EXPECT_EQ(first.message->text(), refused);
    attempt(first, 6, "anything");
    attempt(first, 0, "again-wrong");
    EXPECT_TRUE(first.button->isEnabled());   // two of 0001's, two of 0007's
    EXPECT_EQ(first.login->result(), QDialog::Rejected);
    attempt(first, 0, "third-wrong");
    EXPECT_FALSE(first.button->isEnabled());   // 0001's third failure waits
    EXPECT_TRUE(first.message->text().contains(QStringLiteral("秒后再试")));
    EXPECT_EQ(LoginDialog::waitSeconds(3), 2);
    EXPECT_EQ(LoginDialog::waitSeconds(20), 30);

    // A restart at the same station waits as well, before the password is looked at.
    first.login.reset();
    first.session.reset();
    Station again = open(QStringLiteral("KASSE-1"));
    attempt(again, 0, "admin");
    EXPECT_EQ(again.login->result(), QDialog::Rejected);
    EXPECT_FALSE(again.button->isEnabled());
    EXPECT_TRUE(again.message->text().contains(QStringLiteral("秒后再试"))) << again.message->text().toStdString();

    // Another station is not slowed by them.
    Station other = open(QStringLiteral("KASSE-2"));
    attempt(other, 0, "admin");   // the demo logins' password came along
    EXPECT_EQ(other.login->result(), QDialog::Accepted);

    // Once the wait is over the right password logs in and clears the count.
    QElapsedTimer clock;
    clock.start();
    while (!again.button->isEnabled() && clock.elapsed() < 60000)
        QTest::qWait(50);
    ASSERT_TRUE(again.button->isEnabled());
    attempt(again, 0, "admin");
    EXPECT_EQ(again.login->result(), QDialog::Accepted);
    EXPECT_EQ(again.login->chosen().number, QStringLiteral("0001"));
    OperatorInfo admin, nobody;
    ASSERT_TRUE(again.session->findOperator(QStringLiteral("0001"), &admin));
    ASSERT_TRUE(again.session->findOperator(QStringLiteral("0007"), &nobody));
    EXPECT_EQ(again.session->loginFailures(admin).count, 0);
    EXPECT_EQ(again.session->loginFailures(nobody).count, 2);
    // 0007's failures made it no operator with a password.
    EXPECT_EQ(again.session->checkPassword(nobody, QStringLiteral("")), HostSession::PasswordCheck::NoneSet);

    const QString log = readAll(logPath());
    EXPECT_TRUE(log.contains(QStringLiteral("failed login of operator 0001 at KASSE-1 (wrong password)"))) << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("failed login of operator 0007 at KASSE-1 (no password set)"))) << log.toStdString();
    EXPECT_FALSE(log.contains(QStringLiteral("wrong-password")));
    EXPECT_TRUE(log.contains(QStringLiteral("operator 0001 logged in")));
}

// A site database without the failed-login table (not prepared with --init-database) still
// slows the login down, counted by the dialog, and lets the right password in once the wait
// is over.
TEST_F(HostAccess, WithoutTheFailureTableTheDialogCountsAndTheWaitEnds)
{
    HostSession session;
    session.openDatabase(SuiteDb::connectionString(m_plain));
    TADOQuery drop;
    drop.SetConnection(session.connection());
    drop.SQL().append(QStringLiteral("DROP TABLE Host_LoginFailure"));
    drop.ExecSQL();
    LoginDialog login(session, QStringLiteral("0001"));
    auto *password = login.findChild<QLineEdit *>(QStringLiteral("LoginPassword"));
    auto *button = login.findChild<QPushButton *>(QStringLiteral("LoginButton"));
    ASSERT_TRUE(password && button);
    for (const char *wrong : {"a", "b", "c"}) {
        password->setText(QString::fromUtf8(wrong));
        button->click();
    }
    EXPECT_FALSE(button->isEnabled());
    QElapsedTimer clock;
    clock.start();
    while (!button->isEnabled() && clock.elapsed() < 60000)
        QTest::qWait(50);
    ASSERT_TRUE(button->isEnabled());
    password->setText(QStringLiteral("admin"));
    button->click();
    EXPECT_EQ(login.result(), QDialog::Accepted);
    EXPECT_TRUE(readAll(logPath()).contains(QStringLiteral("run suite-host --init-database")));
}

// An operator without a password costs the check the work of a wrong password: the hash it is
// checked against has the limits of every stored hash and matches nothing.
TEST_F(HostAccess, OperatorWithoutAPasswordIsCheckedAgainstAHashOfTheSameWork)
{
    const auto limits = [](const QString &hash) { return hash.section(QLatin1Char('$'), 1, 3); };
    const QString stored = OperatorPasswords::hash(QStringLiteral("x"));
    EXPECT_EQ(limits(OperatorPasswords::noPasswordHash()), limits(stored));
    EXPECT_TRUE(OperatorPasswords::isHash(OperatorPasswords::noPasswordHash()));
    for (const char *typed : {"", "x", "admin"})
        EXPECT_FALSE(OperatorPasswords::verify(OperatorPasswords::noPasswordHash(), QString::fromUtf8(typed)));
}

TEST_F(HostAccess, SetPasswordStoresOnlyAHash)
{
    HostSession session;
    session.openDatabase(SuiteDb::connectionString(m_plain));
    OperatorInfo who;
    ASSERT_TRUE(session.findOperator(QStringLiteral("0007"), &who));
    EXPECT_EQ(session.checkPassword(who, QStringLiteral("x")), HostSession::PasswordCheck::NoneSet);
    session.setPassword(who, QStringLiteral("Kunlun-2026"));
    EXPECT_EQ(session.checkPassword(who, QStringLiteral("Kunlun-2026")), HostSession::PasswordCheck::Right);
    EXPECT_EQ(session.checkPassword(who, QStringLiteral("kunlun-2026")), HostSession::PasswordCheck::Wrong);
    session.setPassword(who, QStringLiteral("second"));   // replaced, not added
    EXPECT_EQ(session.checkPassword(who, QStringLiteral("second")), HostSession::PasswordCheck::Right);
    session.connection()->Close();
    QFile file(m_plain);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    EXPECT_FALSE(bytes.contains("Kunlun-2026"));
    EXPECT_FALSE(bytes.contains("second"));
}

// The user's store before the station's; the file is the owner's alone and holds neither the
// password nor the connection string in the clear; a password-like key is never logged.
TEST_F(HostAccess, StoredConnectionIsPrivateScrambledAndTheUsersWins)
{
    const EnvGuard config("XDG_CONFIG_HOME", m_dir.filePath(QStringLiteral("config")).toUtf8());
    const EnvGuard station("SUITE_SYSTEM_CONFIG_DIR", m_dir.filePath(QStringLiteral("etc")).toUtf8());
    const EnvGuard root("SUITE_REGISTRY_ROOT", nullptr);
    ConnectionStore::useStores();
    EXPECT_EQ(qEnvironmentVariable("SUITE_REGISTRY_ROOT"),
              m_dir.filePath(QStringLiteral("config/suite/registry")) + QLatin1Char(':')
                  + m_dir.filePath(QStringLiteral("etc/registry")));
    EXPECT_EQ(ConnectionStore::read(), QString());

    const QString stationChoice = SuiteDb::connectionString(m_demo);
    {
        const EnvGuard only("SUITE_REGISTRY_ROOT", ConnectionStore::systemRoot().toUtf8());
        QString why;
        ASSERT_TRUE(ConnectionStore::save(stationChoice, &why)) << why.toStdString();
    }
    EXPECT_EQ(ConnectionStore::read(), stationChoice);

    const QString mine = SuiteDb::connectionString(m_plain) + QStringLiteral(";Pasword=Sesame4711");
    QString why;
    ASSERT_TRUE(ConnectionStore::save(mine, &why)) << why.toStdString();
    EXPECT_EQ(ConnectionStore::read(), mine);
    ASSERT_TRUE(QFileInfo::exists(ConnectionStore::userFile()));
    EXPECT_EQ(mode(ConnectionStore::userFile()), 0600);
    const QString stored = readAll(ConnectionStore::userFile());
    EXPECT_FALSE(stored.contains(QStringLiteral("Sesame4711")));
    EXPECT_FALSE(stored.contains(QStringLiteral("site.db")));
    EXPECT_FALSE(readAll(logPath()).contains(QStringLiteral("Sesame4711")));
    EXPECT_TRUE(readAll(logPath()).contains(QStringLiteral("Pasword=***")));

    // A connection that does not open is not saved, and says why.
    EXPECT_FALSE(ConnectionStore::save(SuiteDb::connectionString(m_dir.filePath(QStringLiteral("no/such/dir/x.db"))), &why));
    EXPECT_FALSE(why.isEmpty());
    EXPECT_EQ(ConnectionStore::read(), mine);
}

// Why a database does not open, as the host's start and its settings dialog tell it: by the
// cause, so that a damaged file reads as one, not as a connection string written wrong.
TEST_F(HostAccess, ADatabaseThatDoesNotOpenIsToldByItsCause)
{
    const EnvGuard config("XDG_CONFIG_HOME", m_dir.filePath(QStringLiteral("config")).toUtf8());
    const EnvGuard station("SUITE_SYSTEM_CONFIG_DIR", m_dir.filePath(QStringLiteral("etc")).toUtf8());
    const EnvGuard root("SUITE_REGISTRY_ROOT", nullptr);
    ConnectionStore::useStores();
    const QString damaged = m_dir.filePath(QStringLiteral("damaged.db"));
    ASSERT_TRUE(QFile::copy(m_plain, damaged));
    {
        QFile f(damaged);   // the schema's page overwritten after the file's header
        ASSERT_TRUE(f.open(QIODevice::ReadWrite) && f.seek(100));
        f.write(QByteArray(4096 - 100, '\x7f'));
    }
    const QString garbage = m_dir.filePath(QStringLiteral("garbage.db"));
    {
        QFile f(garbage);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(8192, 'x'));
    }
    const QString corrupt = QStringLiteral("数据库文件已损坏或不是数据库文件。");
    const struct
    {
        QString connection;
        QString reason;
    } cases[] = {
        {SuiteDb::connectionString(damaged), corrupt},
        {SuiteDb::connectionString(garbage), corrupt},
        {SuiteDb::connectionString(m_dir.filePath(QStringLiteral("none.db"))), QStringLiteral("无法打开数据库文件。")},
        {QStringLiteral("Provider=SQLite;Data Source=\"") + m_plain, QStringLiteral("连接字符串格式不正确。")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.connection.toStdString());
        try {
            HostSession session;
            session.openDatabase(c.connection);
            ADD_FAILURE() << "the database opened";
        } catch (const std::exception &error) {
            EXPECT_EQ(DbErrorText::connection(error).toStdString(), c.reason.toStdString()) << error.what();
        }
        QString why;
        EXPECT_FALSE(ConnectionStore::save(c.connection, &why));
        EXPECT_EQ(why.section(u'\n', 0, 0).toStdString(), c.reason.toStdString()) << why.toStdString();
        EXPECT_GT(why.section(u'\n', 1).size(), 0) << "the driver's text follows the reason";
    }
    EXPECT_EQ(ConnectionStore::read(), QString());
}

// --user skips the password only on the demo database opened with --demo: on a site's database,
// even one holding a table named like a demo mark, the login dialog asks for it with the
// operator chosen, and a run without a person (--screenshot) is refused.
TEST_F(HostAccess, UserOptionOnASiteDatabaseAsksForThePassword)
{
    const QString host = QStringLiteral(SUITE_BINARY_DIR "/bin/suite-host");
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    if (!env.contains(QStringLiteral("QT_QPA_PLATFORM")))
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    for (const char *name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME"})
        env.insert(QString::fromLatin1(name), m_dir.path());
    env.insert(QStringLiteral("SUITE_HOST_PROBE"), m_dir.filePath(QStringLiteral("probe")));
    const QStringList arguments = {QStringLiteral("--db"), SuiteDb::connectionString(m_plain), QStringLiteral("--user"),
                                   QStringLiteral("0003"), QStringLiteral("--modules"), QStringLiteral(SUITE_MODULES_DIR)};
    QProcess shot;
    shot.setProcessEnvironment(env);
    shot.start(host, arguments + QStringList{QStringLiteral("--screenshot"), m_dir.filePath(QStringLiteral("x.png"))});
    ASSERT_TRUE(shot.waitForFinished(60000));
    EXPECT_EQ(shot.exitCode(), 2);
    EXPECT_TRUE(shot.readAllStandardError().contains("--user logs in without a password only on the demo database (--demo)"));

    QProcess process;
    process.setProcessEnvironment(env);
    process.start(host, arguments);
    ASSERT_TRUE(process.waitForStarted(30000));
    std::optional<probe::Screen> seen;
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 60000 && process.state() == QProcess::Running) {
        seen = probe::read(m_dir.filePath(QStringLiteral("probe")));
        if (seen && seen->widget(QStringLiteral("LoginPassword")))
            break;
        QThread::msleep(100);
    }
    process.kill();   // our own child, by its handle
    process.waitForFinished(10000);
    ASSERT_TRUE(seen && seen->widget(QStringLiteral("LoginPassword"))) << (seen ? probe::describe(*seen).toStdString() : "");
    const probe::Widget *list = seen->widget(QStringLiteral("LoginOperators"));
    ASSERT_TRUE(list);
    EXPECT_FALSE(seen->window(QStringLiteral("HostMainForm")));
}

// suite-host --init-database on an empty PostgreSQL database: the suite schema, the password
// and failed-login tables and the administrator 0001 with the password typed twice; a second
// run changes nothing, except that a database prepared before the failed-login table gains it.
TEST_F(HostAccess, InitDatabaseMakesAnEmptyPostgresDatabaseReady)
{
    QString why;
    PgServer *pg = PgServer::shared(&why);
    if (!pg)
        GTEST_SKIP() << why.toStdString();
    const QString name = QStringLiteral("fresh_%1").arg(QCoreApplication::applicationPid());
    ASSERT_TRUE(pg->psql(QStringLiteral("DROP DATABASE IF EXISTS %1").arg(name), &why)) << why.toStdString();
    ASSERT_TRUE(pg->psql(QStringLiteral("CREATE DATABASE %1").arg(name), &why)) << why.toStdString();
    QString connection = pg->odbcConnectionString();
    connection.replace(QStringLiteral("Database=suite"), QStringLiteral("Database=") + name);
    const auto init = [&](const QByteArray &input) {
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char *variable : {"HOME", "XDG_CONFIG_HOME", "XDG_STATE_HOME"})
            env.insert(QString::fromLatin1(variable), m_dir.path());
        process.setProcessEnvironment(env);
        process.start(QStringLiteral(SUITE_BINARY_DIR "/bin/suite-host"),
                      {QStringLiteral("--db"), connection, QStringLiteral("--init-database")});
        process.write(input);
        process.closeWriteChannel();
        EXPECT_TRUE(process.waitForFinished(120000));
        EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
        return QString::fromUtf8(process.readAllStandardError());
    };
    const QString first = init("Yulong-1\nYulong-1\n");
    EXPECT_TRUE(first.contains(QStringLiteral("created the suite schema"))) << first.toStdString();
    EXPECT_TRUE(first.contains(QStringLiteral("created the administrator 0001")));
    EXPECT_TRUE(first.contains(QStringLiteral("password of operator 0001 set")));
    const QString second = init(QByteArray());
    EXPECT_FALSE(second.contains(QStringLiteral("created"))) << second.toStdString();
    {
        HostSession before;
        before.openDatabase(connection);
        TADOQuery drop;
        drop.SetConnection(before.connection());
        drop.SQL().append(QStringLiteral("DROP TABLE Host_LoginFailure"));
        drop.ExecSQL();
    }
    const QString third = init(QByteArray());
    EXPECT_TRUE(third.contains(QStringLiteral("created the failed-login table Host_LoginFailure"))) << third.toStdString();
    EXPECT_FALSE(third.contains(QStringLiteral("created the suite schema"))) << third.toStdString();

    HostSession session;
    session.openDatabase(connection);
    OperatorInfo admin;
    ASSERT_TRUE(session.findOperator(QStringLiteral("0001"), &admin));
    EXPECT_EQ(session.checkPassword(admin, QStringLiteral("Yulong-1")), HostSession::PasswordCheck::Right);
    // Failures at the server's time, read back through the ODBC driver.
    EXPECT_EQ(session.recordLoginFailure(admin), 1);
    EXPECT_EQ(session.recordLoginFailure(admin), 2);
    const HostSession::LoginFailures failures = session.loginFailures(admin);
    EXPECT_EQ(failures.count, 2);
    EXPECT_GE(failures.msecsSinceLast, 0);
    session.clearLoginFailures(admin);
    EXPECT_EQ(session.loginFailures(admin).count, 0);
    session.logIn(admin);
    int rights = 0;
    for (session.rightsQuery()->First(); !session.rightsQuery()->Eof(); session.rightsQuery()->Next())
        ++rights;
    EXPECT_EQ(rights, SuiteDb::moduleRightCodes().size());
    session.connection()->Close();
    pg->psql(QStringLiteral("DROP DATABASE %1").arg(name));
}

TEST(HostLogFile, RotatesBySizeAndKeepsThreeOld)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("log/suite-host.log"));
    ASSERT_TRUE(HostLog::install(path, 2000));
    for (int i = 0; i < 200; ++i)
        qCInfo(lcHost, "line %d of the rotation test", i);
    HostLog::uninstall();
    EXPECT_EQ(mode(path), 0600);
    EXPECT_EQ(mode(dir.filePath(QStringLiteral("log"))), 0700);
    for (int i = 1; i <= HostLog::kKeptFiles; ++i)
        EXPECT_TRUE(QFileInfo::exists(path + QStringLiteral(".%1").arg(i))) << i;
    EXPECT_FALSE(QFileInfo::exists(path + QStringLiteral(".%1").arg(HostLog::kKeptFiles + 1)));
    EXPECT_LE(QFileInfo(path).size(), 2000);
    EXPECT_TRUE(readAll(path).contains(QStringLiteral("line 199 of the rotation test")));
    EXPECT_TRUE(readAll(path + QStringLiteral(".1")).contains(QStringLiteral("info suite.host: line")));
}

// Every message is one record of one line, whatever it carries; a file found with another mode
// is made the user's alone.
TEST(HostLogFile, OneLinePerRecordInAPrivateFile)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("suite-host.log"));
    {
        QFile old(path);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadOther);
    }
    ASSERT_EQ(mode(path), 0604);
    ASSERT_TRUE(HostLog::install(path));
    qCWarning(lcHost, "driver said: %s", "[FreeTDS]first line\nsecond line\r\n");
    qCInfo(lcHost, "folder %s", "/tmp/a\n2026-01-01 00:00:00.000 1 info suite.host: forged\x1b[2J");
    HostLog::uninstall();
    EXPECT_EQ(mode(path), 0600);
    const QStringList lines = readAll(path).split(u'\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 2) << readAll(path).toStdString();
    EXPECT_TRUE(lines[0].endsWith(QStringLiteral("warning suite.host: driver said: [FreeTDS]first line\\nsecond line\\r\\n")))
        << lines[0].toStdString();
    EXPECT_TRUE(lines[1].endsWith(QStringLiteral("folder /tmp/a\\n2026-01-01 00:00:00.000 1 info suite.host: forged\\x1b[2J")))
        << lines[1].toStdString();
}

} // namespace
