#pragma once
// Runs one test of the running test program again in a child process: as another user, in a
// namespace of its own, under strace, or to be killed midway. The child's test is named
// "DISABLED_..." so that a plain run of the program leaves it out.

#include <QString>
#include <QStringList>

struct ChildTestResult
{
    bool finished = false;    // ran to its end (not killed, not timed out)
    int exitCode = -1;        // 0: the child's test passed
    int signal = 0;           // the signal that ended it, when it did not exit
    QString output;           // standard output and error together
};

// `test` is "Suite.DISABLED_Name"; `wrapper` a command put in front of the program (e.g.
// {"setpriv", "--reuid=65534", ...}); `environment` "NAME=value" entries set for the child.
ChildTestResult runChildTest(const QString &test, const QStringList &wrapper = {},
                             const QStringList &environment = {}, int timeoutMs = 60000);

// The wrapper that runs a child as user `account` (only for root; empty when that user is
// unknown). Its uid and gid in `uid` and `gid`.
QStringList asUserWrapper(const QString &account, int *uid = nullptr, int *gid = nullptr);
