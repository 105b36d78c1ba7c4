// Logging: every report of the plug-in goes to the host's message callback, with
// "mdlink.dll..." in front of the text and a level that tells the host how to treat it.
// The texts are held and delivered in GBK. Safe from any thread.
#ifndef MDLINK_SRC_COMMON_LOG_H
#define MDLINK_SRC_COMMON_LOG_H

#include <atomic>
#include <sstream>
#include <string>

#include "../../host/api/hostapi.h"

enum {
    kLevelMilestone = 31,  // a milestone
    kLevelResource = 16,   // missing argument, packer or message not created, no memory
    kLevelError = 8,       // a step failed or was refused
    kLevelWarning = 4,     // a file does not exist, a record filtered out, a load failed
    kLevelNotice = 2,      // a notice
    kLevelDate = 1,        // a file's data date is not today
    kLevelTrace = 0,       // trace of a success
};

// The host's message callback (CallbackRegister type 2); NULL until registered.
extern std::atomic<MdMessageCallback> g_pfnMessageCallback;

// Delivers one message; dropped while no message callback is registered.
void Log(const std::string& text, int level);

// Puts this floor's process values (the message callback, the log switch) back as the
// library loads them. For the tests, with no plug-in thread running.
void ResetCommonProcessValues();

// Builds a text from stream pieces and logs it: LOGMSG(kLevelError, "a" << 1 << "b").
#define LOGMSG(level, pieces)           \
    do {                                \
        std::ostringstream logText_;    \
        logText_ << pieces;             \
        ::Log(logText_.str(), (level)); \
    } while (0)

// A text that one shared step logs for many callers: `lead`, the value the step names, then
// `tail`, at `level`. A NULL lead logs nothing.
struct STLogText {
    int level;
    const char* lead;
    const char* tail;
};

inline void LogText(const STLogText& text) {
    if (text.lead != nullptr) LOGMSG(text.level, text.lead << (text.tail ? text.tail : ""));
}

template <typename Value>
void LogText(const STLogText& text, const Value& value) {
    if (text.lead != nullptr)
        LOGMSG(text.level, text.lead << value << (text.tail ? text.tail : ""));
}

#endif  // MDLINK_SRC_COMMON_LOG_H
