#!/usr/bin/env bash
# Prints how long the engine is down when its process is killed while Orvel.exe supervises it as
# a service under Wine: for each of KILLS kills, each after the engine has run a whole poll
# period, the gap in ms from the process's end (a probe waits on the process itself) to the event
# being back, and their median, 95th percentile and maximum; then one kill right after a
# restart, which shows the wait for the poll period. A measurement, not a test: it prints
# figures and passes no verdict.
#
# Usage: tests/e2e/restart_figures.sh WINDOWS-BIN-DIR [KILLS] [LABEL]   (default 10 kills; work
# dir build/e2e-restart or $E2E_DIR). WINDOWS-BIN-DIR holds Orvel.exe, EngineStandin.exe and
# e2e_probe.exe.
set -euo pipefail

repo=$(cd "$(dirname "$0")/../.." && pwd)
win_bin=$(cd "${1:?usage: restart_figures.sh WINDOWS-BIN-DIR [KILLS] [LABEL]}" && pwd)
kills=${2:-10}
label=${3:-Orvel.exe}
work=${E2E_DIR:-$repo/build/e2e-restart}
mkdir -p "$work"
work=$(cd "$work" && pwd)

# shellcheck source=tests/e2e/wine_env.sh
source "$repo/tests/e2e/wine_env.sh"
trap wine_env_stop EXIT
trap 'exit 130' INT TERM  # the EXIT trap then tears the Wine machine down

event=$ENGINE_EVENT
wine_env_start "$work" "$win_bin"
wine_run 'C:\Castwick\EngineStandin.exe' install
# Orvel on the floor's Windows installs itself interactive: the monitor as it runs with its window.
wine_orvel_version "$(wine_floor_version)" >/dev/null ||
  { echo "Wine cannot be told which Windows to report to Orvel.exe" >&2; exit 1; }
orvel_with_box "" || { echo "Orvel's installation showed no message box" >&2; exit 1; }
probe start-service Orvel >/dev/null
probe wait-service Orvel running 15 >/dev/null
probe wait-event "$event" present 15 >/dev/null

# gap_after_kill: kills the engine's process while a probe waits on it, and prints the ms
# from the process's end to a new engine process holding the event.
gap_after_kill() {
  local out="$work/logs/process-gap.out" watcher pids rc=0
  pids=$(wine_pids EngineStandin.exe)
  [ "$(wc -w <<<"$pids")" == 1 ] || { echo "expected one engine process, found: $pids" >&2; return 1; }
  wine_probe_watching "the probe to wait on the engine's process" "$out" \
    process-gap "$ENGINE_SERVICE" "$event" 30 || return 1
  watcher=$WINE_WATCHER
  kill -9 "$pids" || { echo "could not kill the engine process $pids" >&2; return 1; }
  wait "$watcher" || rc=$?
  ((rc == 0)) || { echo "no gap measured: $(tr -d '\r' <"$out" | paste -sd '|')" >&2; return 1; }
  tr -d '\r' <"$out" | sed -n 's/^gap-ms //p'
}

gaps=()
missed=0
for ((i = 1; i <= kills + missed && missed < 5; i++)); do
  # Well after the last start: the engine has run a whole poll period (the event stays).
  if probe wait-event "$event" absent 6 >/dev/null; then
    echo "the engine went by itself before kill $i" >&2
    exit 1
  fi
  # A kill that could not be measured (no end seen, or no new engine within 30 s) is counted and
  # printed, not measured.
  if gap=$(gap_after_kill); then gaps+=("$gap"); else missed=$((missed + 1)); probe wait-event "$event" present 30 >/dev/null || exit 1; fi
done
probe wait-event "$event" present 15 >/dev/null
if probe wait-event "$event" absent 6 >/dev/null; then
  echo "the engine went by itself before the last kills" >&2
  exit 1
fi
first=$(gap_after_kill) || exit 1
second=$(gap_after_kill) || exit 1

printf '%s\n' "${gaps[@]}" | sort -n | awk -v label="$label" -v n="${#gaps[@]}" '
  { v[NR] = $1 }
  END {
    p95 = v[int(0.95 * NR + 0.999999)]
    median = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
    printf "%-34s %d kills well after a start: median %d ms, p95 %d ms, max %d ms\n", label, n, median, p95, v[NR]
  }'
printf '%-34s every gap (ms): %s; kills not measured (no end seen, or no new engine within 30 s): %d\n' "$label" "${gaps[*]}" "$missed"
printf '%-34s a kill well after a start, then another right after it was back: %d ms, then %d ms\n' "$label" "$first" "$second"
