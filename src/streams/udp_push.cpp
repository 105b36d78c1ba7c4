#include "udp_push.h"

#include "../../host/api/hostapi.h"
#include "../common/log.h"
#include "../os/os.h"
#include "../publish/data_callback.h"

uint32_t g_nHkhqUdpPushed = 0;
uint32_t g_dwHkhqUdpTick = mdos::TickCount();
uint32_t g_nScxxUdpPushed = 0;
uint32_t g_dwScxxUdpTick = mdos::TickCount();

namespace {

// Counts one push and reports the count once more than two minutes passed since the last
// report; the count includes the push that triggers the report.
void CountPush(uint32_t& pushed, uint32_t& lastTick, const char* what) {
    ++pushed;
    uint32_t now = mdos::TickCount();
    uint32_t elapsed = now - lastTick;
    if (elapsed > 120000u) {
        LOGMSG(kLevelTrace, "Every " << elapsed / 1000u << what << pushed << "!");
        pushed = 0;
        lastTick = now;
    }
}

}  // namespace

int SetOnQueuePushToUDP(const char* bytes, int length, int /*reserved1*/, int /*reserved2*/,
                        int stream) {
    if (bytes == nullptr) {
        LOGMSG(kLevelError, "[SetOnQueuePushToUDP]入参为空!");
        return -1;
    }
    if (stream == 0)
        CountPush(g_nHkhqUdpPushed, g_dwHkhqUdpTick,
                  " seconds,trans hkhq udp successfully number:");
    else if (stream == 1)
        CountPush(g_nScxxUdpPushed, g_dwScxxUdpTick,
                  " seconds,trans scxx udp successfully number:");
    SendData(bytes, length, kDataKindUdp);
    return 0;
}

void ResetUdpPushCounters() {
    g_nHkhqUdpPushed = 0;
    g_nScxxUdpPushed = 0;
    g_dwHkhqUdpTick = g_dwScxxUdpTick = mdos::TickCount();
}

void ResetStreamProcessValues() {
    ResetUdpPushCounters();
}
