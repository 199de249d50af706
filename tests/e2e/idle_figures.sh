#!/usr/bin/env bash
# Prints the memory and CPU use of the monitor process (Orvel.exe as a service under Wine) while
# it sits idle for one minute (the window hidden, the tray icon shown, the engine running and
# polled every 5 seconds) beside those of IdleBox.exe, a program that only shows a message box,
# measured over the same minute on the same Wine machine; then where their resident memory lies.
# A measurement, not a test: it prints figures and passes no verdict.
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

monitor=$ORVEL_WINDOW
yardstick='Idle Box'
[ -f "$win_bin/IdleBox.exe" ] || { echo "IdleBox.exe missing in $win_bin" >&2; exit 1; }
wine_env_start "$work" "$win_bin"
wine_run 'C:\Castwick\EngineStandin.exe' install
# Orvel on the floor's Windows installs itself interactive: the monitor as it runs with its window.
wine_orvel_version "$(wine_floor_version)" >/dev/null ||
  { echo "Wine cannot be told which Windows to report to Orvel.exe" >&2; exit 1; }
orvel_with_box "" || { echo "Orvel's installation showed no message box" >&2; exit 1; }
((ORVEL_RC == 0)) || { echo "Orvel's installation ended with $ORVEL_RC" >&2; exit 1; }
probe start-service Orvel >/dev/null
probe wait-service Orvel running 15 >/dev/null
probe wait-window "$monitor" hidden 15 >/dev/null
# Started without 'timeout', whose Linux process would carry the program's name too; the Wine
# machine's end ends it in any case.
"$WINE64" 'C:\Castwick\IdleBox.exe' >>"$work/logs/wine.out" 2>>"$work/logs/wine.err" &
box_runner=$!
probe wait-window "$yardstick" visible 30 >/dev/null

one_pid() {
  local pids
  pids=$(wine_pids "$1")
  [ "$(wc -w <<<"$pids")" == 1 ] || { echo "expected one $1 process, found: $pids" >&2; exit 1; }
  echo "$pids"
}
pid=$(one_pid Orvel.exe)
box=$(one_pid IdleBox.exe)
server=$(wine_pids wineserver | head -1)
ticks=$(getconf CLK_TCK)

cpu_ticks() { if [ -n "$1" ]; then awk '{ print $14 + $15 }' "/proc/$1/stat"; else echo 0; fi; }
field() { awk -v name="$2:" '$1 == name { print $2 }' "/proc/$1/status"; }
sample() {  # prints "RSS-kB CPU-ticks"
  echo "$(field "$1" VmRSS) $(cpu_ticks "$1")"
}

read -r rss0 cpu0 < <(sample "$pid")
read -r _ box_cpu0 < <(sample "$box")
srv0=$(cpu_ticks "$server")
sleep "$window"  # the measurement window itself
read -r rss1 cpu1 < <(sample "$pid")
read -r box_rss1 box_cpu1 < <(sample "$box")
srv1=$(cpu_ticks "$server")
hwm=$(field "$pid" VmHWM)
lines=$(probe lines "$monitor" "$IDC_LOG" | wc -l)

echo "Orvel.exe idle under Wine for $window s (Linux pid $pid, $lines log lines):"
echo "  resident memory: $rss0 kB at the start, $rss1 kB at the end (peak $hwm kB)"
awk -v c0="$cpu0" -v c1="$cpu1" -v s0="$srv0" -v s1="$srv1" -v hz="$ticks" -v w="$window" 'BEGIN {
  s = (c1 - c0) / hz
  printf "  CPU time: %d ticks of 1/%d s = %.2f s user+system in %d s = %.3f %% of one core\n",
         c1 - c0, hz, s, w, 100 * s / w
  printf "  (the wineserver, serving the whole Wine machine meanwhile: %.2f s)\n", (s1 - s0) / hz }'

