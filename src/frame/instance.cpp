// The process-wide plug-in object and scan thread. Both live in this file so that the
// thread is destroyed (and stopped) before the object it scans with.
#include <mutex>
#include <new>
#include <shared_mutex>

#include "../os/os.h"
#include "deal_sgt.h"
#include "globals.h"
#include "scan_thread.h"
#include "test_hooks.h"

namespace {

alignas(CDealSgt) unsigned char g_dealSgtStorage[sizeof(CDealSgt)];

struct DealSgtHolder {
    DealSgtHolder() { new (g_dealSgtStorage) CDealSgt; }
    ~DealSgtHolder() { DealSgt().~CDealSgt(); }
};
DealSgtHolder g_dealSgtHolder;
CScanThread g_scanThread;

}  // namespace

CDealSgt& DealSgt() {
    return *std::launder(reinterpret_cast<CDealSgt*>(g_dealSgtStorage));
}

CScanThread& ScanThread() {
    return g_scanThread;
}

CScanThread::~CScanThread() {
    StopAndWait();
    m_bRunFinished = true;
}

int CScanThread::Run() {
    m_bRunFinished = false;
    while (!IsTerminated()) {
        WaitSignal(50);
        if (IsTerminated()) break;
        DealSgt().ScanHKHQJLZT();
        DealSgt().ScanScxxForUdp();
    }
    m_bRunFinished = true;
    return 0;
}

void CScanThread::StopAndWait() {
    if (!IsRunning()) {
        Stop(-1);
        return;
    }
    Terminate();
    while (!m_bRunFinished.load() && IsRunning()) mdos::SleepMs(10);
    Stop(-1);
}

// Each floor puts back its own process values; the object is built anew between them.
void ResetPluginForTest() {
    ScanThread().StopAndWait();
    ResetFrameProcessValues();
    ResetQueryProcessValues();
    {
        std::unique_lock<std::shared_mutex> roll(DealSgt().m_rollLock);
        DealSgt().ReleaseAll();
    }
    DealSgt().~CDealSgt();
    new (g_dealSgtStorage) CDealSgt;
    ResetPublishProcessValues();
    ResetCommonProcessValues();
    ResetStreamProcessValues();
}
