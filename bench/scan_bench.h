// The benchmark functions; each takes the number of data rows as its argument.
#ifndef MDLINK_BENCH_SCAN_BENCH_H
#define MDLINK_BENCH_SCAN_BENCH_H

#include <benchmark/benchmark.h>

namespace mdbench {

void BM_Limit(benchmark::State& state);
void BM_Peer(benchmark::State& state);
void BM_PositionedReads(benchmark::State& state);
void BM_TurnSystemCalls(benchmark::State& state);
void BM_UdpPassUnchanged(benchmark::State& state);
void BM_UdpPassAllChanged(benchmark::State& state);
void BM_UdpPassAllChangedNullPacker(benchmark::State& state);
void BM_UdpPassAllChangedNoPublish(benchmark::State& state);
void BM_UdpPublish(benchmark::State& state);
void BM_StreamPublish(benchmark::State& state);
void BM_StreamDrain(benchmark::State& state);
void BM_Query389(benchmark::State& state);
void BM_Memory(benchmark::State& state);

}  // namespace mdbench

#endif  // MDLINK_BENCH_SCAN_BENCH_H
