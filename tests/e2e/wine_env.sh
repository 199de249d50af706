# shellcheck shell=bash
# Shared by the end-to-end tests and the demo: a private Wine machine with its own X display.
#
# Source this file, then call wine_env_start DIR PROGRAMS-DIR; it prepares DIR/prefix (a fresh
# WINEPREFIX), starts Xvfb on a free display, a persistent wineserver and the keeper process, and
# copies the Windows programs to C:\Castwick. wine_env_stop tears everything down again; it is
# safe to call twice and from a trap. Wine's output always goes to files under DIR/logs, never to a
# pipe (the service manager inherits the first wine process's output and keeps it open).

WINE64=${WINE64:-/usr/lib/wine/wine64}
# The Wine loader itself; wine_env_start points WINE64 at a wrapper that runs it with the
# preloaded library of tests/e2e/wine-preload.
WINE_ENV_LOADER=$WINE64
WINESERVER=${WINESERVER:-/usr/lib/wine/wineserver}
WINE_ENV_XVFB_PID=""
WINE_ENV_KEEPER_PID=""
WINE_ENV_UP=0

# The 32-bit Wine loader (package wine32:i386); it runs under qemu's user-mode emulation here.
WINE_ENV_LOADER32=${WINE_ENV_LOADER32:-/usr/lib/wine/wine}
# Whether the programs under test are 32-bit (i686) ones; set by wine_env_start.
WINE_ENV_BITS=64

# The repository, for the helpers the set-up builds and runs.
WINE_ENV_REPO=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)

# C:\Castwick inside the prefix, where the programs run from.
WINE_ENV_APP='C:\Castwick'

# Wine draws the caption buttons (minimise, maximise, close) as glyphs of the Marlett font;
# without it they show as the letters "0", "1", "r" (check marks, menu and scroll arrows look
# the same with and without it). Debian's fonts-wine installs it here, a folder this Wine does
# not search; a copy in the prefix's Fonts folder is found.
WINE_ENV_MARLETT=${WINE_ENV_MARLETT:-/usr/share/wine/fonts/marlett.ttf}

wine_env_log() { printf '%s\n' "$*" >>"$WINE_ENV_DIR/logs/harness.log"; }

# wine_env_poll SECONDS DESCRIPTION COMMAND...: runs COMMAND every 0.2 s until it succeeds or
# SECONDS have passed; on time-out says what was awaited and what COMMAND printed at its last
# try, and fails. COMMAND runs in this shell; its output goes to logs/poll.last.
wine_env_poll() {
  local seconds=$1 what=$2
  shift 2
  local deadline=$((SECONDS + seconds)) last="$WINE_ENV_DIR/logs/poll.last"
  while :; do
    if "$@" >"$last" 2>&1; then return 0; fi
    if ((SECONDS >= deadline)); then
      echo "timed out after ${seconds}s waiting for $what; last seen: $(_wine_env_oneline <"$last")" >&2
      return 1
    fi
    sleep 0.2
  done
}

# The lines of standard input joined into one ("nothing" when there are none).
_wine_env_oneline() {
  local text
  text=$(tr -d '\r' | paste -sd '|' -)
  printf '%s\n' "${text:-nothing}"
}

# Runs a Windows program; its standard output and errors are appended to logs/wine.out and .err.
# The exit status is the program's (cut to 8 bits).
wine_run() {
  "$WINE64" "$@" >>"$WINE_ENV_DIR/logs/wine.out" 2>>"$WINE_ENV_DIR/logs/wine.err"
}

# probe ARGS...: runs e2e_probe inside the prefix; prints its output; its exit status is the
# probe's. Bounded by 'timeout' so that a stuck window system cannot hang the run. A failure
# that printed nothing (Wine could not start the probe, or it was cut off) says so, with what
# Wine wrote to its error log meanwhile.
probe() {
  local out="$WINE_ENV_DIR/logs/probe.last" errors="$WINE_ENV_DIR/logs/wine.err" rc=0 before=0
  [ -f "$errors" ] && before=$(stat -c %s "$errors")
  timeout 120 "$WINE64" "$WINE_ENV_APP\\e2e_probe.exe" "$@" >"$out" 2>>"$errors" || rc=$?
  if ((rc != 0)) && [ ! -s "$out" ]; then
    printf 'probe %s exited with %d and printed nothing; Wine wrote: %s\n' "$1" "$rc" \
      "$(tail -c +$((before + 1)) "$errors" | tail -n 3 | _wine_env_oneline)" >"$out"
  fi
  tr -d '\r' <"$out"
  { printf '$ probe'; printf ' %q' "$@"; printf ' -> %d\n' "$rc"; tr -d '\r' <"$out"; } \
    >>"$WINE_ENV_DIR/logs/probe.log"
  return "$rc"
}

