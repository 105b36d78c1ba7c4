#!/usr/bin/env bash
# Builds mdlink for 32-bit and 64-bit Windows with Debian's MinGW-w64 and tests the builds
# under Wine (docs/windows.md):
#   1. installs what is missing (MinGW-w64 with the posix thread model, wine, wine64,
#      wine32 for i386, dpkg-dev for the source packages, the Linux build's packages);
#   2. fetches Debian's TinyXML source into the build folder (adding a deb-src entry to
#      apt when there is none);
#   3. builds the Linux library and interop host, and both Windows builds;
#   4. checks with objdump -p that each mdlink.dll exports exactly the ten entry points
#      under their plain names and that no binary needs a DLL of the toolchain;
#   5. runs the test suite of each Windows build under Wine;
#   6. runs the interop host on the same files (a trading day written by mdsim) with the
#      Linux library and both DLLs and compares what they published; runs mdsim and mdhost
#      under Wine; records a day with each mdsim and replays it with the other;
#      replays a recorded day with mdhost.exe and each DLL and compares the run with
#      the Linux build's (mdhost compare); then the sharing test under both prefixes.
# Exits 0 when everything passed and 1 on any failure. Run by hand where the toolchains
# cannot be installed, it exits 0 with a "skipped" message. Under CI (CI=true) it retries
# the package steps and then fails instead: a green CI run has tested the Windows builds.
#
# Environment: MDLINK_WINDOWS_BUILD (build folder, default build-windows), JOBS, CI.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
out=${MDLINK_WINDOWS_BUILD:-$root/build-windows}
jobs=${JOBS:-$(nproc)}
build_type=RelWithDebInfo
export DEBIAN_FRONTEND=noninteractive
# No debug channels, and no offer to install Wine's Mono or Gecko into a new prefix.
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="

started=$SECONDS
declare -a timings=()
step_started=$SECONDS
step_name=""
step() {
  if [ -n "$step_name" ]; then timings+=("$(printf '%5d s  %s' $((SECONDS - step_started)) "$step_name")"); fi
  step_name=$1
  step_started=$SECONDS
  if [ -n "$1" ]; then echo "== $1"; fi
}
report_timings() {
  step ""
  echo "== timings"
  printf '%s\n' "${timings[@]}"
  printf '%5d s  total\n' $((SECONDS - started))
}

sudo=""
if [ "$(id -u)" != 0 ]; then sudo="sudo"; fi

installed() {
  dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"
}

# Under CI a mirror that is briefly unreachable or a held apt lock gets a few more attempts;
# by hand one attempt decides.
ci=false
if [ "${CI:-}" = true ]; then ci=true; fi
apt_attempts=1
apt_pause=20
if [ $ci = true ]; then apt_attempts=3; fi
with_retries() {
  local attempt=1
  until "$@"; do
    if [ $attempt -ge $apt_attempts ]; then return 1; fi
    echo "windows.sh: attempt $attempt of $apt_attempts failed: $*; again in $apt_pause s" >&2
    sleep $apt_pause
    attempt=$((attempt + 1))
  done
}

# The toolchains cannot be had: a skip by hand, a failure under CI.
cannot_run() {
  if [ $ci = true ]; then
    echo "windows.sh: FAILED: $1 (CI=true, so the Windows builds must be built and tested;" \
      "$apt_attempts attempts)" >&2
    exit 1
  fi
  echo "windows.sh: skipped: $1"
  exit 0
}

install_packages() {
  { dpkg --print-foreign-architectures | grep -qx i386 || $sudo dpkg --add-architecture i386; } &&
    $sudo apt-get update -qq &&
    $sudo apt-get install -y -qq --no-install-recommends "$@" >/dev/null
}

# --- 1. toolchains ---------------------------------------------------------------------
step "toolchains"
toolchain=(g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix wine wine64 wine32:i386
  dpkg-dev googletest locales-all libz-mingw-w64-dev)
missing=()
for p in "${toolchain[@]}"; do installed "$p" || missing+=("$p"); done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  with_retries install_packages "${missing[@]}" ||
    cannot_run "the MinGW-w64 toolchains and Wine cannot be installed here"
