#!/usr/bin/env bash
# Runs a Windows program under Wine for ctest (the cross build's CMAKE_CROSSCOMPILING_EMULATOR).
# Under load Wine now and then fails to start a program at all ("Application could not be
# started …", "ShellExecuteEx failed"); that is no outcome of the program, so the start is
# tried again, three times at most. Whatever the program itself did is passed on as it is.
out=$(mktemp)
trap 'rm -f "$out"' EXIT
code=0
for attempt in 1 2 3; do
  wine "$@" >"$out" 2>&1
  code=$?
  if [ "$code" -ne 0 ] && [ "$(wc -l <"$out")" -le 3 ] &&
    grep -qa 'ShellExecuteEx\|Application could not be started' "$out"; then
    echo "wine_run.sh: Wine did not start $1 (attempt $attempt)" >&2
    sleep 1
    continue
  fi
  break
done
cat "$out"
exit "$code"
