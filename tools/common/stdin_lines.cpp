#include "platform.h"

namespace mdtools {

bool ReadStdinLine(std::string* line) {
    // Bytes read past the line end wait here for the next call.
    static std::string pending;
    for (;;) {
        size_t end = pending.find('\n');
        if (end != std::string::npos) {
            line->assign(pending, 0, end);
            pending.erase(0, end + 1);
            if (!line->empty() && line->back() == '\r') line->pop_back();
            return true;
        }
        if (Interrupted()) return false;
        // A short wait, so that Ctrl-C is noticed while the input is quiet.
        int got = ReadStdinBytes(&pending, 100);
        if (got < 0) {
            // The last line may lack its line end.
            if (pending.empty()) return false;
            line->swap(pending);
            pending.clear();
            return true;
        }
    }
}

}  // namespace mdtools
