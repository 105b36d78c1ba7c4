// Runs the benchmarks in order and reports, next to Google Benchmark's own lines, each one's
// ratio to `limit` (and, for a stream turn or a query, to the positioned reads it must make)
// measured in the same run, then a table of medians with the targets.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "scan_bench.h"

namespace {

const int kSizes[] = {3000, 100000};

double Nanoseconds(const benchmark::BenchmarkReporter::Run& run) {
    return run.GetAdjustedRealTime() * 1e9 / benchmark::GetTimeUnitMultiplier(run.time_unit);
}

double Counter(const benchmark::BenchmarkReporter::Run& run, const char* name) {
    auto found = run.counters.find(name);
    return found == run.counters.end() ? 0.0 : found->second.value;
}

// The figures of one benchmark at one size, from its median (or its only run).
struct Figures {
    double ns = 0;        // per iteration
    double nsPerRow = 0;  // per row (per turn or query for those)
    double xLimit = 0;    // ns per row over limit's
    double xReads = 0;    // ns per row over positioned_reads' (stream_drain, query389)
    double xCalls = 0;    // ns per row over turn_system_calls' (stream_drain, query389)
    std::map<std::string, double> counters;
    bool valid = false;
};

class RatioReporter : public benchmark::ConsoleReporter {
  public:
    RatioReporter() : ConsoleReporter(OO_None) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        std::vector<Run> out = runs;
        for (Run& run : out) Annotate(run);
        ConsoleReporter::ReportRuns(out);
    }

    void Finalize() override {
        ConsoleReporter::Finalize();
        PrintTable();
    }

  private:
    using Key = std::pair<std::string, int>;  // benchmark, rows

    static bool Summarizes(const Run& run) {
        return run.run_type == Run::RT_Iteration || run.aggregate_name == "median";
    }

    void Annotate(Run& run) {
        if (run.error_occurred || !Summarizes(run)) return;
        Key key(run.run_name.function_name, atoi(run.run_name.args.c_str()));
        double rows = Counter(run, "rows");
        Figures figures;
        figures.ns = Nanoseconds(run);
        figures.nsPerRow = rows > 0 ? figures.ns / rows : 0;
        for (const auto& counter : run.counters) figures.counters[counter.first] = counter.second;
        figures.valid = true;
        // A benchmark's median comes after its repetitions, so the references end as medians.
        if (key.first == "limit") m_limit[key.second] = figures.nsPerRow;
        if (key.first == "positioned_reads") m_reads[key.second] = figures.nsPerRow;
        if (key.first == "turn_system_calls") m_calls[key.second] = figures.nsPerRow;
        auto limit = m_limit.find(key.second);
        if (limit != m_limit.end() && limit->second > 0 && figures.nsPerRow > 0) {
            figures.xLimit = figures.nsPerRow / limit->second;
            run.counters["x_limit"] = figures.xLimit;
        }
        bool turn = key.first == "stream_drain" || key.first == "query389";
        auto reads = m_reads.find(key.second);
        if (turn && reads != m_reads.end() && reads->second > 0) {
            figures.xReads = figures.nsPerRow / reads->second;
            run.counters["x_reads"] = figures.xReads;
        }
        auto calls = m_calls.find(key.second);
        if (turn && calls != m_calls.end() && calls->second > 0) {
            figures.xCalls = figures.nsPerRow / calls->second;
            run.counters["x_calls"] = figures.xCalls;
        }
        if (figures.nsPerRow > 0) run.counters["ns_per_row"] = figures.nsPerRow;
        if (m_order.count(key) == 0) m_order[key] = m_order.size();
        m_figures[key] = figures;
    }

