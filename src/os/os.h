// The plug-in's only door to the operating system: files, memory it can do without, clocks,
// sleeping and the host's executable directory. One implementation file per OS; nothing else
// in the plug-in calls the OS.
//
// The operations a test may want to replace go through one table of function pointers,
// OsCalls, as SQLite's system calls do: the library reads it without a lock, and a test
// (or a tool that fixes the date) replaces it whole with InstallOsCalls. Clocks, fault
// counters and other replacements live with whoever installs them, never in the library.
#ifndef MDLINK_SRC_OS_OS_H
#define MDLINK_SRC_OS_OS_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace mdos {

// An open file: invalid when `fd` is negative (a descriptor on POSIX, a HANDLE on Windows).
// The identity (device and inode; on Windows the volume serial number and the file index),
// taken when the file was opened, lets a reader notice that its path now names another file.
struct FileHandle {
    intptr_t fd = -1;
    uint64_t device = 0;
    uint64_t inode = 0;
    bool IsValid() const { return fd >= 0; }
};

// Paths are NUL-terminated texts in the system's encoding (on Windows the ANSI code page).
// Windows takes them at any length, as POSIX does: they are turned into the wide long-path
// form ("\\?\C:\...", "\\?\UNC\server\share\...", a relative path made absolute
// against the current folder first), so no path stops at 260 characters there.

// Opens an existing regular file for reading, sharing reading, writing and (on Windows)
// deletion with other processes, never creating it: a writer may rewrite the file in place,
// or rename it away or replace it, while it is open. A folder, a FIFO or a device is refused.
// On failure returns an invalid handle and sets *lastError (the OS error code).
FileHandle OpenShared(const char* path, int* lastError);
void CloseFile(FileHandle* file);

// Reads up to `length` bytes at `offset`. Returns the number of bytes read (less than
// `length` at the end of the file, 0 past it), or -1 on an error with *lastError set.
// A short read is not an error. Retries interrupted reads.
long ReadAt(const FileHandle& file, uint64_t offset, void* buffer, size_t length, int* lastError);

// True when something exists at the path (no open, no read).
bool FileExists(const char* path);
// True when `path` names the file the handle was opened on now: the identity of what the path
// names (a stat on POSIX, following symbolic links; an open without access rights on Windows)
// against the handle's. False for an invalid handle, or when nothing, or another file, a
// folder or a FIFO, is there. One look-up of the path, asked at every header read, so that
// the reader follows a new file at its path whatever way it came there: renamed over, the
// old one moved away, its folder replaced, a symbolic link pointed elsewhere.
bool IsSameFile(const FileHandle& file, const char* path);

// Local date and time.
struct LocalTime {
    int year = 1970;
    int month = 1;  // 1..12
    int day = 1;    // 1..31
    int hour = 0;
    int minute = 0;
    int second = 0;
    int millisecond = 0;
};
LocalTime GetLocalTime();
// Milliseconds since an arbitrary start, unsigned 32-bit and wrapping.
uint32_t TickCount();
void SleepMs(unsigned milliseconds);

// The directory of the process's executable, ending with its path separator.
std::string ExecutableDir();
// The path separator of this OS ('/' or '\\').
char PathSeparator();

// --- Paths in log texts -----------------------------------------------------------------

// A path as a log text names it: the texts are GBK, a path comes in the encoding of the
// process's locale (on POSIX the character set of LC_CTYPE that the host chose with
// setlocale; "C" when it chose none). Converted from that encoding to GBK; a path that is
// not valid text in that encoding, or holds a character GBK lacks, is kept byte for byte.
// On Windows a path is already in the ANSI code page, GBK on a Chinese system: unchanged.
std::string PathForLog(const char* path);

// --- The table -------------------------------------------------------------------------

// Every operation above that a replacement may change: OpenShared, CloseFile, ReadAt,
// FileExists, IsSameFile, GetLocalTime, TickCount and SleepMs call the installed table's
// entry of the same name, with the same contract. `allocBlock`, `growBlock` and `freeBlock`
// are the C library's malloc, realloc and free for memory whose lack the caller reports and
// survives (the DBF reader's row buffer): AllocBlock, GrowBlock and FreeBlock below.
struct OsCalls {
    FileHandle (*openShared)(const char* path, int* lastError);
    void (*closeFile)(FileHandle* file);
    long (*readAt)(const FileHandle& file, uint64_t offset, void* buffer, size_t length,
                   int* lastError);
    bool (*fileExists)(const char* path);
    bool (*isSameFile)(const FileHandle& file, const char* path);
    LocalTime (*getLocalTime)();
    uint32_t (*tickCount)();
    void (*sleepMs)(unsigned milliseconds);
    void* (*allocBlock)(size_t size);
    void* (*growBlock)(void* block, size_t size);
    void (*freeBlock)(void* block);
};

void* AllocBlock(size_t size);
void* GrowBlock(void* block, size_t size);
void FreeBlock(void* block);

// The system's own table: what is installed when the process starts.
const OsCalls& SystemOsCalls();
// The table in use.
const OsCalls& InstalledOsCalls();
// Replaces the table in use by a copy of `calls`; every entry must be set. The library reads
// the table without a lock, so install only while no plug-in thread runs: before InitHQScan
// or after ReleaseHQScan, with the scan thread stopped and no call of the host in the plug-in.
// What a replacement does behind its entries (a clock that moves, a fault that is armed) may
// change at any time, under its own synchronisation. Files and blocks handed out by one table
// are closed and freed by the next: a replacement passes them on to the table it replaced.
void InstallOsCalls(const OsCalls& calls);

}  // namespace mdos

#endif  // MDLINK_SRC_OS_OS_H
