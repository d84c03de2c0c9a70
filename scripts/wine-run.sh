#!/bin/sh
# The windows build's emulator: runs a Windows program under Wine, in the build's own prefix
# unless WINEPREFIX names another. Usage: wine-run.sh PREFIX [PROGRAM ARGS...]; without a
# program it only makes the prefix (the windows build does so when it is configured).
#
# A prefix that is not there is made first, by one process at a time: on its first start Wine
# makes the prefix itself, which takes longer than test discovery waits for a program, and
# programs started together would each set about making the same prefix.
set -eu
default_prefix=$1
shift
: "${WINEPREFIX:=$default_prefix}" "${WINEDEBUG:=-all}"
export WINEPREFIX WINEDEBUG
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  mkdir -p "$WINEPREFIX"
  (
    flock 9
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
      echo "wine-run: making the Wine prefix $WINEPREFIX" >&2
      wineboot -i >/dev/null 2>&1
      wineserver -w
    fi
  ) 9>>"$WINEPREFIX/.vok-lock"
fi
[ $# -gt 0 ] || exit 0
exec wine "$@"
