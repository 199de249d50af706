#!/usr/bin/env bash
# Prints whether the monitor grows over what months bring, compressed: the handles (the system's
# handle list, as Wine keeps it), the working set and the private bytes of the monitor service (Orvel.exe under Wine)
# and of a companion beside it, before and after DEATHS kills of the engine's process (each
# restarted by the monitor), and after CLIENTS clients of the companion pipe (in turn: the
# greeting read; a PING answered; a junk line; never read); with the difference, per death and
# per client. A measurement, not a test: it prints figures and passes no verdict.
#
# Usage: tests/e2e/growth_figures.sh WINDOWS-BIN-DIR [DEATHS [CLIENTS]]   (default 200 and 2000;
# work dir build/e2e-growth or $E2E_DIR). WINDOWS-BIN-DIR holds Orvel.exe, EngineStandin.exe and
# e2e_probe.exe.
set -euo pipefail

repo=$(cd "$(dirname "$0")/../.." && pwd)
win_bin=$(cd "${1:?usage: growth_figures.sh WINDOWS-BIN-DIR [DEATHS [CLIENTS]]}" && pwd)
deaths=${2:-200}
clients=${3:-2000}
work=${E2E_DIR:-$repo/build/e2e-growth}
mkdir -p "$work"
work=$(cd "$work" && pwd)

# shellcheck source=tests/e2e/wine_env.sh
source "$repo/tests/e2e/wine_env.sh"
trap wine_env_stop EXIT
trap 'exit 130' INT TERM  # the EXIT trap then tears the Wine machine down

event=$ENGINE_EVENT
wine_env_start "$work" "$win_bin"
wine_run 'C:\Castwick\EngineStandin.exe' install
orvel_with_box "" || { echo "Orvel's installation showed no message box" >&2; exit 1; }
# Not interactive: its window cannot be seen, so that a companion shows the monitor and stays.
probe service-type Orvel own >/dev/null
probe start-service Orvel >/dev/null
probe wait-service Orvel running 15 >/dev/null
probe wait-event "$event" present 15 >/dev/null
"$WINE64" 'C:\Castwick\Orvel.exe' -tray >>"$work/logs/wine.out" 2>>"$work/logs/wine.err" &
probe wait-window "$ORVEL_WINDOW" exists 30 >/dev/null ||
  { echo "the companion's window never came" >&2; exit 1; }

# figures: "SERVICE-HANDLES SERVICE-WS-KB SERVICE-PRIVATE-KB" and the same of the companion, now.
figures() {
  local out
  out=$(probe process-figures Orvel.exe Orvel | tr -d '\r') || { echo "$out" >&2; return 1; }
  awk '$3 == "service" { sh = $5; sw = $7; sp = $9 } $3 == "other" { ch = $5; cw = $7; cp = $9; n++ }
       END { if (n != 1 || sh == "") exit 1; print sh, sw, sp, ch, cw, cp }' <<<"$out" ||
    { echo "expected the service and one companion: $out" >&2; return 1; }
}

# The monitor has settled: its first poll has passed and the companion has its greeting.
probe wait-event "$event" absent 6 >/dev/null && { echo "the engine went by itself" >&2; exit 1; }
read -r s0 sw0 sp0 c0 cw0 cp0 < <(figures)
began=$SECONDS
for ((i = 1; i <= deaths; i++)); do
  pids=$(wine_pids EngineStandin.exe)
  [ "$(wc -w <<<"$pids")" == 1 ] || { echo "death $i: expected one engine process: $pids" >&2; exit 1; }
  # A probe waits on the engine's process and then for a new one to hold the event, so that
  # neither the end nor the restart can be missed.
  out="$work/logs/process-gap.out"
  wine_probe_watching "the probe to wait on the engine's process" "$out" \
    process-gap "$ENGINE_SERVICE" "$event" 30 || { echo "death $i: no probe watches" >&2; exit 1; }
  kill -9 "$pids"
  wait "$WINE_WATCHER" ||
    { echo "death $i: the engine was not started again: $(tr -d '\r' <"$out" | paste -sd '|')" >&2; exit 1; }
done
death_secs=$((SECONDS - began))
sleep 6 # a poll period: what the last restart set going has ended
read -r s1 sw1 sp1 c1 cw1 cp1 < <(figures)
began=$SECONDS
served=$(probe pipe-clients Orvel "$clients" | tr -d '\r' | paste -sd ',' | sed 's/,/, /g')
client_secs=$((SECONDS - began))
sleep 6
read -r s2 sw2 sp2 c2 cw2 cp2 < <(figures)

echo "Orvel.exe under Wine: $deaths engine deaths in $death_secs s, then $clients pipe clients in $client_secs s ($served)"
awk -v d="$deaths" -v n="$clients" \
    -v s0="$s0" -v s1="$s1" -v s2="$s2" -v sw0="$sw0" -v sw1="$sw1" -v sw2="$sw2" \
    -v c0="$c0" -v c1="$c1" -v c2="$c2" -v cw0="$cw0" -v cw1="$cw1" -v cw2="$cw2" \
    -v sp0="$sp0" -v sp1="$sp1" -v sp2="$sp2" -v cp0="$cp0" -v cp1="$cp1" -v cp2="$cp2" 'BEGIN {
  fmt = "  %-34s %9s %9s %9s %14s\n"
  printf fmt, "", "before", "after", "difference", "per death"
  row("service: handles", s0, s1, d)
  row("service: working set (KB)", sw0, sw1, d)
  row("service: private bytes (KB)", sp0, sp1, d)
  row("companion: handles", c0, c1, d)
  row("companion: working set (KB)", cw0, cw1, d)
  row("companion: private bytes (KB)", cp0, cp1, d)
  printf fmt, "", "before", "after", "difference", "per client"
  row("service: handles", s1, s2, n)
  row("service: working set (KB)", sw1, sw2, n)
  row("service: private bytes (KB)", sp1, sp2, n)
  row("companion: handles", c1, c2, n)
  row("companion: working set (KB)", cw1, cw2, n)
  row("companion: private bytes (KB)", cp1, cp2, n)
}
function row(name, a, b, per) { printf fmt, name, a, b, b - a, sprintf("%.3f", (b - a) / per) }'
echo "  (each death adds one line to the monitor's log and the companion's, capped at 10,000 lines: $deaths lines of about 30 characters are part of the growth per death)"
