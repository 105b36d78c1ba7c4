// Runs the benchmarks in order and prints, after Google Benchmark's own lines, a table of
// their figures and a table of the targets with whether each is met. Every ratio is the
// median of the ratios of interleaved rounds (rounds.h), with the least and greatest of them
// as its spread; the counters also go to Google Benchmark's JSON output (--benchmark_out).
//
// With --fresh every case (a benchmark at a size) also runs in a process of its own, started
// right after the case ran in the suite's process, so that the two figures of a case are
// taken seconds apart: a case whose figure depends on what ran before it in the process shows
// as a difference between them.
#include <benchmark/benchmark.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "record_bench.h"
#include "rounds.h"
#include "scan_bench.h"
#include "tests/support/test_host.h"

namespace {

// Targets are looked up by exact size (3000, 100000 and 1000000 in PrintTargets), so dropping a
// size here makes the target lines tied to it vanish without a message.
const int kSizes[] = {1000, 3000, 100000, 1000000};

// How far a case's figure in a fresh process may be from its figure in the suite's.
const double kFreshTolerance = 0.10;

using Counters = std::map<std::string, double>;
using Key = std::pair<std::string, int>;  // benchmark, rows

// A missing counter reads as 0, and callers lean on it: an absent "error" means no error, while an
// absent ratio or time fails the "above 0" tests, so it never passes for a good figure.
double Get(const Counters& counters, const std::string& name) {
    auto found = counters.find(name);
    return found == counters.end() ? 0.0 : found->second;
}

// The unit follows the size of the value: 850 gives "850 ns", 1500 gives "1.5 us" and 2500000
// gives "2.50 ms". The choice is made before rounding, so 999999 still prints as "1000.0 us".
std::string Time(double ns) {
    char text[32];
    if (ns >= 1e6) {
        snprintf(text, sizeof(text), "%.2f ms", ns / 1e6);
    } else if (ns >= 1e3) {
        snprintf(text, sizeof(text), "%.1f us", ns / 1e3);
    } else {
        snprintf(text, sizeof(text), "%.0f ns", ns);
    }
    return text;
}

// The format must hold exactly one conversion for a double, and the text is cut at 63 characters.
// "%.2f %%" with 0.2 gives "0.20 %".
std::string Format(const char* format, double value) {
    char text[64];
    snprintf(text, sizeof(text), format, value);
    return text;
}

// "median (least-greatest)" of a ratio, or empty without one.
std::string Ratio(const Counters& c, const std::string& name) {
    // Presence is tested with count rather than through Get, because Get would turn a ratio that
    // was not taken into "0.00 (0.00-0.00)" in the table.
    if (c.count("x_" + name) == 0) return "";
    char text[64];
    snprintf(text, sizeof(text), "%.2f (%.2f-%.2f)", Get(c, "x_" + name),
             Get(c, "x_" + name + "_min"), Get(c, "x_" + name + "_max"));
    return text;
}

std::string Verdict(bool met) {
    return met ? "met" : "NOT met";
}

// A run of a turn, a message or a query is what those benchmarks time: their median is per
// one, the others' per pass.
double MedianNs(const Key& key, const Counters& c) {
    static const char* const kPerTurn[] = {"positioned_reads", "turn_system_calls", "udp_publish",
                                           "stream_publish",   "stream_drain",      "query389"};
    for (const char* name : kPerTurn)
        if (key.first == name) return Get(c, "ns_per_row");
    // A pass covers the whole file, so 12 ns per row at 100000 rows is 1.2 ms. The row count comes
    // from the benchmark's own "rows" counter, not from the key.
    return Get(c, "ns_per_row") * Get(c, "rows");
}

// The figure a case is judged by, compared between the suite's process and a fresh one: its
// ratio to its floor when it has one, else its time.
struct Headline {
    // Printed beside the value so that a reader can tell a ratio from a time. AgreementOf compares
    // the values only.
    std::string name;
    double value;
};
// The same rule must pick the figure for both processes, since AgreementOf divides one by the
// other. It goes by which counters are present, so two runs that set the same counters yield the
// same kind of figure.
Headline HeadlineOf(const Key& key, const Counters& c) {
    if (key.first == "memory") return {"x record", Get(c, "total_x_record")};
    // The first ratio present wins, so a case that has both x_calls and x_limit is judged by
    // x_calls. x_peer is not in the list: a case with that ratio alone falls through to its time.
    for (const char* ratio : {"calls", "limit", "reads", "read"})
        if (c.count(std::string("x_") + ratio))
            return {std::string("x ") + ratio, Get(c, std::string("x_") + ratio)};
    return {"ns per row", Get(c, "ns_per_row")};
}

// The machine's speed in the suite's process over that in the fresh one (above 1: the
// machine was slower during the suite's run), by the probes of rounds.h.
std::string MachineRatio(const Counters& suite, const Counters& fresh) {
    double compute = Get(suite, "probe_compute_ns"), memory = Get(suite, "probe_memory_ns");
    double freshCompute = Get(fresh, "probe_compute_ns"),
           freshMemory = Get(fresh, "probe_memory_ns");
    // Without all four probes there is nothing to divide, and the empty text leaves the column
    // blank. An errored run may well lack them.
    if (compute <= 0 || memory <= 0 || freshCompute <= 0 || freshMemory <= 0) return "";
    char text[64];
    // Text formatting first, then memory, the order the printed legends give. Probes of 120 and
    // 100 ns print as 1.20: the machine took a fifth longer during the suite's run.
    snprintf(text, sizeof(text), "%.2f, %.2f", compute / freshCompute, memory / freshMemory);
    return text;
}

// Whether either probe moved by more than the tolerance between the two processes.
bool MachineMoved(const Counters& suite, const Counters& fresh) {
    for (const char* probe : {"probe_compute_ns", "probe_memory_ns"}) {
        double a = Get(suite, probe), b = Get(fresh, probe);
        // A probe missing on either side is passed over, not counted as moved. With 130 ns against
        // 100 ns the quotient is off by 0.30, above the 0.10 allowed, and one such probe is
        // enough.
        if (a > 0 && b > 0 && std::fabs(a / b - 1) > kFreshTolerance) return true;
    }
    return false;
}

// The results of one process, in the order they came.
struct Results {
    // The map sorts by name and size, so this list is what keeps the tables in run order. A case
    // reported twice stands here twice, while the map holds its last counters.
    std::vector<Key> order;
    std::map<Key, Counters> counters;
    // Returns a pointer into the map, or null for a case that was not recorded. Callers walking
    // this object's own order need no null check, as ReportRuns and RunFreshCase add to both
    // members together.
    const Counters* Find(const Key& key) const {
        auto found = counters.find(key);
        return found == counters.end() ? nullptr : &found->second;
    }
};

// The counters of a case as the line a fresh process hands back: the benchmark, the rows,
// then names and values.
std::string CaseLine(const Key& key, const Counters& c) {
    std::ostringstream line;
    // 17 significant digits bring a double back unchanged, so the parent works with the very
    // figures the child measured.
    line.precision(17);
    line << key.first << ' ' << key.second;
    // The fields are split at blanks when read back, so a counter's name must not contain any. A
    // line looks like "limit 1000 ns_per_row 12.5 rows 1000".
    for (const auto& counter : c) line << ' ' << counter.first << ' ' << counter.second;
    return line.str();
}

// The inverse of CaseLine. It fails only when the benchmark or the row count can't be read. After
// those it takes name and value pairs until one can't be read, and adds them to what the map
// already holds.
bool ParseCaseLine(const std::string& text, Key* key, Counters* c) {
    std::istringstream line(text);
    if (!(line >> key->first >> key->second)) return false;
    std::string name;
    double value;
    while (line >> name >> value) (*c)[name] = value;
    return true;
}

std::string LoadAverage() {
    std::ifstream in("/proc/loadavg");
    std::string one, five, fifteen;
    in >> one >> five >> fifteen;
    // The stream is still good only if all three fields were read, so a file that can't be opened
    // gives "unknown" rather than a row of blanks.
    return in ? one + " " + five + " " + fifteen : "unknown";
}

std::string PinnedCpus() {
    cpu_set_t set;
    CPU_ZERO(&set);
    // Process 0 means the caller, so this reports the CPUs this program may run on, whether they
    // were set by taskset, a container or nothing at all.
    if (sched_getaffinity(0, sizeof(set), &set) != 0) return "unknown";
    std::string cpus;
    int count = 0;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (!CPU_ISSET(cpu, &set)) continue;
        // The count goes on past eight while the list stops, because the return below needs the
        // full number. CPUs 2 and 3 give "2,3"; sixteen CPUs give just their count.
        if (++count <= 8) cpus += (cpus.empty() ? "" : ",") + std::to_string(cpu);
    }
    return count <= 8 ? cpus : std::to_string(count) + " CPUs, not pinned";
}