fi
for tool in i686-w64-mingw32-g++-posix x86_64-w64-mingw32-g++-posix wine wineserver winepath \
  /usr/lib/wine/wine /usr/lib/wine/wine64; do
  command -v "$tool" >/dev/null || cannot_run "$tool is not available after installing"
done
with_retries bash scripts/deps.sh || {
  echo "windows.sh: the packages of the Linux build cannot be installed (scripts/deps.sh)" >&2
  exit 1
}

# --- 2. Debian's TinyXML source --------------------------------------------------------
step "TinyXML source"
src=$out/src
if [ ! -f "$src/tinyxml/tinyxml.h" ]; then
  if ! apt-cache showsrc tinyxml 2>/dev/null | grep -q '^Package: tinyxml'; then
    # A deb-src twin of Debian's own apt sources.
    if [ -f /etc/apt/sources.list.d/debian.sources ]; then
      sed 's/^Types: deb$/Types: deb-src/' /etc/apt/sources.list.d/debian.sources |
        $sudo tee /etc/apt/sources.list.d/mdlink-src.sources >/dev/null
    elif [ -f /etc/apt/sources.list ]; then
      sed -n 's/^deb /deb-src /p' /etc/apt/sources.list |
        $sudo tee /etc/apt/sources.list.d/mdlink-src.list >/dev/null
    fi
    with_retries $sudo apt-get update -qq || {
      echo "windows.sh: apt-get update failed after adding the deb-src entry" >&2
      exit 1
    }
  fi
  fetch_tinyxml() {
    rm -rf "$src/fetch" && mkdir -p "$src/fetch" &&
      (cd "$src/fetch" && apt-get source -qq tinyxml >/dev/null 2>&1)
  }
  with_retries fetch_tinyxml || {
    echo "windows.sh: apt-get source tinyxml failed" >&2
    exit 1
  }
  unpacked=$(find "$src/fetch" -maxdepth 1 -mindepth 1 -type d -name 'tinyxml-*' | head -1)
  if [ -z "$unpacked" ] || [ ! -f "$unpacked/tinyxml.h" ]; then
    echo "windows.sh: the TinyXML source package did not unpack" >&2
    exit 1
  fi
  rm -rf "$src/tinyxml"
  mv "$unpacked" "$src/tinyxml"
  rm -rf "$src/fetch"
fi

# --- 3. builds -------------------------------------------------------------------------
step "Linux build (reference library and interop host)"
cmake -S . -B "$out/linux" -G Ninja -DCMAKE_BUILD_TYPE=$build_type -DMDLINK_TOOLS=ON >/dev/null
cmake --build "$out/linux" -j "$jobs" --target interop_host mdsim mdhost replay_day

for bits in 32 64; do
  step "Windows $bits-bit build"
  cmake -S . -B "$out/win$bits" -G Ninja -DCMAKE_BUILD_TYPE=$build_type \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-mingw$bits.cmake" \
    -DMDLINK_TINYXML_SOURCE_DIR="$src/tinyxml" -DCMAKE_CROSSCOMPILING_EMULATOR="$root/scripts/wine_run.sh" \
    -DMDLINK_TESTS=ON -DMDLINK_TOOLS=ON >/dev/null
  cmake --build "$out/win$bits" -j "$jobs"
done

