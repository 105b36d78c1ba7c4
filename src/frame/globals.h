// Process-wide state of the plug-in: callbacks, settings, reply packers, tick stages and the
// UDP counters. Values shared between the host's threads and the scan thread are atomics.
#ifndef MDLINK_SRC_FRAME_GLOBALS_H
#define MDLINK_SRC_FRAME_GLOBALS_H

#include <atomic>
#include <cstdint>

#include "../../host/api/hostapi.h"
#include "../../host/msgbus/msgbus.h"

extern std::atomic<MdDataCallback> g_pfnDataCallback;
extern std::atomic<MdMessageCallback> g_pfnMessageCallback;
extern std::atomic<IHostConfig*> g_pHostConfig;

// Reply packers made by InitHQScan (versions 1 and 33) and the one chosen for the current
// query. Used by one query at a time.
extern IPacker* g_p397ErrorV1Packer;
extern IPacker* g_p33ReplyPacker;
extern IPacker* g_pReplyPacker;
extern IPacker*& g_pReply389Packer;

extern std::atomic<int> g_nQuickMode;      // "enable_quick" of "miscconfig"
extern std::atomic<int> g_nPluginEnabled;  // "mdlink.dll_S_enable" of "exchange_enable"
extern std::atomic<int> g_bScanStarted;    // 1 between StartScan and StopScan
extern std::atomic<int> g_bUdpEnabled;     // UDP copies are produced; cleared by StartScan

// Stages of RealCall and TimeCall.
extern std::atomic<int> g_nRealStage;
extern std::atomic<int> g_nTimeStage;

// UDP push counters and the tick counts of their last reports (scan thread only).
extern uint32_t g_nHkhqUdpPushed;
extern uint32_t g_dwHkhqUdpTick;
extern uint32_t g_nScxxUdpPushed;
extern uint32_t g_dwScxxUdpTick;

// Hands the bytes to the data callback; dropped while none is registered.
void SendData(const char* bytes, int length, int kind);

// Pushes an encoded UDP message (stream 0 Hong Kong quotes, 1 market status), counts it and
// reports the count about every two minutes. 0, or -1 for NULL bytes.
int SetOnQueuePushToUDP(const char* bytes, int length, int reserved1, int reserved2, int stream);

#endif  // MDLINK_SRC_FRAME_GLOBALS_H