// Runs one case in a process of its own: this program again, with a filter that only the
// case matches. Its console output goes to `logPath`, its counters to a file beside it.
bool RunFresh(const std::string& folder, const Key& key, Counters* counters) {
    char self[4096];
    // readlink adds no terminating zero, so one byte is kept back for it. The path serves as the
    // child's argv[0]; the program that is started comes from the execve call.
    ssize_t length = readlink("/proc/self/exe", self, sizeof(self) - 1);
    if (length <= 0) return false;
    self[length] = '\0';
    std::string out = folder + "/case.txt", log = folder + "/case.log";
    // The child appends to this file, and the name is the same for every case. A leftover would
    // put an older case's line first, which is the one line read back below.
    remove(out.c_str());
    // The library puts "/iterations:" and more after the size, so the closing slash is there to
    // match. It is also what keeps 1000 from matching 100000: limit at 1000 rows becomes
    // "^limit/1000/".
    std::string filter =
        "--benchmark_filter=^" + key.first + "/" + std::to_string(key.second) + "/";
    std::string caseOut = "--mdlink_case_out=" + out;
    // These are bare pointers into filter and caseOut, as the one in env is into tmp, so the
    // strings must live until execve. Both arrays end in a null pointer, as execve requires.
    std::vector<char*> args = {self, const_cast<char*>(filter.c_str()),
                               const_cast<char*>(caseOut.c_str()),
                               const_cast<char*>("--benchmark_color=false"), nullptr};
    // Its temporary folders inside ours, so that nothing is left behind if it stops short.
    std::string tmp = "TMPDIR=" + folder;
    std::vector<char*> env;
    // The old TMPDIR is left out, not just followed by a new one, since with two entries of one
    // name a lookup may find the first. The rest is passed on, including MDLINK_BENCH_FILES_DIR as
    // main set it, so that the child reads the suite's images.
    for (char** entry = environ; *entry != nullptr; ++entry)
        if (strncmp(*entry, "TMPDIR=", 7) != 0) env.push_back(*entry);
    env.push_back(const_cast<char*>(tmp.c_str()));
    env.push_back(nullptr);
    // fork copies text still waiting in the stdio buffers, and freopen in the child would flush
    // that copy to the suite's output, printing it twice.
    fflush(stdout);
    fflush(stderr);
    pid_t child = fork();
    if (child < 0) return false;
    if (child == 0) {
        // The log takes standard output and standard error both, so a failed case can be shown
        // whole and the child's console lines stay out of the suite's.
        if (freopen(log.c_str(), "w", stdout) == nullptr || dup2(fileno(stdout), 2) < 0) _exit(126);
        // The running program's own file, even when a build replaced the one at its path.
        execve("/proc/self/exe", args.data(), env.data());
        // Reached only when execve fails. _exit skips the exit handlers, static destructors and
        // buffers copied from the parent, which belong to the parent's run. The nonzero status
        // makes the parent report a failure.
        _exit(127);
    }
    int status = 0;
    // The suite stands still until the child has ended, so the two processes never measure at the
    // same time.
    if (waitpid(child, &status, 0) != child) return false;
    std::ifstream in(out);
    std::string line;
    Key got;
    // A clean exit is not enough: a filter that matches nothing leaves no line, and the key read
    // back must be the one asked for. A case that ran but reported an error does pass here and
    // carries its "error" counter along.
    bool ok = WIFEXITED(status) && WEXITSTATUS(status) == 0 && std::getline(in, line) &&
              ParseCaseLine(line, &got, counters) && got == key;
    // The log is repeated on standard error before it is deleted, as it is the one trace of what
    // went wrong in the child.
    if (!ok) {
        fprintf(stderr, "the fresh process of %s/%d failed; its output:\n", key.first.c_str(),
                key.second);
        std::ifstream text(log);
        std::string logLine;
        while (std::getline(text, logLine)) fprintf(stderr, "  %s\n", logLine.c_str());
    }
    remove(out.c_str());
    remove(log.c_str());
    return ok;
}

