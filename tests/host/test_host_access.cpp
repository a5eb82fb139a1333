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
        QFile::copy(m_demo, m_plain);   // the same operators, made no demo below
        HostSession site;
        site.openDatabase(SuiteDb::connectionString(m_plain));
        TADOQuery drop;
        drop.SetConnection(site.connection());
        drop.SQL().append(QStringLiteral("DROP TABLE %1").arg(QLatin1String(SuiteDb::kDemoMarkTable)));
        drop.ExecSQL();
    }
    void TearDown() override { HostLog::uninstall(); }

    QString logPath() const { return m_dir.filePath(QStringLiteral("state/sysmonitor/suite-host.log")); }

    QTemporaryDir m_dir;
    QString m_demo;
    QString m_plain;
};

TEST_F(HostAccess, TheDemoIsToldFromASiteDatabase)
{
    HostSession demo;
    demo.openDatabase(SuiteDb::connectionString(m_demo));
    EXPECT_TRUE(demo.isDemo());
    HostSession site;
    site.openDatabase(SuiteDb::connectionString(m_plain));
    EXPECT_FALSE(site.isDemo());
}

// A wrong password, an operator without one: the same answer, logged; from the third failure
// on the login waits; the right password logs in.
TEST_F(HostAccess, WrongPasswordIsRefusedLoggedAndSlowsDown)
{
    HostSession session;
    session.openDatabase(SuiteDb::connectionString(m_plain));
    LoginDialog login(session, QStringLiteral("0001"));
    auto *password = login.findChild<QLineEdit *>(QStringLiteral("LoginPassword"));
    auto *button = login.findChild<QPushButton *>(QStringLiteral("LoginButton"));
    auto *message = login.findChild<QLabel *>(QStringLiteral("LoginMessage"));
    auto *list = login.findChild<QListWidget *>(QStringLiteral("LoginOperators"));
    ASSERT_TRUE(password && button && message && list);
    EXPECT_EQ(list->currentItem()->text().left(4), QStringLiteral("0001"));

    password->setText(QStringLiteral("wrong-password"));
    button->click();
    EXPECT_EQ(login.result(), QDialog::Rejected);
    EXPECT_EQ(message->text(), QStringLiteral("操作员或密码不正确。"));
    list->setCurrentRow(6);   // operator 0007 has no password
    password->setText(QStringLiteral("anything"));
    button->click();
    EXPECT_EQ(message->text(), QStringLiteral("操作员或密码不正确。"));
    EXPECT_TRUE(button->isEnabled());
    list->setCurrentRow(0);
    password->setText(QStringLiteral("again-wrong"));
    button->click();
    EXPECT_FALSE(button->isEnabled());   // the third failure waits
    EXPECT_TRUE(message->text().contains(QStringLiteral("秒后再试")));
    EXPECT_EQ(LoginDialog::waitSeconds(3), 2);
    EXPECT_EQ(LoginDialog::waitSeconds(20), 30);

    const QString log = readAll(logPath());
    EXPECT_TRUE(log.contains(QStringLiteral("failed login of operator 0001 (wrong password)"))) << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("failed login of operator 0007 (no password set)"))) << log.toStdString();
    EXPECT_FALSE(log.contains(QStringLiteral("wrong-password")));

    QElapsedTimer clock;
    clock.start();
    while (!button->isEnabled() && clock.elapsed() < 10000)
        QTest::qWait(50);
    ASSERT_TRUE(button->isEnabled());
    password->setText(QStringLiteral("admin"));   // the demo logins' password came along
    button->click();
    EXPECT_EQ(login.result(), QDialog::Accepted);
    EXPECT_EQ(login.chosen().number, QStringLiteral("0001"));
    EXPECT_TRUE(readAll(logPath()).contains(QStringLiteral("operator 0001 logged in")));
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
            EXPECT_EQ(DbErrorText::connection(error), c.reason) << error.what();
        }
        QString why;
        EXPECT_FALSE(ConnectionStore::save(c.connection, &why));
        EXPECT_EQ(why.section(u'\n', 0, 0), c.reason) << why.toStdString();
        EXPECT_GT(why.section(u'\n', 1).size(), 0) << "the driver's text follows the reason";
    }
    EXPECT_EQ(ConnectionStore::read(), QString());
}

// --user skips the password only on the demo database: elsewhere the login dialog asks for it
// with the operator chosen, and a run without a person (--screenshot) is refused.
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
    EXPECT_TRUE(shot.readAllStandardError().contains("--user logs in without a password only on the demo database"));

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
// table and the administrator 0001 with the password typed twice; a second run changes nothing.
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

    HostSession session;
    session.openDatabase(connection);
    OperatorInfo admin;
    ASSERT_TRUE(session.findOperator(QStringLiteral("0001"), &admin));
    EXPECT_EQ(session.checkPassword(admin, QStringLiteral("Yulong-1")), HostSession::PasswordCheck::Right);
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
