#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (AddressSanitizer and UndefinedBehaviorSanitizer)
# and fuzzes each for SECONDS (default 60), all targets side by side. New corpus entries go
# to build-fuzz/corpus/<target>; a crash leaves its input in build-fuzz/crashes/<target> and
# makes the script fail. Copy such an input into fuzz/regressions/<target> once it is fixed:
# the test suite replays that folder.
#   bash scripts/fuzz.sh [SECONDS] [TARGET...]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
shift || true
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then targets=(dbf xml tplparse msgdecode); fi

cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
  -DMDLINK_FUZZ=ON -DMDLINK_SANITIZE=address,undefined -DMDLINK_TESTS=OFF -DMDLINK_TOOLS=OFF >/dev/null
mkdir -p build-fuzz
cmake --build build-fuzz -j "$(nproc)" >build-fuzz/build.log 2>&1 || { tail -30 build-fuzz/build.log; exit 1; }

pids=()
for t in "${targets[@]}"; do
  mkdir -p "build-fuzz/corpus/$t" "build-fuzz/crashes/$t"
  seeds=()
  for d in "fuzz/corpus/$t" "fuzz/regressions/$t"; do [ -d "$d" ] && seeds+=("$d"); done
  (
    ./build-fuzz/bin/fuzz_"$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
      -artifact_prefix="build-fuzz/crashes/$t/" "build-fuzz/corpus/$t" "${seeds[@]}" \
      >"build-fuzz/fuzz_$t.log" 2>&1
  ) &
  pids+=($!)
done
status=0
for i in "${!pids[@]}"; do
  t=${targets[$i]}
  if ! wait "${pids[$i]}"; then
    echo "fuzz_$t FAILED:"; tail -40 "build-fuzz/fuzz_$t.log"; status=1
  fi
  echo "fuzz_$t: $(grep -E '^Done [0-9]+ runs' "build-fuzz/fuzz_$t.log" || echo 'no summary')"
done
exit $status
