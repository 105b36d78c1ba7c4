#!/usr/bin/env bash
# Builds the release into dist/, named by the plug-in's version (the project version in
# CMakeLists.txt, which must have an entry in CHANGELOG.md):
#   mdlink-VERSION-linux-x86_64.tar.gz  mdlink-VERSION-win32.zip  mdlink-VERSION-win64.zip
#   mdlink-VERSION-SYSTEM-debug.tar.gz  the debug information of each bundle's binaries
#   mdlink_VERSION_amd64.deb            the Debian package of the Linux plug-in (CPack),
#                                       whose binaries are the Linux bundle's
# Every binary is stripped; its debug information is kept in a FILE.debug beside it in the
# debug archive, named by the binary's GNU debuglink. Nothing compiled names the build
# machine's folders, and the archives take their times from the commit, so two runs from
# one commit give byte-identical archives. The builds are made in build-package/ (the
# Windows ones with the TinyXML source that scripts/windows.sh fetched); without the
# MinGW-w64 toolchains the Windows bundles are skipped with a message.
#
#   bash scripts/package.sh            # build the release
#   bash scripts/package.sh --check    # build it, then check every bundle unpacked into an
#                                      # empty folder and the Debian package installed on
#                                      # this machine (and removed again), and build it a
#                                      # second time elsewhere to compare the archives
#
# Environment: JOBS, MDLINK_WINDOWS_BUILD (as for windows.sh), MDLINK_PACKAGE_WINDOWS=0 to
# build and check the Linux bundle only, SOURCE_DATE_EPOCH (default: the commit's time).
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
export TZ=UTC LC_ALL=C
umask 022

# ---- What the release needs beyond the build's packages -------------------------------
bash scripts/deps.sh
sudo=""
if [ "$(id -u)" != 0 ]; then sudo="sudo"; fi
# dpkg-dev: dpkg-shlibdeps for the package's dependencies; lintian checks the package;
# icoutils: wrestool reads the version resource back; zip and unzip for the Windows bundles;
# gdb reads the stripped plug-in's symbols through its debuglink.
release_packages=(dpkg-dev lintian icoutils zip unzip binutils gdb)
missing=()
for p in "${release_packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends \
    "${missing[@]}" >/dev/null
fi

version=$(sed -n 's/^project(mdlink VERSION \([0-9.]*\) .*/\1/p' CMakeLists.txt)
[ -n "$version" ] || { echo "package.sh: no project version in CMakeLists.txt" >&2; exit 1; }
if [ "$(grep -m1 '^## ' CHANGELOG.md)" != "## $version" ]; then
  echo "package.sh: the top entry of CHANGELOG.md is not \"## $version\": no release of a" \
    "version whose changes are not written down" >&2
  exit 1
fi
if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
  SOURCE_DATE_EPOCH=$(git log -1 --format=%ct 2>/dev/null) || {
    echo "package.sh: not a git checkout: set SOURCE_DATE_EPOCH" >&2
    exit 1
  }
fi
export SOURCE_DATE_EPOCH
if [ -n "$(git status --porcelain 2>/dev/null)" ]; then
  echo "package.sh: note: the worktree has uncommitted changes; the archives carry them," \
    "dated by the last commit"
fi

windows=${MDLINK_PACKAGE_WINDOWS:-1}
for tool in i686-w64-mingw32-g++-posix x86_64-w64-mingw32-g++-posix wine wineserver winepath; do
  command -v "$tool" >/dev/null || windows=0
done
tinyxml=$windows_build/src/tinyxml
if [ $windows = 1 ] && [ ! -f "$tinyxml/tinyxml.h" ]; then
  echo "package.sh: no TinyXML source in $tinyxml: run scripts/windows.sh first" >&2
  exit 1
fi
systems=(linux-x86_64)
[ $windows = 1 ] && systems+=(win32 win64)

