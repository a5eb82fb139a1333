#include "runtime/os/ReplaceFile.h"

#include <QFile>
#include <QRandomGenerator>

#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace {

constexpr int kMaxLinks = 40;             // as the kernel follows them
constexpr int kNameMax = NAME_MAX;        // bytes of one name
constexpr int kRandomLength = 12;
constexpr char kRandomDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
constexpr char kMark[] = ".sv-tmp";       // ends the name of every temporary of this writer
// An extended attribute that marks a temporary as this writer's own, so that the clean-up
// never takes a file of the same name pattern that it did not write.
constexpr char kMarkAttribute[] = "user.sysmonitor";
constexpr char kMarkValue[] = "temporary";

// "." + the target's name (shortened) + "." + random digits + kMark.
bool isTemporaryName(const char *name)
{
    return name[0] == '.' && QByteArrayView(name).endsWith(kMark);
}

// The first `room` bytes of a UTF-8 name, not cutting a character.
QByteArray shortened(const QByteArray &name, qsizetype room)
{
    if (name.size() <= room)
        return name;
    qsizetype end = room;
    while (end > 0 && (static_cast<unsigned char>(name.at(end)) & 0xC0) == 0x80)
        --end;
    return name.left(end);
}

QByteArray randomDigits()
{
    QByteArray out(kRandomLength, '0');
    for (char &c : out)
        c = kRandomDigits[QRandomGenerator::global()->bounded(36)];
    return out;
}

QString kindOf(mode_t mode)
{
    switch (mode & S_IFMT) {
    case S_IFIFO: return QStringLiteral("命名管道（FIFO）");
    case S_IFDIR: return QStringLiteral("文件夹");
    case S_IFCHR:
    case S_IFBLK: return QStringLiteral("设备");
    case S_IFSOCK: return QStringLiteral("套接字");
    case S_IFLNK: return QStringLiteral("符号链接");
    default: return QStringLiteral("特殊文件");
    }
}

QString shown(const QByteArray &path)
{
    return QFile::decodeName(path);
}

} // namespace

ReplaceFile::ReplaceFile(const QString &target) : m_target(target) {}

ReplaceFile::~ReplaceFile()
{
    discard();
}

bool ReplaceFile::fail()
{
    m_errno = errno;
    m_error = QString::fromLocal8Bit(std::strerror(errno));
    return false;
}

bool ReplaceFile::refuse(const QString &message)
{
    m_errno = 0;
    m_error = message;
    return false;
}

// Follows symbolic links to the file that is to be replaced and checks that it may be.
bool ReplaceFile::resolveTarget()
{
    QByteArray path = QFile::encodeName(m_target);
    if (path.isEmpty()) {
        errno = ENOENT;
        return fail();
    }
    for (int links = 0;; ++links) {
        struct stat info {};
        if (::lstat(path.constData(), &info) != 0) {
            if (errno != ENOENT)
                return fail();
            m_replaces = false;   // a new file (or the one a dangling link names)
            break;
        }
        if (S_ISLNK(info.st_mode)) {
            if (links == kMaxLinks)
                return refuse(QStringLiteral("“%1”的符号链接层数过多").arg(m_target));
            QByteArray target(PATH_MAX, '\0');
            const ssize_t n = ::readlink(path.constData(), target.data(), static_cast<size_t>(target.size()));
            if (n < 0)
                return fail();
            target.truncate(n);
            const qsizetype slash = path.lastIndexOf('/');
            path = target.startsWith('/') || slash < 0 ? target : path.left(slash + 1) + target;
            continue;
        }
        if (!S_ISREG(info.st_mode))
            return refuse(QStringLiteral("“%1”是%2，不是普通文件，不能替换").arg(shown(path), kindOf(info.st_mode)));
        if (info.st_nlink > 1)
            return refuse(QStringLiteral("“%1”还有其他名称（硬链接，共 %2 个），替换它会把这些名称分开")
                              .arg(shown(path))
                              .arg(info.st_nlink));
        if (::faccessat(AT_FDCWD, path.constData(), W_OK, AT_EACCESS) != 0) {
            if (errno == EACCES || errno == EPERM)
                return refuse(QStringLiteral("没有写入“%1”的权限").arg(shown(path)));
            return fail();
        }
        m_replaces = true;
        break;
    }
    m_final = path;
    const qsizetype slash = path.lastIndexOf('/');
    m_folder = slash < 0 ? QByteArray(".") : slash == 0 ? QByteArray("/") : path.left(slash);
    return true;
}

