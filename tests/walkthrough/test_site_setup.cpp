// A site's way in, as an administrator and an operator go through it with the installed
// package: the unpacked host (dpkg -x of the package of this build tree) starts with nothing
// stored, its settings dialog is filled in with X input events (xdotool) for the private
// PostgreSQL server through an ODBC data source and saved; the host restarts on the stored
// connection without asking, an operator logs in with a password, and the log records the
// monitor's outage and recovery while the server is stopped and started again.
#include "support/HostProbeClient.h"
#include "support/PgServer.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <functional>
#include <optional>
#include <sys/stat.h>

using probe::Screen;

namespace {

const QString kSource = QStringLiteral(SUITE_SOURCE_DIR);
const QString kBuild = QStringLiteral(SUITE_BINARY_DIR);
// One name serves four places: the section written to odbc.ini, the connection string of the
// password run, the text typed into ConnDsn, and the entry expected in the log. The stored
// settings file must not contain it.
const QString kDsn = QStringLiteral("suitetest");
const QString kOperatorPassword = QStringLiteral("Lijiang-2026");

// A file that cannot be opened reads as an empty string, so waitForLog can start polling before
// the host has created its log.
QString readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// State is carried between several runs of the host through m_dir, which holds the unpacked
// package, settings, log, data source and probe.
class SiteSetup : public ::testing::Test
{
protected:
    // The cheap checks come first, before the server and the package build, which may take up to
    // ten minutes. A skip or a failed ASSERT returns from here at once; the test body then does
    // not run, but TearDown still does.
    void SetUp() override
    {
#ifdef SUITE_NO_PACKAGE
        GTEST_SKIP() << "the sanitizer build makes no package";
#endif
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            GTEST_SKIP() << "needs an X server (ctest runs it in a private Xvfb)";
        m_xdotool = QStandardPaths::findExecutable(QStringLiteral("xdotool"));
        ASSERT_FALSE(m_xdotool.isEmpty()) << "xdotool is not installed";
        ASSERT_TRUE(m_dir.isValid());
        QString why;
        // The server is shared, so the rows inserted below outlive this fixture unless TearDown
        // deletes them.
        m_pg = PgServer::shared(&why);
        if (!m_pg)
            GTEST_SKIP() << why.toStdString();
        // One operator with every right; the password comes with --set-password below.
        ASSERT_TRUE(m_pg->psql(QStringLiteral(
            "INSERT INTO Tbl_SYSUser VALUES (1, '0001', '系统管理员', 'admin', 1, 1);"
            "INSERT INTO Tbl_Terminal VALUES (1, 'T01', '南门售票一', NULL, 1), (2, 'T02', '北门检票', NULL, NULL);"
            "INSERT INTO Tbl_BasicPopedom VALUES ('004', '系统管理'), ('004/001', '操作记录'),"
            " ('004/002', '系统监控'), ('004/001/001', '查询'), ('004/001/002', '导出');"
            "INSERT INTO Tbl_SYSUserPopedom SELECT 1, BasicPopedom_NO FROM Tbl_BasicPopedom;"), &why))
            << why.toStdString();
        // The installed package, unpacked.
        QProcess pack;
        pack.start(QStringLiteral("bash"), {kSource + QStringLiteral("/tools/package"), kBuild});
        ASSERT_TRUE(pack.waitForFinished(600000));
        // The package script's last line of output is taken as the path of the .deb. Trimming
        // comes first because a final newline would make the last piece empty: "built\n/b/x.deb\n"
        // gives "/b/x.deb".
        const QString deb = QString::fromUtf8(pack.readAllStandardOutput()).trimmed().split(u'\n').last();
        ASSERT_EQ(pack.exitCode(), 0) << pack.readAllStandardError().toStdString();
        m_root = m_dir.filePath(QStringLiteral("root"));
        // dpkg -x only extracts the files: it needs no root rights, runs no maintainer scripts and
        // leaves the machine's package database alone.
        ASSERT_EQ(QProcess::execute(QStringLiteral("dpkg"), {QStringLiteral("-x"), deb, m_root}), 0);
        // The data source, in the user's own odbc.ini.
        QFile ini(m_dir.filePath(QStringLiteral("odbc.ini")));
        ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
        // The file is flushed and closed when ini goes out of scope at the end of SetUp, before
        // any host process reads it.
        ini.write(QStringLiteral("[%1]\nDriver=%2\nServername=127.0.0.1\nPort=%3\nDatabase=suite\nMaxVarcharSize=4000\n")
                      .arg(kDsn, PgServer::odbcDriver())
                      .arg(m_pg->port())
                      .toUtf8());
    }

