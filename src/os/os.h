// The plug-in's only door to the operating system: files, clocks, sleeping and the host's
// executable directory. One implementation file per OS; nothing else in the plug-in calls
// the OS.
//
// Tests can replace the clocks (SetTestClock) and inject file faults (SetFileFaults); both
// seams are process-wide and off in production.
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

// --- Test seams -------------------------------------------------------------------------

// Replaces the local time and the tick count; NULL for either restores the real clock.
// The values are copied.
void SetTestClock(const LocalTime* localTime, const uint32_t* tickCount);

// File faults: the n-th call (counted from 1 since arming) of the operation fails, and with
// `always` every later one too. 0 disarms. A short read returns half of what was asked.
struct FileFaults {
    int openFailNth = 0;
    int shortReadNth = 0;
    int readErrorNth = 0;
    bool always = false;
};
void SetFileFaults(const FileFaults& faults);
// How many injected faults fired since the last SetFileFaults: a test that fails the n-th
// operation knows from it whether there was an n-th at all.
int FileFaultsFired();

}  // namespace mdos

#endif  // MDLINK_SRC_OS_OS_H
