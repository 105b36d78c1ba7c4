// The plug-in's process-wide state as the frame sees it. Its own: whether the scan thread
// was started and the stages of the two ticks. The rest lives on the floor that owns it and
// is included here: the callbacks (common/log.h, publish/data_callback.h), the settings
// (publish/settings.h), the reply packers (queries/query_reply.h) and the UDP push counters
// (streams/udp_push.h). Values shared between the host's threads and the scan thread are
// atomics.
#ifndef MDLINK_SRC_FRAME_GLOBALS_H
#define MDLINK_SRC_FRAME_GLOBALS_H

#include <atomic>

#include "../common/log.h"
#include "../publish/data_callback.h"
#include "../publish/settings.h"
#include "../queries/query_reply.h"
#include "../streams/udp_push.h"

extern std::atomic<int> g_bScanStarted;  // 1 between StartScan and StopScan
// 1 when ReleaseHQScan stopped a running scan thread that StopScan did not: the next
// InitHQScan starts it again, so that scanning resumes as the host left it.
extern std::atomic<int> g_bScanResumesAtInit;

// Stages of RealCall and TimeCall.
extern std::atomic<int> g_nRealStage;
extern std::atomic<int> g_nTimeStage;

// Puts the frame's own process values above back as the library loads them. For the tests,
// with the scan thread stopped.
void ResetFrameProcessValues();

#endif  // MDLINK_SRC_FRAME_GLOBALS_H
