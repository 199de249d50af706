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

# The end-to-end suite twice: with the x86_64 programs, and with the i686 ones under the 32-bit
# Wine (emulated here; tests/e2e/README.md). Each leg's programs come out of its release archive.
summary=()
e2e_failed=0
for preset in win64 win32; do
  step "end-to-end tests under Wine, of the programs in the $preset release archive"
  log=build/e2e-$preset.out
  begin=$SECONDS
  rc=0
  E2E_DIR=build/e2e-$preset tests/e2e/run.sh "build/$preset/bin" build/native/bin \
    "build/$preset/package/$(awk '{ print $2 }' "build/$preset/package/SHA256SUMS")" 2>&1 |
    tee "$log" || rc=$?
  counts=$(grep -E '^[0-9]+ passed, [0-9]+ failed$' "$log" | tail -n 1 || true)
  summary+=("$preset: ${counts:-no result} in $((SECONDS - begin)) s")
  if ((rc != 0)); then
    summary[-1]+=" (exit $rc)"
    e2e_failed=1
  fi
done
step "end-to-end legs"
printf '%s\n' "${summary[@]}"
((e2e_failed == 0)) || { echo "end-to-end tests failed; see build/e2e-win64.out and build/e2e-win32.out" >&2; exit 1; }

step "all tests passed"
