/*
 * Starts the running program's own executable once more, limited to one test, and reports how that
 * run ended. runChildTest blocks until the child ends or a time limit passes; asUserWrapper builds
 * the command prefix that makes such a child run under another account.
 */
#include "ChildTest.h"

#include <QCoreApplication>
#include <QProcess>

#include <pwd.h>

ChildTestResult runChildTest(const QString &test, const QStringList &wrapper, const QStringList &environment,
                             int timeoutMs)
{
    // The wrapper comes first and takes the test program with its options as its arguments;
    // without a wrapper, the program itself is command.first().
    const QStringList command = wrapper + QStringList{QCoreApplication::applicationFilePath(),
                                                      QStringLiteral("--gtest_also_run_disabled_tests"),
                                                      QStringLiteral("--gtest_filter=") + test};
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Only the first '=' splits an entry: "A=b=c" sets A to "b=c".
    for (const QString &entry : environment)
        env.insert(entry.section(QLatin1Char('='), 0, 0), entry.section(QLatin1Char('='), 1));
    process.setProcessEnvironment(env);
    process.start(command.first(), command.mid(1));
    ChildTestResult result;
    if (!process.waitForStarted(10000)) {
        result.output = command.first() + QStringLiteral(": ") + process.errorString();
        return result;
    }
    // A child that reads its input gets end of file instead of waiting.
    process.closeWriteChannel();
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();   // our own child
        process.waitForFinished(5000);
        result.output = QString::fromLocal8Bit(process.readAll()) + QStringLiteral("\n(timed out)");
        return result;
    }
    result.output = QString::fromLocal8Bit(process.readAll());
    // After a crash, finished stays false and exitCode stays -1; only signal is set.
    if (process.exitStatus() == QProcess::NormalExit) {
        result.finished = true;
        result.exitCode = process.exitCode();
    } else {
        result.signal = process.exitCode();   // QProcess gives the signal number as the code
    }
    return result;
}

QStringList asUserWrapper(const QString &account, int *uid, int *gid)
{
    const QByteArray name = account.toLocal8Bit();
    const passwd *pw = ::getpwnam(name.constData());
    if (!pw)
        return {};
    if (uid)
        *uid = static_cast<int>(pw->pw_uid);
    if (gid)
        *gid = static_cast<int>(pw->pw_gid);
    return {QStringLiteral("setpriv"), QStringLiteral("--reuid=%1").arg(pw->pw_uid),
            QStringLiteral("--regid=%1").arg(pw->pw_gid), QStringLiteral("--clear-groups"), QStringLiteral("--")};
}