# Resident memory of one process by kind of mapping, in kB: the program's own image (the
# address range it is loaded at; Wine copies sections that are not page-aligned in the file into
# anonymous memory there), the Windows DLLs (Wine's PE modules), Unix libraries, other mapped
# files (locale tables, fonts, Wine's shared memory) and anonymous memory (heaps, stacks).
# parts PID PROGRAM-FILE prints "image dlls so files anon".
parts() {
  local base size
  base=$(x86_64-w64-mingw32-objdump -p "$2" | awk '$1 == "ImageBase" { print $2 }')
  size=$(x86_64-w64-mingw32-objdump -p "$2" | awk '$1 == "SizeOfImage" { print $2 }')
  gawk -v base="0x$base" -v size="0x$size" '
    BEGIN { lo = strtonum(base); hi = lo + strtonum(size) }
    /^[0-9a-f]+-[0-9a-f]+ / {
      split($1, range, "-"); start = strtonum("0x" range[1])
      path = $6; for (i = 7; i <= NF; i++) path = path " " $i
      next
    }
    $1 == "Rss:" {
      if (start >= lo && start < hi) image += $2
      else if (path ~ /\.dll$/) dlls += $2
      else if (path ~ /\.so(\.[0-9]+)*$/) so += $2
      else if (path == "" || path ~ /^\[/) anon += $2
      else files += $2
    }
    END { printf "%d %d %d %d %d\n", image, dlls, so, files, anon }' "/proc/$1/smaps"
}

# The DLLs mapped by one process, one per line: "NAME RSS-kB".
dlls() {
  awk '/^[0-9a-f]+-[0-9a-f]+ / { path = $6; next }
       $1 == "Rss:" && path ~ /\.dll$/ { n = split(path, p, "/"); rss[p[n]] += $2 }
       END { for (d in rss) print d, rss[d] }' "/proc/$1/smaps" | sort
}

read -r image dll so files anon < <(parts "$pid" "$win_bin/Orvel.exe")
read -r box_image box_dll box_so box_files box_anon < <(parts "$box" "$win_bin/IdleBox.exe")
threads=$(field "$pid" Threads)
box_threads=$(field "$box" Threads)

echo
echo "Side by side, measured over the same $window s on the same Wine machine:"
awk -v w="$window" -v hz="$ticks" \
    -v r="$rss1" -v br="$box_rss1" -v h="$hwm" -v bh="$(field "$box" VmHWM)" \
    -v c="$((cpu1 - cpu0))" -v bc="$((box_cpu1 - box_cpu0))" \
    -v t="$threads" -v bt="$box_threads" \
    -v i="$image" -v bi="$box_image" -v d="$dll" -v bd="$box_dll" -v s="$so" -v bs="$box_so" \
    -v f="$files" -v bf="$box_files" -v a="$anon" -v ba="$box_anon" 'BEGIN {
  fmt = "  %-44s %12s %12s %10s\n"
  printf fmt, "", "Orvel.exe", "IdleBox.exe", "ratio"
  row("resident memory at the end (kB)", r, br)
  row("peak resident memory (kB)", h, bh)
  printf fmt, "CPU time user+system (s)", sprintf("%.2f", c / hz), sprintf("%.2f", bc / hz),
         bc ? sprintf("%.1f", c / bc) : "-"
  row("threads", t, bt)
  print "  where the resident memory lies (kB):"
  row("  the program image (its address range)", i, bi)
  row("  Windows DLLs (the PE modules of Wine)", d, bd)
  row("  Unix libraries (Unix side of Wine, X11, libc)", s, bs)
  row("  other mapped files (locale tables, fonts)", f, bf)
  row("  anonymous (heaps, stacks, data of Wine)", a, ba)
  printf "  difference in resident memory: %d kB, of it %d kB in the program images themselves\n",
         r - br, i - bi
}
function row(name, x, y) { printf fmt, name, x, y, y ? sprintf("%.2f", x / y) : "-" }'

echo
echo "DLLs that Orvel.exe maps and IdleBox.exe does not (resident kB):"
join -v1 <(dlls "$pid") <(dlls "$box") | sort -k2,2nr | awk '{ printf "  %-20s %6d\n", $1, $2; t += $2 }
  END { printf "  %-20s %6d\n", "together", t }'

probe click-ok "$yardstick" 10 >/dev/null || true
wait "$box_runner" || true