# --- 4. exports and dependencies -------------------------------------------------------
step "exports and DLL dependencies"
failed=0
objdump_of() { if [ "$1" = 32 ]; then echo i686-w64-mingw32-objdump; else echo x86_64-w64-mingw32-objdump; fi; }
for bits in 32 64; do
  objdump=$(objdump_of $bits)
  cmake -DLIB="$out/win$bits/bin/mdlink.dll" -DOBJDUMP="$objdump" \
    -P cmake/check_exports_pe.cmake || failed=1
  for binary in "$out/win$bits"/bin/*.dll "$out/win$bits"/bin/*.exe; do
    if $objdump -p "$binary" | grep -Ei 'DLL Name: *(libstdc|libgcc|libwinpthread|zlib1)'; then
      echo "FAIL: $binary needs a DLL of the toolchain"
      failed=1
    fi
  done
done
[ $failed = 0 ] || exit 1

# --- 5. Wine prefixes and the test suites ----------------------------------------------
prefix_of() { echo "$out/wine$1"; }
wine_servers=()
stop_wine() {
  for p in "${wine_servers[@]}"; do WINEPREFIX=$p wineserver -k 2>/dev/null || true; done
}
trap stop_wine EXIT
for bits in 32 64; do
  step "Wine $bits-bit prefix"
  prefix=$(prefix_of $bits)
  arch=win$bits
  if [ ! -f "$prefix/system.reg" ]; then
    rm -rf "$prefix"
    WINEARCH=$arch WINEPREFIX=$prefix wineboot -i >/dev/null 2>&1
    WINEPREFIX=$prefix wineserver -w
  fi
  # One server for the whole run instead of one per program. Its session's services start
  # with the first program; started here on /dev/null, they hold no pipe of a later program
  # open (ctest would wait for them).
  WINEPREFIX=$prefix wineserver -p
  wine_servers+=("$prefix")
  WINEPREFIX=$prefix wine cmd.exe /c exit </dev/null >/dev/null 2>&1
done

for bits in 32 64; do
  step "test suite under Wine, $bits-bit"
  WINEPREFIX=$(prefix_of $bits) ctest --test-dir "$out/win$bits" --output-on-failure -j "$jobs" ||
    failed=1
done

# --- 6. interop: the same files through Linux and both DLLs ----------------------------
step "interop: Linux and Windows publish the same messages"
work=$out/interop
rm -rf "$work"
mkdir -p "$work"
linux_bin=$out/linux/bin
# A trading day of twelve securities by the Linux mdsim; every run gets a copy and edits it
# with the writer and the mdsim of its own system (both deterministic).
"$linux_bin/mdsim" init "$work/files" --securities 12 --seed 5 >"$work/mdsim.out"
first_code=$(sed -n 's/.* securities (\([0-9]*\) \.\..*/\1/p' "$work/mdsim.out")
rm -f "$work/files/host.ini"
cp -r "$work/files" "$work/linux"
"$linux_bin/interop_host" run "$linux_bin/libmdlink.so" "$work/linux" "$work/linux.txt" \
  "$linux_bin/interop_writer" "$linux_bin/mdsim" >"$work/linux.log" || {
  cat "$work/linux.log"
  failed=1
}
for bits in 32 64; do
  export WINEPREFIX
  WINEPREFIX=$(prefix_of $bits)
  bin=$out/win$bits/bin
  cp -r "$work/files" "$work/win$bits"
  wine "$bin/interop_host.exe" run "$(winepath -w "$bin/mdlink.dll")" \
    "$(winepath -w "$work/win$bits")" "$(winepath -w "$work/win$bits.txt")" \
    "$(winepath -w "$bin/interop_writer.exe")" "$(winepath -w "$bin/mdsim.exe")" \
    >"$work/win$bits.log" || {
    cat "$work/win$bits.log"
    failed=1
  }
  # The plug-in writes nothing, so equal messages need equal edits first.
  if ! diff -r "$work/linux" "$work/win$bits" >/dev/null; then
    echo "FAIL: the Windows writer and mdsim edited the files differently from Linux's"
    failed=1
  fi
  if diff -u "$work/linux.txt" "$work/win$bits.txt" >"$work/win$bits.diff"; then
    echo "ok: the $bits-bit DLL published what the Linux library published" \
      "($(grep -c '^data ' "$work/linux.txt") messages, $(grep -c '^DemandStock' "$work/linux.txt") replies)"
  else
    echo "FAIL: the $bits-bit DLL published differently (diff in $work/win$bits.diff):"
    head -40 "$work/win$bits.diff"
    failed=1
  fi
done
if [ ! -s "$work/linux.txt" ] || [ "$(grep -c '^data ' "$work/linux.txt")" = 0 ]; then
  echo "FAIL: the interop run published nothing"
  failed=1
fi

