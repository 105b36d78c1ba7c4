#include "log.h"

std::atomic<MdMessageCallback> g_pfnMessageCallback{nullptr};

namespace {
// Messages are built and delivered while this is not negative; nothing changes it.
std::atomic<int> g_nLogSwitch{100};
}  // namespace

void Log(const std::string& text, int level) {
    if (g_nLogSwitch.load() < 0) return;
    MdMessageCallback callback = g_pfnMessageCallback.load();
    if (callback == nullptr) return;
    std::string message = "mdlink.dll...";
    message += text;
    callback(message.c_str(), level, 3);
}

void ResetCommonProcessValues() {
    g_pfnMessageCallback = nullptr;
    g_nLogSwitch = 100;
}
