#!/usr/bin/env bash
# Runs test programs again and again beside a load that keeps every core busy, and prints how
# many runs of each failed. A figure, not a verdict: the exit status is 0 whatever the counts
# (1 only for wrong arguments). It is not part of scripts/test.sh.
#
#   scripts/loaded_runs.sh [-n RUNS] [-l busy|wine|both] PROGRAM...
#
# Each PROGRAM (a GoogleTest program, e.g. build/native/bin/monitor_sim_tests) runs whole, RUNS
# times (20 unless told), one run after another, each with its output kept under
# build/loaded-runs/ when it fails. The load:
#   busy  one busy loop per core (nproc), at the programs' own priority;
#   wine  two Wine machines booting over and over (wineboot -i in throwaway prefixes under
#         build/loaded-runs/), as the end-to-end legs start beside the tests;
#   both  the two together (the default).
set -euo pipefail
cd "$(dirname "$0")/.."

runs=20
load=both
while getopts 'n:l:' option; do
  case $option in
    n) runs=$OPTARG ;;
    l) load=$OPTARG ;;
    *) exit 1 ;;
  esac
done
shift $((OPTIND - 1))
if (($# == 0)) || [[ ! $load =~ ^(busy|wine|both)$ ]] || [[ ! $runs =~ ^[1-9][0-9]*$ ]]; then
  sed -n '2,14p' "$0" >&2
  exit 1
fi
for program in "$@"; do
  [ -x "$program" ] || {
    echo "not a program: $program" >&2
    exit 1
  }
done

work=build/loaded-runs
mkdir -p "$work"
load_pids=()

# Ends the load: each loop this script started, by its id, and the Wine machines' servers.
stop_load() {
  local pid
  for pid in "${load_pids[@]}"; do
    kill -- "-$pid" 2>/dev/null || kill "$pid" 2>/dev/null || true
  done
  for pid in "${load_pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  load_pids=()
  local prefix
  for prefix in "$work"/wine-*; do
    [ -d "$prefix" ] || continue
    WINEPREFIX=$PWD/$prefix wineserver -k 2>/dev/null || true
    rm -rf "$prefix"
  done
}
trap stop_load EXIT

# A Wine machine booted from nothing, again and again, until the script ends it.
boot_wine_forever() {
  local prefix=$PWD/$work/wine-$1
  while :; do
    rm -rf "$prefix"
    WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES='mscoree,mshtml=' DISPLAY='' \
      timeout 120 wineboot -i >/dev/null 2>&1 || true
    WINEPREFIX=$prefix wineserver -w 2>/dev/null || true
  done
}

if [[ $load == busy || $load == both ]]; then
  for ((core = 0; core < $(nproc); ++core)); do
    setsid bash -c 'while :; do :; done' &
    load_pids+=("$!")
  done
fi
if [[ $load == wine || $load == both ]]; then
  for machine in 1 2; do
    setsid bash -c "$(declare -f boot_wine_forever); work=$work; boot_wine_forever $machine" &
    load_pids+=("$!")
  done
fi
echo "load: $load (${#load_pids[@]} processes); $runs runs of each program"

printf '%-40s %6s %8s %10s\n' "program" "runs" "failed" "slowest (s)"
for program in "$@"; do
  name=$(basename "$program")
  failed=0
  slowest=0
  for ((run = 1; run <= runs; ++run)); do
    began=$SECONDS
    if ! "$program" >"$work/$name.out" 2>&1; then
      failed=$((failed + 1))
      cp "$work/$name.out" "$work/$name.failed-$run.out"
      grep -E '^\[  FAILED  \] [^ ]+\.[^ ]+ \(' "$work/$name.out" | sed "s/^/  run $run: /" || true
    fi
    ((SECONDS - began <= slowest)) || slowest=$((SECONDS - began))
  done
  rm -f "$work/$name.out"
  printf '%-40s %6d %8d %10d\n' "$name" "$runs" "$failed" "$slowest"
done
