// The system's own implementation of the OS table's operations, one definition per OS
// (os_posix.cpp, os_win32.cpp). Internal to the OS layer: the rest of the plug-in calls the
// operations of os.h, which go through the installed table.
#ifndef MDLINK_SRC_OS_OS_SYSTEM_H
#define MDLINK_SRC_OS_OS_SYSTEM_H

#include <cstddef>
#include <cstdint>

#include "os.h"

namespace mdos {
namespace native {

FileHandle OpenShared(const char* path, int* lastError);
void CloseFile(FileHandle* file);
long ReadAt(const FileHandle& file, uint64_t offset, void* buffer, size_t length, int* lastError);
bool FileExists(const char* path);
bool IsSameFile(const FileHandle& file, const char* path);
LocalTime GetLocalTime();
uint32_t TickCount();
void SleepMs(unsigned milliseconds);

}  // namespace native
}  // namespace mdos

#endif  // MDLINK_SRC_OS_OS_SYSTEM_H
