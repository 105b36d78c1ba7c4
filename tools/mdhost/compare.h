// mdhost compare: two runs of `mdhost replay` (run_format.h), step by step. Within a step
// the events of each channel are matched first where they are equal (as a multiset: the
// scan thread's UDP pushes of a step have no order to compare), then by their function and
// record, the k-th of A with the k-th of B; what stays unmatched is only in one run. For
// the host thread's channels (stream, ref, log, reply) the order of the matched events is
// compared too.
#ifndef MDLINK_TOOLS_MDHOST_COMPARE_H
#define MDLINK_TOOLS_MDHOST_COMPARE_H

#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "run_format.h"

namespace mdhost {

struct RunEvent {
    long step = 0;
    long long ms = 0;
    std::string ch;  // stream, ref, udp, log, reply
    int fn = 0;      // function number; a log's level
    std::string key;
    std::string src;
    json f;             // flattened fields; a log's {"text": …}
    std::string canon;  // fn, key and fields as one text, for matching
};

// One step of a run: its step line and the events after it.
struct RunStep {
    long number = 0;
    json line;
    std::vector<RunEvent> events;
};

// Reads a run step by step, so that a comparison holds two steps at a time, not two days.
class RunReader {
  public:
    // Opens the run and reads its first line. False with a reason when the file cannot be
    // read or is no run.
    bool Open(const std::string& path, std::string* error);
    // The next step; false at the end of the file or at a line that is no part of a run
    // (then Error() says which).
    bool Next(RunStep* step);
    const std::string& Path() const { return m_path; }
    const json& Header() const { return m_header; }
    // The closing line was read: the replay ran to its end.
    bool Ended() const { return m_ended; }
    long Steps() const { return m_steps; }
    long LastStep() const { return m_lastStep; }
    const std::string& Error() const { return m_error; }

  private:
    bool ReadLine(json* line);
    std::ifstream m_in;
    std::string m_path;
    json m_header;
    json m_pending;                            // a step line read ahead
    std::map<std::string, json> m_lastFields;  // for "again", by channel, function, record
    bool m_ended = false;
    long m_steps = 0;
    long m_lastStep = -1;
    long m_number = 0;  // line number
    std::string m_error;
};

struct Difference {
    long step = 0;
    long long ms = 0;
    std::string ch;
    int fn = 0;
    std::string key;
    std::string src;
    std::string kind;   // changed, only_a, only_b, order, step, run
    std::string field;  // the field path for "changed"
    json a, b;          // both values (null where a run has none)
};

struct FunctionSummary {
    long same = 0, onlyA = 0, onlyB = 0, changed = 0;
    std::map<std::string, long> fields;  // changed fields and how often
};

struct Comparison {
    std::string pathA, pathB, pluginA, pluginB;
    long stepsA = 0, stepsB = 0;
    std::vector<Difference> differences;
    std::map<std::string, FunctionSummary> summary;  // by "udp 620025", "log 8", …
    // Publications per recorded minute (ms / 60000) per function, in each run.
    std::map<std::string, std::map<long, long>> perMinuteA, perMinuteB;
    std::set<long> differingMinutes;
    bool Identical() const { return differences.empty(); }
};

// Compares two open runs to their ends. False when one of them has a line that is no part
// of a run (the reason in *error).
bool CompareRuns(RunReader* a, RunReader* b, Comparison* c, std::string* error);

// The function's name in the summary: "udp 620025", "log 8".
std::string FunctionLabel(const std::string& ch, int fn);

// Readable: the verdict, every difference (one line each) and the summary table.
void WriteComparisonText(const Comparison& c, FILE* out);
// One JSON object: verdict, both runs, the summary and every difference.
json ComparisonJson(const Comparison& c);
// The self-contained HTML report (report_html.cpp).
std::string ComparisonHtml(const Comparison& c);

struct CompareOptions {
    std::vector<std::string> inputs;   // two runs, or one recording
    std::vector<std::string> plugins;  // with a recording: the two builds
    bool json = false;
    std::string html;
    std::string keep;  // folder to keep the two runs in (with a recording)
};

// The verb: exit 0 identical, 1 differ, 2 bad use (or a run that cannot be had).
int RunCompare(const CompareOptions& options, FILE* out, FILE* err);

}  // namespace mdhost

#endif  // MDLINK_TOOLS_MDHOST_COMPARE_H
