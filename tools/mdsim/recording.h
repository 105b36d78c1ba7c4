// mdsim record, record --verify and replay: a trading day's files as a recording (mdrec) and
// back.
#ifndef MDLINK_TOOLS_MDSIM_RECORDING_H
#define MDLINK_TOOLS_MDSIM_RECORDING_H

#include <cstdio>
#include <string>

namespace mdsim {

// Exit codes beyond 0 (done), 1 (failed) and 2 (bad use): the recording is cut, and was
// played or checked up to its last whole entry.
const int kExitCut = 3;

struct RecordSettings {
    std::string config;  // the host's configuration file
    std::string out;     // the recording to write
    double seconds = 0;  // stop after this long (0: no limit)
    std::string until;   // stop at this local time "HH:MM" (empty: no limit)
    int periodMs = 50;   // one pass every periodMs
};

// Records until the limit or Ctrl-C (the recording then closes with its end entry). Prints a
// line at the start and a summary to `out`. The exit code.
int RunRecord(const RecordSettings& settings, FILE* out);

// Checks a recording: how many entries are whole and where it is cut. The exit code: 0 whole,
// kExitCut when cut, 1 when it is no recording or cannot be read.
int RunVerify(const std::string& path, FILE* out);

struct ReplaySettings {
    std::string recording;
    std::string dir;
    std::string speed = "1";  // a factor, or "max"
    std::string from, to;     // "HH:MM" or "HH:MM:SS", empty: no limit
    bool asToday = false;
    bool steps = false;  // a line per step
};

// The exit code: 0 played whole, kExitCut played up to a cut entry, 1 failed, 2 bad use.
int RunReplay(const ReplaySettings& settings, FILE* out);

}  // namespace mdsim

#endif  // MDLINK_TOOLS_MDSIM_RECORDING_H
