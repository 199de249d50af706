#!/usr/bin/env bash
# The demo: installs what is missing, builds, converts the example address book with Dovetrim, then
# runs the monitor's life under Wine (install, start, the engine killed and restarted, stop,
# removal), saying at each step what it saw. Each Wine step is the end-to-end suite's own
# (tests/e2e/wine_steps.sh). Screenshots go to demo-out/; the tree itself is left as it was.
#
# Usage: scripts/demo.sh [--update-docs]
#   --update-docs  also copies the chosen screenshots to docs/, the README's pictures
#
# Optional environment: DEMO_LINUX_BUILD and DEMO_WIN64_BUILD (build directories, default
# build/release and build/win64), DEMO_OUT (default demo-out), DEMO_WINE_DIR (default build/demo),
# DISPLAY_NUMBER (the X display the demo's Wine uses, e.g. 95; by default the first free one
# from :91 up).
set -euo pipefail
cd "$(dirname "$0")/.."

update_docs=0
case "${1:-}" in
  --update-docs) update_docs=1 ;;
  "") ;;
  *) echo "usage: scripts/demo.sh [--update-docs]" >&2; exit 2 ;;
esac

linux_build=${DEMO_LINUX_BUILD:-build/release}
win_build=${DEMO_WIN64_BUILD:-build/win64}
out=${DEMO_OUT:-demo-out}
wine_dir=${DEMO_WINE_DIR:-build/demo}
jobs=$(nproc)

title() { printf '\n\033[1m== %s\033[0m\n' "$*"; }
say() { printf '   %s\n' "$*"; }
quote() { sed 's/^/   | /'; }
die() { printf 'demo: %s\n' "$*" >&2; exit 1; }

title "Dependencies"
bash scripts/deps.sh
say "compilers, mingw-w64, Wine, Xvfb, xdotool and ImageMagick are installed"

title "Build"
cmake --preset release -B "$linux_build" >/dev/null
cmake --build "$linux_build" -j "$jobs" --target Dovetrim make_icons >/dev/null
say "Linux:   $linux_build/bin/Dovetrim (and make_icons, which drew the tray icon)"
cmake --preset win64 -B "$win_build" >/dev/null
cmake --build "$win_build" -j "$jobs" >/dev/null
say "Windows: $(cd "$win_build/bin" && echo *.exe)  (x86_64, static)"

