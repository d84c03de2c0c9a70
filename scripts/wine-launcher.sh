#!/usr/bin/env bash
# Runs vok.exe under Wine the way the native end-to-end tests run vok: wine-launcher.sh EXE ARGS...
# (the windows build makes build/windows/vok, which calls this with its vok.exe).
#
# At a terminal Wine makes a console of it and the program runs as it is. With its dialogue
# piped there is no console: the program writes Shift-JIS, and shows its full paths on Wine's
# drive Z: ("Z:\tmp\x" for /tmp/x). The tests compare with what the POSIX program shows in the
# caller's locale, so the "Full path is: " line is given back its Unix form and, outside a
# Shift-JIS locale, the output goes from code page 932 to UTF-8 (bytes that are no character
# pass unchanged). Standard input, standard error and the exit status are the program's own.
set -uo pipefail
exe=$1
shift
# Through the build's emulator, which keeps one Wine session for the whole test run.
run=$(dirname "$0")/wine-run.sh
if [[ -t 0 || -t 1 ]]; then
  exec "$run" "${WINEPREFIX:-}" "$exe" "$@"
fi
case "${LC_ALL:-${LC_CTYPE:-${LANG:-}}}" in
  *[Ss][Jj][Ii][Ss]* | *932*) encoding=cp932 ;;
  *) encoding=utf-8 ;;
esac
"$run" "${WINEPREFIX:-}" "$exe" "$@" | LC_ALL=C.UTF-8 python3 -c '
import re, sys
encoding = sys.argv[1]
full_path = re.compile(r"^(Full path is: )Z:\\(.*)$", re.S)
def shown(line):
    text = line.decode("cp932", "surrogateescape")
    match = full_path.match(text)
    if match:
        text = match.group(1) + "/" + match.group(2).replace("\\", "/")
    return text.encode(encoding, "surrogateescape")
out = sys.stdout.buffer
pending = b""
while True:
    chunk = sys.stdin.buffer.read1(65536)
    if not chunk:
        break
    pending += chunk
    *lines, pending = pending.split(b"\n")
    for line in lines:
        out.write(shown(line) + b"\n")
    out.flush()
if pending:
    out.write(shown(pending))
' "$encoding"
exit "${PIPESTATUS[0]}"
