// Interleaved measurement: a benchmark's subject and its references (the floor, and for some
// a second floor or the peer) run in turn, round after round, so that each round's ratio
// compares runs made within milliseconds of each other on the same machine. The reported
// ratio is the median of the rounds' ratios, with their least and greatest as its spread.
#ifndef MDLINK_BENCH_ROUNDS_H
#define MDLINK_BENCH_ROUNDS_H

#include <benchmark/benchmark.h>

#include <functional>
#include <string>
#include <vector>

namespace mdbench {

// One run of something measured: returns the nanoseconds it took, leaving out any set-up it
// makes between runs (a rewrite of the file). A negative result stops the benchmark with
// `error` as its message.
using TimedRun = std::function<double()>;

struct Reference {
    std::string name;  // the counters are x_NAME, x_NAME_min and x_NAME_max
    TimedRun run;
    // True when the ratio is taken the other way round (reference over subject: how many
    // times faster the subject is).
    bool inverse = false;
};

// The number of rounds (MDLINK_BENCH_ROUNDS, at least 10; 11 by default).
int Rounds();

// Runs `rounds` rounds of the references and the subject, each run repeated within its round
// until about `roundNs` nanoseconds passed (once at least), as the benchmark's iterations
// (manual time: the subject's mean run of each round). Sets the counters: ns_per_row
// (median run over `rows`), per reference x_NAME with its spread and NAME_ns_per_row, and
// the machine's speed before and after the rounds: probe_compute_ns (a fixed amount of text
// formatting) and probe_memory_ns (a fixed read of 8 MiB), each the mean of the two.
void RunInterleaved(benchmark::State& state, const TimedRun& subject,
                    const std::vector<Reference>& references, double rows);

// The nanoseconds since an arbitrary start (the steady clock).
double NowNs();

}  // namespace mdbench

#endif  // MDLINK_BENCH_ROUNDS_H
