// Runs the benchmarks in order and prints, after Google Benchmark's own lines, a table of
// their figures with the targets and whether each is met. Every ratio is the median of the
// ratios of interleaved rounds (rounds.h), with the least and greatest of them as its spread;
// the counters also go to Google Benchmark's JSON output (--benchmark_out).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "rounds.h"
#include "scan_bench.h"

namespace {

const int kSizes[] = {1000, 3000, 100000, 1000000};

using Counters = std::map<std::string, double>;

double Get(const Counters& counters, const std::string& name) {
    auto found = counters.find(name);
    return found == counters.end() ? 0.0 : found->second;
}

class TableReporter : public benchmark::ConsoleReporter {
  public:
    TableReporter() : ConsoleReporter(OO_None) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.run_type != Run::RT_Iteration) continue;
            Key key(run.run_name.function_name, atoi(run.run_name.args.c_str()));
            Counters counters;
            for (const auto& counter : run.counters) counters[counter.first] = counter.second;
            if (run.error_occurred) counters["error"] = 1;
            m_order.push_back(key);
            m_results[key] = counters;
        }
    }

    void Finalize() override {
        ConsoleReporter::Finalize();
        PrintTable();
    }

  private:
    using Key = std::pair<std::string, int>;  // benchmark, rows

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

    // "median (least-greatest)" of a ratio, or empty without one.
    static std::string Ratio(const Counters& c, const std::string& name) {
        if (c.count("x_" + name) == 0) return "";
        char text[64];
        snprintf(text, sizeof(text), "%.2f (%.2f-%.2f)", Get(c, "x_" + name),
                 Get(c, "x_" + name + "_min"), Get(c, "x_" + name + "_max"));
        return text;
    }

    static std::string Verdict(bool met) { return met ? "met" : "NOT met"; }

    // The target of a benchmark at a size and whether its figures meet it.
    std::pair<std::string, std::string> Target(const Key& key, const Counters& c) const {
        const std::string& name = key.first;
        int rows = key.second;
        double xLimit = Get(c, "x_limit");
        double ns = Get(c, "ns_per_row") * Get(c, "rows");
        if (name == "udp_pass_unchanged") {
            std::string target = "<= 1.5 x limit";
            bool met = xLimit > 0 && xLimit <= 1.5;
            if (rows == 3000) {
                target += ", >= 10 x faster than peer in every round";
                met = met && Get(c, "x_peer_min") >= 10;
            }
            return {target, Verdict(met)};
        }
        if (name == "udp_pass_all_changed_no_publish" && (rows == 3000 || rows == 100000))
            return {"<= 2 x limit", Verdict(xLimit > 0 && xLimit <= 2)};
        if (name == "udp_pass_all_changed" && rows == 100000)
            return {"<= 30 ms a pass", Verdict(ns > 0 && ns <= 30e6)};
        if (name == "udp_pass_all_changed_null_packer" && rows == 100000)
            return {"<= 15 ms a pass", Verdict(ns > 0 && ns <= 15e6)};
        if (name == "stream_drain" || name == "query389") {
            double xReads = Get(c, "x_reads");
            return {"<= 2 x reads", Verdict(xReads > 0 && xReads <= 2)};
        }
        if (name == "memory" && rows == 100000) {
            double x = Get(c, "total_x_record");
            return {"<= 2 x record, both paths and both indexes", Verdict(x > 0 && x <= 2)};
        }
        return {"", ""};
    }

    void PrintTable() const {
        printf(
            "\n| benchmark | rows | median | ns per row | x limit | x reads | x calls | x faster "
            "than peer | target | |\n");
        printf("|---|---:|---:|---:|---|---|---|---|---|---|\n");
        for (const Key& key : m_order) {
            const Counters& c = m_results.at(key);
            std::pair<std::string, std::string> target = Target(key, c);
            if (Get(c, "error") != 0) {
                printf("| %s | %d | error | | | | | | %s | NOT met |\n", key.first.c_str(),
                       key.second, target.first.c_str());
                continue;
            }
            if (key.first == "memory") {
                printf(
                    "| memory: UDP %.0f + stream %.0f + index 389 %.0f + last-price index %.0f "
                    "| %d | %.0f B/row; resident +%.0f kB | | %.2f x record | | | | %s | %s |\n",
                    Get(c, "udp_bytes_per_row"), Get(c, "stream_bytes_per_row"),
                    Get(c, "index389_bytes_per_row"), Get(c, "last_price_index_bytes_per_row"),
                    key.second, Get(c, "total_bytes_per_row"), Get(c, "resident_kb"),
                    Get(c, "total_x_record"), target.first.c_str(), target.second.c_str());
                continue;
            }
            double perRow = Get(c, "ns_per_row");
            // A turn, a message or a query is what those benchmarks time.
            static const char* const kPerTurn[] = {"positioned_reads", "turn_system_calls",
                                                   "udp_publish",      "stream_publish",
                                                   "stream_drain",     "query389"};
            double per = Get(c, "rows");
            for (const char* name : kPerTurn)
                if (key.first == name) per = 1;
            printf("| %s | %d | %s | %.1f | %s | %s | %s | %s | %s | %s |\n", key.first.c_str(),
                   key.second, Time(perRow * per).c_str(), perRow, Ratio(c, "limit").c_str(),
                   Ratio(c, "reads").c_str(), Ratio(c, "calls").c_str(), Ratio(c, "peer").c_str(),
                   target.first.c_str(), target.second.c_str());
        }
        printf(
            "\nmedian: of the rounds' mean runs (a pass, or a turn, message or query); ratios: "
            "median (least-greatest) of the rounds' "
            "ratios, %d rounds. ns per row is per turn for positioned_reads, turn_system_calls "
            "and stream_drain, per two messages for stream_publish, per message for "
            "udp_publish and per query for query389. reads: the header through row 1 in one "
            "read and the row; calls: the same and a stat of the path. record: %.0f bytes.\n",
            mdbench::Rounds(), RecordBytes());
    }

    double RecordBytes() const {
        for (const auto& entry : m_results) {
            double bytes = Get(entry.second, "record_bytes");
            if (bytes > 0) return bytes;
        }
        return 0;
    }

    std::vector<Key> m_order;
    std::map<Key, Counters> m_results;
};

