#include "runtime/os/ReplaceFile.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

TReplaceFile::TReplaceFile(const QString &target) : m_target(target) {}

TReplaceFile::~TReplaceFile()
{
    discard();
}

bool TReplaceFile::fail()
{
    m_error = QString::fromLocal8Bit(std::strerror(errno));
    return false;
}

bool TReplaceFile::open(int mode)
{
    discard();
    m_error.clear();
    QString path = m_target;
    const QFileInfo info(path);
    if (info.isSymLink()) {
        const QString resolved = info.canonicalFilePath();
        if (!resolved.isEmpty())
            path = resolved;
    }
    m_final = QFile::encodeName(path);

    struct stat existing {};
    const bool replaces = ::stat(m_final.constData(), &existing) == 0 && S_ISREG(existing.st_mode);
    const QByteArray dir = m_final.contains('/') ? m_final.left(m_final.lastIndexOf('/') + 1) : QByteArray();
    const QByteArray base = m_final.mid(dir.size());
    for (int attempt = 0; attempt < 100 && m_fd < 0; ++attempt) {
        m_temp = dir + '.' + base + '.' + QByteArray::number(QRandomGenerator::global()->generate(), 36);
        // A new file without a mode asked takes 0666 less the umask.
        m_fd = ::open(m_temp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                      static_cast<mode_t>(mode != KeepMode ? mode : 0666));
        if (m_fd < 0 && errno != EEXIST)
            break;
    }
    if (m_fd < 0) {
        const bool result = fail();
        m_temp.clear();
        return result;
    }
    const int wanted = mode != KeepMode ? mode : replaces ? static_cast<int>(existing.st_mode & 07777) : -1;
    if (wanted >= 0 && ::fchmod(m_fd, static_cast<mode_t>(wanted)) != 0) {
        const bool result = fail();
        discard();
        return result;
    }
    return true;
}

bool TReplaceFile::write(const char *data, qsizetype size)
{
    if (m_fd < 0) {
        m_error = QStringLiteral("file not open");
        return false;
    }
    while (size > 0) {
        const ssize_t n = ::write(m_fd, data, static_cast<size_t>(size));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return fail();
        }
        data += n;
        size -= n;
    }
    return true;
}

bool TReplaceFile::commit(bool sync)
{
    if (m_fd < 0) {
        m_error = QStringLiteral("file not open");
        return false;
    }
    bool ok = !sync || ::fsync(m_fd) == 0;
    if (!ok)
        fail();
    if (::close(m_fd) != 0 && ok)
        ok = fail();
    m_fd = -1;
    if (ok && ::rename(m_temp.constData(), m_final.constData()) != 0)
        ok = fail();
    if (!ok) {
        ::unlink(m_temp.constData());
        m_temp.clear();
        return false;
    }
    m_temp.clear();
    return true;
}

void TReplaceFile::discard()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    if (!m_temp.isEmpty())
        ::unlink(m_temp.constData());
    m_temp.clear();
}