# ---- Building the release --------------------------------------------------------------
# Strips every binary of the folder $1 with objcopy $2; its debug information goes to $3
# as NAME.debug, which the stripped binary names in its GNU debuglink.
strip_binaries() {
  local bin=$1 objcopy=$2 debug=$3 file name
  mkdir -p "$debug"
  for file in "$bin"/*; do
    [ -L "$file" ] && continue
    case "$(head -c 4 "$file" | od -An -tx1 | tr -d ' ')" in
      7f454c46 | 4d5a*) ;;
      *) continue ;;
    esac
    name=$(basename "$file")
    "$objcopy" --only-keep-debug "$file" "$debug/$name.debug"
    (cd "$bin" && "$objcopy" --strip-all --add-gnu-debuglink="$debug/$name.debug" "$name")
    chmod 644 "$debug/$name.debug"
  done
}

# Gives every file of the tree $1 the commit's time and plain permissions.
normalize_tree() {
  find "$1" -type d -exec chmod 755 {} +
  find "$1" -type f -exec chmod 644 {} +
  find "$1" -type f \( -path '*/bin/*' -not -name '*.xml' \) -exec chmod 755 {} +
  find "$1" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +
}

# Packs the folder $2 (under $1) into the archive $3 (.tar.gz or .zip), in name order.
pack_tree() {
  local base=$1 top=$2 archive=$3
  normalize_tree "$base/$top"
  rm -f "$archive"
  case "$archive" in
    *.tar.gz)
      tar -C "$base" --sort=name --mtime="@$SOURCE_DATE_EPOCH" --owner=0 --group=0 \
        --numeric-owner --format=gnu -cf - "$top" | gzip -9n >"$archive" ;;
    *.zip)
      (cd "$base" && find "$top" | sort | zip -q -X -@ "$archive") ;;
  esac
}

# Configures and builds $1 for system $2.
build_tree() {
  local dir=$1 system=$2 toolchain=()
  if [ "$system" != linux-x86_64 ]; then
    toolchain=(-DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-mingw${system#win}.cmake"
      -DMDLINK_TINYXML_SOURCE_DIR="$tinyxml")
  fi
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMDLINK_TESTS=OFF \
    -DMDLINK_TOOLS=ON -DMDLINK_RELEASE_PATHS=ON "${toolchain[@]}" >/dev/null
  cmake --build "$dir" -j "$jobs" >"$dir.log" 2>&1 || { cat "$dir.log"; return 1; }
}

# Builds every system's bundle in folders under $1 and packs the archives into $2.
build_release() {
  local builds=$1 out=$2 system dir name stage objcopy
  mkdir -p "$builds" "$out"
  for system in "${systems[@]}"; do
    local started=$SECONDS
    dir=$builds/${system%-x86_64}
    name=mdlink-$version-$system
    build_tree "$dir" "$system"
    stage=$dir/stage
    rm -rf "$stage"
    cmake --install "$dir" --prefix "$stage/$name" --component bundle >/dev/null
    find "$stage/$name" -type d -empty -delete
    case $system in
      win32) objcopy=i686-w64-mingw32-objcopy ;;
      win64) objcopy=x86_64-w64-mingw32-objcopy ;;
      *) objcopy=objcopy ;;
    esac
    strip_binaries "$stage/$name/bin" "$objcopy" "$stage/$name-debug/bin"
    if [ "$system" = linux-x86_64 ]; then
      pack_tree "$stage" "$name" "$out/$name.tar.gz"
    else
      pack_tree "$stage" "$name" "$out/$name.zip"
    fi
    pack_tree "$stage" "$name-debug" "$out/$name-debug.tar.gz"
    if [ "$system" = linux-x86_64 ]; then
      rm -rf "$out/.deb"
      (cd "$dir" && MDLINK_STRIPPED_BIN=$stage/$name/bin cpack -G DEB -B "$out/.deb" \
        >"$dir-cpack.log" 2>&1) || { cat "$dir-cpack.log"; return 1; }
      mv "$out"/.deb/*.deb "$out/"
      rm -rf "$out/.deb"
    fi
    echo "package.sh: $system built and packed in $((SECONDS - started)) s"
  done
}

started=$SECONDS
rm -rf "$dist"
if [ "${MDLINK_PACKAGE_WINDOWS:-1}" = 0 ]; then
  echo "package.sh: Windows bundles skipped (MDLINK_PACKAGE_WINDOWS=0)"
elif [ $windows = 0 ]; then
  echo "package.sh: Windows bundles skipped: the MinGW-w64 toolchains or Wine are missing" \
    "(scripts/windows.sh installs them)"
fi
build_release "$root/build-package" "$dist"
(cd "$dist" && ls -l)
echo "package.sh: release built in $((SECONDS - started)) s"
[ $check = 1 ] || exit 0

# ---- The check -------------------------------------------------------------------------
check_started=$SECONDS
failed=0
work=$(mktemp -d "${TMPDIR:-/tmp}/mdlink-release-XXXXXX")
wine_prefixes=()
deb_installed=0
cleanup() {
  for p in "${wine_prefixes[@]}"; do WINEPREFIX=$p wineserver -k 2>/dev/null || true; done
  if [ $deb_installed = 1 ]; then $sudo apt-get remove --purge -y -qq mdlink >/dev/null 2>&1 || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; failed=1; }
ok() { echo "ok: $*"; }

# Unpacks dist/$1 into an empty folder of its own; prints the bundle's top folder.
unpack() {
  local into=$work/$2
  mkdir -p "$into"
  (cd "$into" && cmake -E tar xf "$dist/$1")
  echo "$into/$(basename "${1%.tar.gz}" .zip)"
}

# Fails for every file of the list missing under the bundle's folder $1, and for every file
# there that is neither in the list nor a program, library or template in bin/.
need_files() {
  local top=$1 f extra
  shift
  for f in "$@"; do [ -f "$top/$f" ] || fail "$(basename "$top") has no $f"; done
  extra=$(cd "$top" && find . -type f -o -type l | sed 's|^\./||' | sort |
    grep -vxF -f <(printf '%s\n' "$@") | grep -vE '^bin/[^/]+\.(so|dll|exe|xml)$|^bin/md(host|sim|soak)$' || true)
  [ -z "$extra" ] || fail "$(basename "$top") carries files no one asked for: $(echo $extra)"
}
documents=(README.txt LICENSE THIRD-PARTY.txt CHANGELOG.md host.ini docs/install.md
  docs/messages.md docs/tools.md)

# The components packaging/third_party.txt names for binary $1 on system $2, sorted.
listed_components() {
  grep -v '^#' packaging/third_party.txt | awk -F'|' -v bin="$1" -v sys="$2" '
    $4 == sys { n = split($5, b, " "); for (i = 1; i <= n; i++) if (b[i] == bin) print $1 }' |
    sort -u | tr '\n' ' '
}
# The components found in the binary $1 by what each leaves in it, sorted. Header-only
# libraries leave their type names; TinyXML its error texts; the MinGW runtime pieces their
# own texts (libstdc++'s terminate handler, winpthreads' and the C runtime's messages).
found_components() {
  local text
  text=$(strings -a "$1")
  {
    grep -q 'Error parsing Element\.' <<<"$text" && echo tinyxml
    grep -q 'N3CLI' <<<"$text" && echo cli11
    grep -q 'nlohmann' <<<"$text" && echo nlohmann-json
    grep -q 'terminate called after throwing' <<<"$text" && echo gcc-runtime
    grep -q 'mingw-w64-libraries/winpthreads/' <<<"$text" && echo winpthreads
    grep -q 'Mingw-w64 runtime failure' <<<"$text" && echo mingw-w64-crt
    grep -q ' deflate [0-9.]* Copyright' <<<"$text" && echo zlib
    true
  } | sort -u | tr '\n' ' '
}

# Checks the notices of the unpacked bundle $1 of system $2: every shipped binary carries
# what the list names for it, no more and no less, and THIRD-PARTY.txt holds each listed
# component's licence text.
check_notices() {
  local top=$1 system=$2 file name listed found id
  for file in "$top"/bin/*; do
    case "$(head -c 4 "$file" | od -An -tx1 | tr -d ' ')" in 7f454c46 | 4d5a*) ;; *) continue ;; esac
    name=$(basename "$file")
    listed=$(listed_components "$name" "$system")
    found=$(found_components "$file")
    if [ "$listed" != "$found" ]; then
      fail "$name carries [${found% }], packaging/third_party.txt lists [${listed% }]"
    fi
  done
  for id in $(grep -v '^#' packaging/third_party.txt | awk -F'|' -v sys="$system" '$4 == sys {print $1}' | sort -u); do
    # The licence file's last non-empty line must be in the notices.
    if ! grep -qF -- "$(grep . "packaging/licenses/$id.txt" | tail -1)" "$top/THIRD-PARTY.txt"; then
      fail "$(basename "$top")/THIRD-PARTY.txt lacks the licence of $id"
    fi
  done
  grep -q 'MIT License' "$top/LICENSE" || fail "$(basename "$top")/LICENSE is not mdlink's licence"
  grep -qx "## $version" "$top/CHANGELOG.md" || fail "$(basename "$top")/CHANGELOG.md has no entry for $version"
}

# Fails for every shipped binary of $1 that keeps debug information or a symbol table, or
# has no debuglink to its file in the debug archive's folder $2 (objdump $3).
check_stripped() {
  local top=$1 debug=$2 objdump=$3 file name sections
  for file in "$top"/bin/*; do
    case "$(head -c 4 "$file" | od -An -tx1 | tr -d ' ')" in 7f454c46 | 4d5a*) ;; *) continue ;; esac
    name=$(basename "$file")
    sections=$("$objdump" -h "$file" | awk '{print $2}')
    if grep -q '^\.debug\|^\.symtab$\|^\.stab' <<<"$sections"; then
      fail "$name keeps debug information or symbols"
    fi
    grep -qx '\.gnu_debuglink' <<<"$sections" || fail "$name has no debuglink"
    [ -s "$debug/bin/$name.debug" ] || fail "the debug archive has no bin/$name.debug"
    # (Read whole first: grep -q on a pipe would cut objdump off under pipefail.)
    sections=$("$objdump" -h "$debug/bin/$name.debug")
    grep -q ' \.debug_info ' <<<"$sections" || fail "bin/$name.debug holds no debug information"
  done
}

# Fails for every file under $1 that names the source or a build folder of this machine.
check_no_build_paths() {
  local where=$1 paths=("$root" "$windows_build") hits
  for p in "${paths[@]}"; do
    hits=$(grep -rlaF -- "$p" "$where" || true)
    [ -z "$hits" ] || fail "files name $p: $(echo "$hits" | sed "s|$where/||" | tr '\n' ' ')"
  done
}

# Reads the version resource of the Windows binary $1 back: the fixed file version and the
# FileVersion and ProductVersion texts must all be the project version.
check_version_resource() {
  local file=$1 raw hex rest ms ls fixed text
  raw=$work/version.res
  wrestool -x --raw --type=16 "$file" >"$raw" 2>/dev/null || true
  if [ ! -s "$raw" ]; then
    fail "$(basename "$file") has no version resource"
    return
  fi
  hex=$(od -An -tx1 -v "$raw" | tr -d ' \n')
  rest=${hex#*bd04effe}
  # VS_FIXEDFILEINFO after its signature: struct version, then file version MS and LS.
  ms=${rest:8:8}
  ls=${rest:16:8}
  le() { echo $((16#${1:6:2}${1:4:2}${1:2:2}${1:0:2})); }
  ms=$(le "$ms")
  ls=$(le "$ls")
  fixed=$((ms >> 16)).$((ms & 0xffff)).$((ls >> 16)).$((ls & 0xffff))
  text=$(tr -d '\000' <"$raw")
  if [ "$fixed" = "$version" ] && grep -qaF "FileVersion$version" <<<"$text" &&
    grep -qaF "ProductVersion$version" <<<"$text"; then
    return 0
  fi
  fail "$(basename "$file"): version resource $fixed, texts: $(grep -aoE '(File|Product)Version[0-9.]*' <<<"$text" | tr '\n' ' ')"
}

# The commands mdhost runs: both callbacks, init, the scan, both ticks drained, query 392.
script=("register 1" "register 2" init start "drain real" "drain time" "query 392" stop
  release summary)

# Checks mdhost's JSON output $1: data events, the 392 reply and the summary.
check_run() {
  local out=$1 name=$2
  if grep -q '"event":"data"' "$out" && grep -q '"event":"reply","function":392' "$out" &&
    grep -q '"event":"summary"' "$out"; then
    ok "$name ran the demo from its folder ($(grep -c '"event":"data"' "$out") data events)"
  else
    fail "$name did not run the demo (output in $out)"
    head -20 "$out"
  fi
}

# Runs the Linux programs of folder $1 (named $2): --version, mdhost check, the demo.
run_linux_programs() {
  local bin=$1 name=$2 day=$work/$2-day p
  for p in mdhost mdsim mdsoak; do
    [ "$(env -u LD_LIBRARY_PATH "$bin/$p" --version)" = "$p $version" ] ||
      fail "$name: $p --version does not print \"$p $version\""
  done
  env -u LD_LIBRARY_PATH "$bin/mdsim" init "$day" --securities 12 --seed 5 >/dev/null
  env -u LD_LIBRARY_PATH "$bin/mdhost" check --config "$day/host.ini" >"$work/$name-check.txt" 2>&1 &&
    ok "$name: mdhost check passes mdsim's day" ||
    { fail "$name: mdhost check of mdsim's day failed"; cat "$work/$name-check.txt"; }
  printf '%s\n' "${script[@]}" | env -u LD_LIBRARY_PATH "$bin/mdhost" \
    --config "$day/host.ini" --json --script - >"$work/$name.jsonl" 2>"$work/$name.err" ||
    fail "mdhost of $name ended with an error: $(cat "$work/$name.err")"
  check_run "$work/$name.jsonl" "$name"
}

echo "== check: Linux bundle"
name=mdlink-$version-linux-x86_64
top=$(unpack "$name.tar.gz" linux)
debug=$(unpack "$name-debug.tar.gz" linux-debug)
need_files "$top" "${documents[@]}" bin/libmdlink.so bin/SGTTemplate.xml bin/mdhost bin/mdsim \
  bin/mdsoak bin/libmsgbus.so bin/libcorert.so bin/libtplparse.so
grep -q 'libmsgbus.so' "$top/README.txt" || fail "README.txt does not list the stand-ins"
grep -q 'mdhost check' "$top/README.txt" || fail "README.txt does not name mdhost check"
failed_before=$failed
check_notices "$top" linux
check_stripped "$top" "$debug" objdump
check_no_build_paths "$work/linux"
check_no_build_paths "$work/linux-debug"
[ $failed = "$failed_before" ] && ok "$name: notices, stripped binaries, no build path"
# The stand-ins must come from the bundle, not from a build folder; the system libraries
# are those the Debian package depends on (the dynamic loader, which serves thread-local
# storage, comes with libc6 as libc.so.6 does).
for binary in "$top"/bin/libmdlink.so "$top"/bin/mdhost; do
  if ldd "$binary" | grep -E 'lib(msgbus|corert|tplparse)\.so' | grep -v "=> $top/bin/"; then
    fail "$binary finds a stand-in outside the bundle"
  fi
done
for binary in "$top"/bin/*.so "$top"/bin/md*; do
  extra=$(objdump -p "$binary" | awk '/NEEDED/ {print $2}' |
    grep -vxE 'lib(c|m|gcc_s|stdc\+\+|z)\.so\.[0-9]+|ld-linux[-a-z0-9_]*\.so\.[0-9]+|libtinyxml\.so\.2\.6\.2|lib(msgbus|corert|tplparse)\.so' || true)
  [ -z "$extra" ] || fail "$(basename "$binary") needs libraries the release does not name: $extra"
done
if [ $failed = 0 ]; then
  run_linux_programs "$top/bin" "$name"
  # The readable output with the guide's gloss beside each log line.
  "$top/bin/mdhost" --config "$work/$name-day/host.ini" --explain \
    -e 'register 1; register 2; init; start; drain real; stop; release' >"$work/linux.txt" 2>&1 ||
    fail "mdhost --explain of $name ended with an error"
  grep -q '释放资源退出完闭!  = ' "$work/linux.txt" || fail "mdhost --explain of $name showed no gloss"
  "$top/bin/mdsoak" --seconds 5 --securities 50 --rate 500 >"$work/soak.txt" 2>&1 ||
    { fail "mdsoak of $name failed"; tail -20 "$work/soak.txt"; }
  # The debugger finds the symbols and lines of the stripped plug-in by its debuglink, with
  # the debug file put beside it.
  mkdir -p "$work/gdb"
  cp "$top/bin/libmdlink.so" "$debug/bin/libmdlink.so.debug" "$work/gdb/"
  symbols=$(gdb -batch -ex 'info functions CDealSgt::Init' "$work/gdb/libmdlink.so" 2>/dev/null || true)
  grep -q '^File \./src/frame/deal_sgt.cpp:' <<<"$symbols" &&
    ok "$name: gdb reads libmdlink.so's symbols and lines through its debuglink" ||
    fail "gdb finds no debug information of libmdlink.so through its debuglink"
fi

echo "== check: Debian package"
deb=$dist/mdlink_${version}_amd64.deb
[ -f "$deb" ] || fail "no $deb"
if [ -f "$deb" ]; then
  lintian --tag-display-limit 0 "$deb" >"$work/lintian.txt" 2>&1 || true
  sed 's/^/  lintian: /' "$work/lintian.txt"
  if grep -q '^E:' "$work/lintian.txt"; then fail "lintian reports errors on $(basename "$deb")"; fi
  echo "  depends: $(dpkg-deb -f "$deb" Depends)"
  grep -q 'libtinyxml2.6.2v5' <<<"$(dpkg-deb -f "$deb" Depends)" || fail "the package does not depend on TinyXML"
  if dpkg-query -W -f='${Status}' mdlink 2>/dev/null | grep -q 'installed'; then
    fail "mdlink is installed on this machine already; the check installs and removes its own"
  else
    # Installed on this machine, run, and removed again: apt takes the dependencies from
    # the archive as it would on a fresh machine.
    deb_installed=1
    $sudo apt-get install -y -qq -o DPkg::Lock::Timeout=300 "$deb" >"$work/apt.txt" 2>&1 ||
      { fail "apt-get install $(basename "$deb") failed"; cat "$work/apt.txt"; }
    files=$(dpkg -L mdlink 2>/dev/null | grep -v '^/\.$' || true)
    dir=/usr/lib/x86_64-linux-gnu/mdlink
    if [ -x "$dir/tools/mdhost" ]; then
      run_linux_programs "$dir/tools" mdlink-deb
      check_no_build_paths "$dir"
    else
      fail "the package has no $dir/tools/mdhost"
    fi
    $sudo apt-get remove --purge -y -qq -o DPkg::Lock::Timeout=300 mdlink >/dev/null 2>&1 ||
      fail "apt-get remove mdlink failed"
    deb_installed=0
    left=""
    for f in $files; do
      if [ -e "$f" ] && [ ! -d "$f" ]; then left+=" $f"; fi
    done
    [ -e "$dir" ] && left+=" $dir"
    if [ -n "$left" ]; then fail "files left after the removal:$left"; else ok "the package installed, ran and was removed clean"; fi
  fi
fi

if [ $windows = 1 ]; then
  for bits in 32 64; do
    echo "== check: Windows $bits-bit bundle"
    name=mdlink-$version-win$bits
    objdump=x86_64-w64-mingw32-objdump
    [ $bits = 32 ] && objdump=i686-w64-mingw32-objdump
    failed_before=$failed
    top=$(unpack "$name.zip" win$bits)
    debug=$(unpack "$name-debug.tar.gz" win$bits-debug)
    need_files "$top" "${documents[@]}" bin/mdlink.dll bin/SGTTemplate.xml bin/mdhost.exe \
      bin/mdsim.exe bin/msgbus.dll bin/corert.dll bin/tplparse.dll
    [ $failed = "$failed_before" ] || continue
    grep -q 'mdhost check' "$top/README.txt" || fail "README.txt does not name mdhost check"
    grep -q $'\r$' "$top/host.ini" && ! grep -qv $'\r$' "$top/host.ini" ||
      fail "$name/host.ini has lines without CRLF"
    grep -q '^SJSHKHQ=[A-Z]:\\' "$top/host.ini" || fail "$name/host.ini has no Windows paths"
    check_notices "$top" windows
    check_stripped "$top" "$debug" "$objdump"
    check_no_build_paths "$work/win$bits"
    check_no_build_paths "$work/win$bits-debug"
    for binary in "$top"/bin/*.dll "$top"/bin/*.exe; do
      check_version_resource "$binary"
      extra=$("$objdump" -p "$binary" | awk '/DLL Name:/ {print $3}' |
        grep -vxE 'KERNEL32\.dll|msvcrt\.dll|WS2_32\.dll|SHELL32\.dll|(corert|msgbus|tplparse)\.dll' || true)
      [ -z "$extra" ] || fail "$(basename "$binary") imports DLLs the release does not name: $extra"
    done
    [ $failed = "$failed_before" ] && ok "$name: notices, stripped binaries, no build path, version resources"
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
    for p in mdhost mdsim; do
      got=$(wine "$top/bin/$p.exe" --version </dev/null 2>/dev/null | tr -d '\r')
      [ "$got" = "$p $version" ] || fail "$name: $p.exe --version printed \"$got\""
    done
    day=$work/win$bits-day
    wine "$top/bin/mdsim.exe" init "$(winepath -w "$day")" --securities 12 --seed 5 \
      </dev/null >"$work/win$bits-mdsim.txt" 2>&1 || fail "mdsim.exe of $name failed"
    wine "$top/bin/mdhost.exe" check --config "$(winepath -w "$day/host.ini")" </dev/null \
      >"$work/win$bits-check.txt" 2>&1 && ok "$name: mdhost.exe check passes mdsim's day" ||
      { fail "$name: mdhost.exe check of mdsim's day failed"; cat "$work/win$bits-check.txt"; }
    printf '%s\n' "${script[@]}" |
      wine "$top/bin/mdhost.exe" --config "$(winepath -w "$day/host.ini")" --json --script - \
        >"$work/win$bits.jsonl" 2>"$work/win$bits.err" || fail "mdhost.exe of $name failed"
    check_run "$work/win$bits.jsonl" "$name"
  done
fi
echo "package.sh: bundles checked in $((SECONDS - check_started)) s"

# ---- Reproducible: a second build in other folders gives the same archives -------------
echo "== check: a second build gives byte-identical archives"
again_started=$SECONDS
build_release "$root/build-package/again" "$work/again" >"$work/again.log" 2>&1 ||
  { fail "the second build failed"; tail -30 "$work/again.log"; }
shopt -s nullglob
for archive in "$dist"/*.tar.gz "$dist"/*.zip; do
  name=$(basename "$archive")
  if cmp -s "$archive" "$work/again/$name"; then
    ok "$name is reproducible"
  else
    fail "$name differs between two builds of the same commit"
  fi
done
echo "package.sh: second build compared in $((SECONDS - again_started)) s"

echo "package.sh: checked in $((SECONDS - check_started)) s, $((SECONDS - started)) s in all"
if [ $failed != 0 ]; then
  echo "package.sh: the release check FAILED"
  exit 1
fi
echo "package.sh: every bundle and the Debian package ran from their own folders"