# Linux process ids of the Windows program NAME (e.g. EngineStandin.exe) of this prefix only
# (other Wine prefixes on the machine may run programs of the same name). Reads /proc directly.
wine_pids() {
  local name=$1 dir
  local -a words
  for dir in /proc/[0-9]*; do
    # Errors go first: a process that ends meanwhile takes its cmdline with it, quietly.
    mapfile -d '' words 2>/dev/null <"$dir/cmdline" || continue
    [[ "${words[*]}" == *"$name"* ]] || continue
    tr '\0' '\n' 2>/dev/null <"$dir/environ" | grep -qxF "WINEPREFIX=$WINEPREFIX" || continue
    echo "${dir#/proc/}"
  done
}

# processes_gone "PID...": answers whether none of the listed Linux processes exists any more;
# otherwise prints the ones still there.
processes_gone() {
  local pid left=""
  [ -n "$1" ] || { echo "no process to watch"; return 1; }
  for pid in $1; do
    [ -d "/proc/$pid" ] && left+=" $pid"
  done
  [ -z "$left" ] && return 0
  echo "still running:$left"
  return 1
}

wine_env_screenshot() {
  import -window root "$1" 2>>"$WINE_ENV_DIR/logs/harness.log"
}

# The pixels of the notification area (the right end of the virtual desktop's 20-pixel taskbar),
# one per line as "X,Y:(...)#RRGGBB...", X and Y relative to the strip.
tray_pixels() {
  local screen="$WINE_ENV_DIR/logs/screen.png"
  wine_env_screenshot "$screen" &&
    convert "$screen" -crop 200x20+824+748 +repage txt:- | tr -d ' '
}

# Screen position ("X Y") of the monitor's tray icon, the centre of its teal pixels; fails when
# the icon is not shown.
tray_icon_centre() {
  tray_pixels | awk -F'[,:]' '/#008080/ { x += $1; y += $2; n++ }
    END { if (n) printf "%d %d\n", 824 + x / n, 748 + y / n; else exit 1 }'
}

# The items of the pop-up menu on the screen, read from its pixels, top to bottom, one per line:
# "X Y STATE", the item's centre on the screen and STATE "enabled" (black text) or "grey" (grey
# text only). Separators carry no text and are skipped. Fails when no menu shows.
menu_items() {
  local rect l t r b screen="$WINE_ENV_DIR/logs/screen.png"
  rect=$(probe wait-menu 5) || { echo "$rect"; return 1; }
  read -r l t r b <<<"$rect"
  wine_env_screenshot "$screen" || return 1
  convert "$screen" -crop "$((r - l - 6))x$((b - t - 6))+$((l + 3))+$((t + 3))" +repage txt:- |
    tr -d ' ' | awk -F'[,:]' -v x="$(((l + r) / 2))" -v top="$((t + 3))" '
      NR > 1 { if (/#000000/) black[$2]++; else if (/#808080/) grey[$2]++; if ($2 > last) last = $2 }
      END {
        band = 0
        for (y = 0; y <= last + 3; y++) {
          if ((y in black) || (y in grey)) {
            if (!band) { band = 1; first = y; dark = 0 }
            if (y in black) dark = 1
            end = y
          } else if (band && y > end + 2) {
            printf "%d %d %s\n", x, top + int((first + end) / 2), dark ? "enabled" : "grey"
            band = 0
          }
        }
      }'
}

# The states of the menu's items in one line, e.g. "enabled grey enabled enabled".
menu_states() { menu_items | awk '{ printf "%s%s", sep, $3; sep = " " } END { print "" }'; }

# Opens the tray menu with a right click on the icon.
open_tray_menu() {
  local centre
  centre=$(tray_icon_centre) || { echo "the tray icon is not on the screen"; return 1; }
  # shellcheck disable=SC2086 # "X Y"
  xdotool mousemove $centre click 3
  probe wait-menu 5 >/dev/null
}

# Clicks item N (from 1, separators not counted) of the menu on the screen.
choose_menu_item() {
  local item
  item=$(menu_items | sed -n "$1p")
  [ -n "$item" ] || { echo "the menu has no item $1"; return 1; }
  # shellcheck disable=SC2086 # "X Y"
  xdotool mousemove ${item% *} click 1
  probe wait-no-menu 5 >/dev/null
}


# The machine type of the Windows program FILE from its PE header: "i386", "x86_64" or
# "unknown".
_wine_env_pe_machine() {
  local offset machine
  offset=$(od -An -t u4 -j 60 -N 4 "$1" 2>/dev/null | tr -d ' ')
  [ -n "$offset" ] || { echo unknown; return; }
  machine=$(od -An -t x2 -j $((offset + 4)) -N 2 "$1" 2>/dev/null | tr -d ' ')
  case $machine in
    014c) echo i386 ;;
    8664) echo x86_64 ;;
    *) echo unknown ;;
  esac
}

