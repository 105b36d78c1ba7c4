#!/usr/bin/env bash
# Builds the benchmarks (Release, in build-bench) and runs them: Google Benchmark's lines with
# each benchmark's ratios, then the table of medians against the targets. Arguments go to the
# benchmark program (for example --benchmark_filter=udp_pass). MDLINK_BENCH_REPETITIONS sets
# the repetitions a median is taken over (default 10).
set -euo pipefail
cd "$(dirname "$0")/.."
MDLINK_BENCH_DEPS=1 bash scripts/deps.sh

cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DMDLINK_BENCH=ON \
  -DMDLINK_TESTS=OFF -DMDLINK_TOOLS=OFF >/dev/null
cmake --build build-bench -j "$(nproc)" --target mdlink_bench

echo "machine: $(nproc) CPUs, $(lscpu | sed -n 's/^Model name: *//p')"
./build-bench/bin/mdlink_bench --benchmark_repetitions="${MDLINK_BENCH_REPETITIONS:-10}" \
  --benchmark_report_aggregates_only=true --benchmark_color=false "$@"
