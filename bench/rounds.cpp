#include "rounds.h"

#include <algorithm>
#include <chrono>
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
