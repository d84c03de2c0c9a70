#!/bin/sh
# The windows build's emulator: runs a Windows program under Wine, in the build's own prefix
# unless WINEPREFIX names another. Usage: wine-run.sh PREFIX [PROGRAM ARGS...]; without a
# program it only makes the prefix (the windows build does so when it is configured).
#
# A prefix that is not there is made first, by one process at a time: on its first start Wine
# makes the prefix itself, which takes longer than test discovery waits for a program, and
# programs started together would each set about making the same prefix.
#
# While programs keep starting, one Wine program (cmd.exe, reading nothing) keeps the session
# alive: without it, the session (wineserver and Wine's services) is torn down when a program
# ends and started again for the next, which then waits for the services that inherited its
# pipes, and may start while the last session is still being torn down. The keeper ends once
# no program has started for a minute.
#
# Every Wine process runs without address-space randomization (setarch -R, which its children
# inherit). Debian's Wine has no preloader to reserve the fixed addresses Wine needs before the
# kernel places anything; now and then the kernel had put something where the shared user data
# goes, and the program ended with status 1 before it began ("failed to map the shared user
# data: c0000018", a line that WINEDEBUG=-all hides): one test in a few runs, a different one
# each time.
set -eu
norandom="setarch $(uname -m) -R"
default_prefix=$1
shift
: "${WINEPREFIX:=${default_prefix:-$HOME/.wine}}" "${WINEDEBUG:=-all}"
export WINEPREFIX WINEDEBUG
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  mkdir -p "$WINEPREFIX"
  (
    flock 9
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
      echo "wine-run: making the Wine prefix $WINEPREFIX" >&2
      $norandom wineboot -i >/dev/null 2>&1
      wineserver -w
    fi
  ) 9>>"$WINEPREFIX/.vok-lock"
fi
[ $# -gt 0 ] || exit 0

stamp=$WINEPREFIX/.vok-session
up=$WINEPREFIX/.vok-session-up
touch "$stamp"
# The keeper holds .vok-keeper locked for its whole life, so only one runs for a prefix. It has
# a session and descriptors of its own: a test runner neither waits for it nor ends it with a
# test. Its cmd.exe writes .vok-session-up once it runs (a prefix whose path holds a space waits
# 30 s for it in vain, then goes on), and the program starts only then: Wine's
# services, started with the session, inherit the descriptors of the program that starts it, and
# a test reading the program's output to its end would wait for them.
keeper() {
  setsid sh -c '
    exec 8>>"$1/.vok-keeper"
    flock -n 8 || exit 0
    # Every 5 s: has a program started within the last minute? When none has, the session is
    # no longer up for the next one, before it ends.
    {
      while [ $(($(date +%s) - $(stat -c %Y "$1/.vok-session"))) -lt 60 ]; do sleep 5; done
      rm -f "$1/.vok-session-up"
    } | setarch "$(uname -m)" -R wine cmd.exe /k "echo up>$2" >/dev/null 2>&1
    wineserver -w
  ' sh "$WINEPREFIX" "Z:$(printf '%s' "$up" | tr / '\\')" </dev/null >/dev/null 2>&1 &
}
# Waits at most 30 s for the session, starting a keeper where none lives (a mark left by one that
# was killed is no session).
waited=0 started=0
while [ $waited -lt 300 ]; do
  if flock -n "$WINEPREFIX/.vok-keeper" true; then
    rm -f "$up"
    if [ $started = 0 ]; then
      keeper
      started=1
    fi
  elif [ -f "$up" ]; then
    break
  fi
  sleep 0.1
  waited=$((waited + 1))
done
exec $norandom wine "$@"