bool ReplaceFile::open(int mode)
{
    discard();
    m_error.clear();
    m_errno = 0;
    m_replaces = false;
    if (!resolveTarget())
        return false;
    struct stat existing {};
    if (m_replaces && ::stat(m_final.constData(), &existing) != 0)
        return fail();

    m_folderFd = ::open(m_folder.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (m_folderFd < 0)
        return fail();
    removeStaleTemporaries();

    const QByteArray base = m_final.mid(m_final.lastIndexOf('/') + 1);
    const QByteArray name = shortened(base, kNameMax - 2 - kRandomLength - (sizeof kMark - 1));
    for (int attempt = 0; attempt < 100 && m_fd < 0; ++attempt) {
        m_temp = '.' + name + '.' + randomDigits() + kMark;
        // A new file without a mode asked takes 0666 less the umask.
        m_fd = ::openat(m_folderFd, m_temp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                        static_cast<mode_t>(mode != KeepMode ? mode : 0666));
        if (m_fd < 0 && errno != EEXIST)
            break;
    }
    if (m_fd < 0) {
        const bool result = fail();
        m_temp.clear();
        discard();
        return result;
    }
    ::flock(m_fd, LOCK_EX | LOCK_NB);   // marks it as being written (see removeStaleTemporaries)
    ::fsetxattr(m_fd, kMarkAttribute, kMarkValue, sizeof kMarkValue - 1, 0);   // where the file system keeps them

    if (m_replaces && mode == KeepMode) {
        // Owner and group where the user may set them (a changed owner clears set-id bits, so
        // the mode comes after).
        if ((existing.st_uid != ::geteuid() || existing.st_gid != ::getegid())
            && ::fchown(m_fd, existing.st_uid, existing.st_gid) != 0
            && ::fchown(m_fd, static_cast<uid_t>(-1), existing.st_gid) != 0) {
            // neither: the new file stays the user's own
        }
    }
    const int wanted = mode != KeepMode ? mode : m_replaces ? static_cast<int>(existing.st_mode & 07777) : -1;
    if (wanted >= 0 && ::fchmod(m_fd, static_cast<mode_t>(wanted)) != 0) {
        const bool result = fail();
        discard();
        return result;
    }
    return true;
}

void ReplaceFile::removeStaleTemporaries() const
{
    const int listFd = ::openat(m_folderFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listFd < 0)
        return;   // a folder that cannot be listed keeps what it holds
    DIR *dir = ::fdopendir(listFd);
    if (!dir) {
        ::close(listFd);
        return;
    }
    const QByteArray target = m_final.mid(m_final.lastIndexOf('/') + 1);
    const time_t now = ::time(nullptr);
    while (const dirent *entry = ::readdir(dir)) {
        if (!isTemporaryName(entry->d_name) || target == entry->d_name)
            continue;
        struct stat info {};
        if (::fstatat(m_folderFd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode)
            || info.st_uid != ::geteuid() || now - info.st_mtime < StaleAfterSeconds)
            continue;
        // A temporary still being written is locked by its writer.
        const int fd = ::openat(m_folderFd, entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            continue;
        struct stat opened {};
        char mark[sizeof kMarkValue] = {};
        const bool ours = ::fstat(fd, &opened) == 0 && opened.st_ino == info.st_ino && opened.st_dev == info.st_dev
                          && ::fgetxattr(fd, kMarkAttribute, mark, sizeof mark) == sizeof kMarkValue - 1
                          && std::memcmp(mark, kMarkValue, sizeof kMarkValue - 1) == 0;
        if (ours && (::flock(fd, LOCK_EX | LOCK_NB) == 0 || errno != EWOULDBLOCK))
            ::unlinkat(m_folderFd, entry->d_name, 0);
        ::close(fd);
    }
    ::closedir(dir);
}

QByteArray ReplaceFile::temporaryPath() const
{
    return m_fd < 0 ? QByteArray() : m_folder + '/' + m_temp;
}

bool ReplaceFile::write(const char *data, qsizetype size)
{
    if (m_fd < 0) {
        errno = EBADF;
        return fail();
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

bool ReplaceFile::commit(bool sync)
{
    if (m_fd < 0) {
        errno = EBADF;
        return fail();
    }
    bool ok = !sync || ::fsync(m_fd) == 0;
    if (!ok)
        fail();
    if (::close(m_fd) != 0 && ok)
        ok = fail();
    m_fd = -1;

    // What took the target's place meanwhile is not replaced either.
    const QByteArray base = m_final.mid(m_final.lastIndexOf('/') + 1);
    struct stat info {};
    if (ok && ::fstatat(m_folderFd, base.constData(), &info, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(info.st_mode))
        ok = refuse(QStringLiteral("“%1”已被换成%2，不能替换").arg(shown(m_final), kindOf(info.st_mode)));
    if (ok && ::renameat(m_folderFd, m_temp.constData(), m_folderFd, base.constData()) != 0)
        ok = fail();
    if (ok)
        m_temp.clear();
    discard();
    return ok;
}

void ReplaceFile::discard()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    if (!m_temp.isEmpty() && m_folderFd >= 0)
        ::unlinkat(m_folderFd, m_temp.constData(), 0);
    m_temp.clear();
    if (m_folderFd >= 0)
        ::close(m_folderFd);
    m_folderFd = -1;
}
