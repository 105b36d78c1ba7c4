// The host's data callback: every publication of the plug-in ends here.
#ifndef MDLINK_SRC_PUBLISH_DATA_CALLBACK_H
#define MDLINK_SRC_PUBLISH_DATA_CALLBACK_H

#include <atomic>

#include "../../host/api/hostapi.h"

// Registered by CallbackRegister (type 1); NULL until then.
extern std::atomic<MdDataCallback> g_pfnDataCallback;

// Hands the bytes to the data callback with `kind` (kDataKindStream, kDataKindReference,
// kDataKindUdp); dropped while none is registered. Safe from any thread.
void SendData(const char* bytes, int length, int kind);

#endif  // MDLINK_SRC_PUBLISH_DATA_CALLBACK_H
