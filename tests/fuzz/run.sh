#!/usr/bin/env bash
# Runs every fuzz target in the given directory for a bounded time; fails on the first crash.
# Usage: tests/fuzz/run.sh <bin directory>   (e.g. build/fuzz/bin)
# Crash inputs are kept in <bin directory>/fuzz-artifacts; nothing else is left behind.
set -euo pipefail

bin_dir=${1:?usage: run.sh <bin directory>}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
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
  case "$name" in
    companion_protocol_fuzz)
      # Two control bytes (chunking, line bound), then a stream of protocol lines.
      printf '\003\200START\nSTOP\nEXIT\nPING\n' >"$corpus/commands"
      printf '\005\200ORVEL\t1\nSTATE\t1\t0\t1\t0\t2\nLOG\tCastwick monitor started\nREADY\n' \
        >"$corpus/greeting"
      printf '\011\200LOG\ta\\tb\\\\c\\x01\\r\\n\nACCEPTED\tstop\n' >"$corpus/escapes"
      printf '\001\200REFUSED\tstart\tdisabled\tgreyed\nERROR\ttoo-long\tx\nBYE\tending\t\n' \
        >"$corpus/replies"
      printf '\002\010STOP\000\nP\rING\n' >"$corpus/junk"
      # A field with an escape sequence and an escaped backslash at its end.
      # shellcheck disable=SC1003 # the backslashes are printf's, not a quote's escape
      printf '\001\200caf\351 \\x1B[0m\\t\\\\' >"$corpus/field"
      ;;
    *)
      # Six control bytes, then text, first and second string separated by NUL.
      printf '\054\000\001\001\004\003a(b(c)d(e)f)g\000(\000)' >"$corpus/brackets"
      printf '\054\000\001\000\004\003"x,y",z\000,\000' >"$corpus/quotes"
      printf 'a\000\000\000\004\003Cat cat aXa\000a\000bb' >"$corpus/replace"
      printf '\000\000\000\000\000\000x<!--y-->z\000<!--\000-->' >"$corpus/markers"
      ;;
  esac
  # A target's dictionary of words, where it has one, beside its source.
  dict=()
  if [ -f "$here/$name.dict" ]; then dict=(-dict="$here/$name.dict"); fi
  echo "fuzz: $name for ${seconds_per_target}s"
  if ! "$target" "${dict[@]}" -max_total_time="$seconds_per_target" -max_len=512 -timeout=10 \
      -print_final_stats=1 -artifact_prefix="$artifacts/$name-" "$corpus" \
      >"$work/$name.log" 2>&1; then
    tail -n 60 "$work/$name.log" >&2
    echo "fuzz: $name FAILED; reproducer in $artifacts" >&2
    exit 1
  fi
  grep -E '^stat::number_of_executed_units|^stat::peak_rss_mb|^#[0-9]+.*DONE' "$work/$name.log" || true
done
echo "fuzz: all targets ran clean"
