#!/usr/bin/env bash
# End-to-end tests of the real Windows programs under Wine: Dovetrim's conversion against the
# Linux build, then the monitor's whole life (install, service start, operator Stop and Start,
# restart after the engine's process is killed, service stop, a start by hand, removal).
#
# Usage: tests/e2e/run.sh WINDOWS-BIN-DIR LINUX-BIN-DIR
#   WINDOWS-BIN-DIR holds Orvel.exe, Dovetrim.exe, EngineStandin.exe and e2e_probe.exe (x86_64);
#   LINUX-BIN-DIR holds the Linux Dovetrim.
# Works in build/e2e (or $E2E_DIR): a fresh Wine prefix, logs and screenshots. Ends with the line
# 'N passed, N failed'; the exit status is non-zero when any check failed.
set -uo pipefail

repo=$(cd "$(dirname "$0")/../.." && pwd)
win_bin=$(cd "${1:?usage: run.sh WINDOWS-BIN-DIR LINUX-BIN-DIR}" && pwd)
linux_bin=$(cd "${2:?usage: run.sh WINDOWS-BIN-DIR LINUX-BIN-DIR}" && pwd)
work=${E2E_DIR:-$repo/build/e2e}
book=${E2E_BOOK:-$repo/examples/old-addressbook.pbf}
mkdir -p "$work"
work=$(cd "$work" && pwd)

# shellcheck source=tests/e2e/wine_env.sh
source "$repo/tests/e2e/wine_env.sh"

passed=0
failed=0
shots="$work/shots"

