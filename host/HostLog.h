#pragma once
// The host's log: every Qt message of the process (the host's and the modules') goes to
// standard error and into $XDG_STATE_HOME/sysmonitor/suite-host.log (mode 0600), which is
// renamed to suite-host.log.1 (and .1 to .2, ...) when it reaches its size limit. Each message
// is one line of the file: its line breaks and control characters are written as escapes.

#include <QLoggingCategory>
#include <QString>

Q_DECLARE_LOGGING_CATEGORY(lcHost)

namespace HostLog {

inline constexpr qint64 kDefaultMaxBytes = 1024 * 1024;
inline constexpr int kKeptFiles = 3;   // suite-host.log.1 to .3 beside the current one

// <state home>/sysmonitor/suite-host.log ($XDG_STATE_HOME, else ~/.local/state).
QString defaultPath();

// Installs the message handler writing to `path` (rotated at `maxBytes`). Returns false, and
// keeps writing to standard error only, when the file cannot be opened.
bool install(const QString &path = defaultPath(), qint64 maxBytes = kDefaultMaxBytes);
// Puts Qt's previous handler back and closes the file.
void uninstall();

// The file written to, empty when there is none.
QString path();

} // namespace HostLog
