// The UDP push: hands a UDP message to the host and counts pushes per stream. Called by the
// scan thread only.
#ifndef MDLINK_SRC_STREAMS_UDP_PUSH_H
#define MDLINK_SRC_STREAMS_UDP_PUSH_H

#include <cstdint>

// UDP push counters and the tick counts of their last reports (scan thread only).
extern uint32_t g_nHkhqUdpPushed;
extern uint32_t g_dwHkhqUdpTick;
extern uint32_t g_nScxxUdpPushed;
extern uint32_t g_dwScxxUdpTick;

// Pushes an encoded UDP message (stream 0 Hong Kong quotes, 1 market status), counts it and
// reports the count about every two minutes. 0, or -1 for NULL bytes.
int SetOnQueuePushToUDP(const char* bytes, int length, int reserved1, int reserved2, int stream);

// Starts both counters afresh at the current tick count.
void ResetUdpPushCounters();

// Puts this floor's process values (the counters above) back as the library loads them, the
// tick counts at the current one. For the tests, with no plug-in thread running.
void ResetStreamProcessValues();

#endif  // MDLINK_SRC_STREAMS_UDP_PUSH_H