fail_note() { printf '    %s\n' "$@"; }
pass() { passed=$((passed + 1)); printf '  ok    %s\n' "$1"; }
fail() {
  failed=$((failed + 1))
  printf '  FAIL  %s\n' "$1"
  shift
  (($#)) && fail_note "$@"
  return 0
}

# check NAME COMMAND...: passes when COMMAND succeeds; otherwise shows its output.
check() {
  local name=$1 out
  shift
  if out=$("$@" 2>&1); then pass "$name"; else fail "$name" "$out"; fi
}

# refused_with TEXT COMMAND...: succeeds when COMMAND fails and its output holds TEXT.
refused_with() {
  local want=$1 out
  shift
  if out=$("$@"); then echo "accepted: $out"; return 1; fi
  grep -qF "$want" <<<"$out" || { echo "$out"; return 1; }
}

# expect NAME EXPECTED ACTUAL
expect() {
  if [ "$2" == "$3" ]; then pass "$1"; else fail "$1" "expected: $2" "actual:   $3"; fi
}

scenario() { printf '\n-- %s\n' "$1"; }

shot() { wine_env_screenshot "$shots/$1.png"; }

# What reg.exe says about one value: its type and data, or "missing".
reg_value() {
  local out="$WINE_ENV_DIR/logs/reg.last"
  if "$WINE64" reg query "$1" /v "$2" >"$out" 2>>"$WINE_ENV_DIR/logs/wine.err"; then
    tr -d '\r' <"$out" | awk -v name="$2" '$1 == name { $1 = ""; sub(/^ +/, ""); print }'
  else
    echo "missing"
  fi
}

probe_field() { probe "$1" "$2" | sed -n "s/^$3=//p"; }

monitor='Castwick Launcher and Service Monitor'
box='Program Information'
install_text='The \"Castwick Launcher and Service Monitor\" service has been installed.  The \"Castwick Service Engine\" service has been set to \"Manual\" mode.\r\n\r\nTo start Castwick with the monitoring service please go to the \"Services\" applet via the Control Panel and start the \"Castwick Launcher and Service Monitor\" service.'
remove_text='The \"Castwick Launcher and Service Monitor\" service has been removed.  The \"Castwick Server Engine\" has been set to \"Automatic\".'
# The probe prints texts with \r, \n and \\ escaped; the quotes above are shell escapes only.
install_text=${install_text//\\\"/\"}
remove_text=${remove_text//\\\"/\"}

# Runs Orvel.exe ARGS in the background, answers its message box and prints the box's text;
# the exit code goes to $orvel_rc. SHOT names the screenshot of the box.
orvel_with_box() {
  local shot_name=$1
  shift
  timeout 120 "$WINE64" "$WINE_ENV_APP\\Orvel.exe" "$@" \
    >>"$WINE_ENV_DIR/logs/wine.out" 2>>"$WINE_ENV_DIR/logs/wine.err" &
  local pid=$!
  box_text=""
  if probe wait-window "$box" exists 30 >/dev/null; then
    box_text=$(probe text "$box" 65535)
    shot "$shot_name"
    probe click-ok "$box" 10 >/dev/null
  else
    shot "$shot_name-missing"
  fi
  orvel_rc=0
  wait "$pid" || orvel_rc=$?
}

on_exit() {
  local status=$?
  wine_env_stop
  # The stand-in's record of every control and status report it made, beside the other logs.
  if [ -n "${WINEPREFIX:-}" ]; then
    cp "$WINEPREFIX/drive_c/Castwick/EngineStandin.log" "$work/logs/" 2>/dev/null || true
  fi
  if ((failed)) || ((status)); then
    echo "e2e: logs and screenshots kept in $work/logs and $work/shots"
  else
    rm -rf "$work/prefix"
  fi
}
trap on_exit EXIT
trap 'exit 130' INT TERM  # the EXIT trap then tears the Wine machine down

no_temporary_copy() {
  if [ -z "$1" ] || [ ! -d "$1" ]; then echo "no temporary directory found in the prefix"; return 1; fi
  ! find "$1" -iname 'Port*' | grep .
}

# ---------------------------------------------------------------------------------------------
scenario_dovetrim() {
scenario "Dovetrim under Wine matches the Linux build"
data="$WINEPREFIX/drive_c/work"
mkdir -p "$data" "$work/linux"
cp "$book" "$data/old.pbf"
cp "$book" "$work/linux/old.pbf"
rm -f "$work/linux/new.pbf"
# The user's temporary directory (where Dovetrim makes its copy), e.g. users/root/Temp.
temp_dir=$(find "$WINEPREFIX/drive_c/users" -mindepth 2 -maxdepth 4 -type d -iname temp | head -1)
wine_env_log "temporary directory: $temp_dir"
# name | Windows arguments | Linux arguments
cases=(
  'example book|C:\work\old.pbf C:\work\new.pbf|old.pbf new.pbf'
  'no arguments||'
  'missing old book|C:\work\nothing.pbf C:\work\never.pbf|nothing.pbf never.pbf'
)
for row in "${cases[@]}"; do
  IFS='|' read -r name win_args linux_args <<<"$row"
  win_rc=0
  linux_rc=0
  # shellcheck disable=SC2086 # the argument lists are split on purpose
  timeout 60 "$WINE64" "$WINE_ENV_APP\\Dovetrim.exe" $win_args >"$work/logs/dovetrim.out" \
    2>>"$work/logs/wine.err" || win_rc=$?
  # shellcheck disable=SC2086
  (cd "$work/linux" && timeout 60 "$linux_bin/Dovetrim" $linux_args >"$work/logs/dovetrim-linux.out" 2>&1) ||
    linux_rc=$?
  expect "$name: exit status" "$linux_rc" "$win_rc"
  expect "$name: console text (line ends aside)" "$(cat "$work/logs/dovetrim-linux.out")" \
    "$(tr -d '\r' <"$work/logs/dovetrim.out")"
done
check "example book: the same bytes as the Linux build" cmp "$work/linux/new.pbf" "$data/new.pbf"
check "example book: the new book has CR LF line ends" \
  bash -c "[ -s '$data/new.pbf' ] && ! tr -d '\r' <'$data/new.pbf' | cmp -s - '$data/new.pbf'"
check "missing old book: no new book is created" test ! -e "$data/never.pbf"
check "no temporary copy is left behind" no_temporary_copy "$temp_dir"
}

# ---------------------------------------------------------------------------------------------
scenario_install() {
scenario "install"
check "the engine stand-in registers as service Castwick" wine_run "$WINE_ENV_APP\\EngineStandin.exe" install
orvel_with_box install-box
expect "the installation message box" "$install_text" "$box_text"
expect "exit code" 0 "$orvel_rc"
expect "service Orvel: type" 0x110 "$(probe_field service Orvel type)"
expect "service Orvel: automatic start" 2 "$(probe_field service Orvel start)"
expect "service Orvel: display name" "$monitor" "$(probe_field service Orvel display)"
expect "service Orvel: quoted image path" '"C:\Castwick\Orvel.exe"' "$(probe_field service Orvel image)"
event_key='HKLM\SYSTEM\CurrentControlSet\Services\EventLog\Application\Orvel'
expect "event-log source: EventMessageFile" 'REG_EXPAND_SZ C:\Castwick\Orvel.exe' \
  "$(reg_value "$event_key" EventMessageFile)"
expect "event-log source: TypesSupported" 'REG_DWORD 0x7' "$(reg_value "$event_key" TypesSupported)"
expect "engine set to manual start" 3 "$(probe_field service Castwick start)"
expect "castwick.ini beside the program holds RunAsService=Yes" $'[Service]\r\nRunAsService=Yes\r\n.' \
  "$(cat "$app_dir/castwick.ini" 2>/dev/null; echo .)"
}

running_event='CASTWICK RUNNING'

event_is() { [ "$(probe event "$running_event")" == "$1" ]; }

# Watches for SECONDS that the engine's event does not come back (a restart would bring it).
event_stays_absent() {
  if probe wait-event "$running_event" present "$1" >/dev/null; then
    echo "the engine was started again"
    return 1
  fi
}

# Whether the notification area shows the monitor's tray icon exactly once: the icon is the only
# thing there drawn with these palette colours (5 teal, 3 lime and 7 navy pixels).
tray_icon_present() {
  local strip teal lime navy
  strip=$(tray_pixels) || return 1
  teal=$(grep -c '#008080' <<<"$strip")
  lime=$(grep -c '#00FF00' <<<"$strip")
  navy=$(grep -c '#000080' <<<"$strip")
  echo "tray strip: teal $teal, lime $lime, navy $navy pixels (want 5, 3, 7)"
  [ "$teal" == 5 ] && [ "$lime" == 3 ] && [ "$navy" == 7 ]
}

# Rests the mouse on the tray icon and waits for the tooltip TEXT to show.
tray_tooltip_shows() {
  local centre
  centre=$(tray_icon_centre) || { echo "the tray icon is not on the screen"; return 1; }
  # shellcheck disable=SC2086 # "X Y"
  xdotool mousemove $centre
  probe wait-window-of tooltips_class32 "$1" visible 10
}

tray_icon_absent() {
  local strip teal
  strip=$(tray_pixels) || return 1
  teal=$(grep -c '#008080' <<<"$strip")
  echo "tray strip: teal $teal pixels (want 0)"
  [ "$teal" == 0 ]
}

# ---------------------------------------------------------------------------------------------
scenario_service_life() {
  scenario "service life"
  check "the engine does not run yet" event_is absent
  check "the service manager starts Orvel" probe start-service Orvel
  check "Orvel reports running" probe wait-service Orvel running 15
  check "the monitor starts the engine: its event appears" probe wait-event "$running_event" present 15
  check "the monitor window shows" probe wait-window "$monitor" visible 10
  check "the set-up has logged" probe wait-line "$monitor" 2002 "Starting Castwick service" 1 5
  expect "the log" $'Castwick monitor started\nStarting Castwick service' "$(probe lines "$monitor" 2002)"
  expect "Start is disabled" 0 "$(probe enabled "$monitor" 2003)"
  expect "Stop is enabled" 1 "$(probe enabled "$monitor" 2001)"
  shot monitor-window
  check "the window hides at the first poll" probe wait-window "$monitor" hidden 10
  check "the tray icon is added" wine_env_poll 10 "the tray icon" tray_icon_present
  check "the tray icon's tooltip says the engine runs" tray_tooltip_shows "Castwick - running"
  shot tray
  xdotool mousemove 512 300
}

# Opens the hidden monitor window with a double-click on the tray icon (which activates it).
open_from_tray() {
  local centre
  centre=$(tray_icon_centre) || { echo "the tray icon is not on the screen"; return 1; }
  # shellcheck disable=SC2086 # "X Y"
  xdotool mousemove $centre click --repeat 2 --delay 80 1
  probe wait-window "$monitor" visible 10
}

# ---------------------------------------------------------------------------------------------
scenario_operator() {
  scenario "operator: Stop and Start from the window opened from the tray"
  check "a double-click on the tray icon opens the window" open_from_tray
  check "the Stop button is pressed" probe click "$monitor" 2001
  check "the stop is logged" probe wait-line "$monitor" 2002 "Stopping Castwick service" 1 5
  check "the engine stops: its event is gone" probe wait-event "$running_event" absent 15
  check "the engine service reports stopped" probe wait-service Castwick stopped 15
  expect "Start is enabled" 1 "$(probe enabled "$monitor" 2003)"
  expect "Stop is disabled" 0 "$(probe enabled "$monitor" 2001)"
  shot operator-stopped
  # Two poll periods: a restart would show as the event coming back.
  check "later polls restart nothing" event_stays_absent 11
  expect "no restart is logged" 0 "$(probe lines "$monitor" 2002 | grep -c 'Castwick service was restarted')"
  check "the Start button is pressed" probe click "$monitor" 2003
  check "the start is logged" probe wait-line "$monitor" 2002 "Castwick service starting" 1 5
  check "the engine runs again" probe wait-event "$running_event" present 15
  expect "Start is disabled again" 0 "$(probe enabled "$monitor" 2003)"
  expect "Stop is enabled again" 1 "$(probe enabled "$monitor" 2001)"
  expect "the log" $'Castwick monitor started\nStarting Castwick service\nStopping Castwick service\nCastwick service starting' \
    "$(probe lines "$monitor" 2002)"
  shot operator-started
}

# ---------------------------------------------------------------------------------------------
scenario_tray_menu() {
  scenario "tray menu, and hiding the window instead of closing it"
  local sc_minimize=0xF020 sc_close=0xF060 wm_syscommand=0x112
  check "the window is open" probe wait-window "$monitor" visible 5
  probe post "$monitor" "$wm_syscommand" "$sc_close" 0 >/dev/null
  check "Close hides the window" probe wait-window "$monitor" hidden 5
  expect "the monitor goes on" running "$(probe_field service Orvel state)"
  check "a right click on the tray icon opens the menu" open_tray_menu
  expect "engine running: Start greyed, Open, Stop and Exit available" \
    "enabled grey enabled enabled" "$(menu_states)"
  shot tray-menu
  check "Open is chosen" choose_menu_item 1
  check "Open shows the window" probe wait-window "$monitor" visible 5
  probe post "$monitor" "$wm_syscommand" "$sc_minimize" 0 >/dev/null
  check "Minimize hides the window" probe wait-window "$monitor" hidden 5
  check "the menu opens again" open_tray_menu
  check "Stop Castwick is chosen" choose_menu_item 3
  check "the stop is logged" probe wait-line "$monitor" 2002 "Stopping Castwick service" 2 5
  check "the engine stops" probe wait-event "$running_event" absent 15
  check "the menu opens again" open_tray_menu
  expect "engine stopped: Stop greyed, Open, Start and Exit available" \
    "enabled enabled grey enabled" "$(menu_states)"
  check "Start Castwick is chosen" choose_menu_item 2
  check "the start is logged" probe wait-line "$monitor" 2002 "Castwick service starting" 2 5
  check "the engine runs again" probe wait-event "$running_event" present 15
  local lines_before
  lines_before=$(probe lines "$monitor" 2002 | wc -l)
  check "the menu opens again" open_tray_menu
  xdotool mousemove 200 200 click 1
  check "a click elsewhere closes the menu" probe wait-no-menu 5
  expect "closing the menu without a choice does nothing" "$lines_before hidden" \
    "$(probe lines "$monitor" 2002 | wc -l) $(probe wait-window "$monitor" hidden 0 | sed 's/.*: //')"
}

# ---------------------------------------------------------------------------------------------
scenario_restart() {
  scenario "restart after the engine's process is killed"
  local pids killed_at
  pids=$(wine_pids EngineStandin.exe)
  expect "one engine process runs" 1 "$(wc -w <<<"$pids")"
  # shellcheck disable=SC2086 # one pid per word
  kill -9 $pids 2>/dev/null
  killed_at=$SECONDS
  check "the event goes with the process" probe wait-event "$running_event" absent 5
  check "\"Castwick service was restarted\" is logged within 10 s" \
    probe wait-line "$monitor" 2002 "Castwick service was restarted" 1 10
  check "the engine runs again within 10 s" probe wait-event "$running_event" present 10
  echo "    (engine back $((SECONDS - killed_at)) s after the kill)"
  expect "exactly one new engine process" 1 "$(wine_pids EngineStandin.exe | wc -w)"
}

# ---------------------------------------------------------------------------------------------
scenario_stop() {
  scenario "the service manager stops Orvel"
  local pids
  pids=$(wine_pids Orvel.exe)
  expect "one monitor process runs" 1 "$(wc -w <<<"$pids")"
  check "the stop request is accepted" probe stop-service Orvel
  check "Orvel reports stopped" probe wait-service Orvel stopped 15
  check "the engine is stopped: its event is gone" probe wait-event "$running_event" absent 15
  check "the engine service reports stopped" probe wait-service Castwick stopped 15
  check "a stop request after the stopped report is refused: the engine is not active" \
    refused_with "error 1062" probe stop-service Castwick
  check "the engine still reports stopped" probe wait-service Castwick stopped 0
  check "the monitor's process ends" wine_env_poll 15 "the monitor process to end" \
    processes_gone "$pids"
  check "the monitor window is gone" probe wait-window "$monitor" gone 5
  check "the tray icon is gone" wine_env_poll 10 "the tray icon to go" tray_icon_absent
}

# ---------------------------------------------------------------------------------------------
scenario_tray_exit() {
  scenario "Exit from the tray menu"
  local pids
  check "the service manager starts Orvel again" probe start-service Orvel
  check "the engine runs" probe wait-event "$running_event" present 15
  check "the window hides at the first poll" probe wait-window "$monitor" hidden 10
  expect "the log of the new run" $'Castwick monitor started\nStarting Castwick service' \
    "$(probe lines "$monitor" 2002)"
  pids=$(wine_pids Orvel.exe)
  expect "one monitor process runs" 1 "$(wc -w <<<"$pids")"
  check "the tray icon is added" wine_env_poll 10 "the tray icon" tray_icon_present
  check "the menu opens" open_tray_menu
  check "Exit is chosen" choose_menu_item 4
  check "Orvel reports stopped" probe wait-service Orvel stopped 15
  check "the engine is stopped: its event is gone" probe wait-event "$running_event" absent 15
  check "the monitor's process ends" wine_env_poll 15 "the monitor process to end" \
    processes_gone "$pids"
  check "the tray icon is gone" wine_env_poll 10 "the tray icon to go" tray_icon_absent
}

# end_by_key KEY NAME STOP-NAME: opens the monitor window from the tray, presses KEY in it and
# checks that the monitor ends (its service stopped, its process and tray icon gone) while the
# engine keeps running. NAME heads the checks; STOP-NAME the one of the stopped service.
end_by_key() {
  local key=$1 name=$2 stop_name=$3 pids
  check "the tray icon is added" wine_env_poll 10 "the tray icon" tray_icon_present
  check "the window is opened from the tray" open_from_tray
  pids=$(wine_pids Orvel.exe)
  xdotool key "$key"
  check "$stop_name: Orvel reports stopped" probe wait-service Orvel stopped 15
  check "$name: the monitor's process ends" wine_env_poll 15 "the monitor process to end" \
    processes_gone "$pids"
  check "$name: the engine keeps running" event_is present
  check "$name: the tray icon is gone" wine_env_poll 10 "the tray icon to go" tray_icon_absent
}

# ---------------------------------------------------------------------------------------------
scenario_keyboard() {
  scenario "Escape and Enter end the monitor; the engine keeps running"
  check "the service manager starts Orvel" probe start-service Orvel
  check "the engine runs" probe wait-event "$running_event" present 15
  check "the window hides at the first poll" probe wait-window "$monitor" hidden 10
  end_by_key Escape "Escape" "Escape"

  check "the service manager starts Orvel again" probe start-service Orvel
  check "the window shows" probe wait-window "$monitor" visible 10
  check "the monitor attaches to the running engine" \
    probe wait-line "$monitor" 2002 "Attaching to existing Castwick process" 1 5
  expect "the log" $'Castwick monitor started\nAttaching to existing Castwick process' \
    "$(probe lines "$monitor" 2002)"
  expect "Start is disabled" 0 "$(probe enabled "$monitor" 2003)"
  expect "Stop is enabled" 1 "$(probe enabled "$monitor" 2001)"
  check "the window hides at the first poll" probe wait-window "$monitor" hidden 10
  end_by_key Return "Enter" "Enter on the log list"

  # Leave the engine stopped, as the next scenarios expect.
  check "the engine is stopped for what follows" probe stop-service Castwick
  check "its event goes" probe wait-event "$running_event" absent 15
}

# ---------------------------------------------------------------------------------------------
scenario_by_hand() {
  scenario "started by hand while registered"
  local rc=0 began=$SECONDS
  timeout 60 "$WINE64" "$WINE_ENV_APP\\Orvel.exe" >>"$work/logs/wine.out" 2>>"$work/logs/wine.err" || rc=$?
  expect "exit code" 0 "$rc"
  echo "    (ended after $((SECONDS - began)) s)"
  check "no monitor window" probe wait-window "$monitor" gone 0
  check "no message box" probe wait-window "$box" gone 0
  check "the engine was not started" event_is absent
  expect "Orvel stays registered and stopped" stopped "$(probe_field service Orvel state)"
}

# ---------------------------------------------------------------------------------------------
scenario_remove() {
  scenario "remove"
  orvel_with_box remove-box -u
  expect "the removal message box" "$remove_text" "$box_text"
  expect "exit code" 0 "$orvel_rc"
  expect "service Orvel is deleted" absent "$(probe_field service Orvel state)"
  expect "engine set back to automatic start" 2 "$(probe_field service Castwick start)"
  expect "castwick.ini still holds RunAsService=Yes" $'[Service]\r\nRunAsService=Yes\r\n.' \
    "$(cat "$app_dir/castwick.ini" 2>/dev/null; echo .)"
}

# ---------------------------------------------------------------------------------------------
started=$SECONDS

# Prints the closing line; its status is non-zero when any check failed.
finish() {
  printf '\ne2e: %d s in all\n' "$((SECONDS - started))"
  echo "$passed passed, $failed failed"
  ((failed == 0))
}

echo "e2e: Wine machine in $work"
rm -rf "$shots"
mkdir -p "$shots"
scenario "set-up"
for exe in Orvel.exe Dovetrim.exe EngineStandin.exe e2e_probe.exe; do
  if [ ! -f "$win_bin/$exe" ]; then
    fail "the Windows programs are built" "$win_bin/$exe is missing (build the win64 preset first)"
    finish
    exit
  fi
done
if [ ! -x "$linux_bin/Dovetrim" ]; then
  fail "the Linux Dovetrim is built" "$linux_bin/Dovetrim is missing (build the native preset first)"
  finish
  exit
fi
if ! wine_env_start "$work" "$win_bin"; then
  fail "the Wine machine comes up" "see $work/logs"
  finish
  exit
fi
app_dir="$WINEPREFIX/drive_c/Castwick"
echo "  Wine machine up in $((SECONDS - started)) s on display $DISPLAY"

for name in ${E2E_ONLY:-dovetrim install service_life operator tray_menu restart stop tray_exit keyboard by_hand remove}; do
  "scenario_$name"
done
finish
