// The soak: mdsim rewrites a trading day's files at a high rate while mdhost runs the
// plug-in with UDP on; the soak itself grows and shrinks the quote file, replaces files by
// rename and kills mdsim now and then (often in the middle of a row, which mdsim writes one
// field at a time). At the end it stops the writer and checks that the last value of every
// row reaches the host on both paths within two scan periods, and that the host's resident
// memory and open files stayed flat after a warm-up. For every quote update written (mdsim
// reports each with its time, and the soak its own torn rows and regrown rows) it measures
// the time to its publication on each path; an update never followed by a publication of its
// row fails the soak, the times themselves are reported only.
#ifndef MDLINK_TOOLS_MDSOAK_SOAK_H
#define MDLINK_TOOLS_MDSOAK_SOAK_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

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

// How long the updates waited from their write to their publication on one path.
struct LatencyFigures {
    long measured = 0;    // updates whose own values (or a later update's) were published
    long superseded = 0;  // overwritten by a write not in the log (a kill, a torn row) first
    long missing = 0;     // no publication of the row on this path after the write at all
    double p50Ms = 0, p99Ms = 0, maxMs = 0;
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
    double streamSettleMs = -1, udpSettleMs = -1;
    double streamLimitMs = 0, udpLimitMs = 0;
    LatencyFigures streamLatency, udpLatency;
    double streamLatencyTargetMs = 0, udpLatencyTargetMs = 60;
    std::vector<ResourceSample> samples;
    double warmupSeconds = 0;
    long rssBaselineKb = 0, rssEndKb = 0;
    int filesWarmupMax = 0, filesAfterMax = 0;
    int hostExit = -1;
    std::string hostStderr;
};

SoakReport RunSoak(const SoakSettings& settings);

// One line a figure, for a person.
void PrintReport(const SoakReport& report, FILE* out);

}  // namespace mdsoak

#endif  // MDLINK_TOOLS_MDSOAK_SOAK_H
