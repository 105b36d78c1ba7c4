#!/usr/bin/env bash
# Builds the release bundles into dist/ with CMake's install rules and CPack, one archive
# per target, named by the plug-in's version (the project version in CMakeLists.txt):
#   mdlink-VERSION-linux-x86_64.tar.gz  mdlink-VERSION-win32.zip  mdlink-VERSION-win64.zip
# The Linux bundle is built in build-package/linux. The Windows bundles come from the
# builds of scripts/windows.sh (build-windows/win32 and win64) when they exist, else from
# build-package/win32 and win64, configured here with the TinyXML source windows.sh fetched.
# Without the MinGW-w64 toolchains the Windows bundles are skipped with a message.
#
#   bash scripts/package.sh            # build the bundles
#   bash scripts/package.sh --check    # build them, then unpack each into an empty folder
#                                      # and run the demo from there (Windows under Wine)
#
# Environment: JOBS, MDLINK_WINDOWS_BUILD (as for windows.sh), MDLINK_PACKAGE_WINDOWS=0 to
# build and check the Linux bundle only.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
jobs=${JOBS:-$(nproc)}
dist=$root/dist
windows_build=${MDLINK_WINDOWS_BUILD:-$root/build-windows}
check=0
case "${1:-}" in
  --check) check=1 ;;
  "") ;;
  *) echo "usage: scripts/package.sh [--check]" >&2; exit 2 ;;
esac
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="

bash scripts/deps.sh
version=$(sed -n 's/^project(mdlink VERSION \([0-9.]*\) .*/\1/p' CMakeLists.txt)
[ -n "$version" ] || { echo "package.sh: no project version in CMakeLists.txt" >&2; exit 1; }
mkdir -p "$dist"

# Builds the folder's install set and packs it into dist/.
pack() {
  cmake --build "$1" -j "$jobs"
  (cd "$1" && cpack -B "$dist/.cpack" >/dev/null)
  mv "$dist/.cpack/$2" "$dist/$2"
  rm -rf "$dist/.cpack"
  echo "package.sh: dist/$2"
}

started=$SECONDS
echo "== Linux bundle"
cmake -S . -B build-package/linux -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DMDLINK_TESTS=OFF -DMDLINK_TOOLS=ON >/dev/null
pack build-package/linux "mdlink-$version-linux-x86_64.tar.gz"

windows=${MDLINK_PACKAGE_WINDOWS:-1}
for tool in i686-w64-mingw32-g++-posix x86_64-w64-mingw32-g++-posix wine wineserver winepath; do
  command -v "$tool" >/dev/null || windows=0
done
if [ "${MDLINK_PACKAGE_WINDOWS:-1}" = 0 ]; then
  echo "package.sh: Windows bundles skipped (MDLINK_PACKAGE_WINDOWS=0)"
elif [ $windows = 0 ]; then
  echo "package.sh: Windows bundles skipped: the MinGW-w64 toolchains or Wine are missing" \
    "(scripts/windows.sh installs them)"
else
  for bits in 32 64; do
    echo "== Windows $bits-bit bundle"
    dir=$windows_build/win$bits
    if [ ! -f "$dir/CMakeCache.txt" ]; then
      dir=$root/build-package/win$bits
      tinyxml=$windows_build/src/tinyxml
      if [ ! -f "$tinyxml/tinyxml.h" ]; then
        echo "package.sh: no TinyXML source in $tinyxml: run scripts/windows.sh first" >&2
        exit 1
      fi
      cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-mingw$bits.cmake" \
        -DMDLINK_TINYXML_SOURCE_DIR="$tinyxml" -DMDLINK_TESTS=OFF -DMDLINK_TOOLS=ON >/dev/null
    fi
    pack "$dir" "mdlink-$version-win$bits.zip"
  done
fi
echo "package.sh: bundles built in $((SECONDS - started)) s"
[ $check = 1 ] || exit 0

# ---- The check: every bundle runs from an empty folder ----------------------------------
check_started=$SECONDS
failed=0
work=$(mktemp -d "${TMPDIR:-/tmp}/mdlink-bundles-XXXXXX")
wine_prefixes=()
cleanup() {
  for p in "${wine_prefixes[@]}"; do WINEPREFIX=$p wineserver -k 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; failed=1; }

# Unpacks $1 into an empty folder of its own; prints the bundle's top folder.
unpack() {
  local into=$work/$2
  mkdir -p "$into"
  (cd "$into" && cmake -E tar xf "$dist/$1")
  echo "$into/${1%.tar.gz}" | sed 's/\.zip$//'
}

# Fails for every file of the list missing under the bundle's folder $1.
need_files() {
  local top=$1
  shift
  for f in "$@"; do [ -f "$top/$f" ] || fail "$(basename "$top") has no $f"; done
}
documents=(README.md README-BUNDLE.txt host.ini docs/messages.md docs/tools.md)

