// The soak: mdsim rewrites a trading day's files at a high rate while mdhost runs the
// plug-in with UDP on; the soak itself grows and shrinks the quote file, replaces files by
// rename and kills mdsim now and then (often in the middle of a row, which mdsim writes one
// field at a time). At the end it stops the writer and checks that the last value of every
// row reaches the host on both paths within two scan passes of that path, and that the
// host's resident memory and open files stayed flat after a warm-up. For every quote update
// written (mdsim reports each with its time, and the soak its own torn rows) it measures the
// time to its publication on each path (pairing.h); an update never followed by a
// publication of its row fails the soak, the times themselves are reported only. Every check
// counts what the plug-in did, not how fast the machine let it: a loaded machine makes the
// figures worse, never the verdict.
#ifndef MDLINK_TOOLS_MDSOAK_SOAK_H
#define MDLINK_TOOLS_MDSOAK_SOAK_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "pairing.h"

namespace mdsoak {

struct SoakSettings {
    std::string binDir;  // where mdhost, mdsim and the plug-in are, ending with "/"
    std::string dir;     // the working folder; "" makes a temporary one
    double seconds = 120;
    int rate = 5000;       // mdsim's row updates a second
    int securities = 500;  // rows of the quote file after row 1
    int intervalMs = 100;  // mdhost's tick
    uint64_t seed = 1;
    bool keep = false;  // keep the working folder
    FILE* progress = nullptr;
};

struct ResourceSample {
    double second = 0;
    long rssKb = 0;
    int openFiles = 0;
};

struct SoakReport {
    bool passed = false;
    std::vector<std::string> failures;
    double seconds = 0;
    // Row updates mdsim reported (one report a second; a second cut by a kill is not).
    long updates = 0;
    int kills = 0, tornRows = 0, shrinks = 0, grows = 0, renames = 0;
    long streamMessages = 0, udpMessages = 0, referenceMessages = 0, udpDatagrams = 0;
    long warnings = 0;  // messages at level 4 and above
    std::vector<std::string> warningTexts;
    double tickMs = 0;  // the host's measured tick period
    // From the writer's stop until a path showed every row's last value (-1: never), and
    // the quiet machine's targets for it: two scan periods, the stream path's the measured
    // tick, the UDP path's 50 ms, both plus 100 ms for a pass and mdhost's output. Reported.
    double streamSettleMs = -1, udpSettleMs = -1;
    double streamSettleTargetMs = 0, udpSettleTargetMs = 0;
    // The verdict counts passes instead: after the stop the soak changes the remaining quota
    // twice, the second time once both paths have published the first change. The pass
    // that publishes the second change began after one that read the quota file after the
    // stop, so it read every file after the stop: what a path shows when the second change
    // arrives must be the files' last values. -1: the second change never arrived.
    double streamTwoPassesMs = -1, udpTwoPassesMs = -1;
    std::string streamAtTwoPasses, udpAtTwoPasses;  // the first difference then, or ""
    LatencyFigures streamLatency, udpLatency;
    double streamLatencyTargetMs = 0, udpLatencyTargetMs = 60;
    std::vector<ResourceSample> samples;
    double warmupSeconds = 0;
    long rssBaselineKb = 0, rssEndKb = 0;
    int filesWarmupMax = 0, filesAfterMax = 0;
    // The fewest open files in the 10 s after the warm-up and in the last 10 s: a file left
    // open stays, one opened for a moment (a file followed to its new copy) does not.
    int filesEarlyLeast = 0, filesEndLeast = 0;
    int hostExit = -1;
    std::string hostStderr;
};

SoakReport RunSoak(const SoakSettings& settings);

// One line a figure, for a person.
void PrintReport(const SoakReport& report, FILE* out);

}  // namespace mdsoak

#endif  // MDLINK_TOOLS_MDSOAK_SOAK_H
