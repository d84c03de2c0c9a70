#!/usr/bin/env bash
# Fails on C++ that clang-format would change (src/ tests/ bench/ fuzz/) and on any clang-tidy
# finding in src/ (.clang-tidy: every finding is an error), read through the build's
# compile_commands.json.
# Usage: scripts/check-style.sh BUILD_DIR      Fix the layout with: scripts/check-style.sh --fix
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
clang_format=${CLANG_FORMAT:-clang-format}
clang_tidy=${CLANG_TIDY:-clang-tidy}
jobs=${STYLE_JOBS:-6}

usage() {
    echo "usage: $0 BUILD_DIR | --fix" >&2
    exit 2
}
(($# == 1)) || usage

cd "$root"
sources=()
for dir in src tests bench fuzz; do
    [[ -d $dir ]] || continue
    while IFS= read -r -d '' f; do
        sources+=("$f")
    done < <(find "$dir" -type f \( -name '*.cpp' -o -name '*.h' \) -print0 | sort -z)
done

if [[ $1 == --fix ]]; then
    ((${#sources[@]} == 0)) || "$clang_format" -i "${sources[@]}"
    exit 0
fi
[[ $1 != -* && -d $1 ]] || usage
# Exit status 77: the style test of a build is skipped, with this reason, where a tool is missing.
for tool in "$clang_format" "$clang_tidy"; do
    command -v "$tool" >/dev/null || {
        echo "check-style: skipped: $tool is not installed (sudo apt install clang-format clang-tidy)"
        exit 77
    }
done
build=$(cd "$1" && pwd)
database=$build/compile_commands.json
[[ -f $database ]] || {
    echo "check-style: no $database: configure the build first (CMAKE_EXPORT_COMPILE_COMMANDS is on)" >&2
    exit 2
}

status=0

if ((${#sources[@]})); then
    if ! "$clang_format" --dry-run -Werror "${sources[@]}"; then
        echo "check-style: FAIL: clang-format would change the files above (fix: $0 --fix)" >&2
        status=1
    fi
fi

# clang-tidy reads the translation units of src/ that the build compiles; their headers in src/
# come along through HeaderFilterRegex. A source the build does not compile cannot be read.
units=()
skipped=()
for f in "${sources[@]}"; do
    [[ $f == src/*.cpp ]] || continue
    if grep -qF "\"file\": \"$root/$f\"" "$database"; then
        units+=("$root/$f")
    else
        skipped+=("$f")
    fi
done
if ((${#skipped[@]})); then
    echo "check-style: not compiled in $build, so not read by clang-tidy: ${skipped[*]}"
fi
# A cross build's compiler (MinGW-w64, aarch64) keeps its C++ library where clang does not look
# for it: the C++ directories of its search list are handed to clang-tidy.
extra=()
compiler=$(grep -o '"command": "[^ "]*' "$database" | head -n 1 | cut -d '"' -f 4)
if [[ -n $compiler && $(basename "$compiler") == *-*-g++* ]]; then
    while IFS= read -r dir; do
        extra+=("--extra-arg=-isystem$dir")
    done < <("$compiler" -E -x c++ -v /dev/null 2>&1 |
        sed -n '/search starts here:/,/End of search list/p' | grep '/include/c++' | sed 's/^ *//')
fi
if ((${#units[@]})); then
    logs=$(mktemp -d)
    trap 'rm -rf "$logs"' EXIT
    # One log per unit, so that parallel runs do not interleave their findings.
    printf '%s\0' "${units[@]}" | xargs -0 -P "$jobs" -I '{}' sh -c \
        'build=$0 tidy=$1 logs=$2 unit=$3; shift 3
        log="$logs/$(echo "$unit" | tr / _).log"
        "$tidy" --quiet -p "$build" "$@" "$unit" >"$log" 2>&1 || echo "$unit" >>"$logs/failed"' \
        "$build" "$clang_tidy" "$logs" '{}' "${extra[@]}"
    if [[ -s $logs/failed ]]; then
        while IFS= read -r unit; do
            grep -Ev '^[0-9]+ warnings?( and [0-9]+ errors?)? generated\.$' "$logs/$(echo "$unit" | tr / _).log" >&2
        done < <(sort "$logs/failed")
        echo "check-style: FAIL: clang-tidy findings in src/ (above)" >&2
        status=1
    fi
fi

((status)) || echo "check-style: ok (${#sources[@]} files in clang-format's layout, ${#units[@]} units of src/ clean for clang-tidy)"
exit "$status"
