#pragma once
// Process snapshot and termination over /proc.

#include "runtime/strings/RuntimeExport.h"

#include <QString>

#include <vector>

namespace Processes {

struct ProcessEntry
{
    qint64 pid = 0;
    QString exePath;   // /proc/<pid>/exe, else the first word of the command line, else comm
    QString comm;
};

// Every process visible in /proc, in ascending id order.
SUITE_RUNTIME_EXPORT std::vector<ProcessEntry> snapshot();

// The file-name part of a path (after the last "/").
QString fileNamePart(const QString &path);

// True when the executable's file-name part or its whole path equals `name`, ASCII letters
// compared without regard to case.
SUITE_RUNTIME_EXPORT bool matchesExecutable(const ProcessEntry &entry, const QString &name);

// Ends a process (SIGKILL). Returns true when the signal was delivered.
SUITE_RUNTIME_EXPORT bool terminate(qint64 pid);

} // namespace Processes