# The commands mdhost runs: both callbacks, init, the scan, both ticks drained, query 392.
script=("register 1" "register 2" init start "drain real" "drain time" "query 392" stop
  release summary)

# Checks mdhost's JSON output $1: data events, the 392 reply and the summary.
check_run() {
  local out=$1 name=$2
  if grep -q '"event":"data"' "$out" && grep -q '"event":"reply","function":392' "$out" &&
    grep -q '"event":"summary"' "$out"; then
    echo "ok: $name ran the demo from its folder ($(grep -c '"event":"data"' "$out") data events)"
  else
    fail "$name did not run the demo (output in $out)"
    head -20 "$out"
  fi
}

echo "== check: Linux bundle"
name=mdlink-$version-linux-x86_64
top=$(unpack "$name.tar.gz" linux)
need_files "$top" "${documents[@]}" bin/libmdlink.so bin/SGTTemplate.xml bin/mdhost bin/mdsim \
  bin/mdsoak bin/libmsgbus.so bin/libcorert.so bin/libtplparse.so
grep -q 'libmsgbus.so' "$top/README-BUNDLE.txt" || fail "README-BUNDLE.txt does not list the stand-ins"
# The stand-ins must come from the bundle, not from a build folder.
for binary in "$top"/bin/libmdlink.so "$top"/bin/mdhost; do
  if ldd "$binary" | grep -E 'lib(msgbus|corert|tplparse)\.so' | grep -v "=> $top/bin/"; then
    fail "$binary finds a stand-in outside the bundle"
  fi
done
if [ $failed = 0 ]; then
  env -u LD_LIBRARY_PATH "$top/bin/mdsim" init "$work/linux-day" --securities 12 --seed 5 >/dev/null
  printf '%s\n' "${script[@]}" | env -u LD_LIBRARY_PATH "$top/bin/mdhost" \
    --config "$work/linux-day/host.ini" --json --script - >"$work/linux.jsonl" 2>"$work/linux.err" ||
    fail "mdhost of $name ended with an error: $(cat "$work/linux.err")"
  check_run "$work/linux.jsonl" "$name"
  # The readable output with the guide's gloss beside each log line.
  "$top/bin/mdhost" --config "$work/linux-day/host.ini" --explain \
    -e 'register 1; register 2; init; start; drain real; stop; release' >"$work/linux.txt" 2>&1 ||
    fail "mdhost --explain of $name ended with an error"
  grep -q '释放资源退出完闭!  = ' "$work/linux.txt" || fail "mdhost --explain of $name showed no gloss"
  "$top/bin/mdsoak" --seconds 5 --securities 50 --rate 500 >"$work/soak.txt" 2>&1 ||
    { fail "mdsoak of $name failed"; tail -20 "$work/soak.txt"; }
fi

if [ $windows = 1 ]; then
  for bits in 32 64; do
    echo "== check: Windows $bits-bit bundle"
    name=mdlink-$version-win$bits
    failed_before=$failed
    top=$(unpack "$name.zip" win$bits)
    need_files "$top" "${documents[@]}" bin/mdlink.dll bin/SGTTemplate.xml bin/mdhost.exe \
      bin/mdsim.exe bin/msgbus.dll bin/corert.dll bin/tplparse.dll
    [ $failed = "$failed_before" ] || continue
    # windows.sh's prefix when there is one, else one of our own.
    prefix=$windows_build/wine$bits
    if [ ! -f "$prefix/system.reg" ]; then
      prefix=$root/build-package/wine$bits
      if [ ! -f "$prefix/system.reg" ]; then
        rm -rf "$prefix"
        WINEARCH=win$bits WINEPREFIX=$prefix wineboot -i >/dev/null 2>&1
        WINEPREFIX=$prefix wineserver -w
      fi
    fi
    export WINEPREFIX=$prefix
    # One server for the checks; its services start on /dev/null (see windows.sh).
    wineserver -p
    wine_prefixes+=("$prefix")
    wine cmd.exe /c exit </dev/null >/dev/null 2>&1
    day=$work/win$bits-day
    wine "$top/bin/mdsim.exe" init "$(winepath -w "$day")" --securities 12 --seed 5 \
      </dev/null >"$work/win$bits-mdsim.txt" 2>&1 || fail "mdsim.exe of $name failed"
    printf '%s\n' "${script[@]}" |
      wine "$top/bin/mdhost.exe" --config "$(winepath -w "$day/host.ini")" --json --script - \
        >"$work/win$bits.jsonl" 2>"$work/win$bits.err" || fail "mdhost.exe of $name failed"
    check_run "$work/win$bits.jsonl" "$name"
  done
fi

echo "package.sh: bundles checked in $((SECONDS - check_started)) s"
if [ $failed != 0 ]; then
  echo "package.sh: the bundle check FAILED"
  exit 1
fi
echo "package.sh: every bundle ran from its own folder"