# Makes sure this machine can run the 32-bit Wine: its loader installed, and the emulator
# registered for i386 programs (scripts/binfmt-i386.sh registers it when it can, as root).
_wine_env_check_32bit() {
  # An ELF file whose fifth byte (its class) is 1 is a 32-bit program.
  if [ "$(od -An -c -N 5 "$WINE_ENV_LOADER32" 2>/dev/null | tr -d ' ')" != '177ELF001' ]; then
    echo "the 32-bit Wine is missing ($WINE_ENV_LOADER32; package wine32:i386, installed by scripts/deps.sh)" >&2
    return 1
  fi
  bash "$WINE_ENV_REPO/scripts/binfmt-i386.sh" || return 1
}

# Builds the library preloaded into every Wine process (tests/e2e/wine-preload) into
# DIR/preload/lib/{i386,x86_64}-linux-gnu, the directories a literal $LIB names, and makes
# WINE64 a wrapper that runs the Wine loader with it. Only Wine's processes see LD_PRELOAD:
# the Linux test programs (the sanitizer-built Dovetrim among them) run without it. The i386
# library needs a 32-bit C compiler; without one, 64-bit runs go on without it (slowly when the
# 32-bit Wine is installed), and 32-bit runs fail saying why.
_wine_env_preload() {
  local src="$WINE_ENV_REPO/tests/e2e/wine-preload/fail_high_probes.c" out="$WINE_ENV_DIR/preload"
  local name=libfail_high_probes.so cc32=${WINE_ENV_CC32:-i686-linux-gnu-gcc}
  local flags=(-std=c11 -O2 -Wall -Wextra -Werror -shared -fPIC)
  mkdir -p "$out/lib/x86_64-linux-gnu" "$out/lib/i386-linux-gnu" "$WINE_ENV_DIR/bin"
  if ! gcc "${flags[@]}" -o "$out/lib/x86_64-linux-gnu/$name" "$src" 2>>"$WINE_ENV_DIR/logs/harness.log"; then
    echo "cannot build the preloaded library for x86_64 (see $WINE_ENV_DIR/logs/harness.log)" >&2
    return 1
  fi
  if ! command -v "$cc32" >/dev/null; then
    if ((WINE_ENV_BITS == 32)); then
      echo "no 32-bit C compiler ($cc32; package gcc-i686-linux-gnu, installed by scripts/deps.sh) to build the library that 32-bit Wine needs under emulation" >&2
      return 1
    fi
    wine_env_log "no $cc32: 32-bit Wine processes run without the preloaded library"
  elif ! "$cc32" "${flags[@]}" -o "$out/lib/i386-linux-gnu/$name" "$src" 2>>"$WINE_ENV_DIR/logs/harness.log"; then
    echo "cannot build the preloaded library for i386 (see $WINE_ENV_DIR/logs/harness.log)" >&2
    return 1
  fi
  # shellcheck disable=SC2016 # $LIB is for the dynamic loader to expand, not the shell
  printf '#!/bin/sh\n# Wine with the library of tests/e2e/wine-preload.\nLD_PRELOAD=%q exec %q "$@"\n' \
    "$out/\$LIB/$name" "$WINE_ENV_LOADER" >"$WINE_ENV_DIR/bin/wine64"
  chmod +x "$WINE_ENV_DIR/bin/wine64"
  WINE64="$WINE_ENV_DIR/bin/wine64"
}

