// The clock and file-fault seams, the same for every OS.
#include "os_seams.h"

#include <mutex>

namespace mdos {
namespace {

std::mutex g_seamMutex;
bool g_bTestTime = false;
LocalTime g_testTime;
bool g_bTestTick = false;
uint32_t g_testTick = 0;

std::mutex g_faultMutex;
FileFaults g_faults;
int g_nOpenCalls = 0;
int g_nShortCalls = 0;
int g_nErrorCalls = 0;

// True when the armed fault fires on this call; `calls` counts the calls since arming.
// Called with g_faultMutex held.
bool FaultFires(int nth, int* calls) {
    if (nth <= 0) return false;
    ++*calls;
    return g_faults.always ? *calls >= nth : *calls == nth;
}

}  // namespace

namespace seams {

bool TestLocalTime(LocalTime* out) {
    std::lock_guard<std::mutex> lock(g_seamMutex);
    if (g_bTestTime) *out = g_testTime;
    return g_bTestTime;
}

bool TestTickCount(uint32_t* out) {
    std::lock_guard<std::mutex> lock(g_seamMutex);
    if (g_bTestTick) *out = g_testTick;
    return g_bTestTick;
}

bool OpenFails() {
    std::lock_guard<std::mutex> lock(g_faultMutex);
    return FaultFires(g_faults.openFailNth, &g_nOpenCalls);
}

bool ReadFails() {
    std::lock_guard<std::mutex> lock(g_faultMutex);
    return FaultFires(g_faults.readErrorNth, &g_nErrorCalls);
}

void ShortenRead(size_t* length) {
    std::lock_guard<std::mutex> lock(g_faultMutex);
    if (FaultFires(g_faults.shortReadNth, &g_nShortCalls)) *length /= 2;
}

}  // namespace seams

void SetTestClock(const LocalTime* localTime, const uint32_t* tickCount) {
    std::lock_guard<std::mutex> lock(g_seamMutex);
    g_bTestTime = localTime != nullptr;
    if (localTime) g_testTime = *localTime;
    g_bTestTick = tickCount != nullptr;
    if (tickCount) g_testTick = *tickCount;
}

void SetFileFaults(const FileFaults& faults) {
    std::lock_guard<std::mutex> lock(g_faultMutex);
    g_faults = faults;
    g_nOpenCalls = g_nShortCalls = g_nErrorCalls = 0;
}

}  // namespace mdos
