#pragma once
// Writes a file through a temporary file beside it that takes the target's place only when
// committed: until then the target stays as it was, and a discarded or failed write leaves
// nothing behind (the destructor discards).
//
// The target follows the rules of an atomic save (those of QSaveFile): a symbolic link is
// written through (the file it names is replaced or, for a dangling link, created); a target
// that exists and is no regular file, that has further names (hard links), or that the user
// may not write is refused with a message naming it; a replaced file keeps its permissions
// (and, where the user may set them, its owner and group).
//
// The temporary file is hidden, named after the target (shortened so that any name the file
// system takes works) and marked as this writer's own (an extended attribute); it is locked
// while it is written. Opening removes such temporaries beside the target that a killed run
// left behind: marked, unlocked, owned by the user, unchanged for StaleAfterSeconds and not the
// target itself.

#include "runtime/strings/RuntimeExport.h"

#include <QByteArray>
#include <QString>

class SUITE_RUNTIME_EXPORT ReplaceFile final
{
public:
    // Mode of the finished file: the one of the file it replaces (or the default of new files,
    // 0666 less the umask), or exactly the given one.
    static constexpr int KeepMode = -1;
    // Age after which an unlocked temporary of this writer counts as left behind.
    static constexpr int StaleAfterSeconds = 3600;

    explicit ReplaceFile(const QString &target);
    ~ReplaceFile();
    ReplaceFile(const ReplaceFile &) = delete;
    ReplaceFile &operator=(const ReplaceFile &) = delete;

    bool open(int mode = KeepMode);
    // After open: whether a file is there that the commit replaces (through links).
    bool replacesExisting() const { return m_replaces; }
    bool write(const char *data, qsizetype size);
    // After open: the temporary file's path, for a writer that opens it by name.
    QByteArray temporaryPath() const;
    // Renames the temporary file over the target; with `sync` its contents reach the disk first.
    bool commit(bool sync);
    // Removes the temporary file; the target stays as it was.
    void discard();

    // Why the last operation failed: a refusal naming the target, or the system's reason.
    QString errorString() const { return m_error; }
    // The system's error number behind it; 0 for a refusal.
    int errorCode() const { return m_errno; }

private:
    bool fail();
    bool refuse(const QString &message);
    bool resolveTarget();
    void removeStaleTemporaries() const;

    QString m_target;
    QByteArray m_final;    // the path renamed over, links followed
    QByteArray m_folder;   // its folder
    QByteArray m_temp;     // name of the temporary file in m_folder
    int m_folderFd = -1;
    int m_fd = -1;
    bool m_replaces = false;
    QString m_error;
    int m_errno = 0;
};
