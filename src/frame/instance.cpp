// The process-wide plug-in object and scan thread. Both live in this file so that the
// thread is destroyed (and stopped) before the object it scans with.
#include <mutex>
#include <new>
#include <shared_mutex>

#include "../os/os.h"
#include "../publish/packers.h"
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

void ResetPluginForTest() {
    ScanThread().StopAndWait();
    g_bScanStarted = 0;
    g_bScanResumesAtInit = 0;
    ReleasePacker(g_p397ErrorV1Packer);
    ReleasePacker(g_p33ReplyPacker);
    g_pReplyPacker = nullptr;
    {
        std::unique_lock<std::shared_mutex> roll(DealSgt().m_rollLock);
        DealSgt().ReleaseAll();
    }
    DealSgt().~CDealSgt();
    new (g_dealSgtStorage) CDealSgt;
    g_pfnDataCallback = nullptr;
    g_pfnMessageCallback = nullptr;
    g_nQuickMode = 0;
    g_nPluginEnabled = 0;
    g_bUdpEnabled = 1;
    g_nRealStage = 0;
    g_nTimeStage = 0;
    ResetUdpPushCounters();
}