// Prints through the console reporter and keeps the counters of each run for the tables. In the
// suite's process it may start a fresh process per case; in a fresh process it writes the case to
// a file instead. main refuses both options together, so at most one of the two paths is set.
class Reporter : public benchmark::ConsoleReporter {
  public:
    // `caseOut`: a fresh process's, the file its counters go to. `freshFolder`: the suite's
    // with --fresh, where the fresh processes' files go.
    Reporter(std::string caseOut, std::string freshFolder)
        : ConsoleReporter(OO_None),
          m_caseOut(std::move(caseOut)),
          m_freshFolder(std::move(freshFolder)) {}

    // The library calls this when a case has finished and before it starts the next. Running the
    // child from inside this call is what puts the two figures of a case side by side in time.
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            // Repetitions also produce summary runs such as mean and median. They would land under
            // the same key and replace the measured counters.
            if (run.run_type != Run::RT_Iteration) continue;
            // The argument text is the row count alone, since each case is registered with a
            // single Arg.
            Key key(run.run_name.function_name, atoi(run.run_name.args.c_str()));
            Counters counters;
            for (const auto& counter : run.counters) counters[counter.first] = counter.second;
            // The error travels as one more counter, so it reaches the tables and, through
            // CaseLine, the parent process without a field of its own.
            if (run.error_occurred) counters["error"] = 1;
            m_suite.order.push_back(key);
            m_suite.counters[key] = counters;
            // Appended and closed for each run, so the line is in the file before the process goes
            // on.
            if (!m_caseOut.empty()) {
                std::ofstream out(m_caseOut, std::ios::app);
                out << CaseLine(key, counters) << '\n';
            }
            if (!m_freshFolder.empty()) RunFreshCase(key, counters);
        }
    }

    const Results& Suite() const { return m_suite; }
    const Results& Fresh() const { return m_fresh; }
    bool FreshRun() const { return !m_freshFolder.empty(); }

  private:
    void RunFreshCase(const Key& key, const Counters& suite) {
        Counters counters;
        // A child that could not be run or read is recorded with an error rather than left out. It
        // then counts among the cases and shows up as not agreeing.
        if (!RunFresh(m_freshFolder, key, &counters)) counters["error"] = 1;
        m_fresh.order.push_back(key);
        m_fresh.counters[key] = counters;
        Headline inSuite = HeadlineOf(key, suite), fresh = HeadlineOf(key, counters);
        printf("  fresh process: %s %.2f (suite %.2f)", fresh.name.c_str(), fresh.value,
               inSuite.value);
        // The memory case is a figure of bytes, so a median time would say nothing about it.
        if (key.first != "memory")
            printf(", median %s (suite %s)", Time(MedianNs(key, counters)).c_str(),
                   Time(MedianNs(key, suite)).c_str());
        std::string machine = MachineRatio(suite, counters);
        if (!machine.empty()) printf("; machine suite / fresh (texts, memory) %s", machine.c_str());
        printf("\n");
        // Flushed at once so that progress is visible in a pipe or a file during a long run.
        fflush(stdout);
    }

    std::string m_caseOut;
    std::string m_freshFolder;
    Results m_suite;
    Results m_fresh;
};