void Register(const char* name, void (*function)(benchmark::State&),
              std::vector<int> sizes = std::vector<int>(std::begin(kSizes), std::end(kSizes))) {
    benchmark::internal::Benchmark* bench = benchmark::RegisterBenchmark(name, function);
    for (int rows : sizes) bench->Arg(rows);
    bench->Iterations(mdbench::Rounds())->UseManualTime()->Unit(benchmark::kMicrosecond);
}

}  // namespace

int main(int argc, char** argv) {
    Register("limit", mdbench::BM_Limit);
    Register("positioned_reads", mdbench::BM_PositionedReads, {3000, 1000000});
    Register("turn_system_calls", mdbench::BM_TurnSystemCalls, {3000, 1000000});
    Register("peer", mdbench::BM_Peer, {1000, 3000, 100000});
    Register("udp_pass_unchanged", mdbench::BM_UdpPassUnchanged);
    Register("udp_pass_all_changed", mdbench::BM_UdpPassAllChanged);
    Register("udp_pass_all_changed_null_packer", mdbench::BM_UdpPassAllChangedNullPacker);
    Register("udp_pass_all_changed_no_publish", mdbench::BM_UdpPassAllChangedNoPublish);
    Register("udp_publish", mdbench::BM_UdpPublish, {3000});
    Register("stream_publish", mdbench::BM_StreamPublish, {3000});
    Register("stream_drain", mdbench::BM_StreamDrain);
    Register("query389", mdbench::BM_Query389);
    benchmark::internal::Benchmark* memory =
        benchmark::RegisterBenchmark("memory", mdbench::BM_Memory);
    for (int rows : kSizes) memory->Arg(rows);
    memory->Iterations(1)->Repetitions(1)->Unit(benchmark::kMillisecond);

    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    TableReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
