/*
 * Defines the publishing switches with their load-time values and restores them, unregistering the
 * data callback too.
 */
#include "settings.h"

#include "data_callback.h"

std::atomic<int> g_nQuickMode{0};
std::atomic<int> g_nPluginEnabled{0};
std::atomic<int> g_bUdpEnabled{1};

void ResetPublishProcessValues() {
    g_pfnDataCallback = nullptr;
    g_nQuickMode = 0;
    g_nPluginEnabled = 0;
    g_bUdpEnabled = 1;
}