step "tools: mdsim and mdhost under Wine"
for bits in 32 64; do
  WINEPREFIX=$(prefix_of $bits)
  bin=$out/win$bits/bin
  day=$work/mdsim$bits
  wine "$bin/mdsim.exe" init "$(winepath -w "$day")" --securities 12 --seed 5 >/dev/null || failed=1
  # host.ini names the folder it was written for; everything else matches byte for byte.
  if diff -r -x host.ini "$work/files" "$day" >/dev/null; then
    echo "ok: the $bits-bit mdsim wrote the Linux mdsim's trading day"
  else
    echo "FAIL: the $bits-bit mdsim wrote other files than the Linux mdsim"
    failed=1
  fi
  # mdhost reads its commands from a pipe, as a test drives it, and its INI file.
  printf '%s\n' "register 1" "register 2" init start "drain real" "drain time" \
    "query 389 $first_code" "query 392" stop release summary |
    wine "$bin/mdhost.exe" --config "$(winepath -w "$day/host.ini")" --json --script - \
      >"$day.jsonl" 2>"$day.err" || true
  if grep -q '"event":"reply","function":389,"version":33,"length":[0-9]' "$day.jsonl" &&
    grep -q '"event":"reply","function":392,"version":33,"length":[0-9]' "$day.jsonl" &&
    grep -q '"event":"summary"' "$day.jsonl" && grep -q '"fn":"ReleaseHQScan"' "$day.jsonl"; then
    echo "ok: the $bits-bit mdhost ran the plug-in from a script ($(grep -c '"event":"data"' "$day.jsonl") messages)"
  else
    echo "FAIL: the $bits-bit mdhost did not run the plug-in (output in $day.jsonl, $day.err)"
    failed=1
  fi
done

step "a Chinese Windows: mdhost and mdsim under Wine with a Chinese locale"
for bits in 32 64; do
  echo "-- $bits-bit"
  rm -rf "$work/chinese$bits"
  WINEPREFIX=$(prefix_of $bits) bash scripts/wine_chinese.sh "$out/win$bits/bin" \
    "$work/chinese$bits" || failed=1
done

step "recordings: a day recorded on either system replays on the other"
rec=$work/recordings
mkdir -p "$rec"
# waits_for FILE TEXT: until FILE holds TEXT (a recorder has written its initial files).
waits_for() {
  local i
  for i in $(seq 1 600); do
    if grep -q "$2" "$1" 2>/dev/null; then return 0; fi
    sleep 0.1
  done
  return 1
}
# replayed_like NAME ORIGINAL REPLAYED LOG: the replay wrote the files byte for byte, in steps.
replayed_like() {
  if diff -r -x host.ini "$2" "$3" >/dev/null && grep -q 'replayed [0-9][0-9]* steps' "$4" &&
    ! grep -q 'replayed [01] steps' "$4"; then
    echo "ok: $1 ($(sed -n 's/.*replayed \([0-9]*\) steps.*/\1/p' "$4") steps)"
  else
    echo "FAIL: $1 (see $4)"
    failed=1
  fi
}
# Linux records while the Linux mdsim moves the day; each Windows mdsim replays it.
"$linux_bin/mdsim" init "$rec/linux" --securities 12 --seed 5 >/dev/null
"$linux_bin/mdsim" record --config "$rec/linux/host.ini" --out "$rec/linux.mdrec" --seconds 6 \
  >"$rec/linux-record.log" 2>&1 &
