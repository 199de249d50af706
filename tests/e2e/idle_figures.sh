#!/usr/bin/env bash
# Prints the memory and CPU use of the monitor process (Orvel.exe as a service under Wine) while
# it sits idle for one minute: the window hidden, the tray icon shown, the engine running and
# polled every 5 seconds. A measurement, not a test: it prints figures and passes no verdict.
#
# Usage: tests/e2e/idle_figures.sh WINDOWS-BIN-DIR [SECONDS]   (default 60 s; work dir build/e2e-idle
# or $E2E_DIR)
set -euo pipefail

repo=$(cd "$(dirname "$0")/../.." && pwd)
win_bin=$(cd "${1:?usage: idle_figures.sh WINDOWS-BIN-DIR [SECONDS]}" && pwd)
window=${2:-60}
work=${E2E_DIR:-$repo/build/e2e-idle}
mkdir -p "$work"
work=$(cd "$work" && pwd)

# shellcheck source=tests/e2e/wine_env.sh
source "$repo/tests/e2e/wine_env.sh"
trap wine_env_stop EXIT
trap 'exit 130' INT TERM  # the EXIT trap then tears the Wine machine down

monitor='Castwick Launcher and Service Monitor'
wine_env_start "$work" "$win_bin"
wine_run 'C:\Castwick\EngineStandin.exe' install
timeout 120 "$WINE64" 'C:\Castwick\Orvel.exe' >>"$work/logs/wine.out" 2>>"$work/logs/wine.err" &
installer=$!
probe wait-window "Program Information" exists 30 >/dev/null
probe click-ok "Program Information" 10 >/dev/null
wait "$installer"
probe start-service Orvel >/dev/null
probe wait-service Orvel running 15 >/dev/null
probe wait-window "$monitor" hidden 15 >/dev/null
pid=$(wine_pids Orvel.exe)
[ "$(wc -w <<<"$pid")" == 1 ] || { echo "expected one Orvel.exe process, found: $pid" >&2; exit 1; }

server=$(wine_pids wineserver | head -1)
ticks=$(getconf CLK_TCK)
cpu_ticks() { if [ -n "$1" ]; then awk '{ print $14 + $15 }' "/proc/$1/stat"; else echo 0; fi; }
sample() {  # prints "RSS-kB CPU-ticks wineserver-CPU-ticks"
  echo "$(awk '/^VmRSS:/ { print $2 }' "/proc/$pid/status") $(cpu_ticks "$pid") $(cpu_ticks "$server")"
}
read -r rss0 cpu0 srv0 < <(sample)
sleep "$window"  # the measurement window itself
read -r rss1 cpu1 srv1 < <(sample)
hwm=$(awk '/^VmHWM:/ { print $2 }' "/proc/$pid/status")
lines=$(probe lines "$monitor" 2002 | wc -l)

echo "Orvel.exe idle under Wine for $window s (Linux pid $pid, $lines log lines):"
echo "  resident memory: $rss0 kB at the start, $rss1 kB at the end (peak $hwm kB)"
awk -v c0="$cpu0" -v c1="$cpu1" -v s0="$srv0" -v s1="$srv1" -v hz="$ticks" -v w="$window" 'BEGIN {
  s = (c1 - c0) / hz
  printf "  CPU time: %d ticks of 1/%d s = %.2f s user+system in %d s = %.3f %% of one core\n",
         c1 - c0, hz, s, w, 100 * s / w
  printf "  (the wineserver, serving the whole Wine machine meanwhile: %.2f s)\n", (s1 - s0) / hz }'
