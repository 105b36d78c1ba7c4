// mdhost replay: one build of the plug-in on a recording (tools/common/mdrec.h), one step at
// a time, written as a normalised run (run_format.h).
//
// A step: the recording's changes of one recorder pass are applied to the replay folder;
// then the scan thread runs exactly `passes` whole passes (the host's thread library holds
// it between them: KRT::StepWaits), so every pass after the first sees the step complete
// and none sees a file half written; then RealCall and TimeCall are each called until they
// return 1, as the host does on a tick; then the queries the step calls for. The scan
// thread is held again before the next step is applied.
#ifndef MDLINK_TOOLS_MDHOST_REPLAY_H
#define MDLINK_TOOLS_MDHOST_REPLAY_H

#include <cstdio>
#include <string>
#include <vector>

namespace mdhost {

// A query the script asks for: after every step, after step N, or after the first step
// recorded at or after a time of day.
struct ReplayQuery {
    enum class When { kEvery, kStep, kAt } when = When::kEvery;
    long step = 0;
    int msOfDay = 0;
    int function = 392;
    std::string code;
    int version = 33;
};

// Parses a replay script: one query a line, "#" starts a comment:
//   every query FUNCTION [CODE [VERSION]]
//   step N query FUNCTION [CODE [VERSION]]
//   at HH:MM[:SS] query FUNCTION [CODE [VERSION]]
//   auto off            (no queries of the changed rows' codes and of the quota)
// False with the line's number and what is wrong.
bool ParseReplayScript(const std::string& text, std::vector<ReplayQuery>* queries, bool* autoOff,
                       std::string* error);

struct ReplayOptions {
    std::string recording;
    std::string plugin;
    std::string out;
    std::string script;
    std::string dir;  // the replay folder (default: a new temporary folder, removed after)
    int passes = 2;   // whole scan passes per step
    int passTimeoutMs = 120000;
    int maxCalls = 100000;  // RealCall or TimeCall calls per drain at most
};

// The verb: exit 0 done, 1 something could not be had (the plug-in, the folder), 2 bad use
// (options, a file that is no recording, a bad script).
int RunReplay(const ReplayOptions& options, FILE* err);

}  // namespace mdhost

#endif  // MDLINK_TOOLS_MDHOST_REPLAY_H
