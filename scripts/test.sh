#!/usr/bin/env bash
# Builds mdlink and runs its tests: once in a plain build, once under AddressSanitizer with
# UndefinedBehaviorSanitizer (LeakSanitizer on), the concurrency tests under
# ThreadSanitizer; with CI=true also fuzzing and a soak. Ends with one verdict line naming
# each stage and how it ended; on a failure it names the stage that failed and those not
# run, and exits non-zero.
#
# Environment: JOBS (parallel jobs, default nproc), MDLINK_FUZZ_SECONDS, MDLINK_SOAK_SECONDS.
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=${JOBS:-$(nproc)}
declare -a outcomes=()
stage_name=""
stage_started=0
# stage NAME TITLE: NAME runs from here until the next stage or the end.
stage() {
  stage_name=$1
  stage_started=$SECONDS
  echo "== $2"
}
stage_passed() {
  outcomes+=("$stage_name passed ($((SECONDS - stage_started)) s)")
  stage_name=""
}
stage_skipped() { outcomes+=("$1 skipped ($2)"); }
print_verdict() {
  local line
  printf -v line '%s, ' "${outcomes[@]}"
  echo "verdict: $1${line%, }"
}
# A failed command ends the script (set -e); this names the stage it failed in and the
# stages that did not run, so no failing run ends in a passing verdict.
on_exit() {
  local rc=$? s o seen
  if [ $rc = 0 ]; then return; fi
  if [ -n "$stage_name" ]; then outcomes+=("$stage_name FAILED"); fi
  for s in build+tests asan tsan fuzzing soak; do
    seen=false
    for o in "${outcomes[@]}"; do if [ "${o%% *}" = "$s" ]; then seen=true; fi; done
    if [ $seen = false ]; then outcomes+=("$s not run"); fi
  done
  print_verdict "FAILED: "
  exit $rc
}
trap on_exit EXIT

stage packages "packages (scripts/deps.sh)"
bash scripts/deps.sh
stage_name=""

stage build+tests "build and test"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs"
stage_passed

stage asan "build and test under AddressSanitizer and UndefinedBehaviorSanitizer"
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DMDLINK_SANITIZE=address,undefined >/dev/null
cmake --build build-asan -j "$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-asan --output-on-failure -j "$jobs"
stage_passed

stage tsan "concurrency tests under ThreadSanitizer"
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMDLINK_SANITIZE=thread \
  -DMDLINK_TOOLS=OFF >/dev/null
cmake --build build-tsan -j "$jobs" --target mdlink_tests
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$PWD/tests/tsan.supp" \
  ctest --test-dir build-tsan --output-on-failure -j "$jobs" -R 'Concurrency|DayRoll|ScanThread|Dbf'
stage_passed

# Why a stage that runs under CI by default is skipped: "not CI" when its variable is unset.
skip_reason() {
  if [ -n "${!1:-}" ]; then echo "$1=${!1}"; else echo "not CI; $1=0"; fi
}

fuzz_seconds=${MDLINK_FUZZ_SECONDS:-$([ "${CI:-}" = true ] && echo 60 || echo 0)}
if [ "$fuzz_seconds" -gt 0 ]; then
  stage fuzzing "fuzzing each target for $fuzz_seconds s"
  bash scripts/fuzz.sh "$fuzz_seconds"
  stage_passed
else
  stage_skipped fuzzing "$(skip_reason MDLINK_FUZZ_SECONDS)"
fi

# ---- Soak -------------------------------------------------------------------------------
# mdsoak runs mdhost with the plug-in (UDP on) while mdsim rewrites the files at 5,000 row
# updates a second and the soak grows, shrinks and replaces them and kills mdsim now and
# then; it checks that the last values reach both paths within two passes of each, that every
# update is followed by a publication of its row, and flat memory and open files. Each check
# counts what the plug-in did, not how soon: a loaded machine makes the reported times worse,
# not the verdict. About two minutes under CI=true; MDLINK_SOAK_SECONDS sets another length,
# 0 skips it.
soak_seconds=${MDLINK_SOAK_SECONDS:-$([ "${CI:-}" = true ] && echo 120 || echo 0)}
if [ "$soak_seconds" != 0 ]; then
  stage soak "soak for $soak_seconds s"
  ./build/bin/mdsoak --seconds "$soak_seconds"
  stage_passed
else
  stage_skipped soak "$(skip_reason MDLINK_SOAK_SECONDS)"
fi

print_verdict ""
