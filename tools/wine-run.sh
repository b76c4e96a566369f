#!/bin/sh
# Runs a Windows program under Wine, for the tests of the Windows build:
#   tools/wine-run.sh PREFIX PROGRAM [ARGUMENT...]
# PREFIX is the Wine prefix to use, made on the first run (a build keeps its own, so that nothing of
# the user's is touched). No display is needed, and Wine's own messages are kept quiet; the
# program's output is passed on once it has ended, and its exit status.
set -eu
case $1 in /*) prefix=$1 ;; *) prefix=$PWD/$1 ;; esac
shift
export WINEPREFIX="$prefix" WINEDEBUG=${WINEDEBUG:--all} WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"
unset DISPLAY WAYLAND_DISPLAY
if [ ! -f "$prefix/system.reg" ]; then
  mkdir -p "$prefix"
  # Several tests may start at once on a new prefix: one of them makes it, the others wait.
  (
    flock 9
    [ -f "$prefix/system.reg" ] || wineboot --init >/dev/null 2>&1 || true
  ) 9>"$prefix.lock"
fi
# On a loaded machine Wine now and then fails to start a program at all: it ends at once with an
# error and has written nothing; or its loader trips over its own assertion as the program ends.
# Such a run is tried again, a little later, up to three times; a program that ran writes something
# (the tests print their names first), or ends well, and its own failures are passed on as they are.
out=$(mktemp) err=$(mktemp)
trap 'rm -f "$out" "$err"' EXIT
for attempt in 1 2 3; do
  status=0
  wine "$@" >"$out" 2>"$err" || status=$?
  if [ "$status" -eq 0 ]; then break; fi
  if { [ -s "$out" ] || [ -s "$err" ]; } && ! grep -q "Inconsistency detected by ld.so" "$out" "$err"; then break; fi
  sleep "$attempt"
done
cat "$out"
cat "$err" >&2
exit "$status"
