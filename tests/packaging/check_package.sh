#!/usr/bin/env bash
# The Debian package as cpack makes it from a built tree, native or cross-built: its name and
# Architecture are those of the program inside it, its metadata is sound, its Depends come
# from the linked libraries, and lintian finds nothing in it. Nothing is installed.
# Usage: check_package.sh BUILD_DIR OUT_DIR   (the .deb is made, and left, in OUT_DIR)
set -euo pipefail

fail() {
    echo "check_package: FAIL: $*" >&2
    exit 1
}
ok() { echo "check_package: ok: $*"; }
# Shows a log on the way out of a failed step.
fail_with() {
    local log=$1
    shift
    cat "$log" >&2
    fail "$@"
}

(($# == 2)) || {
    echo "usage: $0 BUILD_DIR OUT_DIR" >&2
    exit 2
}
[[ -f $1/CMakeCache.txt ]] || fail "$1 is not a configured build directory"
build=$(cd "$1" && pwd)
mkdir -p "$2"
out=$(cd "$2" && pwd)
version=$(sed -n 's/^VOK_VERSION:INTERNAL=//p' "$build/CMakeCache.txt")
[[ -n $version ]] || fail "no VOK_VERSION in $build/CMakeCache.txt"
export LC_ALL=C.UTF-8

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Without dpkg-shlibdeps (an empty file mounted over it, in a mount namespace of its own) cpack
# refuses, rather than make a package with no Depends.
shlibdeps=$(command -v dpkg-shlibdeps) || fail "dpkg-shlibdeps is not installed (apt-get install dpkg-dev)"
: >"$work/empty"
if unshare -m true 2>/dev/null; then
    if (cd "$build" && unshare -m sh -c 'mount --bind "$1" "$2" && shift 2 && exec "$@"' sh \
        "$work/empty" "$shlibdeps" cpack -G DEB -B "$work/no-shlibdeps") >"$work/no-shlibdeps.log" 2>&1; then
        fail_with "$work/no-shlibdeps.log" "cpack made a package without dpkg-shlibdeps"
    fi
    grep -q 'dpkg-shlibdeps is not installed' "$work/no-shlibdeps.log" ||
        fail_with "$work/no-shlibdeps.log" "cpack without dpkg-shlibdeps does not say why it stopped"
    ! compgen -G "$work/no-shlibdeps/*.deb" >/dev/null || fail "cpack left a .deb without dpkg-shlibdeps"
    ok "cpack without dpkg-shlibdeps stops with its reason"
else
    echo "check_package: skipped: cpack without dpkg-shlibdeps (no mount namespace here)"
fi

rm -f "$out"/vok_*.deb
(cd "$build" && cpack -G DEB -B "$out") >"$work/cpack.log" 2>&1 || fail_with "$work/cpack.log" "cpack -G DEB failed"
debs=("$out"/vok_"$version"_*.deb)
if ((${#debs[@]} != 1)) || [[ ! -f ${debs[0]} ]]; then
    fail_with "$work/cpack.log" "cpack made no single vok_${version}_*.deb in $out"
fi
deb=${debs[0]}
field() { dpkg-deb --field "$deb" "$1"; }

# The machine the packaged program is for, in Debian's name, read off its ELF header.
dpkg-deb -x "$deb" "$work/root"
program=$work/root/usr/bin/vok
[[ -x $program ]] || fail "the .deb has no executable /usr/bin/vok"
machine=$(readelf -h "$program" | sed -n 's/^ *Machine: *//p')
case $machine in
    *X86-64*) architecture=amd64 ;;
    AArch64) architecture=arm64 ;;
    *) fail "no Debian architecture known here for the machine '$machine'" ;;
esac
[[ $(basename "$deb") == "vok_${version}_${architecture}.deb" ]] ||
    fail "$(basename "$deb") holds a program for $architecture ($machine)"
[[ $(field Architecture) == "$architecture" ]] ||
    fail "Architecture: is '$(field Architecture)', the program is for $architecture ($machine)"
[[ $(field Package) == vok ]] || fail "Package: is '$(field Package)'"
[[ $(field Version) == "$version" ]] || fail "Version: is '$(field Version)', the project says $version"
[[ $(field Section) == utils ]] || fail "Section: is '$(field Section)'"
[[ $(field Maintainer) == *'<'*@*'>' ]] || fail "Maintainer: '$(field Maintainer)' is no name <address>"
[[ -n $(field Description) ]] || fail "no Description:"
# Every library the program needs is a dependency, under its package's name on the target
# (libc6, not the cross toolchain's libc6-arm64-cross).
depends=$(field Depends)
readelf -d "$program" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' >"$work/needed.txt"
for library in libc.so.6=libc6 libstdc++.so.6=libstdc++6 libgcc_s.so.1=libgcc-s1; do
    if grep -qxF "${library%%=*}" "$work/needed.txt"; then
        [[ ,$depends, =~ [,\ ]"${library#*=}"[\ ,] ]] || fail "Depends: '$depends' lacks ${library#*=}"
    fi
done
[[ $depends != *-cross* ]] || fail "Depends: '$depends' names the cross toolchain's packages"
dpkg-deb --contents "$deb" >"$work/contents.txt"
for path in ./usr/bin/vok ./usr/share/man/man1/vok.1.gz ./usr/share/doc/vok/copyright \
    ./usr/share/doc/vok/changelog.gz; do
    grep -q " $path\$" "$work/contents.txt" || fail_with "$work/contents.txt" "the .deb lacks $path"
done
ok "cpack: $(basename "$deb"), Depends: $depends"

# lintian, Debian's own check of a package, finds no error and no warning.
command -v lintian >/dev/null || fail "lintian is not installed (apt-get install lintian)"
lintian --fail-on error,warning "$deb" >"$work/lintian.log" 2>&1 ||
    fail_with "$work/lintian.log" "lintian finds errors or warnings in $(basename "$deb")"
! grep -q '^[EW]: ' "$work/lintian.log" || fail_with "$work/lintian.log" "lintian reports errors or warnings"
ok "lintian: no error, no warning in $(basename "$deb")"
