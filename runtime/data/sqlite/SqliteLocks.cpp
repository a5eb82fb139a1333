#include "runtime/data/sqlite/SqliteLocks.h"

#include <QtGlobal>

#include <sqlite3.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <map>
#include <mutex>
#include <unordered_map>
#include <utility>

namespace {

using OpenCall = int (*)(const char *, int, int);
using CloseCall = int (*)(int);
using FcntlCall = int (*)(int, int, ...);

OpenCall g_open = nullptr;
CloseCall g_close = nullptr;
FcntlCall g_fcntl = nullptr;

using FileKey = std::pair<dev_t, ino_t>;

struct File
{
    int descriptors = 0;   // SQLite's open descriptors of the file
    int lockFd = -1;       // the description that holds the process's locks, once it locked
};

std::mutex g_mutex;
std::map<FileKey, File> g_files;
std::unordered_map<int, FileKey> g_descriptors;   // SQLite's descriptors of regular files

// Counts a descriptor of SQLite's; false for one that is no regular file. Under g_mutex.
bool track(int fd)
{
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    const FileKey key{st.st_dev, st.st_ino};
    g_descriptors[fd] = key;
    ++g_files[key].descriptors;
    return true;
}

// A description of its own for the file behind `fd`: opened again read-write where the file
// allows it (a write lock needs a writable description, and the first connection to lock may
// be a read-only one), else a duplicate. Never 0-2, as SQLite keeps its files off them.
int openLockDescription(int fd)
{
    char path[40];
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
    int own = ::open(path, O_RDWR | O_CLOEXEC | O_NOCTTY);
    if (own < 0)
        return g_fcntl(fd, F_DUPFD_CLOEXEC, 3);
    if (own > 2)
        return own;
    const int moved = g_fcntl(own, F_DUPFD_CLOEXEC, 3);
    ::close(own);
    return moved;
}

int lockedOpen(const char *path, int flags, int mode)
{
    const int fd = g_open(path, flags, mode);
    if (fd >= 0) {
        const std::lock_guard guard(g_mutex);
        track(fd);
    }
    return fd;
}

int lockedClose(int fd)
{
    int lockFd = -1;
    {
        const std::lock_guard guard(g_mutex);
        const auto it = g_descriptors.find(fd);
        if (it != g_descriptors.end()) {
            const auto file = g_files.find(it->second);
            if (--file->second.descriptors == 0) {
                // SQLite closes its last descriptor only with no lock held (it defers the
                // close of a connection's descriptor while others hold locks).
                lockFd = file->second.lockFd;
                g_files.erase(file);
            }
            g_descriptors.erase(it);
        }
    }
    if (lockFd >= 0)
        g_close(lockFd);
    return g_close(fd);
}

int lockedFcntl(int fd, int command, ...)
{
    va_list args;
    va_start(args, command);
    void *argument = va_arg(args, void *);   // as the C library reads it
    va_end(args);
    if (command != F_SETLK && command != F_SETLKW && command != F_GETLK)
        return g_fcntl(fd, command, argument);

    int lockFd;
    {
        const std::lock_guard guard(g_mutex);
        auto it = g_descriptors.find(fd);
        if (it == g_descriptors.end()) {
            if (!track(fd))
                return g_fcntl(fd, command, argument);
            it = g_descriptors.find(fd);
        }
        File &file = g_files[it->second];
        if (file.lockFd < 0)
            file.lockFd = openLockDescription(fd);
        if (file.lockFd < 0)
            return -1;   // errno from open or dup: SQLite reports an I/O error
        lockFd = file.lockFd;
    }
    // The caller holds a descriptor of the file, so the description stays open meanwhile.
    auto *lock = static_cast<struct flock *>(argument);
    lock->l_pid = 0;   // required of description locks
    const int ofdCommand = command == F_SETLK ? F_OFD_SETLK : command == F_SETLKW ? F_OFD_SETLKW : F_OFD_GETLK;
    return g_fcntl(lockFd, ofdCommand, lock);
}

// The original is kept before the replacement can be called.
template <typename Call>
void replace(sqlite3_vfs *vfs, const char *name, Call replacement, Call &original)
{
    original = reinterpret_cast<Call>(vfs->xGetSystemCall(vfs, name));
    if (!original || vfs->xSetSystemCall(vfs, name, reinterpret_cast<sqlite3_syscall_ptr>(replacement)) != SQLITE_OK)
        qFatal("SQLite's unix VFS does not let the system call %s be replaced", name);
}

} // namespace

namespace SqliteLocks {

void install()
{
    static std::once_flag once;
    std::call_once(once, [] {
        sqlite3_vfs *vfs = sqlite3_vfs_find(nullptr);
        if (!vfs || vfs->iVersion < 3 || !vfs->xSetSystemCall)
            qFatal("SQLite's default VFS lets no system call be replaced");
        replace<OpenCall>(vfs, "open", lockedOpen, g_open);
        replace<CloseCall>(vfs, "close", lockedClose, g_close);
        replace<FcntlCall>(vfs, "fcntl", lockedFcntl, g_fcntl);
    });
}

bool isOpen(const char *path)
{
    struct stat st;
    if (stat(path, &st) != 0)
        return false;
    const std::lock_guard guard(g_mutex);
    return g_files.count(FileKey{st.st_dev, st.st_ino}) > 0;
}

} // namespace SqliteLocks
