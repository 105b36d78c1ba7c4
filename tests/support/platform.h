// The OS pieces of the test support, one implementation file per OS (platform_posix.cpp,
// platform_win32.cpp). Internal to tests/support.
#ifndef MDLINK_TESTS_SUPPORT_PLATFORM_H
#define MDLINK_TESTS_SUPPORT_PLATFORM_H

#include <cstdint>
#include <ctime>
#include <string>

namespace mdtest {
namespace platform {

// The local calendar time of `when`.
struct tm LocalTm(time_t when);
unsigned ProcessId();

// Puts the file `from` in the place of `to`. POSIX renames it over `to`, so that a reader sees
// either the old file or the whole new one. Windows renames too, but a file held open by a
// reader that does not share deletion cannot be replaced: then the bytes are written over
// the old file in place, as the exchange's writer does there. `from` is gone afterwards.
// False with a reason when neither worked.
bool MoveOver(const std::string& from, const std::string& to, std::string* reason);

// Writes bytes at an offset of an existing file, sharing it with readers and other writers,
// without creating or truncating it.
bool WriteAt(const std::string& path, uint64_t offset, const std::string& bytes);
// Cuts or extends an existing file to `size` bytes.
bool Truncate(const std::string& path, uint64_t size);

}  // namespace platform
}  // namespace mdtest

#endif  // MDLINK_TESTS_SUPPORT_PLATFORM_H
