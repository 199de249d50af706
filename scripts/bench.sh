#!/usr/bin/env bash
# Builds the optimised configuration and runs the benchmarks, printing their figures; then the
# idle cost of Orvel.exe as shipped under Wine beside a program that only shows a message box,
# the engine restarts, and whether the monitor and a companion grow over engine deaths and pipe
# clients.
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
archive=$(awk '$2 ~ /\.zip$/ { print $2 }' build/win64/package/SHA256SUMS)
(cd build/bench-idle/shipped && cmake -E tar xf "../../win64/package/$archive")
cp "build/bench-idle/shipped/${archive%.zip}/Orvel.exe" build/win64/bin/EngineStandin.exe \
  build/win64/bin/e2e_probe.exe build/win64/bin/IdleBox.exe "$programs/"
E2E_DIR=build/bench-idle bash tests/e2e/idle_figures.sh "$programs" 60

step "engine restarts under Wine: the watch of the engine's process beside the 5-second poll alone"
# The poll alone is the monitor as it was before it watched the engine's process: Orvel.exe built
# from the commit before the watch came (its latest coming: it was taken out once and came back),
# measured the same way in this run.
watch_commit=$(git log -1 --diff-filter=A --format=%H -- monitor/engine_watch.cpp)
baseline=build/bench-restart/poll-only
rm -rf "$baseline" build/bench-restart/programs
mkdir -p "$baseline" build/bench-restart/programs
git archive "$watch_commit^" | tar -x -C "$baseline"
(cd "$baseline" && cmake --preset win64 >/dev/null && cmake --build --preset win64 -j "$jobs" --target Orvel >/dev/null)
cp build/win64/bin/EngineStandin.exe build/win64/bin/e2e_probe.exe build/bench-restart/programs/
cp "$baseline/build/win64/bin/Orvel.exe" build/bench-restart/programs/Orvel.exe
E2E_DIR=build/bench-restart/e2e bash tests/e2e/restart_figures.sh build/bench-restart/programs 10 \
  "poll alone (${watch_commit:0:7}^)"
cp "build/bench-idle/shipped/${archive%.zip}/Orvel.exe" build/bench-restart/programs/Orvel.exe
E2E_DIR=build/bench-restart/e2e bash tests/e2e/restart_figures.sh build/bench-restart/programs 10 \
  "with the watch (release archive)"

step "growth under Wine: handles and working set of the service and a companion over 200 engine deaths and 2000 pipe clients (release archive)"
E2E_DIR=build/bench-growth bash tests/e2e/growth_figures.sh build/bench-restart/programs 200 2000
