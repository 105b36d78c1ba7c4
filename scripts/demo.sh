#!/usr/bin/env bash
# The mdlink demo: builds what is needed, makes a trading day for today with mdsim, lets
# mdsim rewrite it for about fifteen seconds while mdhost runs the plug-in as a market-data
# host does, then asks query 389 for one code and query 392, and ends with the summary.
#
#   bash scripts/demo.sh            # 15 seconds, 12 securities
#   DEMO_SECONDS=30 DEMO_SECURITIES=50 bash scripts/demo.sh
#   MDHOST_FLAGS=--json bash scripts/demo.sh   # every event as a JSON line
#   JOBS=4 bash scripts/demo.sh                # parallel build jobs (default: every core)
# By default mdhost shows changes only (--changes): the host loop calls TimeCall until it
# returns 1 on every tick, so the reference messages come again ten times a second.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${MDLINK_BUILD_DIR:-$root/build}"
seconds="${DEMO_SECONDS:-15}"
securities="${DEMO_SECURITIES:-12}"
seed="${DEMO_SEED:-1}"

say() { printf '\n== %s\n' "$*"; }

# ---- What the build needs (deps.sh installs only what is missing) --------------------------
if [ -f "$root/scripts/deps.sh" ]; then
  bash "$root/scripts/deps.sh"
else
  for tool in cmake c++; do
    command -v "$tool" >/dev/null 2>&1 || { echo "demo: $tool is missing" >&2; exit 1; }
  done
fi

# ---- Build ---------------------------------------------------------------------------------
if [ ! -f "$build/CMakeCache.txt" ]; then
  say "configuring the build in $build"
  generator=()
  command -v ninja >/dev/null 2>&1 && generator=(-G Ninja)
  cmake -S "$root" -B "$build" "${generator[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
# The target "bundle": the plug-in, mdhost, mdsim and mdsoak and what they need, i.e. all
# that `cmake --install` and the soak of docs/performance.md use afterwards.
say "building the plug-in, mdhost, mdsim and mdsoak"
cmake --build "$build" --target bundle -j "${JOBS:-$(nproc 2>/dev/null || echo 2)}" >/dev/null
bin="$build/bin"

# ---- A trading day for today ---------------------------------------------------------------
day="$(mktemp -d "${TMPDIR:-/tmp}/mdlink-demo-XXXXXX")"
sim_pid=""
cleanup() {
  if [ -n "$sim_pid" ]; then kill "$sim_pid" 2>/dev/null || true; wait "$sim_pid" 2>/dev/null || true; fi
  rm -rf "$day"
}
trap cleanup EXIT

say "mdsim init: today's files in $day"
"$bin/mdsim" init "$day" --securities "$securities" --seed "$seed"
today="$(date +%Y%m%d)"
code="$(awk -F'|' '$1 == "R0401" { print $2; n++ } n == 2 { exit }' "$day/hkexreff04_$today.txt" | tail -n 1)"

# ---- The exchange moves while the host runs the plug-in ----------------------------------
say "mdsim run beside mdhost for $seconds seconds (mdsim's lines start with \"mdsim |\")"
"$bin/mdsim" run "$day" --seconds "$seconds" --rate 5 --seed "$seed" \
  > >(sed -u 's/^/mdsim | /') &
sim_pid=$!

# shellcheck disable=SC2086 # MDHOST_FLAGS holds separate options
"$bin/mdhost" ${MDHOST_FLAGS:---changes} --config "$day/host.ini" -e "
  register 1; register 2; init; start 1
  loop $seconds
  query 389 $code
  query 392
  stop; release
  summary"

wait "$sim_pid" 2>/dev/null || true
sim_pid=""
say "done: mdhost --help and mdsim --help tell more; docs/tools.md shows how to use real files"