// The suite's figure of a case over its fresh process's, and whether they agree.
struct Agreement {
    // False when either side is missing, has an error or has no positive figure. The other members
    // then keep their defaults, so an unmeasured case counts as not within.
    bool measured = false;
    double ratio = 0;
    bool within = false;
    bool machineMoved = false;  // between the two processes' runs of the case
};
Agreement AgreementOf(const Reporter& reporter, const Key& key) {
    Agreement agreement;
    const Counters* suite = reporter.Suite().Find(key);
    const Counters* fresh = reporter.Fresh().Find(key);
    if (suite == nullptr || fresh == nullptr || Get(*suite, "error") != 0 ||
        Get(*fresh, "error") != 0)
        return agreement;
    double a = HeadlineOf(key, *suite).value, b = HeadlineOf(key, *fresh).value;
    if (a <= 0 || b <= 0) return agreement;
    agreement.measured = true;
    // The suite's figure is on top: 1.50 in the suite and 1.20 fresh give 1.25, outside the
    // tolerance, and 1.26 against 1.20 gives 1.05, within it.
    agreement.ratio = a / b;
    agreement.within = std::fabs(agreement.ratio - 1) <= kFreshTolerance;
    agreement.machineMoved = MachineMoved(*suite, *fresh);
    return agreement;
}

