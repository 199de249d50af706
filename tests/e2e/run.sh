#!/usr/bin/env bash
# End-to-end tests of the real Windows programs under Wine: Dovetrim's conversion against the
# Linux build, Orvel's message table, then the monitor's whole life (a refused and a good
# install, service start, operator Stop and Start, restart after the engine's process is killed,
# a refused start, service stop, keys that only hide the window, a log-off, a start by hand,
# removal), and last the contract tests of the Win32 calls the monitor makes (contract_tests.exe).
#
# Usage: tests/e2e/run.sh WINDOWS-BIN-DIR LINUX-BIN-DIR [RELEASE-ARCHIVE]
#   WINDOWS-BIN-DIR holds Orvel.exe, Dovetrim.exe, EngineStandin.exe, e2e_probe.exe and
#   contract_tests.exe, all x86_64 (build/win64/bin) or all i686 (build/win32/bin; they run
#   under the 32-bit Wine, emulated on this machine);
#   LINUX-BIN-DIR holds the Linux Dovetrim.
#   RELEASE-ARCHIVE, the release archive of the same build (Castwick-tools-VERSION-win64.zip or
#   -win32.zip): Orvel.exe and Dovetrim.exe are then taken out of it, so that the tests run what
#   ships; the engine stand-in, the probe and the contract tests still come from WINDOWS-BIN-DIR.
# Works in build/e2e (or $E2E_DIR): a fresh Wine prefix, logs and screenshots. Ends with the line
# 'N passed, N failed'; the exit status is non-zero when any check failed.
set -uo pipefail

repo=$(cd "$(dirname "$0")/../.." && pwd)
win_bin=$(cd "${1:?usage: run.sh WINDOWS-BIN-DIR LINUX-BIN-DIR}" && pwd)
linux_bin=$(cd "${2:?usage: run.sh WINDOWS-BIN-DIR LINUX-BIN-DIR}" && pwd)
archive=${3:+$(cd "$(dirname "$3")" && pwd)/$(basename "$3")}
work=${E2E_DIR:-$repo/build/e2e}
book=${E2E_BOOK:-$repo/examples/old-addressbook.pbf}
mkdir -p "$work"
work=$(cd "$work" && pwd)

# shellcheck source=tests/e2e/wine_env.sh
source "$repo/tests/e2e/wine_env.sh" || exit 1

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

