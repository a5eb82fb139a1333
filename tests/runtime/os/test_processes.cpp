// Process snapshot over /proc and name matching.
#include "runtime/os/Processes.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>

#include <unistd.h>

namespace {

// Checks a snapshot of the running processes, the matching of a name against one entry, and ending
// a process by its id. The snapshot test looks for the test program itself, the matching test
// fills in an entry by hand, and the last test ends only a child it started.
TEST(Processes, SnapshotHoldsThisProcess)
{
    const auto entries = Processes::snapshot();
    const qint64 self = ::getpid();
    // The kernel's link names the running binary by its full path, the form that exePath must
    // have.
    const QString exe = QFile::symLinkTarget(QStringLiteral("/proc/self/exe"));
    bool found = false;
    for (const auto &entry : entries) {
        if (entry.pid == self) {
            found = true;
            EXPECT_EQ(entry.exePath, exe);
        }
    }
    EXPECT_TRUE(found);
}

TEST(Processes, MatchesFileNameOrWholePathIgnoringAsciiCase)
{
    Processes::ProcessEntry entry;
    entry.pid = 1;
    entry.exePath = QStringLiteral("/opt/Suite/bin/Host.Exe");
    // A name must equal the whole path or its last part, so "bin/Host.Exe" and "Host" both fail.
    // The full-width Ｈ is no ASCII letter and does not fold.
    const struct { const char16_t *name; bool match; } cases[] = {
        {u"Host.Exe", true}, {u"HOST.EXE", true}, {u"host.exe", true}, {u"/OPT/suite/BIN/host.exe", true},
        {u"Host", false}, {u"bin/Host.Exe", false}, {u"", false}, {u"ＨOST.EXE", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(Processes::matchesExecutable(entry, QString::fromUtf16(c.name)), c.match)
            << QString::fromUtf16(c.name).toStdString();
    // Only ASCII letters fold.
    entry.exePath = QStringLiteral("/x/é");
    EXPECT_FALSE(Processes::matchesExecutable(entry, QStringLiteral("É")));
    EXPECT_EQ(Processes::fileNamePart(QStringLiteral("/a/b")), QStringLiteral("b"));
    EXPECT_EQ(Processes::fileNamePart(QStringLiteral("b")), QStringLiteral("b"));
}

TEST(Processes, TerminateEndsAChildByItsId)
{
    QProcess child;
    child.start(QStringLiteral("/bin/sleep"), {QStringLiteral("60")});
    ASSERT_TRUE(child.waitForStarted());
    EXPECT_TRUE(Processes::terminate(child.processId()));
    // The signal works asynchronously, so the exit status is read only after this wait. QProcess
    // reports an end by signal as CrashExit.
    ASSERT_TRUE(child.waitForFinished(5000));
    EXPECT_EQ(child.exitStatus(), QProcess::CrashExit);
    // To kill(), 0 means the caller's own process group and -1 every process it may signal, so
    // neither may pass as a process id.
    EXPECT_FALSE(Processes::terminate(0));
    EXPECT_FALSE(Processes::terminate(-1));
}

} // namespace