// One line per case in run order. The fresh columns are built first as one piece of text, because
// the three kinds of line below (error, memory, time) all end with it.
void PrintFigures(const Reporter& reporter) {
    bool fresh = reporter.FreshRun();
    printf(
        "\n| benchmark | rows | median | ns per row | x limit | x reads | x calls | x faster "
        "than peer |%s\n",
        fresh ? " fresh process: median | figure | suite / fresh | | machine suite / fresh |" : "");
    printf("|---|---:|---:|---:|---|---|---|---|%s\n", fresh ? "---:|---|---:|---|---|" : "");
    for (const Key& key : reporter.Suite().order) {
        const Counters& c = *reporter.Suite().Find(key);
        std::string freshColumns;
        if (fresh) {
            const Counters* f = reporter.Fresh().Find(key);
            Agreement agreement = AgreementOf(reporter, key);
            // Needs its own branch, since the figures of a failed run would print as zeros. The
            // columns are written out by hand and must stay in step with the header above.
            if (f == nullptr || Get(*f, "error") != 0) {
                freshColumns = " error | | | NOT met | |";
            } else {
                Headline headline = HeadlineOf(key, *f);
                std::string median = key.first == "memory" ? "" : Time(MedianNs(key, *f));
                freshColumns =
                    " " + median + " | " + headline.name + " " + Format("%.2f", headline.value) +
                    " | " + (agreement.measured ? Format("%.3f", agreement.ratio) : "") + " | " +
                    Verdict(agreement.within) +
                    (!agreement.within && agreement.machineMoved ? " (machine moved)" : "") +
                    " | " + MachineRatio(c, *f) + " |";
            }
        }
        // The fresh columns are kept here: the suite's run may have failed while the fresh one
        // gave figures.
        if (Get(c, "error") != 0) {
            printf("| %s | %d | error | | | | | |%s\n", key.first.c_str(), key.second,
                   freshColumns.c_str());
            continue;
        }
        if (key.first == "memory") {
            // The resident memory a case adds depends on what the process held and freed
            // before it: only a fresh process's says what the plug-in's state takes.
            const Counters* f = fresh ? reporter.Fresh().Find(key) : nullptr;
            std::string resident = "resident +" + Format("%.0f", Get(c, "resident_kb")) + " kB";
            // Added only when the fresh process really gave a figure; otherwise Get's 0 would read
            // as a measured growth of nothing.
            if (f != nullptr && Get(*f, "error") == 0)
                resident += " (fresh process +" + Format("%.0f", Get(*f, "resident_kb")) + " kB)";
            printf(
                "| memory: UDP %.0f + stream %.0f + index 389 %.0f + last-price index %.0f "
                "| %d | %.0f B/row; %s | | %.2f x record | | | |%s\n",
                Get(c, "udp_bytes_per_row"), Get(c, "stream_bytes_per_row"),
                Get(c, "index389_bytes_per_row"), Get(c, "last_price_index_bytes_per_row"),
                key.second, Get(c, "total_bytes_per_row"), resident.c_str(),
                Get(c, "total_x_record"), freshColumns.c_str());
            continue;
        }
        printf("| %s | %d | %s | %.1f | %s | %s | %s | %s |%s\n", key.first.c_str(), key.second,
               Time(MedianNs(key, c)).c_str(), Get(c, "ns_per_row"), Ratio(c, "limit").c_str(),
               Ratio(c, "reads").c_str(), Ratio(c, "calls").c_str(), Ratio(c, "peer").c_str(),
               freshColumns.c_str());
    }
    printf(
        "\nmedian: of the rounds' mean runs (a pass, or a turn, message or query); ratios: "
        "median (least-greatest) of the rounds' ratios, %d rounds. ns per row is per turn for "
        "positioned_reads, turn_system_calls and stream_drain, per two messages for "
        "stream_publish, per message for udp_publish and per query for query389. reads: the "
        "header through row 1 in one read and the row; calls: the same and a stat of the "
        "path.%s\n",
        mdbench::Rounds(),
        fresh ? " fresh process: the case alone in a process of its own, run right after it "
                "ran in the suite's; figure: its ratio to its floor (x record for memory, ns "
                "per row without a floor); suite / fresh: that figure in the suite's process "
                "over the fresh one's; machine suite / fresh: the time of a fixed piece of text "
                "formatting and of a fixed 8 MiB read, before and after the case's rounds, in "
                "the suite's process over the fresh one's (above 1: the machine was slower "
                "during the suite's run)."
              : "");
}

