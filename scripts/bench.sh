#!/usr/bin/env bash
# Builds the benchmarks (Release, in build-bench) and runs them pinned to one core: Google
# Benchmark's lines, then the table of figures and the table of the targets. Every benchmark
# runs in rounds interleaved with its floor; MDLINK_BENCH_ROUNDS sets their number (at least
# 10, 11 by default), MDLINK_BENCH_CPU the core (default 2). Every case also runs in a process
# of its own right after the suite's run of it (--fresh); MDLINK_BENCH_FRESH=0 leaves that out.
# Arguments go to the benchmark program (for example --benchmark_filter=udp_pass or
# --benchmark_out=bench.json).
set -euo pipefail
cd "$(dirname "$0")/.."
MDLINK_BENCH_DEPS=1 bash scripts/deps.sh

cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DMDLINK_BENCH=ON \
  -DMDLINK_TESTS=OFF -DMDLINK_TOOLS=OFF >/dev/null
cmake --build build-bench -j 4 --target mdlink_bench

# The files of every size, written once for the suite's process and the fresh ones, and every
# temporary folder of the run in one place, removed however the run ends.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/files"
fresh=()
[ "${MDLINK_BENCH_FRESH:-1}" = 0 ] || fresh=(--fresh)

echo "machine: $(nproc) CPUs, $(lscpu | sed -n 's/^Model name: *//p'); load: $(uptime | sed 's/.*load average: //')"
TMPDIR="$work" MDLINK_BENCH_FILES_DIR="$work/files" taskset -c "${MDLINK_BENCH_CPU:-2}" \
  ./build-bench/bin/mdlink_bench --benchmark_color=false "${fresh[@]}" "$@"
echo "load after: $(uptime | sed 's/.*load average: //')"
