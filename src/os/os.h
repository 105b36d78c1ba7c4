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
// The identity (device and inode; on Windows the volume serial number and the file index)
// lets a reader notice that its path now names another file (a rename over it).
struct FileHandle {
    intptr_t fd = -1;
    uint64_t device = 0;
    uint64_t inode = 0;
    // The file's last status change at which its path was seen to name it (StillNamedBy);
    // -1 before the first look.
    mutable int64_t lastNamedChange = -1;
    bool IsValid() const { return fd >= 0; }
};

// Opens an existing file for reading, sharing read and write with other processes, never
// creating it. On failure returns an invalid handle and sets *lastError (the OS error code).
FileHandle OpenShared(const char* path, int* lastError);
void CloseFile(FileHandle* file);

// Reads up to `length` bytes at `offset`. Returns the number of bytes read (less than
// `length` at the end of the file, 0 past it), or -1 on an error with *lastError set.
// A short read is not an error. Retries interrupted reads.
long ReadAt(const FileHandle& file, uint64_t offset, void* buffer, size_t length, int* lastError);

// True when something exists at the path (no open, no read).
bool FileExists(const char* path);
// True when the path names the same file as the handle (same device and inode).
bool IsSameFile(const FileHandle& file, const char* path);
// True while `path` still names the open file. Asks the handle first: a file renamed over
// (or removed) has no name left; and while the open file's status has not changed since its
// path was last seen to name it, no rename, link or removal touched it, so the path still
// does. Only after a change (a write, a rename of the file) is the path looked up, as
// IsSameFile does. So a reader can ask at every header read, and a file moved away under
// another name with a new one made at the path is noticed too. Windows opens a file without
// delete sharing, so it is never replaced while open there, and a valid handle is enough.
// False for an invalid handle.
bool StillNamedBy(const FileHandle& file, const char* path);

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