mkdir -p "$out"
out=$(cd "$out" && pwd)
rm -f "$out"/*.png "$out"/*.pbf

title "Dovetrim converts the old address book"
say "\$ Dovetrim examples/old-addressbook.pbf $out/new-phonebook.pbf"
"$linux_build/bin/Dovetrim" examples/old-addressbook.pbf "$out/new-phonebook.pbf" | quote
say "The first lines of the new phone book (tabs shown as ->):"
head -n 24 "$out/new-phonebook.pbf" | tr -d '\r' | sed 's/\t/ -> /g' | quote

# ------------------------------------------------------------------------------------------------
# shellcheck source=tests/e2e/wine_env.sh
source tests/e2e/wine_env.sh
trap wine_env_stop EXIT
trap 'exit 130' INT TERM  # the EXIT trap then tears the Wine machine down
mkdir -p "$wine_dir"
wine_dir=$(cd "$wine_dir" && pwd)

monitor=$ORVEL_WINDOW
box=$ORVEL_BOX
event=$ENGINE_EVENT

# The checks of the shared Wine steps (tests/e2e/wine_steps.sh), narrated: each says what it saw,
# and the first that fails ends the demo with what it printed.
step_check() {
  local name=$1 log="$wine_dir/logs/step.out"
  shift
  if "$@" >"$log" 2>&1; then
    say "- $name"
  else
    die "$name: $(tr -d '\r' <"$log")"
  fi
}

show_log() {
  say "The monitor's log now reads:"
  probe lines "$monitor" "$IDC_LOG" | quote
  say "Start button enabled: $(probe enabled "$monitor" "$CM_ENGINE_START"), Stop button enabled: $(probe enabled "$monitor" "$CM_ENGINE_STOP")"
}

engine_state() {
  printf 'engine service %s, event "%s" %s' "$(probe_field Castwick state)" "$event" \
    "$(probe event "$event")"
}

# Runs Orvel.exe ARGS under Wine with orvel_with_box, shows its message box's text and keeps a
# picture of the box; SHOT names the screenshot.
show_orvel_box() {
  local shot=$1 l t r b
  shift
  orvel_with_box "$wine_dir/logs/box.png" "$@" || die "no message box appeared, or it did not close"
  say "A message box \"$box\" says:"
  printf '%s\n' "$ORVEL_BOX_TEXT" | sed 's/\\r\\n/\n/g' | fold -s -w 90 | quote
  read -r l t r b <<<"$ORVEL_BOX_RECT"
  convert "$wine_dir/logs/box.png" -crop "$((r - l))x$((b - t))+$l+$t" +repage -strip "$out/$shot.png"
  say "(screenshot: $out/$shot.png)"
  say "OK pressed; Orvel.exe ended with exit code $ORVEL_RC"
}

title "A private Windows machine under Wine"
wine_env_tray_signature "$linux_build/bin/make_icons" || die "the tray icon's signature is unknown"
WINE_ENV_DISPLAY_NUMBER=${DISPLAY_NUMBER:-} wine_env_start "$wine_dir" "$win_build/bin" || die "Wine did not come up; see $wine_dir/logs"
say "Wine prefix $WINEPREFIX, X display $DISPLAY; programs copied to C:\\Castwick"
step_check "the engine stand-in is registered as service \"Castwick\" (automatic start)" \
  engine_registered
say "While it runs it holds the named event \"$event\"."

title "Install: Orvel.exe with no argument"
# Before Vista, where an interactive service's window is seen on the desktop, Orvel installs itself
# interactive; from Vista on (Wine's default is Windows 7) the companion would show it instead.
step_check "Wine reports the programs' floor, $(wine_floor_version), to Orvel.exe" \
  wine_orvel_version "$(wine_floor_version)"
show_orvel_box install-message-box
probe service Orvel | grep -E '^(type|start|image|display)=' | quote
say "Castwick engine start type is now $(probe_field Castwick start) (3 = manual)"
say "C:\\Castwick\\castwick.ini:"
tr -d '\r' <"$WINEPREFIX/drive_c/Castwick/castwick.ini" | quote

title "The service manager starts Orvel"
wine_start_monitor
probe wait-line "$monitor" "$IDC_LOG" "Starting Castwick service" 1 5 >/dev/null || true
# The picture first: the first poll hides the window about 5 s after it showed.
wine_picture "$out/monitor-window-start.png" "$monitor"
say "The monitor window is up and the engine was started: $(engine_state)"
show_log
say "(screenshot: $out/monitor-window-start.png)"
wine_monitor_settles
say "About 5 seconds later the first poll hid the window and put the icon in the tray."
step_check "resting the mouse on the icon shows its tooltip \"Castwick - running\"" \
  tray_tooltip_shows "Castwick - running"
wine_picture_corner "$out/tray-icon.png" 240 48 200
mouse_aside
say "(screenshot: $out/tray-icon.png)"

title "The engine's process is killed"
pids=$(wine_pids EngineStandin.exe)
say "Killing the engine's process (Linux pid $pids) with SIGKILL, while a probe waits on its process"
wine_kill_engine_watched "$pids"
say "Waiting for the monitor, which waits on the engine's process too, to start the engine again..."
step_check "the engine runs again" probe wait-event "$event" present 15
say "The engine runs again $((SECONDS - WINE_KILLED_AT)) s after the kill: $(engine_state)"
step_check "a double-click on the tray icon opens the window" open_from_tray
probe wait-line "$monitor" "$IDC_LOG" "Castwick service was restarted" 1 10 >/dev/null || true
show_log
wine_picture "$out/monitor-window.png" "$monitor"
say "(screenshot: $out/monitor-window.png)"

title "The tray menu"
probe post "$monitor" "$WM_SYSCOMMAND" "$SC_MINIMIZE" 0 >/dev/null
step_check "Minimize sends the window back to the tray" probe wait-window "$monitor" hidden 5
step_check "a right click on the tray icon opens the menu" open_tray_menu
say "Read from the screen, its items are:"
paste -d' ' <(tray_menu_script | cut -d' ' -f2-) <(menu_items | awk '{ print "(" $3 ")" }') | quote
say "(Start is grey because the engine runs.)"
wine_picture_corner "$out/tray-menu.png" 300 200
say "(screenshot: $out/tray-menu.png)"
click_aside
step_check "a click elsewhere closes it without a command" probe wait-no-menu 5

title "The service manager stops Orvel"
wine_stop_monitor
say "The monitor's process has ended; $(engine_state)"

title "Remove: Orvel.exe -u"
show_orvel_box remove-message-box -u
say "Service Orvel: $(probe_field Orvel state); Castwick engine start type $(probe_field Castwick start) (2 = automatic)"

wine_env_stop
trap - EXIT

title "Screenshots"
say "$out: $(cd "$out" && echo *.png)"
readme_pictures=(install-message-box monitor-window tray-icon tray-menu)
if ((update_docs)); then
  for f in "${readme_pictures[@]}"; do cp "$out/$f.png" "docs/$f.png"; done
  say "copied to docs/ for the README: ${readme_pictures[*]/%/.png}"
else
  say "docs/ is unchanged (scripts/demo.sh --update-docs puts the README's pictures there)"
fi
say "the demo is over"
