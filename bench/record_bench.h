// The recorder's pass over a trading day's files; the argument is the number of data rows.
#ifndef MDLINK_BENCH_RECORD_BENCH_H
#define MDLINK_BENCH_RECORD_BENCH_H

#include <benchmark/benchmark.h>

namespace mdbench {

// One pass in which the exchange rewrote one quote row (the default rate of mdsim run, 20 a
// second, at a 50 ms period), and one in which nothing changed.
void BM_RecordPassOneRow(benchmark::State& state);
void BM_RecordPassUnchanged(benchmark::State& state);

}  // namespace mdbench

#endif  // MDLINK_BENCH_RECORD_BENCH_H
