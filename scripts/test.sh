#!/usr/bin/env bash
# Installs what is missing, builds every configuration and runs every test.
# The exit status is the verdict.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

step() { printf '\n== %s\n' "$*"; }

step "dependencies"
bash scripts/deps.sh

step "native build (AddressSanitizer, UndefinedBehaviorSanitizer)"
cmake --preset native >/dev/null
cmake --build --preset native -j "$jobs"
ctest --preset native -j "$jobs"

step "native build (ThreadSanitizer): threaded simulation tests"
cmake --preset native-tsan >/dev/null
cmake --build --preset native-tsan -j "$jobs"
ctest --preset native-tsan -j "$jobs" -L threads

# Every configuration is built whole: warnings are errors, and some show only with one compiler or
# with optimisation.
step "Linux optimised build (demo, benchmarks)"
cmake --preset release >/dev/null
cmake --build --preset release -j "$jobs"

step "Windows x86_64 build and release archive"
cmake --preset win64 >/dev/null
cmake --build --preset win64 -j "$jobs" --target package

step "Windows i686 build and release archive"
cmake --preset win32 >/dev/null
cmake --build --preset win32 -j "$jobs" --target package

step "the release archive is reproducible"
bash scripts/reproducible.sh win64

step "fuzzing (bounded)"
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$jobs"
bash tests/fuzz/run.sh build/fuzz/bin

step "end-to-end tests under Wine, of the programs in the release archive"
tests/e2e/run.sh build/win64/bin build/native/bin \
  "build/win64/package/$(awk '{ print $2 }' build/win64/package/SHA256SUMS)"

step "all tests passed"
