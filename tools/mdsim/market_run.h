// Keeps a trading day's files moving the way the exchange does: quote rows rewritten in
// place (a random walk of last price, volume and turnover), now and then the remaining
// quota and a security's control string. The whole file is never rewritten.
#ifndef MDLINK_TOOLS_MDSIM_MARKET_RUN_H
#define MDLINK_TOOLS_MDSIM_MARKET_RUN_H

#include <cstdint>
#include <cstdio>
#include <string>

namespace mdsim {

struct RunSettings {
    int rate = 20;       // quote updates per second
    double seconds = 0;  // how long (0: until Ctrl-C)
    uint64_t seed = 1;
    bool fast = false;  // no pacing: every second's updates at once, no waiting
    // One line per quote update as soon as it is written whole: "update NS CODE LAST VOLUME
    // TURNOVER", NS the steady clock's nanoseconds (the same clock in every process of the
    // machine) when its first column began to be written, the values as written.
    bool reportUpdates = false;
};

// Runs on the files in `dir` (as written by mdsim init). Prints one line a second to `out`
// (and with reportUpdates one per update).
// Returns the exit code: 0, or 1 when the files cannot be read or written (the reason on
// standard error).
int RunMarket(const std::string& dir, const RunSettings& settings, FILE* out);

// Set by Ctrl-C: the run ends after the update in hand.
void RequestStop();

}  // namespace mdsim

#endif  // MDLINK_TOOLS_MDSIM_MARKET_RUN_H
