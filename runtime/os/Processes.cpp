/*
 * Reads the process list straight from /proc and offers the name test and the kill that go with
 * it. snapshot() turns numeric folders into ProcessEntry values, and matchesExecutable() judges
 * such an entry from its stored fields, without going back to /proc. Nothing is kept between
 * calls, so a caller takes a new snapshot to see changes.
 */
#include "runtime/os/Processes.h"

#include <QDir>
#include <QFile>

#include <algorithm>
#include <csignal>
#include <sys/types.h>
#include <unistd.h>

namespace Processes {

namespace {

QString readFirstLine(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    QByteArray data = file.readAll();
    const qsizetype cut = data.indexOf('\n');
    if (cut >= 0)
        data.truncate(cut);
    return QFile::decodeName(data);
}

QString firstArgument(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    const QByteArray data = file.readAll();
    // Arguments in cmdline are separated by NUL bytes: "/bin/foo\0-x\0" gives "/bin/foo".
    const qsizetype end = data.indexOf('\0');
    return QFile::decodeName(end >= 0 ? data.left(end) : data);
}

QString asciiUpper(const QString &text)
{
    QString out = text;
    for (QChar &c : out) {
        if (c >= QLatin1Char('a') && c <= QLatin1Char('z'))
            c = QChar(c.unicode() - 'a' + 'A');
    }
    return out;
}

} // namespace

std::vector<ProcessEntry> snapshot()
{
    std::vector<ProcessEntry> entries;
    const QStringList names = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &name : names) {
        bool ok = false;
        const qint64 pid = name.toLongLong(&ok);
        // Skips folders that are no process, such as "sys" or "self".
        if (!ok || pid <= 0)
            continue;
        const QString base = QStringLiteral("/proc/") + name;
        ProcessEntry entry;
        entry.pid = pid;
        entry.comm = readFirstLine(base + QStringLiteral("/comm"));
        entry.exePath = QFile::symLinkTarget(base + QStringLiteral("/exe"));
        // The kernel adds this suffix, 10 characters long, once the running file has been
        // unlinked.
        if (entry.exePath.endsWith(QLatin1String(" (deleted)")))
            entry.exePath.chop(10);
        if (entry.exePath.isEmpty())
            entry.exePath = firstArgument(base + QStringLiteral("/cmdline"));
        if (entry.exePath.isEmpty())
            entry.exePath = entry.comm;
        if (entry.exePath.isEmpty() && entry.comm.isEmpty())
            continue;   // gone meanwhile
        entries.push_back(std::move(entry));
    }
    // The folder listing is ordered as text, which puts "10" before "9".
    std::sort(entries.begin(), entries.end(),
              [](const ProcessEntry &a, const ProcessEntry &b) { return a.pid < b.pid; });
    return entries;
}

QString fileNamePart(const QString &path)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? path : path.mid(slash + 1);
}

bool matchesExecutable(const ProcessEntry &entry, const QString &name)
{
    if (entry.exePath.isEmpty())
        return false;
    const QString wanted = asciiUpper(name);
    return asciiUpper(fileNamePart(entry.exePath)) == wanted || asciiUpper(entry.exePath) == wanted;
}

bool terminate(qint64 pid)
{
    // kill() takes 0 and negative numbers as process groups or, for -1, as every process it may
    // signal.
    if (pid <= 0)
        return false;
    return ::kill(static_cast<pid_t>(pid), SIGKILL) == 0;
}

} // namespace Processes
