#!/usr/bin/env bash
# Runs every fuzz target (or the TARGETs named) for SECONDS over a scratch copy of its corpus
# (the corpus in the repository is never grown by a run). Fails on any crash, leak or sanitizer
# report. Usage: fuzz/run_all.sh BUILD_DIR SECONDS [TARGET...]
set -euo pipefail

if (($# < 2)); then
  echo "usage: $0 BUILD_DIR SECONDS [TARGET...]" >&2
  exit 2
fi
build_dir=$1
seconds=$2
shift 2
here=$(cd "$(dirname "$0")" && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

status=0
corpora=("$here"/corpus/*/)
if (($#)); then
  corpora=()
  for name in "$@"; do
    corpora+=("$here/corpus/$name/")
  done
fi
for corpus in "${corpora[@]}"; do
  name=$(basename "$corpus")
  if [[ ! -d $corpus ]]; then
    echo "fuzz_$name: no corpus $corpus" >&2
    status=1
    continue
  fi
  binary="$build_dir/fuzz/fuzz_$name"
  if [[ ! -x "$binary" ]]; then
    echo "fuzz_$name: not built in $build_dir" >&2
    status=1
    continue
  fi
  mkdir -p "$scratch/$name" "$scratch/$name-artifacts"
  cp "$corpus"/* "$scratch/$name/"
  echo "fuzz_$name: ${seconds}s"
  if ! "$binary" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
       -artifact_prefix="$scratch/$name-artifacts/" "$scratch/$name" >"$scratch/$name.log" 2>&1; then
    echo "fuzz_$name: FAILED" >&2
    tail -n 40 "$scratch/$name.log" >&2
    for artifact in "$scratch/$name-artifacts"/*; do
      [[ -e "$artifact" ]] && { echo "input that fails ($artifact):" >&2; od -c "$artifact" | head -20 >&2; }
    done
    status=1
  else
    grep -E '^stat::number_of_executed_units' "$scratch/$name.log" || true
  fi
done
exit "$status"
