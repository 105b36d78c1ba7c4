#include "globals.h"

#include "../os/os.h"

std::atomic<MdDataCallback> g_pfnDataCallback{nullptr};
std::atomic<MdMessageCallback> g_pfnMessageCallback{nullptr};
std::atomic<IHostConfig*> g_pHostConfig{nullptr};

IPacker* g_p397ErrorV1Packer = nullptr;
IPacker* g_p33ReplyPacker = nullptr;
IPacker* g_pReplyPacker = nullptr;
IPacker*& g_pReply389Packer = g_pReplyPacker;

std::atomic<int> g_nQuickMode{0};
std::atomic<int> g_nPluginEnabled{0};
std::atomic<int> g_bScanStarted{0};
std::atomic<int> g_bUdpEnabled{1};

std::atomic<int> g_nRealStage{0};
std::atomic<int> g_nTimeStage{0};

uint32_t g_nHkhqUdpPushed = 0;
uint32_t g_dwHkhqUdpTick = mdos::TickCount();
uint32_t g_nScxxUdpPushed = 0;
uint32_t g_dwScxxUdpTick = mdos::TickCount();

void SendData(const char* bytes, int length, int kind) {
    MdDataCallback callback = g_pfnDataCallback.load();
    if (callback != nullptr) callback(bytes, length, 0, 0, kind);
}
