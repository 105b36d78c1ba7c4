#include "rounds.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace mdbench {

namespace {

// A round gives each of its runs this long, so that short runs are repeated enough for the
// clock and long ones (a pass over a million rows) run once.
const double kRoundNs = 4e6;

double Median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// Mean nanoseconds of `repeat` runs; negative when one failed.
double MeanOf(const TimedRun& run, int repeat) {
    double total = 0;
    for (int i = 0; i < repeat; ++i) {
        double ns = run();
        if (ns < 0) return -1;
        total += ns;
    }
    return total / repeat;
}

int RepeatFor(double ns) {
    if (ns <= 0) return 1;
    double repeat = kRoundNs / ns;
    return repeat < 1 ? 1 : repeat > 100000 ? 100000 : static_cast<int>(repeat);
}

// The least of three runs of a fixed piece of work, in nanoseconds.
template <typename Work>
double LeastOfThree(Work work) {
    double least = 0;
    for (int i = 0; i < 3; ++i) {
        double start = NowNs();
        work();
        double ns = NowNs() - start;
        if (i == 0 || ns < least) least = ns;
    }
    return least;
}

// Texts formatted, as the subjects do, and memory read beyond the core's own caches, as the
// floors do.
void ProbeMachine(double* computeNs, double* memoryNs) {
    static std::vector<uint64_t> memory((8u << 20) / sizeof(uint64_t), 1);
    *computeNs = LeastOfThree([] {
        char text[32];
        int length = 0;
        for (int i = 0; i < 2000; ++i) length += snprintf(text, sizeof(text), "%.3f", i * 1.37);
        benchmark::DoNotOptimize(length);
    });
    *memoryNs = LeastOfThree([] {
        uint64_t sum = 0;
        for (uint64_t word : memory) sum += word;
        benchmark::DoNotOptimize(sum);
    });
}

}  // namespace

int Rounds() {
    const char* text = std::getenv("MDLINK_BENCH_ROUNDS");
    int rounds = text != nullptr ? std::atoi(text) : 11;
    return rounds < 10 ? 10 : rounds;
}

double NowNs() {
    return static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

void RunInterleaved(benchmark::State& state, const TimedRun& subject,
                    const std::vector<Reference>& references, double rows) {
    double computeBefore, memoryBefore, computeAfter, memoryAfter;
    ProbeMachine(&computeBefore, &memoryBefore);
    // One run of each first, unmeasured: it warms the caches and sizes the repeats.
    int subjectRepeat = RepeatFor(subject());
    std::vector<int> repeat;
    for (const Reference& reference : references) repeat.push_back(RepeatFor(reference.run()));

    std::vector<double> subjectNs;
    std::vector<std::vector<double>> ratios(references.size()), referenceNs(references.size());
    bool failed = false;
    for (auto _ : state) {
        std::vector<double> round(references.size());
        for (size_t r = 0; r < references.size() && !failed; ++r) {
            round[r] = MeanOf(references[r].run, repeat[r]);
            if (round[r] <= 0) {
                state.SkipWithError(("the reference " + references[r].name + " failed").c_str());
                failed = true;
            }
        }
        double ns = failed ? -1 : MeanOf(subject, subjectRepeat);
        if (ns <= 0) {
            if (!failed) state.SkipWithError("a run went wrong");
            failed = true;
            break;
        }
        state.SetIterationTime(ns / 1e9);
        subjectNs.push_back(ns);
        for (size_t r = 0; r < references.size(); ++r) {
            referenceNs[r].push_back(round[r]);
            ratios[r].push_back(references[r].inverse ? round[r] / ns : ns / round[r]);
        }
    }
    if (failed || subjectNs.empty()) return;
    ProbeMachine(&computeAfter, &memoryAfter);
    state.counters["probe_compute_ns"] = (computeBefore + computeAfter) / 2;
    state.counters["probe_memory_ns"] = (memoryBefore + memoryAfter) / 2;
    if (rows <= 0) rows = 1;
    state.counters["rows"] = rows;
    state.counters["rounds"] = static_cast<double>(subjectNs.size());
    state.counters["ns_per_row"] = Median(subjectNs) / rows;
    for (size_t r = 0; r < references.size(); ++r) {
        const std::string& name = references[r].name;
        auto spread = std::minmax_element(ratios[r].begin(), ratios[r].end());
        state.counters["x_" + name] = Median(ratios[r]);
        state.counters["x_" + name + "_min"] = *spread.first;
        state.counters["x_" + name + "_max"] = *spread.second;
        state.counters[name + "_ns_per_row"] = Median(referenceNs[r]) / rows;
    }
}

}  // namespace mdbench