    // This also runs after a skipped or failed SetUp, so m_pg may still be null. A test that
    // failed between stop() and start() leaves the server down; it is started again first, because
    // the deletions need it.
    void TearDown() override
    {
        if (m_pg && !m_pg->running())
            m_pg->start();
        if (m_pg)
            m_pg->psql(QStringLiteral("DELETE FROM Tbl_SYSUserPopedom; DELETE FROM Tbl_BasicPopedom; DELETE FROM Tbl_Terminal;"
                                      "DELETE FROM Tbl_SYSUser; DELETE FROM Host_OperatorPassword;"));
        stopHost();
    }

    // Every run of the host gets this same environment, the one that sets the password included.
    // That is why they share one log and one settings store, which the checks at the end of the
    // test rely on.
    QProcessEnvironment environment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Without this, a library path inherited from the test run could lead the unpacked host to
        // libraries other than those it would find once installed.
        env.remove(QStringLiteral("LD_LIBRARY_PATH"));
        env.remove(QStringLiteral("SUITE_REGISTRY_ROOT"));
        for (const char *name : {"HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"})
            env.insert(QString::fromLatin1(name), m_dir.path());
        // storedFile() and logFile() spell out paths below these two folders, so a change here has
        // to be made there too.
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_dir.filePath(QStringLiteral("config")));
        env.insert(QStringLiteral("XDG_STATE_HOME"), m_dir.filePath(QStringLiteral("state")));
        env.insert(QStringLiteral("SUITE_SYSTEM_CONFIG_DIR"), m_dir.filePath(QStringLiteral("etc")));
        // unixODBC reads the user's data sources from the file named here, so the test does not
        // touch the real user's odbc.ini.
        env.insert(QStringLiteral("ODBCINI"), m_dir.filePath(QStringLiteral("odbc.ini")));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        env.insert(QStringLiteral("SUITE_HOST_PROBE"), probePath());
        return env;
    }
    // Usable only once SetUp has set m_root: with an empty root this would name the machine's own
    // /usr/bin/suite-host.
    QString host() const { return m_root + QStringLiteral("/usr/bin/suite-host"); }
    QString probePath() const { return m_dir.filePath(QStringLiteral("probe")); }
    QString logFile() const { return m_dir.filePath(QStringLiteral("state/sysmonitor/suite-host.log")); }
    QString storedFile() const
    {
        return m_dir.filePath(QStringLiteral("config/suite/registry/HKEY_LOCAL_MACHINE/Software/ScenicTicket/SysMonitor/.values"));
    }

    void startHost(const QStringList &arguments)
    {
        m_host.setProcessEnvironment(environment());
        m_host.setWorkingDirectory(m_dir.path());
        m_host.setProcessChannelMode(QProcess::MergedChannels);
        // Appending keeps the first run's output when the host is started a second time, so a
        // failure message can show both.
        m_host.setStandardOutputFile(m_dir.filePath(QStringLiteral("host.out")), QIODevice::Append);
        m_host.start(host(), arguments);
        // A failure here leaves only this function, not the test. The next waitFor then finds the
        // process not running and reports the output.
        ASSERT_TRUE(m_host.waitForStarted(30000));
    }
    // The host is killed, not asked to quit, so whatever the next start depends on must already be
    // on disk. Waiting for the end matters too, as a QProcess cannot be started again while it is
    // running.
    void stopHost()
    {
        if (m_host.state() != QProcess::NotRunning) {
            m_host.kill();   // our own child, by its handle
            m_host.waitForFinished(10000);
        }
    }

    std::optional<Screen> waitFor(const QString &what, const std::function<bool(const Screen &)> &ok,
                                  int timeoutMs = 60000)
    {
        QElapsedTimer clock;
        clock.start();
        std::optional<Screen> last;
        while (clock.elapsed() < timeoutMs) {
            // No event loop runs here, so QProcess learns that its child has ended only through a
            // call like this one; state() would otherwise stay at Running.
            m_host.waitForFinished(0);
            if (m_host.state() == QProcess::NotRunning) {
                ADD_FAILURE() << "waiting until " << what.toStdString() << ": suite-host ended\n"
                              << readAll(m_dir.filePath(QStringLiteral("host.out"))).toStdString();
                return std::nullopt;
            }
            if (const std::optional<Screen> screen = probe::read(probePath())) {
                last = screen;
                // The caller gets the very screen that met the condition, so the positions it
                // clicks next belong to what was checked.
                if (ok(*screen))
                    return screen;
            }
            QThread::msleep(100);
        }
        ADD_FAILURE() << "not seen: " << what.toStdString() << "\n"
                      << (last ? probe::describe(*last) : QStringLiteral("no answer from the probe")).toStdString();
        return std::nullopt;
    }
    // Polls until the log holds `text`; `meanwhile` runs at every poll.
    bool waitForLog(const QString &text, const std::function<void()> &meanwhile = {}, int timeoutMs = 60000)
    {
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < timeoutMs) {
            // The whole log is searched at each poll, so a line written before the call counts as
            // well. The check precedes the callback, so nothing more is clicked once the text is
            // there.
            if (readAll(logFile()).contains(text))
                return true;
            if (meanwhile)
                meanwhile();
            QThread::msleep(200);
        }
        ADD_FAILURE() << "the log never says \"" << text.toStdString() << "\":\n" << readAll(logFile()).toStdString();
        return false;
    }

    bool xdotool(const QStringList &arguments)
    {
        QProcess x;
        x.start(m_xdotool, arguments);
        return x.waitForFinished(20000) && x.exitCode() == 0;
    }
    // Clicks into the widget and types the text.
    bool typeInto(const Screen &screen, const QString &name, const QString &text)
    {
        const probe::Widget *w = screen.widget(name);
        if (!w)
            return false;
        // The click gives the field the focus, and typing follows only if it succeeded. Nothing
        // clears the field, so it has to be empty beforehand. An empty text means a click alone,
        // which is how the buttons are pressed. The probe's coordinates go to xdotool unscaled,
        // which fits a Qt scale of 1.
        return xdotool({QStringLiteral("mousemove"), QStringLiteral("--sync"), QString::number(w->centre().x()),
                        QString::number(w->centre().y()), QStringLiteral("click"), QStringLiteral("1")})
               && (text.isEmpty() || xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("20"), text}));
    }

    // The ASSERTs return from this helper only, so callers must check HasFatalFailure() before
    // they go on.
    void logIn()
    {
        std::optional<Screen> login = waitFor(QStringLiteral("the login dialog"),
                                              [](const Screen &s) { return s.widget(QStringLiteral("LoginPassword")); });
        ASSERT_TRUE(login);
        // On the second start this is the proof that the stored connection was used: the login
        // must appear without the settings dialog's fields.
        EXPECT_FALSE(login->widget(QStringLiteral("ConnKind"))) << "the settings dialog was shown again";
        ASSERT_TRUE(typeInto(*login, QStringLiteral("LoginPassword"), kOperatorPassword));
        ASSERT_TRUE(typeInto(*login, QStringLiteral("LoginButton"), QString()));
        ASSERT_TRUE(waitFor(QStringLiteral("the main form"),
                            [](const Screen &s) { return s.window(QStringLiteral("HostMainForm")); }));
    }

    QTemporaryDir m_dir;
    PgServer *m_pg = nullptr;
    QString m_xdotool;
    QString m_root;
    QProcess m_host;
};