_wine_env_start_xvfb() {
  local n
  for n in $(seq 91 189); do
    [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ] && continue
    Xvfb ":$n" -nolisten tcp -screen 0 1024x768x24 >>"$WINE_ENV_DIR/logs/xvfb.log" 2>&1 &
    WINE_ENV_XVFB_PID=$!
    if wine_env_poll 10 "Xvfb on :$n" test -S "/tmp/.X11-unix/X$n" 2>/dev/null &&
       kill -0 "$WINE_ENV_XVFB_PID" 2>/dev/null; then
      export DISPLAY=":$n"
      wine_env_log "Xvfb on $DISPLAY pid $WINE_ENV_XVFB_PID"
      return 0
    fi
    # Another run took the display at the same moment: try the next one.
    kill "$WINE_ENV_XVFB_PID" 2>/dev/null
    wait "$WINE_ENV_XVFB_PID" 2>/dev/null
    WINE_ENV_XVFB_PID=""
  done
  echo "no free X display found" >&2
  return 1
}

# wine_env_start DIR PROGRAMS-DIR
wine_env_start() {
  WINE_ENV_DIR=$1
  local programs=$2
  rm -rf "$WINE_ENV_DIR/prefix" "$WINE_ENV_DIR/logs"
  mkdir -p "$WINE_ENV_DIR/logs"
  export WINEPREFIX="$WINE_ENV_DIR/prefix"
  export WINEDEBUG=-all
  export WINEDLLOVERRIDES="mscoree,mshtml="
  WINE_ENV_UP=1
  WINE_ENV_BITS=64
  case $(_wine_env_pe_machine "$programs/e2e_probe.exe") in
    i386) WINE_ENV_BITS=32 ;;
    x86_64) ;;
    *) echo "$programs/e2e_probe.exe is not a Windows program for x86_64 or i386" >&2; return 1 ;;
  esac
  wine_env_log "programs: $WINE_ENV_BITS-bit ($programs)"
  if ((WINE_ENV_BITS == 32)); then _wine_env_check_32bit || return 1; fi
  _wine_env_preload || return 1
  _wine_env_start_xvfb || return 1

  wine_run wineboot -i || { echo "wineboot failed" >&2; return 1; }
  "$WINESERVER" -w
  cp "$WINE_ENV_MARLETT" "$WINEPREFIX/drive_c/windows/Fonts/" ||
    { echo "the Marlett font is missing (package fonts-wine)" >&2; return 1; }
  # A virtual desktop with a taskbar and a notification area, before any desktop process starts.
  if ! wine_run reg add 'HKCU\Software\Wine\Explorer' /v Desktop /d Default /f ||
     ! wine_run reg add 'HKCU\Software\Wine\Explorer\Desktops' /v Default /d 1024x768 /f ||
     ! wine_run reg add 'HKCU\Software\Wine\Explorer\Desktops\Default' /v EnableShell /t REG_DWORD /d 1 /f; then
    echo "cannot configure the virtual desktop" >&2
    return 1
  fi
  "$WINESERVER" -w

  local app="$WINEPREFIX/drive_c/Castwick" f
  mkdir -p "$app"
  for f in "$programs"/*.exe; do cp "$f" "$app/"; done
  [ -f "$app/e2e_probe.exe" ] || { echo "e2e_probe.exe missing in $programs" >&2; return 1; }

  "$WINESERVER" -p
  # The keeper: the first wine process of the run, so the desktop stays while services run.
  "$WINE64" "$WINE_ENV_APP\\e2e_probe.exe" keeper 1800 >"$WINE_ENV_DIR/logs/keeper.out" 2>&1 &
  WINE_ENV_KEEPER_PID=$!
  wine_env_poll 30 "the keeper process" grep -q "keeper: up" "$WINE_ENV_DIR/logs/keeper.out" || return 1
}

wine_env_stop() {
  ((WINE_ENV_UP)) || return 0
  WINE_ENV_UP=0
  if [ -n "$WINE_ENV_KEEPER_PID" ]; then
    timeout 20 "$WINE64" "$WINE_ENV_APP\\e2e_probe.exe" keeper-stop >/dev/null 2>&1 || true
  fi
  "$WINESERVER" -k 2>/dev/null || true
  if [ -n "$WINE_ENV_KEEPER_PID" ]; then
    wait "$WINE_ENV_KEEPER_PID" 2>/dev/null || true
    WINE_ENV_KEEPER_PID=""
  fi
  if [ -n "$WINE_ENV_XVFB_PID" ]; then
    kill "$WINE_ENV_XVFB_PID" 2>/dev/null || true
    wait "$WINE_ENV_XVFB_PID" 2>/dev/null || true
    WINE_ENV_XVFB_PID=""
  fi
}
