/*
 * Sends the process's Qt messages to standard error and to a log file of limited size, rotated
 * into numbered older files. install() opens the file and puts handler() in place, which then
 * writes each message as one line. They share one LogState, guarded by its mutex because messages
 * can come from several threads. uninstall() restores the earlier handler, then closes the file.
 */
#include "host/HostLog.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QStandardPaths>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

Q_LOGGING_CATEGORY(lcHost, "suite.host")

namespace {

struct LogState
{
    QMutex mutex;
    QString path;
    qint64 maxBytes = HostLog::kDefaultMaxBytes;
    // -1 means that no log is open; messages then go to standard error only.
    int fd = -1;
    // Bytes in the current file, counted here so that the handler need not ask the system for each
    // message.
    qint64 size = 0;
    QtMessageHandler previous = nullptr;
};

LogState &state()
{
    static LogState s;
    return s;
}

int openLog(const QString &path)
{
    // O_APPEND puts each write at the file's current end; O_CLOEXEC keeps the descriptor out of
    // programs the process starts.
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    // A file made earlier with another mode is the user's alone from now on too.
    if (fd >= 0)
        ::fchmod(fd, 0600);
    return fd;
}

// The message as one record: line breaks and other control characters are written as escapes
// (\n, \r, \t, \xHH), so a driver's text of several lines stays on its timestamped line and
// no logged value can start a line of its own.
QByteArray oneLine(const QByteArray &text)
{
    QByteArray out;
    out.reserve(text.size());
    for (const char c : text) {
        // As a signed char, the bytes of Chinese text in UTF-8 would be negative and be taken for
        // control characters. Unsigned, they pass unchanged, while 0x1b becomes \x1b.
        const auto u = static_cast<unsigned char>(c);
        if (u >= 0x20 && u != 0x7f) {
            out += c;
            continue;
        }
        switch (c) {
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default: out += "\\x" + QByteArray::number(u, 16).rightJustified(2, '0'); break;
        }
    }
    return out;
}

void writeAll(int fd, const QByteArray &bytes)
{
    qsizetype done = 0;
    // write() may take only part of the bytes, so the loop goes on from there; on an error the
    // rest is dropped.
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, static_cast<size_t>(bytes.size() - done));
        if (n <= 0)
            return;
        done += n;
    }
}

// suite-host.log -> .1 -> .2 ...; the oldest goes.
void rotate(LogState &s)
{
    ::close(s.fd);
    // Runs from the highest number down so that each file moves to a name already vacated;
    // upwards, .1 would overwrite .2 before .2 had moved. The caller holds the mutex.
    for (int i = HostLog::kKeptFiles - 1; i >= 1; --i)
        ::rename(QFile::encodeName(s.path + QStringLiteral(".%1").arg(i)).constData(),
                 QFile::encodeName(s.path + QStringLiteral(".%1").arg(i + 1)).constData());
    ::rename(QFile::encodeName(s.path).constData(), QFile::encodeName(s.path + QStringLiteral(".1")).constData());
    s.fd = openLog(s.path);
    s.size = 0;
}

const char *levelName(QtMsgType type)
{
    switch (type) {
    case QtDebugMsg: return "debug";
    case QtInfoMsg: return "info";
    case QtWarningMsg: return "warning";
    case QtCriticalMsg: return "error";
    case QtFatalMsg: return "fatal";
    }
    return "info";
}

void handler(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    const QByteArray text = message.toUtf8();
    std::fprintf(stderr, "suite-host: %s\n", text.constData());
    LogState &s = state();
    QMutexLocker lock(&s.mutex);
    if (s.fd < 0 || type == QtDebugMsg)
        return;
    // Messages without a category of their own, as from plain qWarning(), are filed under
    // suite.host.
    const char *category = context.category && std::strcmp(context.category, "default") != 0 ? context.category : "suite.host";
    const QByteArray line = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")).toUtf8()
                            + ' ' + QByteArray::number(::getpid()) + ' ' + levelName(type) + ' ' + category + ": "
                            + oneLine(text) + '\n';
    // With a limit of 1000 and 950 bytes written, a line of 60 rotates and one of 50 still fits.
    // An empty file is not rotated, so a line longer than the limit is written whole.
    if (s.size > 0 && s.size + line.size() > s.maxBytes)
        rotate(s);
    // Rotation may have failed to reopen the file.
    if (s.fd < 0)
        return;
    writeAll(s.fd, line);
    s.size += line.size();
}

} // namespace

namespace HostLog {

QString defaultPath()
{
    QString root = qEnvironmentVariable("XDG_STATE_HOME");
    if (root.isEmpty() || !QDir::isAbsolutePath(root))
        root = QDir::homePath() + QStringLiteral("/.local/state");
    return root + QStringLiteral("/sysmonitor/suite-host.log");
}

bool install(const QString &path, qint64 maxBytes)
{
    LogState &s = state();
    {
        // The lock ends with this block: the warning further down goes through handler(), which
        // takes the same non-recursive mutex and would deadlock.
        QMutexLocker lock(&s.mutex);
        if (s.fd >= 0)
            ::close(s.fd);
        s.fd = -1;
        s.path.clear();
        const QString folder = QFileInfo(path).absolutePath();
        // The log's own folder is the user's alone (0700, as XDG base directories are).
        QDir().mkpath(folder);
        ::chmod(QFile::encodeName(folder).constData(), 0700);
        s.fd = openLog(path);
        if (s.fd >= 0) {
            s.path = path;
            s.maxBytes = maxBytes;
            struct stat info{};
            // The file is appended to, so what it already holds counts towards the limit.
            s.size = ::fstat(s.fd, &info) == 0 ? info.st_size : 0;
        }
    }
    QtMessageHandler previous = qInstallMessageHandler(handler);
    // On a repeated install() the previous handler is our own; storing it would make uninstall()
    // put it back.
    if (previous != handler)
        s.previous = previous;
    if (s.fd < 0) {
        qCWarning(lcHost, "cannot write the log %s: %s", qUtf8Printable(path), std::strerror(errno));
        return false;
    }
    return true;
}

void uninstall()
{
    LogState &s = state();
    qInstallMessageHandler(s.previous);
    s.previous = nullptr;
    QMutexLocker lock(&s.mutex);
    if (s.fd >= 0)
        ::close(s.fd);
    s.fd = -1;
    s.path.clear();
}

QString path()
{
    LogState &s = state();
    QMutexLocker lock(&s.mutex);
    return s.path;
}

} // namespace HostLog