// One line of the targets' table: what, at which size, the figure and the verdict.
struct TargetLine {
    std::string target;
    std::string rows;
    std::string figure;
    bool met;
};

// Each target is a call of `each` with a function that turns a case's counters into a figure and a
// verdict. Lines are gathered first and printed together at the end. Unmet targets change the text
// only, not the program's exit code.
void PrintTargets(const Reporter& reporter, const std::string& loadBefore) {
    std::vector<TargetLine> lines;
    const Results& suite = reporter.Suite();
    auto each = [&](const std::string& name, const std::string& target, auto figureOf) {
        for (const Key& key : suite.order) {
            if (key.first != name) continue;
            const Counters& c = *suite.Find(key);
            std::pair<std::string, bool> figure = figureOf(key, c);
            // An empty figure means that the target does not apply at this size. A case that the
            // filter left out never gets here, so its target has no line at all rather than a
            // failed one.
            if (figure.first.empty()) continue;
            // Comes after the size test, so a failed case appears only under targets that cover
            // its size, and there as not met whatever its counters say.
            if (Get(c, "error") != 0) figure = {"error", false};
            lines.push_back({target, std::to_string(key.second), figure.first, figure.second});
        }
    };
    // Pass 0 for onlyRows to judge every size. The inner function captures by copy because it
    // outlives this call's parameters.
    auto ratioAtMost = [](const std::string& ratio, double most, int onlyRows) {
        return [=](const Key& key, const Counters& c) -> std::pair<std::string, bool> {
            if (onlyRows != 0 && key.second != onlyRows) return {"", false};
            double x = Get(c, ratio);
            // The lower bound catches a counter that is absent: Get returns 0 for it, which would
            // otherwise be under any limit.
            return {Format("%.2f", x), x > 0 && x <= most};
        };
    };
    // The limit is given in milliseconds and compared in nanoseconds: 12 ms is 12e6 ns. MedianNs
    // multiplies by the rows for these passes, so the figure is for a whole pass.
    auto passAtMost = [](double mostMs, int rows) {
        return [=](const Key& key, const Counters& c) -> std::pair<std::string, bool> {
            if (key.second != rows) return {"", false};
            double ns = MedianNs(key, c);
            return {Time(ns), ns > 0 && ns <= mostMs * 1e6};
        };
    };
    each("udp_pass_unchanged", "udp_pass_unchanged <= 1.5 x limit, every size",
         ratioAtMost("x_limit", 1.5, 0));
    each("udp_pass_unchanged", "udp_pass_unchanged >= 10 x faster than peer in every round",
         [](const Key& key, const Counters& c) -> std::pair<std::string, bool> {
             if (key.second != 3000) return {"", false};
             double least = Get(c, "x_peer_min");
             // The median is shown, but the verdict rests on the least ratio. With a median of 14
             // and a least of 9.5 the target is not met.
             return {Format("%.2f", Get(c, "x_peer")) + " (least " + Format("%.2f", least) + ")",
                     least >= 10};
         });
    each("udp_pass_all_changed_no_publish",
         "udp_pass_all_changed_no_publish <= 2 x limit, every size", ratioAtMost("x_limit", 2, 0));
    each("udp_pass_all_changed_null_packer", "udp_pass_all_changed_null_packer <= 12 ms a pass",
         passAtMost(12, 100000));
    each("udp_pass_all_changed", "udp_pass_all_changed <= 25 ms a pass", passAtMost(25, 100000));
    each("udp_pass_all_changed", "udp_pass_all_changed <= 200 ms a pass (4 scan periods)",
         passAtMost(200, 1000000));
    each("stream_drain", "stream_drain <= 1.5 x calls, every size", ratioAtMost("x_calls", 1.5, 0));
    each("query389", "query389 <= 1.5 x calls, every size", ratioAtMost("x_calls", 1.5, 0));
    each("memory", "memory, both paths and both indexes, <= 1.5 x record",
         ratioAtMost("total_x_record", 1.5, 100000));
    for (const char* name : {"record_pass_one_row", "record_pass_unchanged"}) {
        each(name, std::string(name) + " < 1 % of a core at a 50 ms period",
             [](const Key& key, const Counters& c) -> std::pair<std::string, bool> {
                 // 50 ms is 50e6 ns, so a pass of 100000 ns takes 0.20 % of a core, and the limit
                 // of 1 % is reached at 500000 ns.
                 double percent = MedianNs(key, c) / 50e6 * 100;
                 return {Format("%.2f %%", percent), percent > 0 && percent < 1};
             });
    }
    // Every case, its figure in the suite's process against a fresh process's.
    const std::string agreeTarget =
        "a case's figure in the suite's process and in a fresh one within +-10 %";
    if (reporter.FreshRun()) {
        int within = 0, cases = 0, moved = 0;
        std::string worst;
        // Starts below any possible distance, so the first case is taken as the farthest even when
        // its two figures are equal.
        double worstOff = -1;
        for (const Key& key : suite.order) {
            Agreement agreement = AgreementOf(reporter, key);
            ++cases;
            // A case without a ratio is given a distance no real one comes near, so it is named as
            // the farthest ahead of measured cases. With several of them the first stays, as the
            // test is strict.
            double off = agreement.measured ? std::fabs(agreement.ratio - 1) : 1e9;
            within += agreement.within;
            // Counts only cases outside the tolerance, to show how many of the disagreements came
            // with a change in the machine's speed. They still count against the target.
            moved += !agreement.within && agreement.machineMoved;
            if (off > worstOff) {
                worstOff = off;
                worst = key.first + "/" + std::to_string(key.second) +
                        (agreement.measured ? " " + Format("%.3f", agreement.ratio)
                                            : std::string(" error"));
            }
        }
        lines.push_back({agreeTarget, "all",
                         std::to_string(within) + " of " + std::to_string(cases) +
                             " within (of the others, " + std::to_string(moved) +
                             " with the machine's speed moved by more than 10 % between the "
                             "two); farthest " +
                             worst,
                         cases > 0 && within == cases});
    } else {
        // The target keeps its line without --fresh and shows as not met, so a table can't be
        // taken for a full pass when this was left out.
        lines.push_back({agreeTarget, "all", "not measured (run with --fresh)", false});
    }

    printf("\n| target | rows | figure | |\n|---|---:|---|---|\n");
    for (const TargetLine& line : lines)
        printf("| %s | %s | %s | %s |\n", line.target.c_str(), line.rows.c_str(),
               line.figure.c_str(), Verdict(line.met).c_str());
    printf("\npinned to CPU %s; load average (1, 5, 15 min) before %s, after %s\n",
           PinnedCpus().c_str(), loadBefore.c_str(), LoadAverage().c_str());
}

