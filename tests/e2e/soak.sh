#!/usr/bin/env bash
# Soak of the end-to-end suite: runs it RUNS times in a row, then BUSY-RUNS more times while
# busy loops keep every core occupied, and prints each run's verdict and time and the counts.
# Not part of scripts/test.sh (it takes about half an hour).
#
# Usage: tests/e2e/soak.sh WINDOWS-BIN-DIR LINUX-BIN-DIR [RUNS [BUSY-RUNS]]   (default 20 and 5)
# Works in build/soak (or $SOAK_DIR): each run in run-N/ with its output in run-N.out; a run
# that passes leaves nothing behind, a failed one keeps its logs and screenshots. The exit
# status is non-zero when any run failed.
set -uo pipefail

repo=$(cd "$(dirname "$0")/../.." && pwd)
win_bin=${1:?usage: soak.sh WINDOWS-BIN-DIR LINUX-BIN-DIR [RUNS [BUSY-RUNS]]}
linux_bin=${2:?usage: soak.sh WINDOWS-BIN-DIR LINUX-BIN-DIR [RUNS [BUSY-RUNS]]}
runs=${3:-20}
busy_runs=${4:-5}
dir=${SOAK_DIR:-$repo/build/soak}
mkdir -p "$dir"
dir=$(cd "$dir" && pwd)

busy_pids=()
stop_busy() {
  local pid
  for pid in "${busy_pids[@]}"; do kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; done
  busy_pids=()
}
trap stop_busy EXIT
trap 'exit 130' INT TERM

declare -A passed=() failed=() times=()

# run_once N KIND: one run of the suite; prints its line and counts it under KIND.
run_once() {
  local n=$1 kind=$2 began=$SECONDS rc=0 verdict
  rm -rf "$dir/run-$n"
  E2E_DIR="$dir/run-$n" "$repo/tests/e2e/run.sh" "$win_bin" "$linux_bin" >"$dir/run-$n.out" 2>&1 ||
    rc=$?
  local took=$((SECONDS - began)) closing
  closing=$(grep -E '^[0-9]+ passed, [0-9]+ failed$' "$dir/run-$n.out" | tail -n 1)
  if ((rc == 0)); then
    verdict=pass
    passed[$kind]=$((${passed[$kind]:-0} + 1))
    rm -rf "$dir/run-$n" "$dir/run-$n.out"
  else
    verdict=FAIL
    failed[$kind]=$((${failed[$kind]:-0} + 1))
  fi
  times[$kind]+=" $took"
  printf 'run %2d/%d  %-5s %-4s  %4d s  %s\n' "$n" "$((runs + busy_runs))" "$kind" "$verdict" \
    "$took" "$closing"
  if [ "$verdict" == FAIL ]; then
    grep -A3 '  FAIL  ' "$dir/run-$n.out" | sed 's/^/            /'
    echo "            (kept in $dir/run-$n and $dir/run-$n.out)"
  fi
}

# summary KIND: the counts and the fastest, median and slowest run of KIND.
summary() {
  local kind=$1 sorted
  [ -n "${times[$kind]:-}" ] || return 0
  read -r -a sorted <<<"$(tr ' ' '\n' <<<"${times[$kind]}" | sed '/^$/d' | sort -n | tr '\n' ' ')"
  printf '%-5s %2d runs: %2d passed, %2d failed; %d s fastest, %d s median, %d s slowest\n' \
    "$kind" "${#sorted[@]}" "${passed[$kind]:-0}" "${failed[$kind]:-0}" "${sorted[0]}" \
    "${sorted[$((${#sorted[@]} / 2))]}" "${sorted[-1]}"
}

echo "soak: $runs runs, then $busy_runs with $(nproc) busy loops; working in $dir"
for ((n = 1; n <= runs; n++)); do run_once "$n" quiet; done
if ((busy_runs > 0)); then
  for ((i = 0; i < $(nproc); i++)); do
    yes >/dev/null &
    busy_pids+=($!)
  done
  for ((n = runs + 1; n <= runs + busy_runs; n++)); do run_once "$n" busy; done
  stop_busy
fi
echo
summary quiet
summary busy
((${failed[quiet]:-0} + ${failed[busy]:-0} == 0))
