#!/usr/bin/env bash
# CI for vok.exe: cross-builds the windows preset with MinGW-w64 and runs, under Wine with a
# prefix of the build's own, the tests built for Windows, the program's round trips and fault
# cases through the native end-to-end harness (build/dev, from the dev workflow) pointed at
# build/windows/vok, and the console cases in a pseudo-terminal. The end-to-end cases that need
# POSIX (signals, users, links, devices, access bits, resource limits, the POSIX terminal) are
# left out; the Windows reasons of a failure are the system's own texts, so the cases that
# compare a reason are left out too.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(g++-mingw-w64-x86-64-posix wine wine64 python3)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq "${missing[@]}"
fi

scripts/build-windows-gtest.sh

export WINEPREFIX=$PWD/build/windows/wineprefix WINEDEBUG=-all
mkdir -p build/windows
[[ -f $WINEPREFIX/system.reg ]] || wineboot -i
# One Wine session for the whole run: while a program of it lives, Wine's own services start
# once. Else each run of vok.exe starts them anew, they inherit the test's pipes, and every
# test waits for them to end (about 2 s a run instead of 0.1 s). Closing the FIFO ends it.
keep=$(mktemp -u)
mkfifo "$keep"
wine cmd.exe /k <"$keep" >/dev/null 2>&1 &
exec 9>"$keep"
rm "$keep"
finish() {
  exec 9>&-
  wineserver -w
}
trap finish EXIT

cmake --preset windows
cmake --build --preset windows
# clang-tidy over what only this target compiles (the Windows platform layer) as well.
scripts/check-style.sh build/windows
ctest --preset windows

# The cpack zip: vok.exe, the README and the license, nothing else.
(cd build/windows && cpack -G ZIP >/dev/null)
zip=$(ls build/windows/vok-*-windows-x86_64.zip)
listed=$(python3 -c 'import sys, zipfile; print(" ".join(sorted(n.split("/", 1)[1] for n in zipfile.ZipFile(sys.argv[1]).namelist() if not n.endswith("/"))))' "$zip")
[[ $listed == "LICENSE README.md vok.exe" ]] || { echo "$zip holds: $listed" >&2; exit 1; }

if [[ ! -x build/dev/tests/e2e/vok_e2e_tests ]]; then
  cmake --preset dev
  cmake --build --preset dev
fi
launcher=$PWD/build/windows/vok
e2e=build/dev/tests/e2e
VOK_BINARY=$launcher $e2e/vok_e2e_tests --gtest_brief=1 \
  --gtest_filter='ShiftJis.*:RoundTrip.*:EveryKernel/*:EndlessInput.*:Table/Program.*-*/LinkToAFullDeviceRefused:*/OutputDirectoryMissing:*/OutputIsAHardLinkOfTheInput:*/OutputIsASymlinkToTheInput:*/ReadErrorMidFile:*/WriteOverTheFileSizeLimit'
VOK_BINARY=$launcher $e2e/vok_replace_tests --gtest_brief=1 \
  --gtest_filter='Outputs/ReplaceTable.*/DirectoryRefused:Outputs/ReplaceTable.*/HardLinkedOutputLeavesTheOtherNameAlone:Outputs/ReplaceTable.*/ShortPasswordKeepsTheOnlyEncryptedCopy'
VOK_BINARY=$launcher $e2e/vok_command_line_tests --gtest_brief=1 \
  --gtest_filter='CommandLine.*:PasswordLine.*:Progress.NoneOnATerminalForAFileShorterThan64MiB-CommandLine.AnswerThatCannotBeWrittenFails'
# At a console: no echo, the pause, Ctrl-C; piped: names in other case, a full disk.
python3 tests/windows/console_cases.py "$launcher" build/dev/vok
