// The switches that decide what is published, read by InitHQScan and StartScan from the
// host and read by the ticks, the scan thread and the queries. Atomics: any thread.
#ifndef MDLINK_SRC_PUBLISH_SETTINGS_H
#define MDLINK_SRC_PUBLISH_SETTINGS_H

#include <atomic>

extern std::atomic<int> g_nQuickMode;      // "enable_quick" of "miscconfig"
extern std::atomic<int> g_nPluginEnabled;  // "mdlink.dll_S_enable" of "exchange_enable"
extern std::atomic<int> g_bUdpEnabled;     // UDP copies are produced; cleared by StartScan

// Puts this floor's process values (the settings above, the data callback of
// data_callback.h) back as the library loads them. For the tests, with no plug-in thread
// running.
void ResetPublishProcessValues();

#endif  // MDLINK_SRC_PUBLISH_SETTINGS_H
