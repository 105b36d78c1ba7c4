#!/usr/bin/env bash
# Builds the benchmarks (Release, in build-bench) and runs them pinned to one core: Google
# Benchmark's lines, then the table of figures against the targets. Every benchmark runs in
# rounds interleaved with its floor; MDLINK_BENCH_ROUNDS sets their number (at least 10, 11
# by default), MDLINK_BENCH_CPU the core (default 2). Arguments go to the benchmark program
# (for example --benchmark_filter=udp_pass or --benchmark_out=bench.json).
set -euo pipefail
cd "$(dirname "$0")/.."
MDLINK_BENCH_DEPS=1 bash scripts/deps.sh

cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DMDLINK_BENCH=ON \
  -DMDLINK_TESTS=OFF -DMDLINK_TOOLS=OFF >/dev/null
cmake --build build-bench -j 4 --target mdlink_bench

echo "machine: $(nproc) CPUs, $(lscpu | sed -n 's/^Model name: *//p'); load: $(uptime | sed 's/.*load average: //')"
taskset -c "${MDLINK_BENCH_CPU:-2}" ./build-bench/bin/mdlink_bench --benchmark_color=false "$@"
echo "load after: $(uptime | sed 's/.*load average: //')"
