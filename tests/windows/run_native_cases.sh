#!/usr/bin/env bash
# Runs the cases of a native end-to-end test program that FILTER selects, against the program
# LAUNCHER starts (vok.exe under Wine). Every pattern of FILTER must match a test of the program:
# a renamed or removed test fails here instead of dropping out of the selection unseen.
# Usage: run_native_cases.sh PROGRAM LAUNCHER FILTER   (FILTER: GoogleTest's POSITIVE[-NEGATIVE])
set -euo pipefail
(($# == 3)) || {
    echo "usage: $0 PROGRAM LAUNCHER FILTER" >&2
    exit 2
}
program=$1 launcher=$2 filter=$3
positive=${filter%%-*}
negative=
[[ $filter == *-* ]] && negative=${filter#*-}
IFS=: read -ra patterns <<<"$positive${negative:+:$negative}"
stale=0
for pattern in "${patterns[@]}"; do
    # GoogleTest lists the tests a filter selects, each on a line of its own that is indented.
    if ! "$program" --gtest_list_tests --gtest_filter="$pattern" | grep -q '^  '; then
        echo "run_native_cases: '$pattern' matches no test of $(basename "$program")" >&2
        stale=1
    fi
done
((stale == 0)) || exit 1
VOK_BINARY=$launcher exec "$program" --gtest_brief=1 --gtest_filter="$filter"
