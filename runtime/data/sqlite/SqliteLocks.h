#pragma once
// SQLite's file locks held the way nothing else in the process can take away.
//
// SQLite's unix VFS locks byte ranges with POSIX record locks, which belong to the process and
// are all dropped when the process closes *any* descriptor of the file: a file dialog that
// looks into the database's folder, an icon or type lookup, a copy. Outside processes then
// think nobody has the database open and delete its -wal and -shm under us.
//
// install() swaps the default VFS's open, close and fcntl for ones that take the same locks as
// open-file-description locks, on one description per file that this unit keeps and that no
// other code knows. All connections of the process lock through it, so they share one lock
// owner exactly as with process locks (SQLite counts its own readers and writers per file and
// expects that), outside processes see the same locks, and the description is closed with
// SQLite's last descriptor of the file.

namespace SqliteLocks {

// Called once when the runtime library is loaded (runtime/RuntimeLoad.cpp), before the
// process's first SQLite connection; idempotent (a descriptor SQLite opened earlier would be
// taken over at its first lock).
void install();

// Whether SQLite in this process has the file at `path` open.
bool isOpen(const char *path);

} // namespace SqliteLocks
