#!/usr/bin/env bash
# mdhost.exe and mdsim.exe on a Chinese Windows, under Wine with a Chinese locale (the
# Windows code page 936): run by windows.sh for each build, the Wine prefix in WINEPREFIX.
#   bash scripts/wine_chinese.sh BIN WORK
# BIN: the folder of the Windows programs and mdlink.dll; WORK: an empty scratch folder.
# Checks that
#   - on a console of code page 936 (Wine on a pseudo-terminal under zh_CN.GBK, which shows
#     the console's text in GBK) mdhost prints Chinese text as written;
#   - mdhost reads its command line as wide characters: an argument with a character the
#     code page lacks (under zh_CN.UTF-8) arrives whole;
#   - a trading day in a folder with a Chinese name runs, and the plug-in's log names the
#     folder as written.
# Prints "ok: ..." or "FAIL: ..." per check and exits 1 on a failure; exits 0 with
# "skipped: ..." when the Chinese locales (Debian's locales-all) or script(1) are missing.
set -uo pipefail
bin=$1
work=$2
export WINEDEBUG=-all
for locale in zh_CN.gbk zh_CN.utf8; do
  if ! locale -a 2>/dev/null | grep -qix "$locale"; then
    echo "skipped: the locale $locale is not installed (Debian's locales-all)"
    exit 0
  fi
done
command -v script >/dev/null || { echo "skipped: script(1) is missing"; exit 0; }
mkdir -p "$work"
failed=0
check() { # check CONDITION-EXIT-CODE WHAT OUTPUT-FILE
  if [ "$1" = 0 ]; then echo "ok: $2"; else echo "FAIL: $2 (output in $3)"; failed=1; fi
}
text='港股实时行情(sjshkhq.dbf)文件：D:\行情\SJSHKHQ.DBF不存在,请检查!'
# wine_to OUT LOCALE PROGRAM ARGS...: runs PROGRAM under Wine in LOCALE, its output into OUT.
# Under load Wine now and then fails to start a program at all ("ShellExecuteEx failed", in
# the locale's language: "ShellExecuteEx 失败"); that is no outcome of the program, so the
# start is tried again, three times at most.
wine_to() {
  local out=$1 locale=$2 attempt code
  shift 2
  for attempt in 1 2 3; do
    LC_ALL=$locale wine "$@" >"$out" 2>&1
    code=$?
    if [ "$code" -ne 0 ] && [ "$(wc -l <"$out")" -le 3 ] && grep -qa 'ShellExecuteEx' "$out"; then
      echo "wine_chinese.sh: Wine did not start $1 (attempt $attempt)" >&2
      sleep 1
      continue
    fi
    return "$code"
  done
  return "$code"
}
gbk() { printf '%s' "$1" | iconv -f UTF-8 -t GBK; }

# 1. A console of code page 936: the terminal gets the console's text in GBK. The line to
#    explain comes on standard input, in GBK as a host's log holds it.
gbk "mdlink.dll...$text" >"$work/line.gbk"
LC_ALL=zh_CN.GBK script -qc "wine '$bin/mdhost.exe' explain - <'$work/line.gbk'" /dev/null |
  sed 's/\x1b\[[0-9;?]*[a-zA-Z]//g' >"$work/console.out"
grep -qF "$(gbk "mdlink.dll...$text")" "$work/console.out" &&
  grep -qF "$(gbk '港股实时行情(sjshkhq.dbf)文件：')" "$work/console.out" &&
  grep -qF "meaning   The quote file is not there" "$work/console.out"
check $? "mdhost explain prints Chinese as written on a code page 936 console" "$work/console.out"

# 2. The wide command line: U+1F600 has no form in code page 936, so the argument comes as
#    UTF-8 (the narrow argv would hold "?" for it).
wide='港股实时行情(sjshkhq.dbf)文件：D:\😀\SJSHKHQ.DBF不存在,请检查!'
wine_to "$work/wide.out" zh_CN.UTF-8 "$bin/mdhost.exe" explain "mdlink.dll...$wide"
grep -qF "as logged $wide" "$work/wide.out"
check $? "mdhost reads an argument the ANSI code page cannot hold whole" "$work/wide.out"

# 3. A day in a folder with a Chinese name (the path in code page 936 on the Windows side):
#    it runs, and the log names the folder as written. Under zh_CN.GBK Wine reads the
#    names of the Unix file system in GBK. mdsim writes the day under a plain name, which
#    is then changed, in host.ini too.
day="$work/$(gbk 深港通行情)"
wine_to "$work/mdsim.out" zh_CN.GBK "$bin/mdsim.exe" init "$(winepath -w "$work/day")" \
  --securities 6
mv "$work/day" "$day"
LC_ALL=C sed -i "s|\\\\day/|\\\\$(gbk 深港通行情)/|" "$day/host.ini"
rm -f "$day/SJSSCXX.DBF"
wine_to "$work/day.jsonl" zh_CN.GBK "$bin/mdhost.exe" --json \
  --config "$(LC_ALL=zh_CN.GBK winepath -w "$day/host.ini")" -e 'register 2; init; release'
grep -F '市场实时状态(sjsscxx.dbf)文件：' "$work/day.jsonl" | grep -qF '\\深港通行情/SJSSCXX.DBF不存在'
check $? "a day in a folder with a Chinese name runs and the log names it as written" \
  "$work/day.jsonl"
exit $failed
