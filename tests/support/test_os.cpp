// The tests' OS table: every call passes on to the table that was installed before, except
// where the test clock or an armed fault says otherwise.
#include "test_os.h"

#include <mutex>

#include "fault_counter.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <errno.h>
#endif

namespace mdtest {
namespace {

#ifdef _WIN32
const int kOpenFailCode = ERROR_ACCESS_DENIED;
const int kReadFailCode = ERROR_READ_FAULT;
#else
const int kOpenFailCode = EACCES;
const int kReadFailCode = EIO;
#endif

// Guards the four clock variables below; g_base and g_bInstalled are outside it and change only
// when the table is installed or restored.
std::mutex g_clockMutex;
bool g_bTestTime = false;
mdos::LocalTime g_testTime;
bool g_bTestTick = false;
uint32_t g_testTick = 0;

FaultCounter g_openFaults;
FaultCounter g_shortReads;
FaultCounter g_readErrors;
FaultCounter g_allocFaults;
std::atomic<int> g_nFired{0};

// The table under the test table, while it is installed.
bool g_bInstalled = false;
mdos::OsCalls g_base;

// Asking counts the call, so each wrapper asks once per operation; the shared tally grows only
// when the fault hits.
bool Fires(FaultCounter* counter) {
    if (!counter->Fires()) return false;
    ++g_nFired;
    return true;
}

mdos::FileHandle Open(const char* path, int* lastError) {
    if (Fires(&g_openFaults)) {
        if (lastError) *lastError = kOpenFailCode;
        return mdos::FileHandle();
    }
    return g_base.openShared(path, lastError);
}

long ReadAt(const mdos::FileHandle& file, uint64_t offset, void* buffer, size_t length,
            int* lastError) {
    if (file.IsValid()) {
        // The read error is asked first and returns at once, so a failed read does not advance the
        // short-read count: with both set to 1, the first read fails and the second is the short
        // one.
        if (Fires(&g_readErrors)) {
            if (lastError) *lastError = kReadFailCode;
            return -1;
        }
        // Integer division: 7 bytes become 3, and a request for 1 byte becomes 0.
        if (Fires(&g_shortReads)) length /= 2;
    }
    return g_base.readAt(file, offset, buffer, length, lastError);
}

void Close(mdos::FileHandle* file) {
    g_base.closeFile(file);
}

bool Exists(const char* path) {
    return g_base.fileExists(path);
}

bool SameFile(const mdos::FileHandle& file, const char* path) {
    return g_base.isSameFile(file, path);
}

mdos::LocalTime LocalTime() {
    {
        // The lock covers only the copy of the test value; the real clock is called after it is
        // released.
        std::lock_guard<std::mutex> lock(g_clockMutex);
        if (g_bTestTime) return g_testTime;
    }
    return g_base.getLocalTime();
}

uint32_t Tick() {
    {
        std::lock_guard<std::mutex> lock(g_clockMutex);
        if (g_bTestTick) return g_testTick;
    }
    return g_base.tickCount();
}

void Sleep(unsigned milliseconds) {
    g_base.sleepMs(milliseconds);
}

void* Alloc(size_t size) {
    return Fires(&g_allocFaults) ? nullptr : g_base.allocBlock(size);
}

void* Grow(void* block, size_t size) {
    // Shares its counter with Alloc, so allocFailNth = 2 fails a Grow that follows one Alloc. The
    // underlying call is skipped, which leaves the caller's block untouched and still its own to
    // free.
    return Fires(&g_allocFaults) ? nullptr : g_base.growBlock(block, size);
}

void Free(void* block) {
    g_base.freeBlock(block);
}

// Positional: the order must be that of the members of mdos::OsCalls.
const mdos::OsCalls kTestCalls = {&Open, &Close, &ReadAt, &Exists, &SameFile, &LocalTime,
                                  &Tick, &Sleep, &Alloc,  &Grow,   &Free};

void Install() {
    // A second pass would save the test table as g_base, and every wrapper would then call itself
    // without end.
    if (g_bInstalled) return;
    // Saved before the switch, because the wrappers call through g_base as soon as they are
    // installed.
    g_base = mdos::InstalledOsCalls();
    mdos::InstallOsCalls(kTestCalls);
    g_bInstalled = true;
}

}  // namespace

void SetTestClock(const mdos::LocalTime* localTime, const uint32_t* tickCount) {
    Install();
    std::lock_guard<std::mutex> lock(g_clockMutex);
    g_bTestTime = localTime != nullptr;
    if (localTime) g_testTime = *localTime;
    g_bTestTick = tickCount != nullptr;
    if (tickCount) g_testTick = *tickCount;
}

void SetOsFaults(const OsFaults& faults) {
    Install();
    g_openFaults.Arm(faults.openFailNth, faults.always);
    g_shortReads.Arm(faults.shortReadNth, faults.always);
    g_readErrors.Arm(faults.readErrorNth, faults.always);
    g_allocFaults.Arm(faults.allocFailNth, faults.always);
    g_nFired = 0;
}

int OsFaultsFired() {
    return g_nFired.load();
}

void RestoreOs() {
    if (!g_bInstalled) return;
    // Both setters call Install, which does nothing while g_bInstalled is still true. Clearing the
    // flag before them would make Install take the test table for the base.
    SetOsFaults(OsFaults());
    SetTestClock(nullptr, nullptr);
    mdos::InstallOsCalls(g_base);
    g_bInstalled = false;
}

}  // namespace mdtest
