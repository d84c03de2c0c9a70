#!/usr/bin/env bash
# The install, the manual page and the Debian package, checked as a user meets them:
# install into a temporary prefix, render vok(1) with every groff warning on, build the .deb
# and have lintian find nothing in it (check_package.sh), install it with dpkg, run the
# installed program on a round trip, remove it again.
# Usage: check_install.sh BUILD_DIR   (a built tree; the dpkg steps need root)
set -euo pipefail

fail() {
    echo "check_install: FAIL: $*" >&2
    exit 1
}
ok() { echo "check_install: ok: $*"; }
# Shows a log on the way out of a failed step.
fail_with() {
    local log=$1
    shift
    cat "$log" >&2
    fail "$@"
}

(($# == 1)) || {
    echo "usage: $0 BUILD_DIR" >&2
    exit 2
}
[[ -f $1/CMakeCache.txt ]] || fail "$1 is not a configured build directory"
build=$(cd "$1" && pwd)
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
version=$(sed -n 's/^VOK_VERSION:INTERNAL=//p' "$build/CMakeCache.txt")
[[ -n $version ]] || fail "no VOK_VERSION in $build/CMakeCache.txt"
# The program spells the version's alpha as the Greek letter.
shown_version=${version/\~alpha/α}
export LC_ALL=C.UTF-8

work=$(mktemp -d)
package_installed=0
cleanup() {
    # A failed run must not leave the package on the machine.
    if ((package_installed)); then
        dpkg -r vok >/dev/null 2>&1 || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT

# 1. cmake --install into a fresh prefix puts the program, the compressed manual page, the
# changelog and the copyright file in place.
prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1 ||
    fail_with "$work/install.log" "cmake --install $build failed"
[[ -f $prefix/bin/vok && -x $prefix/bin/vok ]] || fail "no executable bin/vok under the install prefix"
[[ $("$prefix/bin/vok" --version | head -n 1) == "vok $shown_version" ]] ||
    fail "vok --version says '$("$prefix/bin/vok" --version)', the project says $shown_version"
man_page=$prefix/share/man/man1/vok.1.gz
[[ -f $man_page ]] || fail "no share/man/man1/vok.1.gz under the install prefix"
[[ ! -e $prefix/share/man/man1/vok.1 ]] || fail "an uncompressed share/man/man1/vok.1 is installed too"
gzip -dc "$man_page" | cmp -s - "$source_dir/docs/vok.1" ||
    fail "the installed manual page differs from docs/vok.1"
# gzip -n: no file name (flag bit 3) and no time stamp (bytes 4 to 7) in the header.
[[ $(od -A n -t x1 -j 3 -N 5 "$man_page" | tr -d ' ') == 0000000000 ]] ||
    fail "vok.1.gz carries a file name or time stamp (not made with gzip -n)"
doc=$prefix/share/doc/vok
cmp -s "$doc/copyright" "$source_dir/packaging/copyright" || fail "no share/doc/vok/copyright as in packaging/"
gzip -dc "$doc/changelog.gz" | cmp -s - "$source_dir/packaging/changelog" ||
    fail "no share/doc/vok/changelog.gz as in packaging/"
ok "cmake --install: bin/vok ($shown_version), vok.1.gz, share/doc/vok/copyright and changelog.gz"

# 2. man -l renders the installed page, and groff has nothing to warn about (-ww: all warnings).
MANWIDTH=80 man --warnings=w -l "$man_page" >"$work/man.txt" 2>"$work/man.err" ||
    fail_with "$work/man.err" "man -l failed on vok.1"
[[ ! -s $work/man.err ]] || fail_with "$work/man.err" "groff warnings in vok.1 (above)"
for section in NAME SYNOPSIS DESCRIPTION 'EXIT STATUS' SECURITY; do
    grep -qx "$section" "$work/man.txt" || fail "the rendered page has no section $section"
done
ok "man -l renders vok.1 without warnings"

# 3. cpack builds the .deb, for this machine, with sound metadata, and lintian finds nothing
# in it.
"$source_dir/tests/packaging/check_package.sh" "$build" "$work/package" ||
    fail "the package is not sound (above)"
deb=$work/package/vok_${version}_$(dpkg --print-architecture).deb
[[ -f $deb ]] || fail "cpack made no $(basename "$deb") for this machine"

# 4. dpkg installs it.
(($(id -u) == 0)) || fail "the dpkg steps need root (the .deb itself is fine)"
if dpkg-query --show --showformat='${Status}' vok 2>/dev/null | grep -q 'install ok installed'; then
    fail "a package vok is installed already: remove it first (dpkg -r vok)"
fi
[[ ! -e /usr/bin/vok ]] || fail "/usr/bin/vok exists outside the package: not touching it"
dpkg --install "$deb" >"$work/dpkg.log" 2>&1 || fail_with "$work/dpkg.log" "dpkg --install failed"
package_installed=1
dpkg --status vok >"$work/status.txt"
grep -qx 'Status: install ok installed' "$work/status.txt" || fail_with "$work/status.txt" "vok is not installed"
grep -qx "Version: $version" "$work/status.txt" || fail_with "$work/status.txt" "dpkg -s vok shows no version $version"
[[ -x /usr/bin/vok ]] || fail "dpkg installed no /usr/bin/vok"
[[ $(/usr/bin/vok --version | head -n 1) == "vok $shown_version" ]] || fail "the installed vok --version is not $shown_version"
[[ $(man -w vok) == /usr/share/man/man1/vok.1* ]] || fail "man -w vok finds '$(man -w vok)'"
ok "dpkg -i: vok $version installed, /usr/bin/vok and vok(1)"

# 5. The installed program encrypts and decrypts a file, its dialogue piped in.
run=$work/run
mkdir "$run"
cd "$run"
{
    seq 1 5000
    printf '\000\001\177\200\377'
} >note.txt
password=check-install-password
printf 'note.txt\n%s\n' "$password" | timeout 60 /usr/bin/vok >encrypt.log 2>&1 ||
    fail_with encrypt.log "vok exited with status $? on encryption"
grep -qF 'vok stream cipher ver 0.02α' encrypt.log || fail_with encrypt.log "no banner"
grep -qx in encrypt.log || fail_with encrypt.log "no encrypt-mode line"
[[ -f note.txt.vok ]] || fail_with encrypt.log "no note.txt.vok"
[[ $(stat -c %s note.txt.vok) == "$(stat -c %s note.txt)" ]] || fail "note.txt.vok has another length"
! cmp -s note.txt note.txt.vok || fail "note.txt.vok holds the plaintext"
printf 'note.txt.vok\n%s\n' "$password" | timeout 60 /usr/bin/vok >decrypt.log 2>&1 ||
    fail_with decrypt.log "vok exited with status $? on decryption"
grep -qx out decrypt.log || fail_with decrypt.log "no decrypt-mode line"
cmp note.txt note.txt.out || fail "note.txt.out differs from note.txt"
left=$(ls -A | grep -vx -e note.txt -e note.txt.vok -e note.txt.out -e encrypt.log -e decrypt.log || true)
[[ -z $left ]] || fail "the runs left other files: $left"
cd /
ok "/usr/bin/vok: note.txt -> note.txt.vok -> note.txt.out, byte for byte"

# 6. dpkg removes it, and nothing of it stays.
dpkg --remove vok >"$work/dpkg.log" 2>&1 || fail_with "$work/dpkg.log" "dpkg --remove failed"
package_installed=0
[[ ! -e /usr/bin/vok ]] || fail "/usr/bin/vok is still there after dpkg -r"
[[ ! -e /usr/share/man/man1/vok.1.gz ]] || fail "vok.1.gz is still there after dpkg -r"
[[ ! -e /usr/share/doc/vok ]] || fail "/usr/share/doc/vok is still there after dpkg -r"
if dpkg-query --show --showformat='${Status}' vok 2>/dev/null | grep -q 'ok installed'; then
    fail "dpkg still lists vok as installed"
fi
ok "dpkg -r: vok removed"