void Register(const char* name, void (*function)(benchmark::State&),
              std::vector<int> sizes = std::vector<int>(std::begin(kSizes), std::end(kSizes))) {
    benchmark::internal::Benchmark* bench = benchmark::RegisterBenchmark(name, function);
    for (int rows : sizes) bench->Arg(rows);
    // The iteration count is fixed, so the library does not search for one of its own, and it
    // takes the time that the benchmark hands it instead of its own clock.
    bench->Iterations(mdbench::Rounds())->UseManualTime()->Unit(benchmark::kMicrosecond);
}

void PrintHelp() {
    printf(
        "mdlink_bench: the benchmarks of the SJSHKHQ.DBF scan, the stream path, query 389, the "
        "memory\nof the records and the recorder, each in rounds interleaved with its floor.\n"
        "\n"
        "  --fresh                   also run every case (a benchmark at a size) in a process "
        "of its own,\n"
        "                            right after it ran in the suite's, and compare the two\n"
        "  --mdlink_case_out=FILE    (used by --fresh) append each case's counters to FILE and "
        "print\n"
        "                            no tables\n"
        "  MDLINK_BENCH_ROUNDS=N     rounds a case (at least 10, 11 by default)\n"
        "  MDLINK_BENCH_FILES_DIR=D  the folder the files of each size are kept in across "
        "processes\n"
        "                            (made and removed by the program when unset)\n"
        "\nGoogle Benchmark's options follow.\n\n");
}

}  // namespace

