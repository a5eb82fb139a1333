// The host process writes its log's end line however it ends: SIGTERM or SIGINT while a dialog
// or the start-up failure box waits (what ending the desktop session or Ctrl+C sends).
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>

namespace {

// A file that cannot be opened yet reads as empty text, so polling the log before the host has
// created it counts as "not there yet" and not as an error.
QString readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// Waits (with a generous watchdog) until the log holds `text`.
bool logShows(const QString &path, const QString &text, QProcess &host)
{
    // 600 polls with a 100 ms pause make a wait of about one minute before the text counts as
    // missing.
    for (int i = 0; i < 600; ++i) {
        if (readAll(path).contains(text))
            return true;
        if (host.state() == QProcess::NotRunning)
            return false;
        QThread::msleep(100);
    }
    return false;
}

TEST(HostEndLine, SignalWhileWaitingEndsWithOneEndLine)
{
    const struct
    {
        const char *what;
        QStringList arguments;
        const char *waiting;   // the log line after which the host waits for the operator
        int signal;
        const char *ending;
    } cases[] = {
        {"login dialog of the demo", {QStringLiteral("--demo")}, "connected to", SIGTERM, "suite-host ends: SIGTERM"},
        {"start-up failure box", {QStringLiteral("--db"), QStringLiteral("Provider=SQLite;Data Source=/nonexistent/suite.db")},
         "cannot open the suite database", SIGINT, "suite-host ends: SIGINT"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets its own directory, so the log holds the lines of one host run and the
        // count of end lines at the bottom cannot pick up those of the case before.
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The home, state, config, data and system config directories are all redirected into the
        // temporary directory, which keeps the user's own settings out of the run. The log is then
        // looked for below the state directory set here.
        env.insert(QStringLiteral("HOME"), dir.path());
        env.insert(QStringLiteral("XDG_STATE_HOME"), dir.filePath(QStringLiteral("state")));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.filePath(QStringLiteral("config")));
        env.insert(QStringLiteral("XDG_DATA_HOME"), dir.filePath(QStringLiteral("data")));
        env.insert(QStringLiteral("SUITE_SYSTEM_CONFIG_DIR"), dir.filePath(QStringLiteral("etc")));
        const QString log = dir.filePath(QStringLiteral("state/sysmonitor/suite-host.log"));
        QProcess host;
        host.setProcessEnvironment(env);
        host.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        host.start(QStringLiteral(SUITE_BINARY_DIR "/bin/suite-host"), c.arguments);
        ASSERT_TRUE(host.waitForStarted());
        // The result is only asserted after the process has been signalled and waited for. An
        // ASSERT here would leave the function at once, with the host still running.
        const bool waiting = logShows(log, QLatin1String(c.waiting), host);
        ::kill(pid_t(host.processId()), c.signal);
        const bool ended = host.waitForFinished(60000);
        if (!ended)
            host.kill();
        ASSERT_TRUE(waiting) << readAll(log).toStdString();
        ASSERT_TRUE(ended);
        // Dropping empty parts removes the piece after the final newline, so last() is the last
        // line with text.
        const QStringList lines = readAll(log).split(u'\n', Qt::SkipEmptyParts);
        ASSERT_FALSE(lines.isEmpty());
        EXPECT_TRUE(lines.last().endsWith(QLatin1String(c.ending))) << lines.last().toStdString();
        // Together with the check above, this proves that the end line is written once and that
        // nothing follows it.
        EXPECT_EQ(readAll(log).count(QStringLiteral("suite-host ends")), 1);
    }
}

} // namespace
