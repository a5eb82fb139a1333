#pragma once
// Writes a file through a temporary file beside it that takes the target's place only when
// committed: until then the target stays as it was, and a discarded or failed write leaves
// nothing behind (the destructor discards).

#include <QByteArray>
#include <QString>

class TReplaceFile final
{
public:
    // Mode of the finished file: the one of the file it replaces (or the default of new files,
    // 0666 less the umask), or exactly the given one.
    static constexpr int KeepMode = -1;

    explicit TReplaceFile(const QString &target);
    ~TReplaceFile();
    TReplaceFile(const TReplaceFile &) = delete;
    TReplaceFile &operator=(const TReplaceFile &) = delete;

    // A symbolic link as target: the file it points to is replaced, the link stays.
    bool open(int mode = KeepMode);
    bool write(const char *data, qsizetype size);
    // Renames the temporary file over the target; with `sync` its contents reach the disk first.
    bool commit(bool sync);
    // Removes the temporary file; the target stays as it was.
    void discard();

    // The system's reason for the last failure.
    QString errorString() const { return m_error; }

private:
    bool fail();

    QString m_target;
    QByteArray m_final;   // the path renamed over
    QByteArray m_temp;
    int m_fd = -1;
    QString m_error;
};