int main(int argc, char** argv) {
    // Read before any work, as the benchmarks themselves raise the load that is printed after
    // them.
    const std::string loadBefore = LoadAverage();
    bool fresh = false;
    std::string caseOut;
    std::vector<char*> args;
    // The program's own two options are taken out here, because the library would report them as
    // unrecognized. Everything else goes on in its order, the program's name first.
    for (int i = 0; i < argc; ++i) {
        std::string arg = argv[i];
        if (i > 0 && arg == "--fresh") {
            fresh = true;
        } else if (i > 0 && arg.compare(0, 18, "--mdlink_case_out=") == 0) {
            caseOut = arg.substr(18);
        } else {
            if (arg == "--help" || arg == "-h") PrintHelp();
            args.push_back(argv[i]);
        }
    }
    // A fresh process that started fresh processes of its own would do so for its case again, so
    // the two modes are kept apart.
    if (fresh && !caseOut.empty()) {
        fprintf(stderr, "mdlink_bench: --fresh and --mdlink_case_out do not go together\n");
        return 2;
    }
    // One folder of files for every process of the run, removed at the end.
    std::unique_ptr<mdtest::TempDir> files;
    const char* filesDir = getenv("MDLINK_BENCH_FILES_DIR");
    if (filesDir == nullptr || filesDir[0] == '\0') {
        files = std::make_unique<mdtest::TempDir>();
        // Must come before the first benchmark runs: the file cache reads the variable once, when
        // first used, and the children inherit it. An empty value is replaced too.
        setenv("MDLINK_BENCH_FILES_DIR", files->Path().c_str(), 1);
    }
    std::unique_ptr<mdtest::TempDir> freshFolder;
    if (fresh) freshFolder = std::make_unique<mdtest::TempDir>();

    Register("limit", mdbench::BM_Limit);
    Register("positioned_reads", mdbench::BM_PositionedReads, {3000, 1000000});
    Register("turn_system_calls", mdbench::BM_TurnSystemCalls, {3000, 1000000});
    // There is no 1000000 here, so udp_pass_unchanged has a peer to be measured beside at the
    // other three sizes only.
    Register("peer", mdbench::BM_Peer, {1000, 3000, 100000});
    Register("udp_pass_unchanged", mdbench::BM_UdpPassUnchanged);
    Register("udp_pass_all_changed", mdbench::BM_UdpPassAllChanged);
    Register("udp_pass_all_changed_null_packer", mdbench::BM_UdpPassAllChangedNullPacker);
    Register("udp_pass_all_changed_no_publish", mdbench::BM_UdpPassAllChangedNoPublish);
    Register("udp_publish", mdbench::BM_UdpPublish, {3000});
    Register("stream_publish", mdbench::BM_StreamPublish, {3000});
    Register("stream_drain", mdbench::BM_StreamDrain);
    Register("query389", mdbench::BM_Query389);
    Register("record_pass_one_row", mdbench::BM_RecordPassOneRow, {1000, 3000});
    Register("record_pass_unchanged", mdbench::BM_RecordPassUnchanged, {1000, 3000});
    benchmark::internal::Benchmark* memory =
        benchmark::RegisterBenchmark("memory", mdbench::BM_Memory);
    for (int rows : kSizes) memory->Arg(rows);
    // Registered apart from the others because it runs once instead of once a round and does not
    // use manual time. The explicit single repetition holds even if a repetition count is given on
    // the command line.
    memory->Iterations(1)->Repetitions(1)->Unit(benchmark::kMillisecond);

    // Taken before the null is added: the count leaves it out, as argc does for argv.
    int count = static_cast<int>(args.size());
    args.push_back(nullptr);
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;
    Reporter reporter(caseOut, freshFolder ? freshFolder->Path() : std::string());
    // All measuring happens inside this call, the fresh processes included, through the reporter's
    // ReportRuns.
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    // A fresh process has already handed its counters over in the file, and tables of a single
    // case would only fill its log.
    if (caseOut.empty()) {
        PrintFigures(reporter);
        PrintTargets(reporter, loadBefore);
    }
    return 0;
}
