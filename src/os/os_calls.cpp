// The OS table: the system's own, the one installed, and the operations that go through it.
#include <cstdlib>

#include "os.h"
#include "os_system.h"

namespace mdos {
namespace {

void* SystemAllocBlock(size_t size) {
    return malloc(size);
}

void* SystemGrowBlock(void* block, size_t size) {
    return realloc(block, size);
}

void SystemFreeBlock(void* block) {
    free(block);
}

// Constant-initialised, so that it is in place before any static initialiser asks for the
// tick count.
constexpr OsCalls kSystemCalls = {&native::OpenShared, &native::CloseFile,  &native::ReadAt,
                                  &native::FileExists, &native::IsSameFile, &native::GetLocalTime,
                                  &native::TickCount,  &native::SleepMs,    &SystemAllocBlock,
                                  &SystemGrowBlock,    &SystemFreeBlock};

// Read without a lock; written only by InstallOsCalls, while no plug-in thread runs.
OsCalls g_calls = kSystemCalls;

}  // namespace

FileHandle OpenShared(const char* path, int* lastError) {
    return g_calls.openShared(path, lastError);
}

void CloseFile(FileHandle* file) {
    g_calls.closeFile(file);
}

long ReadAt(const FileHandle& file, uint64_t offset, void* buffer, size_t length, int* lastError) {
    return g_calls.readAt(file, offset, buffer, length, lastError);
}

bool FileExists(const char* path) {
    return g_calls.fileExists(path);
}

bool IsSameFile(const FileHandle& file, const char* path) {
    return g_calls.isSameFile(file, path);
}

LocalTime GetLocalTime() {
    return g_calls.getLocalTime();
}

uint32_t TickCount() {
    return g_calls.tickCount();
}

void SleepMs(unsigned milliseconds) {
    g_calls.sleepMs(milliseconds);
}

void* AllocBlock(size_t size) {
    return g_calls.allocBlock(size);
}

void* GrowBlock(void* block, size_t size) {
    return g_calls.growBlock(block, size);
}

void FreeBlock(void* block) {
    g_calls.freeBlock(block);
}

const OsCalls& SystemOsCalls() {
    return kSystemCalls;
}

const OsCalls& InstalledOsCalls() {
    return g_calls;
}

void InstallOsCalls(const OsCalls& calls) {
    g_calls = calls;
}

}  // namespace mdos