    static std::string Time(double ns) {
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

    static std::string Ratio(double x) {
        if (x <= 0) return "";
        char text[32];
        snprintf(text, sizeof(text), "%.2f", x);
        return text;
    }

    // The target of a benchmark at a size and whether the figures meet it.
    std::pair<std::string, std::string> Target(const Key& key, const Figures& f) const {
        const std::string& name = key.first;
        auto verdict = [](bool met) { return std::string(met ? "met" : "NOT met"); };
        if (name == "udp_pass_unchanged") {
            std::string target = "<= 1.5 x limit";
            bool met = f.xLimit > 0 && f.xLimit <= 1.5;
            auto peer = m_figures.find(Key("peer", key.second));
            if (key.second == 3000 && peer != m_figures.end()) {
                target += ", >= 10 x faster than peer";
                met = met && peer->second.ns >= 10 * f.ns;
            }
            return {target, verdict(met)};
        }
        if (name == "udp_pass_all_changed" && key.second == 100000)
            return {"< 25 ms a pass", verdict(f.ns < 25e6)};
        if (name == "udp_pass_all_changed_no_publish")
            return {"<= 2 x limit", verdict(f.xLimit > 0 && f.xLimit <= 2)};
        if (name == "stream_drain" || name == "query389")
            return {"<= 2 x reads", verdict(f.xReads > 0 && f.xReads <= 2)};
        if (name == "memory") {
            auto udp = f.counters.find("udp_x_record");
            auto stream = f.counters.find("stream_x_record");
            bool met = udp != f.counters.end() && stream != f.counters.end() &&
                       udp->second <= 1.25 && stream->second <= 1.25;
            return {"<= 1.25 x record", key.second == 100000 ? verdict(met) : ""};
        }
        return {"", ""};
    }

    void PrintTable() const {
        std::vector<std::pair<size_t, Key>> order;
        for (const auto& entry : m_order) order.push_back({entry.second, entry.first});
        std::sort(order.begin(), order.end());
        printf(
            "\n| benchmark | rows | median | ns per row | x limit | x reads | x calls | target | "
            "|\n");
        printf("|---|---:|---:|---:|---:|---:|---:|---|---|\n");
        for (const auto& entry : order) {
            const Key& key = entry.second;
            const Figures& f = m_figures.at(key);
            std::pair<std::string, std::string> target = Target(key, f);
            if (key.first == "memory") {
                printf("| memory: UDP path | %d | %.0f B/row | | %s x record | | | %s | %s |\n",
                       key.second, f.counters.at("udp_bytes_per_row"),
                       Ratio(f.counters.at("udp_x_record")).c_str(), target.first.c_str(),
                       target.second.c_str());
                printf("| memory: stream path | %d | %.0f B/row | | %s x record | | | %s | %s |\n",
                       key.second, f.counters.at("stream_bytes_per_row"),
                       Ratio(f.counters.at("stream_x_record")).c_str(), target.first.c_str(),
                       target.second.c_str());
                continue;
            }
            printf("| %s | %d | %s | %.1f | %s | %s | %s | %s | %s |\n", key.first.c_str(),
                   key.second, Time(f.ns).c_str(), f.nsPerRow, Ratio(f.xLimit).c_str(),
                   Ratio(f.xReads).c_str(), Ratio(f.xCalls).c_str(), target.first.c_str(),
                   target.second.c_str());
        }
        printf(
            "\nrecord: %.0f bytes. ns per row is per turn for positioned_reads, "
            "turn_system_calls, stream_publish and stream_drain, per message for udp_publish, "
            "per query for query389. x reads: over positioned_reads; x calls: over "
            "turn_system_calls.\n",
            m_figures.empty() ? 0.0 : RecordBytes());
    }

    double RecordBytes() const {
        for (const auto& entry : m_figures) {
            auto found = entry.second.counters.find("record_bytes");
            if (found != entry.second.counters.end()) return found->second;
        }
        return 0;
    }

    std::map<int, double> m_limit;  // ns per row, by rows
    std::map<int, double> m_reads;  // ns per turn, by rows
    std::map<int, double> m_calls;  // ns per turn, by rows
    std::map<Key, Figures> m_figures;
    std::map<Key, size_t> m_order;
};

void Register(const char* name, void (*function)(benchmark::State&)) {
    benchmark::internal::Benchmark* bench = benchmark::RegisterBenchmark(name, function);
    for (int rows : kSizes) bench->Arg(rows);
    bench->UseRealTime()->Unit(benchmark::kMicrosecond);
}

}  // namespace

int main(int argc, char** argv) {
    // The references first: every later benchmark reports its ratio to them.
    Register("limit", mdbench::BM_Limit);
    Register("positioned_reads", mdbench::BM_PositionedReads);
    Register("turn_system_calls", mdbench::BM_TurnSystemCalls);
    Register("peer", mdbench::BM_Peer);
    Register("udp_pass_unchanged", mdbench::BM_UdpPassUnchanged);
    Register("udp_pass_all_changed", mdbench::BM_UdpPassAllChanged);
    Register("udp_pass_all_changed_no_publish", mdbench::BM_UdpPassAllChangedNoPublish);
    Register("udp_publish", mdbench::BM_UdpPublish);
    Register("stream_publish", mdbench::BM_StreamPublish);
    Register("stream_drain", mdbench::BM_StreamDrain);
    Register("query389", mdbench::BM_Query389);
    benchmark::internal::Benchmark* memory =
        benchmark::RegisterBenchmark("memory", mdbench::BM_Memory);
    for (int rows : kSizes) memory->Arg(rows);
    memory->Iterations(1)->Repetitions(1)->Unit(benchmark::kMillisecond);

    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    // Plain lines: the counters differ between benchmarks, and the table at the end is what
    // counts.
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