monitor=$ORVEL_WINDOW
box=$ORVEL_BOX
install_text='The \"Castwick Launcher and Service Monitor\" service has been installed.  The \"Castwick Service Engine\" service has been set to \"Manual\" mode.\r\n\r\nTo start Castwick with the monitoring service please go to the \"Services\" applet via the Control Panel and start the \"Castwick Launcher and Service Monitor\" service.'
remove_text='The \"Castwick Launcher and Service Monitor\" service has been removed.  The \"Castwick Server Engine\" has been set to \"Automatic\".'
not_installed_text='The "Castwick Launcher and Service Monitor" service was not installed.  The "Castwick Server Engine" has been set to "Automatic".'
# The probe prints texts with \r, \n and \\ escaped; the quotes above are shell escapes only.
install_text=${install_text//\\\"/\"}
remove_text=${remove_text//\\\"/\"}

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

# Registers the engine stand-in as service Castwick unless an earlier scenario did.
engine_registered() {
  [ "$(probe_field service Castwick state)" != absent ] ||
    wine_run "$WINE_ENV_APP\\EngineStandin.exe" install
}

# ---------------------------------------------------------------------------------------------
scenario_messages() {
  scenario "Orvel's message table, as the event viewer formats Orvel's events"
  local exe='C:\Castwick\Orvel.exe' engine='The Castwick engine service Castwick'
  local disabled='the engine is disabled.'
  expect "identifier 0: the service errors' two strings" \
    'Orvel error: 1063\r\nStartServiceCtrlDispatcher failed.' \
    "$(probe format-message "$exe" 0 'Orvel error: 1063' 'StartServiceCtrlDispatcher failed.')"
  expect "restart (information)" "$engine had stopped. The monitor started it again." \
    "$(probe format-message "$exe" 0x40000001 Castwick)"
  expect "refused start (error)" "$engine could not be started: $disabled (error 1058)" \
    "$(probe format-message "$exe" 0xC0000002 Castwick "$disabled" 1058)"
  expect "restarts go on (warning)" \
    "$engine keeps stopping. Since the monitor's previous event it was started again 12 times." \
    "$(probe format-message "$exe" 0x80000003 Castwick 12)"
  expect "refusals go on (error)" \
    "$engine still cannot be started reliably. Since the monitor's previous event its start was refused 60 times and it was started again 0 times. The last refusal: $disabled (error 1058)" \
    "$(probe format-message "$exe" 0xC0000004 Castwick 60 0 "$disabled" 1058)"
  expect "restarts ended (information)" \
    "$engine has needed no restart for five minutes. Since the monitor's previous event it was started again 1 times and its start was refused 0 times." \
    "$(probe format-message "$exe" 0x40000005 Castwick 1 0)"
  expect "monitor ending during restarts (warning)" \
    "The monitor is ending while the Castwick engine service Castwick still needed restarts. Since the monitor's previous event it was started again 0 times and its start was refused 2 times." \
    "$(probe format-message "$exe" 0x80000006 Castwick 0 2)"
}

# ---------------------------------------------------------------------------------------------
scenario_install_refused() {
  scenario "an installation that the service manager refuses changes nothing"
  local reason
  check "the engine stand-in is registered as service Castwick" engine_registered
  check "another service takes the monitor's display name" \
    probe create-service Decoy "$monitor" 'C:\Decoy\decoy.exe'
  orvel_with_box "$shots/install-refused-box.png"
  reason=$(probe system-message 1078)
  expect "the message box says why" \
    "The \"Castwick Launcher and Service Monitor\" service could not be installed: $reason (error 1078)" \
    "$ORVEL_BOX_TEXT"
  expect "exit code: the error code (cut to 8 bits on its way to Linux)" $((1078 % 256)) "$ORVEL_RC"
  expect "service Orvel is not registered" absent "$(probe_field service Orvel state)"
  expect "the engine keeps its automatic start" 2 "$(probe_field service Castwick start)"
  check "no castwick.ini is written" test ! -e "$app_dir/castwick.ini"
  check "the other service is removed again" probe delete-service Decoy
}

# ---------------------------------------------------------------------------------------------
scenario_version() {
  scenario "version resources, read back with GetFileVersionInfoA and VerQueryValueA"
  local version row exe description
  version=$(sed -n 's/^project(Castwick VERSION \([0-9]*\.[0-9]*\.[0-9]*\).*/\1/p' "$repo/CMakeLists.txt")
  [ -n "$version" ] || { fail "the project's version is read from CMakeLists.txt"; return; }
  # program | file description
  for row in 'Orvel|Castwick Launcher and Service Monitor' \
             'Dovetrim|Castwick address book to phone book converter'; do
    IFS='|' read -r exe description <<<"$row"
    expect "$exe.exe carries the project's version $version" \
      "file-version=$version.0
product-version=$version.0
file-os=0x40004
file-type=1
translation=0409 1252
FileDescription=$description
FileVersion=$version
InternalName=$exe
OriginalFilename=$exe.exe
ProductName=Castwick Tools
ProductVersion=$version" "$(probe version "$WINE_ENV_APP\\$exe.exe")"
  done
}

# ---------------------------------------------------------------------------------------------
scenario_install() {
scenario "install"
check "the engine stand-in is registered as service Castwick" engine_registered
orvel_with_box "$shots/install-box.png"
expect "the installation message box" "$install_text" "$ORVEL_BOX_TEXT"
expect "exit code" 0 "$ORVEL_RC"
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

running_event=$ENGINE_EVENT

event_is() { [ "$(probe event "$running_event")" == "$1" ]; }

# Watches for SECONDS that the engine's event does not come back (a restart would bring it).
event_stays_absent() {
  if probe wait-event "$running_event" present "$1" >/dev/null; then
    echo "the engine was started again"
    return 1
  fi
}

# Whether the notification area shows the monitor's tray icon exactly once: the icon is the only
# thing there drawn with the colours of its signature (from the icon generator), each with the
# icon's number of pixels.
tray_icon_present() {
  local seen
  seen=$(tray_signature_counts) || return 1
  echo "tray strip: $seen pixels of $WINE_ENV_TRAY_COLOURS (want $WINE_ENV_TRAY_COUNTS)"
  [ "$seen" == "$WINE_ENV_TRAY_COUNTS" ]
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
  local seen none
  seen=$(tray_signature_counts) || return 1
  none=$(awk '{ for (i = 1; i <= NF; i++) $i = 0; print }' <<<"$WINE_ENV_TRAY_COUNTS")
  echo "tray strip: $seen pixels of $WINE_ENV_TRAY_COLOURS (want $none)"
  [ "$seen" == "$none" ]
}

# ---------------------------------------------------------------------------------------------
scenario_service_life() {
  scenario "service life"
  check "the engine does not run yet" event_is absent
  check "the service manager starts Orvel" probe start-service Orvel
  check "Orvel reports running" probe wait-service Orvel running 15
  check "the monitor starts the engine: its event appears" probe wait-event "$running_event" present 15
  check "the monitor window shows" probe wait-window "$monitor" visible 10
  check "the set-up has logged" probe wait-line "$monitor" "$IDC_LOG" "Starting Castwick service" 1 5
  expect "the log" $'Castwick monitor started\nStarting Castwick service' "$(probe lines "$monitor" "$IDC_LOG")"
  expect "Start is disabled" 0 "$(probe enabled "$monitor" "$CM_ENGINE_START")"
  expect "Stop is enabled" 1 "$(probe enabled "$monitor" "$CM_ENGINE_STOP")"
  shot monitor-window
  check "the window hides at the first poll" probe wait-window "$monitor" hidden 10
  check "the tray icon is added" wine_env_poll 10 "the tray icon" tray_icon_present
  check "the tray icon's tooltip says the engine runs" tray_tooltip_shows "Castwick - running"
  shot tray
  mouse_aside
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
  check "the Stop button is pressed" probe click "$monitor" "$CM_ENGINE_STOP"
  check "the stop is logged" probe wait-line "$monitor" "$IDC_LOG" "Stopping Castwick service" 1 5
  check "the engine stops: its event is gone" probe wait-event "$running_event" absent 15
  check "the engine service reports stopped" probe wait-service Castwick stopped 15
  expect "Start is enabled" 1 "$(probe enabled "$monitor" "$CM_ENGINE_START")"
  expect "Stop is disabled" 0 "$(probe enabled "$monitor" "$CM_ENGINE_STOP")"
  shot operator-stopped
  # Two poll periods: a restart would show as the event coming back.
  check "later polls restart nothing" event_stays_absent 11
  expect "no restart is logged" 0 "$(probe lines "$monitor" "$IDC_LOG" | grep -c 'Castwick service was restarted')"
  check "the Start button is pressed" probe click "$monitor" "$CM_ENGINE_START"
  check "the start is logged" probe wait-line "$monitor" "$IDC_LOG" "Castwick service starting" 1 5
  check "the engine runs again" probe wait-event "$running_event" present 15
  expect "Start is disabled again" 0 "$(probe enabled "$monitor" "$CM_ENGINE_START")"
  expect "Stop is enabled again" 1 "$(probe enabled "$monitor" "$CM_ENGINE_STOP")"
  expect "the log" $'Castwick monitor started\nStarting Castwick service\nStopping Castwick service\nCastwick service starting' \
    "$(probe lines "$monitor" "$IDC_LOG")"
  shot operator-started
}

# ---------------------------------------------------------------------------------------------
scenario_tray_menu() {
  scenario "tray menu, and hiding the window instead of closing it"
  check "the window is open" probe wait-window "$monitor" visible 5
  probe post "$monitor" "$WM_SYSCOMMAND" "$SC_CLOSE" 0 >/dev/null
  check "Close hides the window" probe wait-window "$monitor" hidden 5
  expect "the monitor goes on" running "$(probe_field service Orvel state)"
  check "a right click on the tray icon opens the menu" open_tray_menu
  expect "engine running: Start greyed, Open, Stop and Exit available" \
    "enabled grey enabled enabled" "$(menu_states)"
  shot tray-menu
  check "Open is chosen" choose_tray_item CM_TRAY_OPEN
  check "Open shows the window" probe wait-window "$monitor" visible 5
  probe post "$monitor" "$WM_SYSCOMMAND" "$SC_MINIMIZE" 0 >/dev/null
  check "Minimize hides the window" probe wait-window "$monitor" hidden 5
  check "the menu opens again" open_tray_menu
  check "Stop Castwick is chosen" choose_tray_item CM_ENGINE_STOP
  check "the stop is logged" probe wait-line "$monitor" "$IDC_LOG" "Stopping Castwick service" 2 5
  check "the engine stops" probe wait-event "$running_event" absent 15
  check "the menu opens again" open_tray_menu
  expect "engine stopped: Stop greyed, Open, Start and Exit available" \
    "enabled enabled grey enabled" "$(menu_states)"
  check "Start Castwick is chosen" choose_tray_item CM_ENGINE_START
  check "the start is logged" probe wait-line "$monitor" "$IDC_LOG" "Castwick service starting" 2 5
  check "the engine runs again" probe wait-event "$running_event" present 15
  local lines_before
  lines_before=$(probe lines "$monitor" "$IDC_LOG" | wc -l)
  check "the menu opens again" open_tray_menu
  click_aside
  check "a click elsewhere closes the menu" probe wait-no-menu 5
  expect "closing the menu without a choice does nothing" "$lines_before hidden" \
    "$(probe lines "$monitor" "$IDC_LOG" | wc -l) $(probe wait-window "$monitor" hidden 0 | sed 's/.*: //')"
}

# kill_engine_watched "PID...": kills the engine's processes while a probe already watches its
# event, and checks that the event goes with them. A probe started only after the kill can miss
# the gap: the monitor may have started a new engine by the time that probe looks (starting a
# process takes seconds under the 32-bit leg's emulation on a busy machine). Sets killed_at.
kill_engine_watched() {
  local out="$work/logs/watch-event.out" watcher rc=0
  timeout 60 "$WINE64" "$WINE_ENV_APP\\e2e_probe.exe" wait-event "$running_event" absent 30 \
    >"$out" 2>>"$work/logs/wine.err" &
  watcher=$!
  if ! wine_env_poll 30 "the probe to watch the engine's event" grep -q '^watching' "$out"; then
    fail "the event goes with the process" "the watching probe did not start: $(tr -d '\r' <"$out")"
    wait "$watcher" || true
    return
  fi
  # shellcheck disable=SC2086 # one pid per word
  kill -9 $1 2>/dev/null
  killed_at=$SECONDS
  wait "$watcher" || rc=$?
  if ((rc == 0)); then
    pass "the event goes with the process"
  else
    fail "the event goes with the process" "$(tr -d '\r' <"$out")"
  fi
}

# ---------------------------------------------------------------------------------------------
scenario_restart() {
  scenario "restart after the engine's process is killed"
  local pids killed_at
  pids=$(wine_pids EngineStandin.exe)
  expect "one engine process runs" 1 "$(wc -w <<<"$pids")"
  kill_engine_watched "$pids"
  check "\"Castwick service was restarted\" is logged within 10 s" \
    probe wait-line "$monitor" "$IDC_LOG" "Castwick service was restarted" 1 10
  check "the engine runs again within 10 s" probe wait-event "$running_event" present 10
  echo "    (engine back $((SECONDS - killed_at)) s after the kill)"
  expect "exactly one new engine process" 1 "$(wine_pids EngineStandin.exe | wc -w)"
}

# ---------------------------------------------------------------------------------------------
# The monitor supervising a running engine, brought about from whatever an earlier scenario left:
# the stand-in registered, Orvel installed and its service running, restart armed, the event there.
watch_ready() {
  engine_registered >/dev/null
  if [ "$(probe_field service Orvel state)" == absent ]; then
    orvel_with_box "" || return 1
  fi
  if [ "$(probe_field service Orvel state)" != running ]; then
    probe start-service Orvel >/dev/null
    probe wait-service Orvel running 15 || return 1
  fi
  probe wait-window "$monitor" exists 15 >/dev/null || return 1
  if ! probe wait-event "$running_event" present 6 >/dev/null; then
    # Stopped by the operator: restart is off until Start.
    probe click "$monitor" "$CM_ENGINE_START" >/dev/null
    probe wait-event "$running_event" present 15 || return 1
  fi
}

# Watches for SECONDS that the engine's event does not go.
event_stays_present() {
  if probe wait-event "$running_event" absent "$1" >/dev/null; then
    echo "the engine went by itself"
    return 1
  fi
}

restart_lines() { probe lines "$monitor" "$IDC_LOG" | grep -c 'Castwick service was restarted'; }

# gap_of_kill: kills the one engine process while a probe watches its event; sets gap_ms to the
# ms from the event's going to its return (empty when it did not come back within 30 s),
# kill_ms to the time of the kill and back_ms to the time when the probe was done (ms since 1970).
gap_of_kill() {
  local out="$work/logs/event-gap.out" watcher pids rc=0
  gap_ms=""
  pids=$(wine_pids EngineStandin.exe)
  timeout 60 "$WINE64" "$WINE_ENV_APP\\e2e_probe.exe" event-gap "$running_event" 30 \
    >"$out" 2>>"$work/logs/wine.err" &
  watcher=$!
  if ! wine_env_poll 30 "the probe to watch the engine's event" grep -q '^watching' "$out"; then
    wait "$watcher" || true
    return 1
  fi
  # shellcheck disable=SC2086 # one pid per word
  kill -9 $pids 2>/dev/null
  kill_ms=$(date +%s%3N)
  wait "$watcher" || rc=$?
  back_ms=$(date +%s%3N)
  gap_ms=$(tr -d '\r' <"$out" | sed -n 's/^gap-ms //p')
  ((rc == 0))
}

scenario_engine_watch() {
  scenario "the engine's end is seen at once: one new engine, and a second death waits for the period"
  local restarts old new gap_ms kill_ms back_ms first_back
  check "the monitor supervises a running engine" watch_ready
  check "the engine has run a whole poll period" event_stays_present 6
  restarts=$(restart_lines)
  old=$(wine_pids EngineStandin.exe)
  expect "one engine process runs" 1 "$(wc -w <<<"$old")"
  # Not through check, which runs its command in a subshell: gap_of_kill sets variables.
  if gap_of_kill; then pass "a kill: the engine's event goes and comes back"; else
    fail "a kill: the engine's event goes and comes back" "$(tr -d '\r' <"$work/logs/event-gap.out")"; fi
  echo "    (engine back ${gap_ms:-never} ms after its event went)"
  new=$(wine_pids EngineStandin.exe)
  expect "exactly one new engine process" "1 new" "$(wc -w <<<"$new") $([ "$new" != "$old" ] && echo new)"
  check "one \"Castwick service was restarted\" more is logged" \
    probe wait-line "$monitor" "$IDC_LOG" "Castwick service was restarted" $((restarts + 1)) 5
  first_back=$back_ms
  if gap_of_kill; then pass "a second kill right after: the event goes and comes back"; else
    fail "a second kill right after: the event goes and comes back" "$(tr -d '\r' <"$work/logs/event-gap.out")"; fi
  echo "    (killed again $((kill_ms - first_back)) ms after the engine was back, back ${gap_ms:-never} ms after its event went)"
  # The second start comes a poll period after the first start request, which preceded the
  # event's return (and the probe's end, taken for it here); the bound leaves a second for that.
  check "the second start waits for the poll period" \
    test "$(( ${gap_ms:-0} + kill_ms - first_back ))" -ge 4000
  expect "exactly one engine process afterwards" 1 "$(wine_pids EngineStandin.exe | wc -w)"
  expect "one restart line per restart" $((restarts + 2)) "$(restart_lines)"
}

# ---------------------------------------------------------------------------------------------
scenario_refused_start() {
  scenario "an engine that cannot be started: the refusal and its reason in the log"
  local reason refusal before
  reason=$(probe system-message 1058)
  refusal="Castwick service could not be started: $reason (error 1058)"
  check "the engine is disabled" probe set-start Castwick 4
  check "the engine is stopped through the service manager" probe stop-service Castwick
  check "its event goes" probe wait-event "$running_event" absent 15
  check "the refused restart is logged within 15 s" probe wait-line "$monitor" "$IDC_LOG" "$refusal" 1 15
  before=$(probe lines "$monitor" "$IDC_LOG" | grep -B1 -xF "$refusal" | head -1)
  expect "the refusal follows the line that announced the restart" \
    "Castwick service was restarted" "$before"
  check "the engine stays stopped" event_is absent
  check "the engine is set to manual start again" probe set-start Castwick 3
  check "the next poll starts it" probe wait-event "$running_event" present 15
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
    "$(probe lines "$monitor" "$IDC_LOG")"
  pids=$(wine_pids Orvel.exe)
  expect "one monitor process runs" 1 "$(wc -w <<<"$pids")"
  check "the tray icon is added" wine_env_poll 10 "the tray icon" tray_icon_present
  check "the menu opens" open_tray_menu
  check "Exit is chosen" choose_tray_item CM_EXIT
  check "Orvel reports stopped" probe wait-service Orvel stopped 15
  check "the engine is stopped: its event is gone" probe wait-event "$running_event" absent 15
  check "the monitor's process ends" wine_env_poll 15 "the monitor process to end" \
    processes_gone "$pids"
  check "the tray icon is gone" wine_env_poll 10 "the tray icon to go" tray_icon_absent
}

# hide_by_key KEY NAME: opens the monitor window from the tray, presses KEY in it and checks
# that the window hides while the monitor goes on (the same process, its tray icon, the engine).
hide_by_key() {
  local key=$1 name=$2
  check "$name: the window is opened from the tray" open_from_tray
  xdotool key "$key"
  check "$name: the window hides" probe wait-window "$monitor" hidden 5
  expect "$name: the monitor goes on" running "$(probe_field service Orvel state)"
  check "$name: the tray icon stays" tray_icon_present
}

# ---------------------------------------------------------------------------------------------
scenario_keyboard() {
  scenario "Escape, Enter and a close message hide the window; the monitor goes on"
  local pids
  check "the engine is started before the monitor" probe start-service Castwick
  check "its event appears" probe wait-event "$running_event" present 15
  check "the service manager starts Orvel" probe start-service Orvel
  check "the window shows" probe wait-window "$monitor" visible 10
  check "the monitor attaches to the running engine" \
    probe wait-line "$monitor" "$IDC_LOG" "Attaching to existing Castwick process" 1 5
  expect "the log" $'Castwick monitor started\nAttaching to existing Castwick process' \
    "$(probe lines "$monitor" "$IDC_LOG")"
  expect "Start is disabled" 0 "$(probe enabled "$monitor" "$CM_ENGINE_START")"
  expect "Stop is enabled" 1 "$(probe enabled "$monitor" "$CM_ENGINE_STOP")"
  check "the window hides at the first poll" probe wait-window "$monitor" hidden 10
  check "the tray icon is added" wine_env_poll 10 "the tray icon" tray_icon_present
  pids=$(wine_pids Orvel.exe)
  expect "one monitor process runs" 1 "$(wc -w <<<"$pids")"

  hide_by_key Escape "Escape"
  hide_by_key Return "Enter on the log list"
  check "WM_CLOSE: the window is opened from the tray" open_from_tray
  probe post "$monitor" "$WM_CLOSE" 0 0 >/dev/null
  check "WM_CLOSE: the window hides" probe wait-window "$monitor" hidden 5

  expect "the same monitor process still runs" "$pids" "$(wine_pids Orvel.exe)"
  expect "the log holds no stop" $'Castwick monitor started\nAttaching to existing Castwick process' \
    "$(probe lines "$monitor" "$IDC_LOG")"
  check "the engine still runs" event_is present
}

# ---------------------------------------------------------------------------------------------
scenario_logoff() {
  scenario "a log-off does not end supervision"
  local pids killed_at
  # WM_QUERYENDSESSION with ENDSESSION_LOGOFF, as Windows sends it to an interactive service's
  # window when the user logs off.
  expect "the window answers that the session may end" 1 \
    "$(probe send "$monitor" "$WM_QUERYENDSESSION" 0 "$ENDSESSION_LOGOFF" 10)"
  check "the tray icon is removed" wine_env_poll 10 "the tray icon to go" tray_icon_absent
  pids=$(wine_pids EngineStandin.exe)
  expect "one engine process runs" 1 "$(wc -w <<<"$pids")"
  kill_engine_watched "$pids"
  check "the engine runs again within 10 s" probe wait-event "$running_event" present 10
  echo "    (engine back $((SECONDS - killed_at)) s after the kill)"
  check "the tray icon comes back" wine_env_poll 15 "the tray icon" tray_icon_present

  # Leave the monitor and the engine stopped, as the next scenarios expect.
  check "the service manager stops Orvel" probe stop-service Orvel
  check "Orvel reports stopped" probe wait-service Orvel stopped 15
  check "the engine is stopped: its event is gone" probe wait-event "$running_event" absent 15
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
  orvel_with_box "$shots/remove-box.png" -u
  expect "the removal message box" "$remove_text" "$ORVEL_BOX_TEXT"
  expect "exit code" 0 "$ORVEL_RC"
  expect "service Orvel is deleted" absent "$(probe_field service Orvel state)"
  expect "engine set back to automatic start" 2 "$(probe_field service Castwick start)"
  expect "castwick.ini still holds RunAsService=Yes" $'[Service]\r\nRunAsService=Yes\r\n.' \
    "$(cat "$app_dir/castwick.ini" 2>/dev/null; echo .)"
}

# Whether SHA256SUMS beside the archive ZIP holds its sum, and the sum is right.
sum_matches() {
  (cd "$(dirname "$1")" && grep -F "  $(basename "$1")" SHA256SUMS | sha256sum -c -)
}

# Whether none of the Windows programs FILE... has a symbol table left.
stripped() {
  local f
  for f; do
    if x86_64-w64-mingw32-objdump -t "$f" | grep -q '^\['; then echo "$f has symbols"; return 1; fi
  done
}

# Whether every line of each FILE... ends with CR LF.
crlf_lines() {
  local f
  for f; do
    if [ ! -s "$f" ] || grep -qv $'\r$' "$f"; then echo "$f has a line without CR LF"; return 1; fi
  done
}

# take_from_archive ARCHIVE DIR: checks the release archive and fills DIR with the programs to
# test: Orvel.exe and Dovetrim.exe out of the archive, the engine stand-in and the probe from the
# build.
take_from_archive() {
  local zip=$1 dir=$2 unpacked="$work/shipped" name
  name=$(basename "$zip" .zip)
  rm -rf "$unpacked" "$dir"
  mkdir -p "$unpacked" "$dir"
  if [ ! -f "$zip" ] || ! (cd "$unpacked" && cmake -E tar xf "$zip"); then
    fail "the release archive unpacks" "$zip is missing or unreadable (make it with the package target)"
    return 1
  fi
  local files="$unpacked/$name"
  expect "the release archive holds its five files in one folder" \
    "$name/Dovetrim.exe $name/INSTALL.txt $name/Orvel.exe $name/USAGE.txt $name/castwick.ini" \
    "$(cd "$unpacked" && find . -type f | sed 's|^\./||' | sort | xargs)"
  check "SHA256SUMS beside the archive matches it" sum_matches "$zip"
  check "the shipped programs are stripped" stripped "$files/Orvel.exe" "$files/Dovetrim.exe"
  check "the texts have CR LF line ends" crlf_lines "$files/INSTALL.txt" "$files/USAGE.txt" \
    "$files/castwick.ini"
  cp "$files/Orvel.exe" "$files/Dovetrim.exe" "$win_bin/EngineStandin.exe" "$win_bin/e2e_probe.exe" \
    "$dir/" || return 1
  echo "  Orvel.exe and Dovetrim.exe from $name.zip; the stand-in and the probe from $win_bin"
}

# ---------------------------------------------------------------------------------------------
scenario_remove_again() {
  scenario "remove when the monitor is not installed"
  check "the engine is set to manual start" probe set-start Castwick 3
  orvel_with_box "$shots/remove-again-box.png" -u
  expect "the message box says it was not installed" "$not_installed_text" "$ORVEL_BOX_TEXT"
  expect "exit code" 0 "$ORVEL_RC"
  expect "the engine is set to automatic start all the same" 2 "$(probe_field service Castwick start)"
}

# ---------------------------------------------------------------------------------------------
scenario_contract() {
  scenario "contract tests: the Win32 calls the monitor makes, against Wine"
  if [ ! -f "$win_bin/contract_tests.exe" ]; then
    fail "contract_tests.exe is built" "$win_bin/contract_tests.exe is missing"
    return
  fi
  if ((WINE_ENV_BITS == 32)); then
    # Under qemu's emulation the 32-bit Wine dies where it raises and handles an exception of its
    # own (an RPC error inside the service manager's calls, OutputDebugStringA), at a different
    # test from run to run; tests/e2e/README.md has the evidence. The calls are proven against
    # Wine by the 64-bit leg; this leg proves the shipped 32-bit programs.
    echo "  NOT RUN  the contract tests, in the 32-bit leg: the emulated 32-bit Wine dies in its own exception handling (tests/e2e/README.md)"
    return
  fi
  local rc=0 out="$work/logs/contract.out"
  # The tests' program is not one of the programs that ship: it comes from the build, and finds
  # the engine stand-in beside it.
  cp "$win_bin/contract_tests.exe" "$app_dir/" || { fail "contract_tests.exe is copied to C:\\Castwick"; return; }
  contract_run "$out" || rc=$?
  sed -n '/^Known Wine differences/,$p' "$out.txt"
  if ((rc == 0)); then
    pass "every contract test passes, or fails only as a known Wine difference ($(sed -n 's/^\[       OK \] \([^ ]*\).*/\1/p' "$out.txt" | sort -u | wc -l) passed)"
  else
    fail "every contract test passes, or fails only as a known Wine difference (exit $rc)" \
      "$(grep -E '^\[  FAILED  \]|Failure|Expected|Which is|actual|error|crashed' "$out.txt" | head -60)" \
      "full output: $out.txt"
  fi
}

# contract_run OUT: runs the contract tests once, for at most 10 minutes; their output goes to OUT
# (and OUT.txt without CRs). Fails when the program fails or ends without its verdict line: a
# Wine process that dies of a signal can reach Linux with exit status 0.
contract_run() {
  local out=$1 rc=0
  timeout 600 "$WINE64" "$WINE_ENV_APP\\contract_tests.exe" >"$out" 2>>"$work/logs/wine.err" || rc=$?
  tr -d '\r' <"$out" >"$out.txt"
  ((rc == 0)) || return "$rc"
  grep -qx 'contract tests: every difference is a known one' "$out.txt"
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
    fail "the Windows programs are built" "$win_bin/$exe is missing (build the win64 or win32 preset first)"
    finish
    exit
  fi
done
if [ ! -x "$linux_bin/Dovetrim" ]; then
  fail "the Linux Dovetrim is built" "$linux_bin/Dovetrim is missing (build the native preset first)"
  finish
  exit
fi
if ! wine_env_tray_signature "$linux_bin/make_icons"; then
  fail "the tray icon's signature is read from its generator" \
    "$linux_bin/make_icons (tools/icons) cannot tell it; build the native preset first"
  finish
  exit
fi
programs=$win_bin
if [ -n "$archive" ]; then
  programs="$work/programs"
  if ! take_from_archive "$archive" "$programs"; then
    finish
    exit
  fi
fi
if ! wine_env_start "$work" "$programs"; then
  fail "the Wine machine comes up" "see $work/logs"
  finish
  exit
fi
app_dir="$WINEPREFIX/drive_c/Castwick"
echo "  Wine machine up in $((SECONDS - started)) s on display $DISPLAY, $WINE_ENV_BITS-bit programs"

for name in ${E2E_ONLY:-version dovetrim messages install_refused install service_life operator tray_menu restart engine_watch refused_start stop tray_exit keyboard logoff by_hand remove remove_again contract}; do
  "scenario_$name"
done
finish