// The steps build on each other: the login needs the password set first, and the second start
// needs the connection saved by the first.
TEST_F(SiteSetup, FirstStartSettingsDialogStoredConnectionPasswordLoginAndTheLog)
{
    // The administrator sets the operator's password on the terminal (two lines on stdin).
    QProcess set;
    set.setProcessEnvironment(environment());
    // No connection is stored yet, so this run is given one with --db. The settings dialog
    // expected at the next start shows that --db does not store it.
    set.start(host(), {QStringLiteral("--db"),
                       QStringLiteral("DSN=%1;UID=%2;PWD=%3").arg(kDsn, m_pg->user(), m_pg->password()),
                       QStringLiteral("--set-password"), QStringLiteral("0001")});
    set.write((kOperatorPassword + u'\n' + kOperatorPassword + u'\n').toUtf8());
    // Closing the channel sends end of file after the two lines, so the host cannot wait for
    // further input.
    set.closeWriteChannel();
    ASSERT_TRUE(set.waitForFinished(60000));
    ASSERT_EQ(set.exitCode(), 0) << set.readAllStandardError().toStdString();

    // First start: nothing stored, the settings dialog asks.
    startHost({});
    std::optional<Screen> dialog = waitFor(QStringLiteral("the settings dialog"),
                                           [](const Screen &s) { return s.widget(QStringLiteral("ConnDsn")); });
    ASSERT_TRUE(dialog);
    const probe::Window *window = dialog->window(QStringLiteral("ConnectionDialog"));
    ASSERT_TRUE(window);
    EXPECT_EQ(window->title, QStringLiteral("数据库连接设置"));
    ASSERT_TRUE(typeInto(*dialog, QStringLiteral("ConnDsn"), kDsn));
    ASSERT_TRUE(typeInto(*dialog, QStringLiteral("ConnDsnUser"), m_pg->user()));
    ASSERT_TRUE(typeInto(*dialog, QStringLiteral("ConnDsnPassword"), m_pg->password()));
    ASSERT_TRUE(typeInto(*dialog, QStringLiteral("ConnSave"), QString()));
    logIn();
    if (HasFatalFailure())
        return;
    stopHost();

    // The stored connection: the owner's alone, no password in the clear.
    struct stat info{};
    ASSERT_EQ(::stat(QFile::encodeName(storedFile()).constData(), &info), 0) << storedFile().toStdString();
    // The mask drops the file type bits: a regular file's mode 0100600 becomes 0600, read and
    // write for the owner alone.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    const QString stored = readAll(storedFile());
    EXPECT_FALSE(stored.contains(m_pg->password()));
    // The data source's name must be unreadable too, so the connection string as a whole is not
    // stored as plain text.
    EXPECT_FALSE(stored.contains(kDsn));

    // Again: straight to the login on the stored connection, then the monitor.
    startHost({QStringLiteral("--open-module"), QStringLiteral("系统监控"), QStringLiteral("--module-page"),
               QStringLiteral("monitor")});
    logIn();
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(waitFor(QStringLiteral("the monitor's grid"),
                        [](const Screen &s) { return s.widget(QStringLiteral("lbl_sysmonitStatus")); }));

    // The server goes away and comes back: the log has both.
    ASSERT_TRUE(m_pg->stop());
    // EXPECT, not ASSERT, so that the server is started again even when the line never appears.
    EXPECT_TRUE(waitForLog(QStringLiteral("monitor: database connection lost")));
    ASSERT_TRUE(m_pg->start());
    // The operator answers the error report (the monitor's ticks wait for it).
    EXPECT_TRUE(waitForLog(QStringLiteral("monitor: database connection back"), [&] {
        // The screen is read afresh at each poll, since the box may appear at any moment; when
        // there is none, nothing is clicked.
        if (const std::optional<Screen> screen = probe::read(probePath()))
            if (const probe::Window *box = screen->messageBox())
                if (const probe::Widget *ok = box->button(QStringLiteral("确定")))
                    xdotool({QStringLiteral("mousemove"), QStringLiteral("--sync"), QString::number(ok->centre().x()),
                             QString::number(ok->centre().y()), QStringLiteral("click"), QStringLiteral("1")});
    }));

    const QString log = readAll(logFile());
    // The log holds the entries of all three runs by now. This one must name the source and user
    // but show the password as three asterisks.
    EXPECT_TRUE(log.contains(QStringLiteral("connected to DSN=%1;UID=%2;PWD=***").arg(kDsn, m_pg->user()))) << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("operator 0001 logged in")));
    EXPECT_TRUE(log.contains(QStringLiteral("module loaded: 系统监控")));
    EXPECT_TRUE(log.contains(QStringLiteral("password of operator 0001 set")));
    EXPECT_TRUE(log.contains(QStringLiteral("warning suite.error: ")) && log.contains(QStringLiteral("SQLSTATE")))
        << "the error report with the driver's text";
    EXPECT_FALSE(log.contains(m_pg->password()));
    EXPECT_FALSE(log.contains(kOperatorPassword));
}

} // namespace
