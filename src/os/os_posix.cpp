// POSIX implementation of the OS layer.
#include <errno.h>
#include <fcntl.h>
#include <iconv.h>
#include <langinfo.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "os.h"
#include "os_system.h"

namespace mdos {

FileHandle native::OpenShared(const char* path, int* lastError) {
    FileHandle file;
    int fd;
    do {
        // Non-blocking, so that a FIFO at the path cannot hold the open; regular files ignore it.
        fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        if (lastError) *lastError = errno;
        return file;
    }
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        if (lastError) *lastError = errno;
        ::close(fd);
        return file;
    }
    if (!S_ISREG(st.st_mode)) {
        if (lastError) *lastError = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        ::close(fd);
        return file;
    }
    file.fd = fd;
    file.device = static_cast<uint64_t>(st.st_dev);
    file.inode = static_cast<uint64_t>(st.st_ino);
    return file;
}

void native::CloseFile(FileHandle* file) {
    if (file->IsValid()) ::close(static_cast<int>(file->fd));
    *file = FileHandle();
}

long native::ReadAt(const FileHandle& file, uint64_t offset, void* buffer, size_t length,
                    int* lastError) {
    if (!file.IsValid()) {
        if (lastError) *lastError = EBADF;
        return -1;
    }
    size_t done = 0;
    char* out = static_cast<char*>(buffer);
    while (done < length) {
        ssize_t n = ::pread(static_cast<int>(file.fd), out + done, length - done,
                            static_cast<off_t>(offset + done));
        if (n < 0) {
            if (errno == EINTR) continue;
            if (lastError) *lastError = errno;
            return -1;
        }
        if (n == 0) break;
        done += static_cast<size_t>(n);
    }
    return static_cast<long>(done);
}

bool native::FileExists(const char* path) {
    struct stat st;
    return path != nullptr && ::stat(path, &st) == 0;
}

bool native::IsSameFile(const FileHandle& file, const char* path) {
    struct stat st;
    // While the handle is open its inode cannot be given to another file, so equal numbers
    // are the same file.
    if (!file.IsValid() || path == nullptr || ::stat(path, &st) != 0) return false;
    return static_cast<uint64_t>(st.st_dev) == file.device &&
           static_cast<uint64_t>(st.st_ino) == file.inode;
}

LocalTime native::GetLocalTime() {
    LocalTime t;
    struct timespec ts;
    ::clock_gettime(CLOCK_REALTIME, &ts);
    // A stream turn or a query reads the local time three times, and each localtime_r takes
    // 100 to 200 ns (the zone's lock and conversion): a thread converts each second once.
    // (localtime_r reads the zone once a process, so nothing it would see is missed.)
    thread_local time_t t_convertedSecond = -1;
    thread_local struct tm t_converted;
    if (ts.tv_sec != t_convertedSecond) {
        time_t seconds = ts.tv_sec;
        if (::localtime_r(&seconds, &t_converted) != nullptr) t_convertedSecond = seconds;
    }
    const struct tm& tmLocal = t_converted;
    t.year = tmLocal.tm_year + 1900;
    t.month = tmLocal.tm_mon + 1;
    t.day = tmLocal.tm_mday;
    t.hour = tmLocal.tm_hour;
    t.minute = tmLocal.tm_min;
    t.second = tmLocal.tm_sec;
    t.millisecond = static_cast<int>(ts.tv_nsec / 1000000);
    return t;
}

uint32_t native::TickCount() {
    // The coarse clock: a tick count needs no more than the scheduler's tick (as on Windows,
    // whose tick count moves in steps of 10 to 16 ms), and every UDP push reads it.
    struct timespec ts;
    ::clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
    uint64_t ms =
        static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
    return static_cast<uint32_t>(ms);
}

void native::SleepMs(unsigned milliseconds) {
    struct timespec ts;
    ts.tv_sec = milliseconds / 1000;
    ts.tv_nsec = static_cast<long>(milliseconds % 1000) * 1000000L;
    while (::nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

std::string ExecutableDir() {
    char path[4096];
    ssize_t n = ::readlink("/proc/self/exe", path, sizeof(path) - 1);
    if (n <= 0) return std::string("./");
    path[n] = '\0';
    std::string full(path);
    size_t slash = full.rfind('/');
    return slash == std::string::npos ? std::string("./") : full.substr(0, slash + 1);
}

char PathSeparator() {
    return '/';
}

// --- Paths in log texts -----------------------------------------------------------------

std::string PathForLog(const char* path) {
    if (path == nullptr) return std::string();
    std::string text(path);
    bool ascii = true;
    for (unsigned char c : text) ascii = ascii && c < 0x80;
    if (ascii) return text;
    // The character set of the locale the host chose (nl_langinfo reads the global one).
    const char* codeset = nl_langinfo(CODESET);
    if (codeset == nullptr || codeset[0] == '\0') return text;
    iconv_t convert = iconv_open("GBK", codeset);
    if (convert == reinterpret_cast<iconv_t>(-1)) return text;
    std::string gbk(text.size() * 2 + 4, '\0');
    char* in = &text[0];
    size_t inLeft = text.size();
    char* out = &gbk[0];
    size_t outLeft = gbk.size();
    size_t done = iconv(convert, &in, &inLeft, &out, &outLeft);
    iconv_close(convert);
    // Invalid in the locale's encoding, or a character GBK cannot hold: kept as it is.
    if (done == static_cast<size_t>(-1) || inLeft != 0) return text;
    gbk.resize(gbk.size() - outLeft);
    return gbk;
}

}  // namespace mdos