recorder=$!
waits_for "$rec/linux-record.log" "mdsim: recording" || failed=1
"$linux_bin/mdsim" run "$rec/linux" --seconds 2 --rate 50 >/dev/null
wait $recorder || failed=1
for bits in 32 64; do
  WINEPREFIX=$(prefix_of $bits)
  bin=$out/win$bits/bin
  # Recorded by the Windows mdsim on a day it wrote, moved by the Linux mdsim.
  wine "$bin/mdsim.exe" init "$(winepath -w "$rec/win$bits")" --securities 12 --seed 5 >/dev/null ||
    failed=1
  wine "$bin/mdsim.exe" record --config "$(winepath -w "$rec/win$bits/host.ini")" \
    --out "$(winepath -w "$rec/win$bits.mdrec")" --seconds 6 >"$rec/win$bits-record.log" 2>&1 &
  recorder=$!
  waits_for "$rec/win$bits-record.log" "mdsim: recording" || failed=1
  "$linux_bin/mdsim" run "$rec/win$bits" --seconds 2 --rate 50 >/dev/null
  wait $recorder || failed=1
  "$linux_bin/mdsim" replay "$rec/win$bits.mdrec" --dir "$rec/win$bits-on-linux" --speed max \
    >"$rec/win$bits-replay.log" 2>&1 || failed=1
  replayed_like "the $bits-bit mdsim's recording replays on Linux" "$rec/win$bits" \
    "$rec/win$bits-on-linux" "$rec/win$bits-replay.log"
  wine "$bin/mdsim.exe" replay "$(winepath -w "$rec/linux.mdrec")" \
    --dir "$(winepath -w "$rec/linux-on-win$bits")" --speed max >"$rec/linux-on-win$bits.log" 2>&1 ||
    failed=1
  replayed_like "the Linux recording replays with the $bits-bit mdsim" "$rec/linux" \
    "$rec/linux-on-win$bits" "$rec/linux-on-win$bits.log"
done

step "replay: a recorded day through mdhost.exe and each DLL, compared with Linux"
# The day is recorded once, on Linux; the recording is the same bytes on every system.
"$linux_bin/replay_day" "$work/replay-files" "$work/day.mdrec" "$linux_bin/mdsim" >/dev/null ||
  failed=1
"$linux_bin/mdhost" replay "$work/day.mdrec" --plugin "$linux_bin/libmdlink.so" \
  --out "$work/replay-linux.jsonl" || failed=1
for bits in 32 64; do
  WINEPREFIX=$(prefix_of $bits)
  bin=$out/win$bits/bin
  run=$work/replay-win$bits.jsonl
  if ! wine "$bin/mdhost.exe" replay "$(winepath -w "$work/day.mdrec")" \
    --plugin "$(winepath -w "$bin/mdlink.dll")" --out "$(winepath -w "$run")" \
    2>"$work/replay-win$bits.err"; then
    echo "FAIL: the $bits-bit mdhost.exe did not replay the day ($work/replay-win$bits.err)"
    cat "$work/replay-win$bits.err"
    failed=1
    continue
  fi
  if "$linux_bin/mdhost" compare "$work/replay-linux.jsonl" "$run" \
    --html "$work/replay-win$bits.html" >"$work/replay-win$bits.txt"; then
    echo "ok: the $bits-bit DLL's run of the recorded day is the Linux build's" \
      "($(wc -l <"$run") lines)"
  else
    echo "FAIL: the $bits-bit DLL's run differs from Linux's ($work/replay-win$bits.html):"
    head -30 "$work/replay-win$bits.txt"
    failed=1
  fi
  # The build compared with itself, both replays and the comparison run under Wine.
  if wine "$bin/mdhost.exe" compare "$(winepath -w "$work/day.mdrec")" \
    --plugin "$(winepath -w "$bin/mdlink.dll")" --plugin "$(winepath -w "$bin/mdlink.dll")" \
    >"$work/replay-self$bits.txt" 2>&1; then
    echo "ok: under Wine the $bits-bit build compared with itself is identical"
  else
    echo "FAIL: under Wine the $bits-bit build differs from itself ($work/replay-self$bits.txt)"
    tail -20 "$work/replay-self$bits.txt"
    failed=1
  fi
done

step "sharing: another Windows process rewrites a file the plug-in holds open"
for bits in 32 64; do
  WINEPREFIX=$(prefix_of $bits)
  bin=$out/win$bits/bin
  cp -r "$work/files" "$work/share$bits"
  echo "-- $bits-bit"
  wine "$bin/interop_host.exe" share "$(winepath -w "$bin/mdlink.dll")" \
    "$(winepath -w "$work/share$bits")" "$(winepath -w "$bin/interop_writer.exe")" || failed=1
done

report_timings
if [ $failed != 0 ]; then
  echo "windows.sh: FAILED"
  exit 1
fi
echo "windows.sh: all Windows checks passed"
