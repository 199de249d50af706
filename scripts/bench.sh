#!/usr/bin/env bash
# Builds the optimised configuration and runs the benchmarks, printing their figures.
# Benchmarks measure; they pass or fail nothing but a broken build or run.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

step() { printf '\n== %s\n' "$*"; }

step "release build"
cmake --preset release >/dev/null
cmake --build --preset release -j "$jobs"

step "text utility module: ReplaceAll and RemoveBracketed, 10 KB to 1 MB"
build/release/bin/textutil_bench

if [ -f tests/bench/dovetrim_vs_awk.sh ]; then
  step "Dovetrim against awk"
  bash tests/bench/dovetrim_vs_awk.sh build/release/bin
fi
