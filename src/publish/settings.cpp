#include "settings.h"

std::atomic<int> g_nQuickMode{0};
std::atomic<int> g_nPluginEnabled{0};
std::atomic<int> g_bUdpEnabled{1};
