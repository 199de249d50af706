#!/usr/bin/env bash
# Runs every fuzz target in the given directory for a bounded time; fails on the first crash.
# Usage: tests/fuzz/run.sh <bin directory>   (e.g. build/fuzz/bin)
# Crash inputs are kept in <bin directory>/fuzz-artifacts; nothing else is left behind.
set -euo pipefail

bin_dir=${1:?usage: run.sh <bin directory>}
seconds_per_target=${FUZZ_SECONDS:-25}

targets=("$bin_dir"/*_fuzz)
if [ ! -x "${targets[0]}" ]; then
  echo "fuzz: no fuzz targets in $bin_dir" >&2
  exit 1
fi

artifacts="$bin_dir/fuzz-artifacts"
mkdir -p "$artifacts"
work=$(mktemp -d "${TMPDIR:-/tmp}/castwick-fuzz.XXXXXX")
trap 'rm -rf "$work"' EXIT

for target in "${targets[@]}"; do
  name=$(basename "$target")
  corpus="$work/$name"
  mkdir -p "$corpus"
  # A few seeds: six control bytes, then text, first and second string separated by NUL.
  printf '\054\000\001\001\004\003a(b(c)d(e)f)g\000(\000)' >"$corpus/brackets"
  printf '\054\000\001\000\004\003"x,y",z\000,\000' >"$corpus/quotes"
  printf 'a\000\000\000\004\003Cat cat aXa\000a\000bb' >"$corpus/replace"
  printf '\000\000\000\000\000\000x<!--y-->z\000<!--\000-->' >"$corpus/markers"
  echo "fuzz: $name for ${seconds_per_target}s"
  if ! "$target" -max_total_time="$seconds_per_target" -max_len=512 -timeout=10 \
      -print_final_stats=1 -artifact_prefix="$artifacts/$name-" "$corpus" \
      >"$work/$name.log" 2>&1; then
    tail -n 60 "$work/$name.log" >&2
    echo "fuzz: $name FAILED; reproducer in $artifacts" >&2
    exit 1
  fi
  grep -E '^stat::number_of_executed_units|^stat::peak_rss_mb|^#[0-9]+.*DONE' "$work/$name.log" || true
done
echo "fuzz: all targets ran clean"
