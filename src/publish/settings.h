// The switches that decide what is published, read by InitHQScan and StartScan from the
// host and read by the ticks, the scan thread and the queries. Atomics: any thread.
#ifndef MDLINK_SRC_PUBLISH_SETTINGS_H
#define MDLINK_SRC_PUBLISH_SETTINGS_H

#include <atomic>

extern std::atomic<int> g_nQuickMode;      // "enable_quick" of "miscconfig"
extern std::atomic<int> g_nPluginEnabled;  // "mdlink.dll_S_enable" of "exchange_enable"
extern std::atomic<int> g_bUdpEnabled;     // UDP copies are produced; cleared by StartScan

#endif  // MDLINK_SRC_PUBLISH_SETTINGS_H
