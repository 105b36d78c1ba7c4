// The POSIX pieces of the test support: GBK conversion with iconv, temporary folders and
// the file operations of the dBASE writer.
#include <errno.h>
#include <fcntl.h>
#include <ftw.h>
#include <iconv.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform.h"
#include "test_host.h"

namespace mdtest {

namespace {

// Converts piece by piece through a fixed buffer, so the output may be any length. Without a
// converter for the pair, the input comes back unchanged.
std::string Convert(const std::string& in, const char* to, const char* from) {
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) return in;
    std::string out;
    char buffer[4096];
    char* src = const_cast<char*>(in.data());
    size_t srcLeft = in.size();
    while (srcLeft > 0) {
        char* dst = buffer;
        size_t dstLeft = sizeof(buffer);
        size_t r = iconv(cd, &src, &srcLeft, &dst, &dstLeft);
        out.append(buffer, sizeof(buffer) - dstLeft);
        // E2BIG only means that the buffer is full: the next round goes on from src with an empty
        // one. On other errors src stands at the offending byte, so from UTF-8 "A\xFF" gives "A"
        // followed by the raw 0xFF.
        if (r == static_cast<size_t>(-1) && errno != E2BIG) {
            // Keep a byte that does not convert and go on after it.
            out.push_back(*src);
            ++src;
            --srcLeft;
        }
    }
    iconv_close(cd);
    return out;
}

}  // namespace

std::string GbkToUtf8(const std::string& gbk) {
    return Convert(gbk, "UTF-8", "GBK");
}
std::string Utf8ToGbk(const std::string& utf8) {
    return Convert(utf8, "GBK", "UTF-8");
}

TempDir::TempDir() {
    const char* base = getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr && *base ? base : "/tmp") + "/mdlink-XXXXXX";
    // mkdtemp writes the final name over the X's, so it needs a writable, terminated copy. When it
    // fails, m_path stays empty and the destructor does nothing.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (mkdtemp(buffer.data()) != nullptr) m_path = buffer.data();
}

TempDir::~TempDir() {
    if (m_path.empty()) return;
    // FTW_DEPTH visits the contents before their folder, as remove takes only an empty one.
    // FTW_PHYS does not follow symbolic links, so a link goes and its target stays. A failed
    // remove returns nonzero, which ends the walk.
    nftw(
        m_path.c_str(),
        [](const char* path, const struct stat*, int, struct FTW*) { return ::remove(path); }, 16,
        FTW_DEPTH | FTW_PHYS);
}

namespace platform {

struct tm LocalTm(time_t when) {
    struct tm local;
    localtime_r(&when, &local);
    return local;
}

unsigned ProcessId() {
    return static_cast<unsigned>(getpid());
}

bool MoveOver(const std::string& from, const std::string& to, std::string* reason) {
    if (rename(from.c_str(), to.c_str()) == 0) return true;
    if (reason) *reason = strerror(errno);
    return false;
}

bool WriteAt(const std::string& path, uint64_t offset, const std::string& bytes) {
    int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n =
            pwrite(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    // A write that stopped early leaves done short of the size, and close can report a late write
    // error, so both count.
    return close(fd) == 0 && done == bytes.size();
}

bool Truncate(const std::string& path, uint64_t size) {
    return truncate(path.c_str(), static_cast<off_t>(size)) == 0;
}

}  // namespace platform

}  // namespace mdtest
