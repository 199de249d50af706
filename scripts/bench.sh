#!/usr/bin/env bash
# Builds the optimised configuration and runs the benchmarks, printing their figures; then the
# idle cost of Orvel.exe as shipped under Wine beside a program that only shows a message box.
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

step "idle cost under Wine: Orvel.exe from the release archive beside IdleBox.exe, one minute"
cmake --preset win64 >/dev/null
cmake --build --preset win64 -j "$jobs" --target package >/dev/null
programs=build/bench-idle/programs
rm -rf "$programs" build/bench-idle/shipped
mkdir -p "$programs" build/bench-idle/shipped
archive=$(awk '{ print $2 }' build/win64/package/SHA256SUMS)
(cd build/bench-idle/shipped && cmake -E tar xf "../../win64/package/$archive")
cp "build/bench-idle/shipped/${archive%.zip}/Orvel.exe" build/win64/bin/EngineStandin.exe \
  build/win64/bin/e2e_probe.exe build/win64/bin/IdleBox.exe "$programs/"
E2E_DIR=build/bench-idle bash tests/e2e/idle_figures.sh "$programs" 60
