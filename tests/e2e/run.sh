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
# 'N passed, N failed'; the exit status is non-zero when any check failed. A failed check says its
# scenario and its script line (a contract test: its source line).
# E2E_ONLY="NAME..." runs only those scenarios, in that order; each sets up the state it starts
# from. tests/e2e/README.md tells how to add a scenario.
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
current=""     # the scenario that runs
setting_up=0   # 1 while `need` sets up a precondition: its steps are not counted as checks

# Where the check that failed sits: the script lines from the check out to its scenario, e.g.
# "tests/e2e/wine_steps.sh:47 (wine_start_monitor) <- tests/e2e/run.sh:260 (scenario_keyboard)".
# The harness's own functions are left out.
_where() {
  local i text=""
  for ((i = 1; i < ${#FUNCNAME[@]}; i++)); do
    case ${FUNCNAME[i]} in
      _where | pass | fail | check | expect | must | need | step | step_check) continue ;;
    esac
    text+="${text:+ <- }${BASH_SOURCE[i]#"$repo"/}:${BASH_LINENO[i - 1]} (${FUNCNAME[i]})"
    [[ ${FUNCNAME[i]} == scenario_* ]] && break
  done
  echo "$text"
}

fail_note() { printf '%s\n' "$@" | sed 's/^/        /'; }
pass() { passed=$((passed + 1)); printf '  ok    %s\n' "$1"; }
# fail NAME [NOTE...]: counts a failed check and says where it is: the scenario and the script
# line of the check, or FAIL_AT when it is set (the source line of a Windows program's check).
fail() {
  failed=$((failed + 1))
  printf '  FAIL  %s\n' "$1"
  printf '        in %s at %s\n' "${current:-set-up}" "${FAIL_AT:-$(_where)}"
  shift
  local note crashes
  for note; do [ -z "$note" ] || fail_note "$note"; done
  crashes=$(emulator_crashes)
  if ((crashes > crashes_told)); then
    fail_note "qemu reported $((crashes - crashes_told)) crashed 32-bit process(es) since the run" \
      "began or since the last failure that told of one: \"uncaught target signal\" in" \
      "$work/logs/keeper.out or wine.err (tests/e2e/README.md)"
    crashes_told=$crashes
  fi
  return 0
}

# The 32-bit processes that qemu's emulation saw die of a signal it could not deliver: it says so
# on the standard error of the process's parent (the keeper's log for services and what they
# start, wine.err for the harness's own programs). Always 0 in the 64-bit leg.
crashes_told=0
emulator_crashes() {
  cat "$work/logs/keeper.out" "$work/logs/wine.err" 2>/dev/null | grep -c 'uncaught target signal' ||
    true
}

# check NAME COMMAND...: passes when COMMAND succeeds; otherwise shows its output, and fails.
# COMMAND runs in this shell (it may set variables or wait for a job started here).
check() {
  local name=$1 out rc=0
  shift
  out=$(mktemp "$work/logs/check.XXXXXX")
  "$@" >"$out" 2>&1 || rc=$?
  if ((rc == 0)); then pass "$name"; else fail "$name" "$(tr -d '\r' <"$out")"; fi
  rm -f "$out"
  return "$rc"
}

# The checks of the shared Wine steps (tests/e2e/wine_steps.sh): counted as checks, except while
# a precondition is set up, when they run quietly and a failure names the step.
step_check() {
  if ((setting_up)); then wine_quiet_check "$@"; else check "$@"; fi
}

# The scenario ends at a failure that its later checks depend on, with one line that says so,
# instead of a cascade of checks each waiting for its time-out. Both forms fail, for the
# scenario to return: `must NAME COMMAND... || return`, `step STEP-FUNCTION ARGS... || return`.
_ends_here() { printf '  END   %s ends here: what follows needs this\n' "$current"; return 1; }
must() { check "$@" || _ends_here; }
step() { "$@" || _ends_here; }

# need WHAT COMMAND...: sets up a precondition of the scenario with COMMAND (one of the ensure_
# functions), quietly. When it cannot, counts one failure that names WHAT and the step that
# failed, and fails: the scenario returns (`need ... || return`), and the next one sets up its
# own state.
need_ms=0  # the time spent in `need`, in milliseconds
need() {
  local what=$1 out rc=0 began=${EPOCHREALTIME/[.,]/}
  shift
  out=$(mktemp "$work/logs/need.XXXXXX")
  setting_up=1
  "$@" >"$out" 2>&1 || rc=$?
  setting_up=0
  need_ms=$((need_ms + (${EPOCHREALTIME/[.,]/} - began) / 1000))
  if ((rc != 0)); then
    fail "precondition: $what" "$(tr -d '\r' <"$out" | tail -n 3)"
    printf '  END   %s ends here: its precondition is not met\n' "$current"
  fi
  rm -f "$out"
  return "$rc"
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

scenario() { printf '\n-- %s: %s\n' "$current" "$1"; }

shot() { wine_env_screenshot "$shots/$1.png"; }

# What reg.exe says about one value: its type and data, or "missing". A third argument picks the
# registry view (/reg:32 or /reg:64).
reg_value() {
  local out="$WINE_ENV_DIR/logs/reg.last"
  if "$WINE64" reg query "$1" /v "$2" ${3:+"$3"} >"$out" 2>>"$WINE_ENV_DIR/logs/wine.err"; then
    tr -d '\r' <"$out" | awk -v name="$2" '$1 == name { $1 = ""; sub(/^ +/, ""); print }'
  else
    echo "missing"
  fi
}

# The companion's start at logon, in the registry view of the programs under test (a 32-bit
# Orvel writes the 32-bit view), and in the other view.
run_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Run'
companion_at_logon() { reg_value "$run_key" Orvel "/reg:$WINE_ENV_BITS"; }
companion_in_other_view() { reg_value "$run_key" Orvel "/reg:$((96 - WINE_ENV_BITS))"; }
companion_value='REG_SZ "C:\Castwick\Orvel.exe" -tray'

monitor=$ORVEL_WINDOW
box=$ORVEL_BOX
install_text='The \"Castwick Launcher and Service Monitor\" service has been installed.  The \"Castwick Service Engine\" service has been set to \"Manual\" mode.\r\n\r\nTo start Castwick with the monitoring service please go to the \"Services\" applet via the Control Panel and start the \"Castwick Launcher and Service Monitor\" service.'
remove_text='The \"Castwick Launcher and Service Monitor\" service has been removed.  The \"Castwick Server Engine\" has been set to \"Automatic\".'
# The companion pipe's access list as the program writes it. Windows maps the generic rights to
# the pipe's own when it makes the pipe and reads back FA (all of a file's rights) for GA; Wine
# keeps GA. Both mean the same for a pipe, so the list read back is compared with GA for FA.
pipe_dacl='D:P(D;;GA;;;NU)(A;;GA;;;SY)(A;;GA;;;BA)(A;;FR;;;IU)'
by_hand_text='The "Castwick Launcher and Service Monitor" service is installed: Orvel runs as that service and does nothing when it is started by hand.\r\n\r\nStart the service from the "Services" applet of the Control Panel or with "net start Orvel"; "Orvel -u" removes it.'
exit_question='Stop the Castwick engine and the monitor service?\r\n\r\nThis stops Castwick for every user of this computer until the monitor service is started again.'
usage_text='Usage: Orvel [-u] [-q] [-tray] [/?]\r\n\r\nWithout an argument Orvel installs the "Castwick Launcher and Service Monitor" service.\r\n-u removes the service.\r\n-q shows no message box: what happened goes to the Application event log (source Orvel).\r\n-tray shows the monitor in this session'"'"'s notification area where the service'"'"'s own window cannot be seen (other arguments are then ignored).\r\n/? (or -?, /h, -h, /help, -help, --help) shows this text and does nothing else.'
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

# ---------------------------------------------------------------------------------------------
# Preconditions. Each scenario first sets up the state it starts from with `need`, so that it can
# run alone on a fresh Wine machine (E2E_ONLY=NAME) as well as after the scenario before it. Each
# looks first and acts only when the machine is not in that state yet: in a whole run, where the
# scenario before left the state, it costs a probe or two.

# The number of lines of the monitor's log that are TEXT (0 when the window is not there).
log_count() {
  probe lines "$monitor" "$IDC_LOG" 2>/dev/null | grep -cxF "$1"
}

# The Windows that Wine reports to Orvel.exe: "floor" (the leg's floor, wine_floor_version),
# "default" (Wine's own, Windows 7) or one of Wine's names (win98). Orvel installs itself
# interactive only before Vista: the scenarios of the service's own window run at the floor, the
# companion's at Wine's default. A process keeps the version it started with, so a switch first
# ends what of Orvel runs: the companions, and the monitor service with its engine.
orvel_sees=default  # a fresh Wine machine names no version for Orvel.exe
ensure_orvel_sees() {
  local want=$1
  [ "$want" != floor ] || want=$(wine_floor_version)
  [ "$want" != "$orvel_sees" ] || return 0
  ensure_no_companion || return
  if [ "$(probe_field Orvel state)" != absent ]; then ensure_stopped || return; fi
  step_check "Wine reports $want to Orvel.exe" wine_orvel_version "$want" || return
  orvel_sees=$want
}
# Whether Orvel is told a Windows before Vista, where it installs itself interactive.
orvel_before_vista() { case $orvel_sees in nt40 | win2k | winxp) return 0 ;; esac; return 1; }

# The monitor is not installed; the engine stand-in is registered, with its automatic start.
ensure_not_installed() {
  step_check "the engine stand-in is registered" engine_registered || return
  if [ "$(probe_field Orvel state)" != absent ]; then
    ensure_stopped && step_check "service Orvel is deleted" probe delete-service Orvel || return
  fi
  [ "$(probe_field Castwick start)" == 2 ] ||
    step_check "the engine is set to automatic start" probe set-start Castwick 2
}

# No settings file beside the programs, as after a fresh copy.
ensure_no_settings() { rm -f "$app_dir/castwick.ini"; }

# The monitor's service as `probe service Orvel` showed it ("state=...", "type=..." lines), read
# by ensure_installed for the precondition that called it: each probe is a Wine process start,
# which costs about a second in the emulated 32-bit leg.
orvel_service=""
read_orvel_service() { orvel_service=$(probe service Orvel) || true; }
orvel_field() { sed -n "s/^$1=//p" <<<"$orvel_service"; }

# The monitor is installed (by Orvel.exe, as an administrator does). Leaves its service's record
# in orvel_service.
ensure_installed() {
  step_check "the engine stand-in is registered" engine_registered || return
  read_orvel_service
  [ "$(orvel_field state)" == absent ] || return 0
  step_check "Orvel.exe installs the monitor" orvel_with_box "" &&
    step_check "service Orvel is registered" probe wait-service Orvel stopped 0 || return
  read_orvel_service
}

# The monitor is installed and stopped, the engine stopped, no monitor process left.
ensure_stopped() {
  ensure_installed || return
  local state pids
  state=$(orvel_field state)
  # A monitor that is still starting takes no stop: it is let reach running first.
  if [ "$state" == start-pending ]; then
    step_check "Orvel reports running" probe wait-service Orvel running 20 || return
    state=running
  fi
  if [ "$state" != stopped ]; then
    [ "$state" != running ] || step_check "the stop request is accepted" probe stop-service Orvel ||
      return
    step_check "Orvel reports stopped" probe wait-service Orvel stopped 20 || return
  fi
  pids=$(wine_pids Orvel.exe)
  [ -z "$pids" ] ||
    step_check "the monitor's process ends" \
      wine_env_poll 15 "the monitor process to end" processes_gone "$pids" || return
  event_is absent >/dev/null && return 0
  probe stop-service Castwick >/dev/null
  step_check "the engine is stopped: its event is gone" probe wait-event "$ENGINE_EVENT" absent 15
}

# The monitor runs as a service at the floor's Windows (or at VERSION, one before Vista), with the
# engine, its tray icon and no menu open; a monitor started here has had its first poll (its
# window hidden).
ensure_running() {
  ensure_orvel_sees "${1:-floor}" && ensure_installed || return
  if [ "$(orvel_field state)" != running ] || [ "$(orvel_field type)" != 0x110 ]; then
    ensure_service_type interactive && wine_start_monitor_service && wine_monitor_settles || return
  else
    step_check "the engine runs" probe wait-event "$ENGINE_EVENT" present 15 || return
  fi
  probe wait-no-menu 0 >/dev/null ||
    { click_aside && step_check "the open menu closes" probe wait-no-menu 5; } || return
  step_check "the tray icon shows" wine_env_poll 10 "the tray icon" tray_icon_present
}

# No engine runs, and no monitor that would start one.
ensure_no_engine() {
  if [ "$(probe_field Orvel state)" != absent ]; then
    ensure_stopped
  elif ! event_is absent >/dev/null; then
    probe stop-service Castwick >/dev/null
    step_check "the engine is stopped: its event is gone" probe wait-event "$ENGINE_EVENT" absent 15
  fi
}

# As ensure_running, and the monitor's window is open.
ensure_window_open() {
  ensure_running floor || return
  probe wait-window "$monitor" visible 0 >/dev/null ||
    step_check "the window is opened from the tray" open_from_tray
}

# ---------------------------------------------------------------------------------------------
# After a scenario with a failed check: what it may have left behind that would fail the next
# scenario is put right, and each thing put right is said ("reset: ..."), so that one failure
# costs one scenario. The monitor's service, the engine and the companions are the next
# scenario's preconditions (`need`); this closes a pop-up menu that stays open, answers a message
# box of Orvel's, and ends what the scenario started in the background and left running.
reset_told() { printf '  reset: %s\n' "$*"; }

# The processes a scenario started in the background and left running (the Wine machine's own,
# the X server, the keeper and the probe's server, stay), each ended by its id, as gently as it
# allows.
reset_leftover_jobs() {
  local pid left=() what
  for pid in $(jobs -p); do
    [[ $pid == "$WINE_ENV_KEEPER_PID" || $pid == "$WINE_ENV_XVFB_PID" ||
      $pid == "$WINE_ENV_PROBE_JOB" ]] && continue
    [ -d "/proc/$pid" ] || continue
    left+=("$pid")
  done
  ((${#left[@]})) || return 0
  for pid in "${left[@]}"; do
    what=$(tr '\0' ' ' 2>/dev/null <"/proc/$pid/cmdline" | sed 's/.*\\//; s/ *$//')
    kill "$pid" 2>/dev/null || true
    reset_told "ended a process the scenario left running: ${what:-process} (pid $pid)"
  done
  if ! wine_env_poll 10 "the processes to end" processes_gone "${left[*]}" >/dev/null 2>&1; then
    kill -KILL "${left[@]}" 2>/dev/null || true
    reset_told "killed what did not end within 10 s: ${left[*]}"
  fi
  for pid in "${left[@]}"; do wait "$pid" 2>/dev/null || true; done
}

# A pop-up menu that stays open: Escape, a click elsewhere, and last WM_CANCELMODE to the
# monitor's windows, which ends the menu mode of their thread.
reset_open_menu() {
  probe wait-no-menu 0 >/dev/null && return 0
  xdotool key Escape
  click_aside
  if probe wait-no-menu 3 >/dev/null; then
    reset_told "closed an open menu (Escape and a click elsewhere)"
    return 0
  fi
  probe post "$monitor" 0x1F 0 0 >/dev/null || true
  if probe wait-no-menu 5 >/dev/null; then
    reset_told "closed an open menu (WM_CANCELMODE to its window)"
  else
    reset_told "a menu stays open: $(probe wait-no-menu 0)"
  fi
}

# A message box of Orvel's installation or removal still waiting for its OK.
reset_message_box() {
  probe wait-window "$box" exists 0 >/dev/null || return 0
  if probe click-ok "$box" 10 >/dev/null; then
    reset_told "answered a message box \"$box\" left open"
  else
    reset_told "a message box \"$box\" stays open"
  fi
}

# An engine stopped by the scenario (an operator's Stop) under a monitor that still runs: the
# monitor does not start it again by design, so the next scenario's "the monitor runs" would wait
# for it in vain. Both are stopped, for the next precondition to start them afresh.
reset_stopped_engine() {
  [ "$(probe_field Orvel state)" == running ] || return 0
  event_is absent >/dev/null || return 0
  if ensure_stopped >/dev/null; then
    reset_told "the engine was stopped under a running monitor: both stopped, to start afresh"
  else
    reset_told "the engine was stopped under a running monitor, and the monitor did not stop"
  fi
}

reset_after_failure() {
  reset_open_menu
  reset_message_box
  reset_leftover_jobs
  reset_stopped_engine
}

# ---------------------------------------------------------------------------------------------
scenario_version() {
  scenario "version resources and manifests, read back as the system reads them"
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
    # The manifest as the system reads it at start: no elevation asked, every system from
    # Windows Vista to Windows 11 named as supported (Vista, 7, 8, 8.1, 10 and 11), common
    # controls 6, and DPI awareness (per-monitor version 2 where the system has it).
    expect "$exe.exe runs as its invoker on Windows Vista to 11, DPI-aware, common controls 6" \
      "run-level=as-invoker
ui-access=0
supported-os={e2011457-1546-43c5-a5fe-008deee3d3f0}
supported-os={35138b9a-5d96-4fbd-8e2d-a2440225f93a}
supported-os={4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}
supported-os={1f676c76-80e1-4239-95bb-83d0f6d0da78}
supported-os={8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}
dependency=Microsoft.Windows.Common-Controls
dpiAware=true
dpiAwareness=PerMonitorV2, System" "$(probe manifest "$WINE_ENV_APP\\$exe.exe")"
  done
}

# What GetTempFileNameA makes for Dovetrim's prefix "Port": its first three letters, four hex
# digits and .tmp (PorXXXX.tmp).
no_temporary_copy() {
  if [ -z "$1" ] || [ ! -d "$1" ]; then echo "no temporary directory found in the prefix"; return 1; fi
  ! find "$1" -iname 'Por*.tmp' | grep .
}

# A book with what the old format did not know: a comment of 5,001 bytes full of commas, an
# entry of 5,012 bytes, and bytes after a byte 26.
dovetrim_long_book() {
  local commas company
  commas=$(printf 'x,y,%.0s' $(seq 1250))
  company=$(printf 'c%.0s' $(seq 5000))
  printf '#%s\r\n555,Ann Lee,%s\r\n1,A B,C\r\n\032 left, over\r\n' "$commas" "$company"
}

# ---------------------------------------------------------------------------------------------
scenario_dovetrim() {
  scenario "Dovetrim under Wine matches the Linux build"
  local data="$WINEPREFIX/drive_c/work" temp_dir row name win_args linux_args win_rc linux_rc
  mkdir -p "$data" "$work/linux"
  cp "$book" "$data/old.pbf"
  cp "$book" "$work/linux/old.pbf"
  dovetrim_long_book >"$data/long.pbf"
  cp "$data/long.pbf" "$work/linux/long.pbf"
  rm -f "$work/linux/new.pbf" "$data/new.pbf" "$work/linux/long-new.pbf" "$data/long-new.pbf"
  # The user's temporary directory (where Dovetrim makes its copy), e.g. users/root/Temp.
  temp_dir=$(find "$WINEPREFIX/drive_c/users" -mindepth 2 -maxdepth 4 -type d -iname temp | head -1)
  wine_env_log "temporary directory: $temp_dir"
  # The check below must see a copy that is left over; then none may be left.
  if [ -n "$temp_dir" ]; then
    : >"$temp_dir/Por1F2E.tmp"
    if no_temporary_copy "$temp_dir" >/dev/null; then
      fail "the check for a left-over copy finds one" "it missed $temp_dir/Por1F2E.tmp"
    else
      pass "the check for a left-over copy finds one"
    fi
    rm -f "$temp_dir/Por1F2E.tmp"
  fi
  # name | Windows arguments | Linux arguments
  local cases=(
    'example book|C:\work\old.pbf C:\work\new.pbf|old.pbf new.pbf'
    'long lines and byte 26|C:\work\long.pbf C:\work\long-new.pbf|long.pbf long-new.pbf'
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
    # The second line of a missing book names it as given and the system's reason, in the
    # platform's own words: compared apart.
    expect "$name: console text (line ends aside)" \
      "$(sed '2s/^.*: .*$/FILE: REASON/' "$work/logs/dovetrim-linux.out")" \
      "$(tr -d '\r' <"$work/logs/dovetrim.out" | sed '2s/^.*: .*$/FILE: REASON/')"
  done
  expect "missing old book: the second line names the book, then the system's reason" \
    'C:\work\nothing.pbf: (a reason)' \
    "$(tr -d '\r' <"$work/logs/dovetrim.out" | sed -n '2s/^\(C:\\work\\nothing\.pbf: \)..*$/\1(a reason)/p')"
  check "long lines and byte 26: the same bytes as the Linux build" \
    cmp "$work/linux/long-new.pbf" "$data/long-new.pbf"
  check "example book: the same bytes as the Linux build" cmp "$work/linux/new.pbf" "$data/new.pbf"
  check "example book: the new book has CR LF line ends" \
    bash -c "[ -s '$data/new.pbf' ] && ! tr -d '\r' <'$data/new.pbf' | cmp -s - '$data/new.pbf'"
  check "missing old book: no new book is created" test ! -e "$data/never.pbf"
  check "no temporary copy is left behind" no_temporary_copy "$temp_dir"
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
  need "Orvel runs on the floor's Windows" ensure_orvel_sees floor || return
  need "the monitor is not installed" ensure_not_installed || return
  need "no settings file" ensure_no_settings || return
  must "another service takes the monitor's display name" \
    probe create-service Decoy "$monitor" 'C:\Decoy\decoy.exe' || return
  orvel_with_box "$shots/install-refused-box.png"
  reason=$(probe system-message 1078)
  expect "the message box says why" \
    "The \"Castwick Launcher and Service Monitor\" service could not be installed: $reason (error 1078)" \
    "$ORVEL_BOX_TEXT"
  expect "exit code: the error code (cut to 8 bits on its way to Linux)" $((1078 % 256)) "$ORVEL_RC"
  expect "service Orvel is not registered" absent "$(probe_field Orvel state)"
  expect "the engine keeps its automatic start" 2 "$(probe_field Castwick start)"
  check "no castwick.ini is written" test ! -e "$app_dir/castwick.ini"
  check "the other service is removed again" probe delete-service Decoy
}

# ---------------------------------------------------------------------------------------------
scenario_install() {
  scenario "install, on the floor's Windows"
  local event_key='HKLM\SYSTEM\CurrentControlSet\Services\EventLog\Application\Orvel'
  check "the engine stand-in is registered as service Castwick" engine_registered
  need "Orvel runs on the floor's Windows" ensure_orvel_sees floor || return
  need "the monitor is not installed" ensure_not_installed || return
  need "no settings file" ensure_no_settings || return
  must "Orvel.exe shows its message box, which closes at OK" \
    orvel_with_box "$shots/install-box.png" || return
  expect "the installation message box" "$install_text" "$ORVEL_BOX_TEXT"
  expect "exit code" 0 "$ORVEL_RC"
  read_orvel_service
  expect "service Orvel: type: own process, interactive (before Vista)" 0x110 "$(orvel_field type)"
  expect "service Orvel: automatic start" 2 "$(orvel_field start)"
  expect "service Orvel: display name" "$monitor" "$(orvel_field display)"
  expect "service Orvel: quoted image path" '"C:\Castwick\Orvel.exe"' "$(orvel_field image)"
  expect "event-log source: EventMessageFile" 'REG_EXPAND_SZ C:\Castwick\Orvel.exe' \
    "$(reg_value "$event_key" EventMessageFile)"
  expect "event-log source: TypesSupported" 'REG_DWORD 0x7' "$(reg_value "$event_key" TypesSupported)"
  expect "the companion starts at logon: value Orvel of the Run key, the quoted path and -tray" \
    "$companion_value" "$(companion_at_logon)"
  if ((WINE_ENV_BITS == 32)); then
    expect "a 32-bit Orvel writes only the 32-bit view" missing "$(companion_in_other_view)"
  fi
  expect "engine set to manual start" 3 "$(probe_field Castwick start)"
  expect "castwick.ini beside the program holds RunAsService=Yes" $'[Service]\r\nRunAsService=Yes\r\n.' \
    "$(cat "$app_dir/castwick.ini" 2>/dev/null; echo .)"
}

# Watches for SECONDS that the engine's event does not come back (a restart would bring it).
event_stays_absent() {
  if probe wait-event "$ENGINE_EVENT" present "$1" >/dev/null; then
    echo "the engine was started again"
    return 1
  fi
}

# ---------------------------------------------------------------------------------------------
scenario_service_life() {
  scenario "service life"
  need "the monitor is installed, interactive and stopped, the engine too" \
    ensure_service_type interactive || return
  check "the engine does not run yet" event_is absent
  step wine_start_monitor || return
  check "the set-up has logged" probe wait-line "$monitor" "$IDC_LOG" "Starting Castwick service" 1 5
  expect "the log" $'Castwick monitor started\nStarting Castwick service' "$(probe lines "$monitor" "$IDC_LOG")"
  expect "Start is disabled" 0 "$(probe enabled "$monitor" "$CM_ENGINE_START")"
  expect "Stop is enabled" 1 "$(probe enabled "$monitor" "$CM_ENGINE_STOP")"
  shot monitor-window
  step wine_monitor_settles || return
  check "the tray icon's tooltip says the engine runs" tray_tooltip_shows "Castwick - running"
  shot tray
  mouse_aside
}

# ---------------------------------------------------------------------------------------------
scenario_operator() {
  scenario "operator: Stop and Start from the window opened from the tray"
  need "the monitor runs" ensure_running || return
  local lines_before
  lines_before=$(probe lines "$monitor" "$IDC_LOG" | wc -l)
  must "a double-click on the tray icon opens the window" open_from_tray || return
  must "the Stop button is pressed" probe click "$monitor" "$CM_ENGINE_STOP" || return
  check "the stop is logged" probe wait-line "$monitor" "$IDC_LOG" "Stopping Castwick service" 1 5
  must "the engine stops: its event is gone" probe wait-event "$ENGINE_EVENT" absent 15 || return
  check "the engine service reports stopped" probe wait-service Castwick stopped 15
  expect "Start is enabled" 1 "$(probe enabled "$monitor" "$CM_ENGINE_START")"
  expect "Stop is disabled" 0 "$(probe enabled "$monitor" "$CM_ENGINE_STOP")"
  shot operator-stopped
  # Two poll periods: a restart would show as the event coming back.
  check "later polls restart nothing" event_stays_absent 11
  expect "no restart is logged" 0 "$(log_count 'Castwick service was restarted')"
  must "the Start button is pressed" probe click "$monitor" "$CM_ENGINE_START" || return
  check "the start is logged" probe wait-line "$monitor" "$IDC_LOG" "Castwick service starting" 1 5
  check "the engine runs again" probe wait-event "$ENGINE_EVENT" present 15
  expect "Start is disabled again" 0 "$(probe enabled "$monitor" "$CM_ENGINE_START")"
  expect "Stop is enabled again" 1 "$(probe enabled "$monitor" "$CM_ENGINE_STOP")"
  expect "the log's new lines" $'Stopping Castwick service\nCastwick service starting' \
    "$(probe lines "$monitor" "$IDC_LOG" | tail -n +$((lines_before + 1)))"
  shot operator-started
}

# ---------------------------------------------------------------------------------------------
scenario_tray_menu() {
  scenario "tray menu, and hiding the window instead of closing it"
  need "the monitor runs with its window open" ensure_window_open || return
  local stops starts lines_before
  stops=$(log_count "Stopping Castwick service")
  starts=$(log_count "Castwick service starting")
  check "the window is open" probe wait-window "$monitor" visible 5
  probe post "$monitor" "$WM_SYSCOMMAND" "$SC_CLOSE" 0 >/dev/null
  check "Close hides the window" probe wait-window "$monitor" hidden 5
  expect "the monitor goes on" running "$(probe_field Orvel state)"
  must "a right click on the tray icon opens the menu" open_tray_menu || return
  expect "engine running: Start greyed, Open, Stop and Exit available" \
    "enabled grey enabled enabled" "$(menu_states)"
  shot tray-menu
  must "Open is chosen" choose_tray_item CM_TRAY_OPEN || return
  check "Open shows the window" probe wait-window "$monitor" visible 5
  probe post "$monitor" "$WM_SYSCOMMAND" "$SC_MINIMIZE" 0 >/dev/null
  check "Minimize hides the window" probe wait-window "$monitor" hidden 5
  must "the menu opens again" open_tray_menu || return
  must "Stop Castwick is chosen" choose_tray_item CM_ENGINE_STOP || return
  check "the stop is logged" \
    probe wait-line "$monitor" "$IDC_LOG" "Stopping Castwick service" $((stops + 1)) 5
  must "the engine stops" probe wait-event "$ENGINE_EVENT" absent 15 || return
  must "the menu opens again" open_tray_menu || return
  expect "engine stopped: Stop greyed, Open, Start and Exit available" \
    "enabled enabled grey enabled" "$(menu_states)"
  must "Start Castwick is chosen" choose_tray_item CM_ENGINE_START || return
  check "the start is logged" \
    probe wait-line "$monitor" "$IDC_LOG" "Castwick service starting" $((starts + 1)) 5
  must "the engine runs again" probe wait-event "$ENGINE_EVENT" present 15 || return
  lines_before=$(probe lines "$monitor" "$IDC_LOG" | wc -l)
  must "the menu opens again" open_tray_menu || return
  click_aside
  check "a click elsewhere closes the menu" probe wait-no-menu 5
  expect "closing the menu without a choice does nothing" "$lines_before hidden" \
    "$(probe lines "$monitor" "$IDC_LOG" | wc -l) $(probe wait-window "$monitor" hidden 0 | sed 's/.*: //')"
}

# ---------------------------------------------------------------------------------------------
scenario_restart() {
  scenario "restart after the engine's process is killed"
  need "the monitor runs" ensure_running || return
  local pids restarts
  restarts=$(log_count "Castwick service was restarted")
  pids=$(wine_pids EngineStandin.exe)
  expect "one engine process runs" 1 "$(wc -w <<<"$pids")"
  step wine_kill_engine_watched "$pids" || return
  check "\"Castwick service was restarted\" is logged within 10 s" \
    probe wait-line "$monitor" "$IDC_LOG" "Castwick service was restarted" $((restarts + 1)) 10
  check "the engine runs again within 10 s" probe wait-event "$ENGINE_EVENT" present 10
  echo "    (engine back $((SECONDS - WINE_KILLED_AT)) s after the kill)"
  expect "exactly one new engine process" 1 "$(wine_pids EngineStandin.exe | wc -w)"
}

# Watches for SECONDS that the engine's event does not go.
event_stays_present() {
  if probe wait-event "$ENGINE_EVENT" absent "$1" >/dev/null; then
    echo "the engine went by itself"
    return 1
  fi
}

restart_lines() { probe lines "$monitor" "$IDC_LOG" | grep -c 'Castwick service was restarted'; }

# gap_of_kill: kills the one engine process while a probe waits on it; sets gap_ms to the ms from
# the process's end to a new engine process holding the event (empty when none did within 30 s),
# kill_ms to the time of the kill and back_ms to the time when the probe was done (ms since 1970).
gap_of_kill() {
  local out="$work/logs/process-gap.out" watcher pids rc=0
  gap_ms=""
  pids=$(wine_pids EngineStandin.exe)
  wine_probe_watching "the probe to wait on the engine's process" "$out" \
    process-gap "$ENGINE_SERVICE" "$ENGINE_EVENT" 30 || return 1
  watcher=$WINE_WATCHER
  # shellcheck disable=SC2086 # one pid per word
  kill -9 $pids 2>/dev/null
  kill_ms=$(date +%s%3N)
  wait "$watcher" || rc=$?
  back_ms=$(date +%s%3N)
  gap_ms=$(tr -d '\r' <"$out" | sed -n 's/^gap-ms //p')
  ((rc == 0)) && return 0
  # What was killed, and what runs now, for the failure's report.
  { echo "killed Linux process(es): ${pids:-none}; engine processes now: $(wine_pids EngineStandin.exe | paste -sd ' ')"
    echo "service: $(probe service "$ENGINE_SERVICE" | paste -sd ' ')"; } >>"$out"
  return 1
}

scenario_engine_watch() {
  scenario "the engine's end is seen at once: one new engine, and a second death waits for the period"
  need "the monitor runs" ensure_running || return
  local restarts old new gap_ms kill_ms back_ms first_back
  check "the engine has run a whole poll period" event_stays_present 6
  restarts=$(restart_lines)
  old=$(wine_pids EngineStandin.exe)
  expect "one engine process runs" 1 "$(wc -w <<<"$old")"
  # Not through check, which runs its command in a subshell: gap_of_kill sets variables.
  if gap_of_kill; then pass "a kill: the engine's process ends and a new one holds its event"; else
    fail "a kill: the engine's process ends and a new one holds its event" "$(tr -d '\r' <"$work/logs/process-gap.out")"; fi
  echo "    (engine back ${gap_ms:-never} ms after its process ended)"
  new=$(wine_pids EngineStandin.exe)
  expect "exactly one new engine process" "1 new" "$(wc -w <<<"$new") $([ "$new" != "$old" ] && echo new)"
  check "one \"Castwick service was restarted\" more is logged" \
    probe wait-line "$monitor" "$IDC_LOG" "Castwick service was restarted" $((restarts + 1)) 5
  first_back=$back_ms
  if gap_of_kill; then pass "a second kill right after: the process ends and a new one holds the event"; else
    fail "a second kill right after: the process ends and a new one holds the event" "$(tr -d '\r' <"$work/logs/process-gap.out")"; fi
  echo "    (killed again $((kill_ms - first_back)) ms after the engine was back, back ${gap_ms:-never} ms after its process ended)"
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
  need "the monitor runs" ensure_running || return
  local reason refusal before refusals
  reason=$(probe system-message 1058)
  refusal="Castwick service could not be started: $reason (error 1058)"
  refusals=$(log_count "$refusal")
  must "the engine is disabled" probe set-start Castwick 4 || return
  check "the engine is stopped through the service manager" probe stop-service Castwick
  check "its event goes" probe wait-event "$ENGINE_EVENT" absent 15
  check "the refused restart is logged within 15 s" \
    probe wait-line "$monitor" "$IDC_LOG" "$refusal" $((refusals + 1)) 15
  before=$(probe lines "$monitor" "$IDC_LOG" | grep -B1 -xF "$refusal" | grep -v '^--$' | tail -n 2 |
    head -n 1)
  expect "the refusal follows the line that announced the restart" \
    "Castwick service was restarted" "$before"
  check "the engine stays stopped" event_is absent
  check "the engine is set to manual start again" probe set-start Castwick 3
  check "the next poll starts it" probe wait-event "$ENGINE_EVENT" present 15
}

# ---------------------------------------------------------------------------------------------
scenario_stop() {
  scenario "the service manager stops Orvel"
  need "the monitor runs" ensure_running || return
  expect "one monitor process runs" 1 "$(wine_pids Orvel.exe | wc -w)"
  step wine_stop_monitor || return
  check "the engine service reports stopped" probe wait-service Castwick stopped 15
  check "a stop request after the stopped report is refused: the engine is not active" \
    refused_with "error 1062" probe stop-service Castwick
  check "the engine still reports stopped" probe wait-service Castwick stopped 0
  check "the monitor window is gone" probe wait-window "$monitor" gone 5
  check "the tray icon is gone" wine_env_poll 10 "the tray icon to go" tray_icon_absent
}

# ---------------------------------------------------------------------------------------------
# Wine delivers no shutdown to a service: "wineboot --end-session --shutdown" ends the monitor's
# process without a control (measured: the engine goes on, both stay "running"), and only the
# system may send the shutdown controls, so ControlService refuses them, as on Windows. What can
# be seen: the controls the monitor accepts, that refusal, and a stop reported with its wait hint.
scenario_shutdown() {
  scenario "shutdown and pre-shutdown are accepted; a stop says how long it may take"
  need "the monitor runs" ensure_running || return
  local out
  # The floor's Windows (NT 4.0, XP) has no pre-shutdown notice.
  expect "at the floor Orvel accepts stop and shutdown" 0x5 "$(probe_field Orvel accepts)"
  check "a program's shutdown control is refused: only the system sends it" \
    refused_with "error 87" probe control-service Orvel 5
  check "and so is its pre-shutdown notice" refused_with "error 87" probe control-service Orvel 15
  expect "the monitor goes on" running "$(probe_field Orvel state)"
  check "the engine still runs" event_is present
  out=$(probe control-service Orvel 1)
  check "a stop is answered stop-pending, with the 5 s the window may take to begin" \
    grep -qF "answered stop-pending" <<<"$out"
  check "(its wait hint)" grep -qF "wait hint 5000 ms" <<<"$out" || echo "    $out"
  check "Orvel reports stopped" probe wait-service Orvel stopped 20
  check "the engine is stopped: its event is gone" probe wait-event "$ENGINE_EVENT" absent 15
  # Wine's default, Windows 7, has the extended handler and the pre-shutdown notice with it.
  need "Orvel runs on Wine's default Windows" ensure_orvel_sees default || return
  step wine_start_monitor_service || return
  expect "at Windows 7 Orvel accepts stop, shutdown and pre-shutdown" 0x105 \
    "$(probe_field Orvel accepts)"
  step wine_stop_monitor
}

# ---------------------------------------------------------------------------------------------
scenario_tray_exit() {
  scenario "Exit from the tray menu"
  need "the monitor is installed, interactive and stopped, the engine too" \
    ensure_service_type interactive || return
  local pids
  step wine_start_monitor || return
  step wine_monitor_settles || return
  expect "the log of the new run" $'Castwick monitor started\nStarting Castwick service' \
    "$(probe lines "$monitor" "$IDC_LOG")"
  pids=$(wine_pids Orvel.exe)
  expect "one monitor process runs" 1 "$(wc -w <<<"$pids")"
  # Answered No, the question changes nothing; answered Yes, the monitor ends.
  must "the menu opens" open_tray_menu || return
  must "Exit is chosen" choose_tray_item CM_EXIT || return
  must "the Exit question shows" exit_question_shows || return
  expect "the Exit question" "$exit_question" "$EXIT_QUESTION_TEXT"
  must "No is pressed" probe click "$monitor" 7 || return
  check "the question closes" wine_env_poll 10 "the question to close" exit_question_gone
  expect "Orvel goes on running" running "$(probe_field Orvel state)"
  check "the engine goes on: its event is there" probe wait-event "$ENGINE_EVENT" present 0
  check "the tray icon stays" tray_icon_present
  # The second Exit comes as the menu's item sends it, a WM_COMMAND to the window: once in five
  # runs Wine's menu, opened again right after the box, took no click.
  must "Exit again, as the menu item sends it" probe post "$monitor" 0x111 "$CM_EXIT" 0 || return
  must "the Exit question shows again" exit_question_shows || return
  must "Yes is pressed" probe click "$monitor" 6 || return
  check "Orvel reports stopped" probe wait-service Orvel stopped 15
  check "the engine is stopped: its event is gone" probe wait-event "$ENGINE_EVENT" absent 15
  check "the monitor's process ends" wine_env_poll 15 "the monitor process to end" \
    processes_gone "$pids"
  check "the tray icon is gone" wine_env_poll 10 "the tray icon to go" tray_icon_absent
}

# The monitor's Exit question: a box of the monitor's caption, above the monitor's own window,
# with its text in control 65535 (the monitor's window has a label of that id too, so the text
# tells them apart). Sets EXIT_QUESTION_TEXT; waits up to 15 s for it to show.
exit_question_shows() {
  EXIT_QUESTION_TEXT=""
  wine_env_poll 15 "the Exit question to show" exit_question_up || return
  EXIT_QUESTION_TEXT=$(probe text "$monitor" 65535)
}
exit_question_up() { [ "$(probe text "$monitor" 65535 2>/dev/null)" = "$exit_question" ]; }
exit_question_gone() { ! exit_question_up; }

# ---------------------------------------------------------------------------------------------
scenario_stop_while_asked() {
  scenario "a stop of the service manager ends the monitor while its menu or its Exit question is open"
  local what
  for what in menu question; do
    need "the monitor is installed, interactive and stopped, the engine too" \
      ensure_service_type interactive || return
    step wine_start_monitor || return
    step wine_monitor_settles || return
    if [ "$what" = menu ]; then
      must "the tray menu opens" open_tray_menu || return
    else
      must "Exit, as the menu item sends it" probe post "$monitor" 0x111 "$CM_EXIT" 0 || return
      must "the Exit question shows" exit_question_shows || return
    fi
    check "$what open: the stop is accepted" probe stop-service Orvel
    check "$what open: Orvel reports stopped" probe wait-service Orvel stopped 20
    check "$what open: the engine is stopped: its event is gone" \
      probe wait-event "$ENGINE_EVENT" absent 15
    check "$what open: no menu is left" probe wait-no-menu 5
    check "$what open: no question is left" wine_env_poll 5 "the question to go" exit_question_gone
  done
}

# hide_by_key KEY NAME: opens the monitor window from the tray, presses KEY in it and checks
# that the window hides while the monitor goes on (the same process, its tray icon, the engine).
hide_by_key() {
  local key=$1 name=$2
  check "$name: the window is opened from the tray" open_from_tray || return
  xdotool key "$key"
  check "$name: the window hides" probe wait-window "$monitor" hidden 5
  expect "$name: the monitor goes on" running "$(probe_field Orvel state)"
  check "$name: the tray icon stays" tray_icon_present
}

# ---------------------------------------------------------------------------------------------
scenario_keyboard() {
  scenario "Escape, Enter and a close message hide the window; the monitor goes on"
  need "the monitor is installed, interactive and stopped, the engine too" \
    ensure_service_type interactive || return
  local pids
  must "the engine is started before the monitor" probe start-service Castwick || return
  must "its event appears" probe wait-event "$ENGINE_EVENT" present 15 || return
  step wine_start_monitor || return
  check "the monitor attaches to the running engine" \
    probe wait-line "$monitor" "$IDC_LOG" "Attaching to existing Castwick process" 1 5
  expect "the log" $'Castwick monitor started\nAttaching to existing Castwick process' \
    "$(probe lines "$monitor" "$IDC_LOG")"
  expect "Start is disabled" 0 "$(probe enabled "$monitor" "$CM_ENGINE_START")"
  expect "Stop is enabled" 1 "$(probe enabled "$monitor" "$CM_ENGINE_STOP")"
  step wine_monitor_settles || return
  pids=$(wine_pids Orvel.exe)
  expect "one monitor process runs" 1 "$(wc -w <<<"$pids")"

  hide_by_key Escape "Escape"
  hide_by_key Return "Enter on the log list"
  if check "WM_CLOSE: the window is opened from the tray" open_from_tray; then
    probe post "$monitor" "$WM_CLOSE" 0 0 >/dev/null
    check "WM_CLOSE: the window hides" probe wait-window "$monitor" hidden 5
  fi

  expect "the same monitor process still runs" "$pids" "$(wine_pids Orvel.exe)"
  expect "the log holds no stop" $'Castwick monitor started\nAttaching to existing Castwick process' \
    "$(probe lines "$monitor" "$IDC_LOG")"
  check "the engine still runs" event_is present
}

# Any program of the desktop may post to the monitor's window the messages of a window's
# creation and destruction. None of them is the system's: the window goes on, and so do its poll,
# its engine watch and its obedience to the service manager.
scenario_forged_messages() {
  scenario "posted WM_DESTROY, WM_NCDESTROY and WM_INITDIALOG change nothing"
  need "the monitor runs" ensure_running || return
  local pids restarts message
  pids=$(wine_pids Orvel.exe)
  restarts=$(log_count "Castwick service was restarted")
  for message in 0x2 0x82 0x110; do
    check "message $message is posted to the monitor's window" probe post "$monitor" "$message" 0 0
  done
  # Posted after them, so handled after them: the window still obeys its commands.
  check "CM_TRAY_OPEN posted afterwards opens the window" \
    probe post "$monitor" 0x111 "$CM_TRAY_OPEN" 0
  check "the window shows" probe wait-window "$monitor" visible 10
  probe post "$monitor" "$WM_CLOSE" 0 0 >/dev/null
  check "a posted WM_CLOSE still hides it" probe wait-window "$monitor" hidden 10
  check "the tray icon stays" tray_icon_centre
  step wine_kill_engine_watched "$(wine_pids EngineStandin.exe)" || return
  check "\"Castwick service was restarted\" is logged within 10 s" \
    probe wait-line "$monitor" "$IDC_LOG" "Castwick service was restarted" $((restarts + 1)) 10
  check "the engine runs again within 10 s" probe wait-event "$ENGINE_EVENT" present 10
  expect "the same monitor process runs" "$pids" "$(wine_pids Orvel.exe)"
  step wine_stop_monitor || return
  check "the monitor window is gone" probe wait-window "$monitor" gone 5
  check "the tray icon is gone" wine_env_poll 10 "the tray icon to go" tray_icon_absent
}

# ---------------------------------------------------------------------------------------------
scenario_logoff() {
  scenario "a log-off does not end supervision"
  need "the monitor runs" ensure_running || return
  local pids
  # WM_QUERYENDSESSION with ENDSESSION_LOGOFF, as Windows sends it to an interactive service's
  # window when the user logs off.
  expect "the window answers that the session may end" 1 \
    "$(probe send "$monitor" "$WM_QUERYENDSESSION" 0 "$ENDSESSION_LOGOFF" 10)"
  check "the tray icon is removed" wine_env_poll 10 "the tray icon to go" tray_icon_absent
  pids=$(wine_pids EngineStandin.exe)
  expect "one engine process runs" 1 "$(wc -w <<<"$pids")"
  step wine_kill_engine_watched "$pids" || return
  check "the engine runs again within 10 s" probe wait-event "$ENGINE_EVENT" present 10
  echo "    (engine back $((SECONDS - WINE_KILLED_AT)) s after the kill)"
  check "the tray icon comes back" wine_env_poll 15 "the tray icon" tray_icon_present

  # Leave the monitor and the engine stopped, as the next scenarios expect.
  step wine_stop_monitor
}

# ---------------------------------------------------------------------------------------------
# A shell that starts again within the session (Explorer after a crash) has none of the icons of
# the one before, and posts its message "TaskbarCreated" to every top-level window. Wine's shell
# never restarts so, and sends no such message: the test plays it. shell_restarts_with TIP: the
# icon of the window with the monitor's caption is deleted as a shell that ends loses it, the
# message is posted, and the icon comes back with the tooltip TIP.
shell_restarts_with() {
  local tip=$1
  mouse_aside
  check "the shell loses the icon ($tip)" probe tray-delete "$monitor" "$IDI_TRAY" || return
  check "the icon is gone ($tip)" wine_env_poll 10 "the tray icon to go" tray_icon_absent
  check "the new shell's message is posted to every top-level window ($tip)" \
    probe broadcast TaskbarCreated || return
  check "the icon comes back ($tip)" wine_env_poll 10 "the tray icon" tray_icon_present || return
  check "with its tooltip: $tip" tray_tooltip_shows "$tip"
  mouse_aside
}

scenario_shell_restart() {
  scenario "the shell starts again: the monitor's tray icon comes back; its tooltip follows Stop"
  need "the monitor runs" ensure_running || return
  mouse_aside
  check "the tooltip says the engine runs" tray_tooltip_shows "Castwick - running"
  shell_restarts_with "Castwick - running"
  must "the window opens from the tray" open_from_tray || return
  must "the Stop button is pressed" probe click "$monitor" "$CM_ENGINE_STOP" || return
  check "the engine stops" probe wait-event "$ENGINE_EVENT" absent 15
  probe post "$monitor" "$WM_CLOSE" 0 0 >/dev/null
  check "the window hides" probe wait-window "$monitor" hidden 5
  mouse_aside
  check "the tooltip after Stop says the engine does not run" \
    tray_tooltip_shows "Castwick - not running"
  shell_restarts_with "Castwick - not running"
  # Leave the monitor and the engine stopped, as the next scenarios expect.
  step wine_stop_monitor
}

# ---------------------------------------------------------------------------------------------
# pipe_says SEND TEXT: a client that writes SEND (or "-": nothing) receives a line holding TEXT.
pipe_says() {
  local out
  out=$(probe pipe-talk Orvel "$1" 5)
  grep -qF -- "$2" <<<"$out" || { echo "$out"; return 1; }
}

scenario_pipe() {
  scenario "the companion pipe seen from outside, on Windows XP: its access list, a greeting, junk, idle clients"
  # The monitor serves its pipe from Windows 2000 on: not at the 32-bit leg's floor, NT 4.0.
  need "the monitor runs on Windows XP" ensure_running winxp || return
  local dacl talk
  dacl=$(probe pipe-dacl Orvel | sed -n 's/^dacl=//p' | sed 's/;FA;/;GA;/g')
  expect "the pipe's access list: network logons denied, LocalSystem and Administrators all," \
    "$pipe_dacl" "$dacl"
  talk=$(probe pipe-talk Orvel - 5)
  expect "the server greets first, with the protocol's version" 'got: ORVEL\t3' \
    "$(sed -n 2p <<<"$talk")"
  check "then its state, its log and READY" grep -qx 'got: READY' <<<"$talk"
  check "PING is answered" pipe_says 'PING\n' 'got: ACCEPTED\tping'
  check "a line that is no command gets an error, and the connection is closed" \
    pipe_says 'HELLO WORLD\n' 'got: ERROR\tunknown-keyword'
  check "a line without its end that is too long gets an error" \
    pipe_says "$(printf 'P%.0s' {1..300})" 'got: ERROR\ttoo-long'
  check "control bytes get an error" pipe_says 'ST\x01OP\n' 'got: ERROR\tcontrol-byte'
  check "forty idle clients are held and let go" probe pipe-flood Orvel 40 3
  check "the monitor's window still answers" probe send "$monitor" 0 0 0 5
  check "after the flood, a client is served" pipe_says 'PING\n' 'got: ACCEPTED\tping'
  check "none of this stopped the engine" event_is present
  expect "nor the monitor" running "$(probe_field Orvel state)"
  must "the monitor is stopped" probe stop-service Orvel || return
  check "Orvel reports stopped" probe wait-service Orvel stopped 20
  check "its pipe is gone with it" refused_with "error 2" probe pipe-talk Orvel - 1
}

# ---------------------------------------------------------------------------------------------
# The companion, Orvel -tray, as each user's logon starts it.
companion_pids() {
  local pid
  for pid in $(wine_pids Orvel.exe); do
    tr '\0' ' ' 2>/dev/null <"/proc/$pid/cmdline" | grep -q -- ' -tray' && echo "$pid"
  done
}

# Starts a companion in the background (without 'timeout', whose Linux process would carry the
# program's name too; the Wine machine's end ends it in any case) and waits for its process.
companion_start() {
  "$WINE64" "$WINE_ENV_APP\\Orvel.exe" -tray >>"$work/logs/wine.out" 2>>"$work/logs/wine.err" &
  wine_env_poll 15 "the companion's process" companion_runs
}
companion_runs() { [ -n "$(companion_pids)" ]; }
# log_has_line_beginning TEXT: a line of the window's log begins with TEXT (a reason may follow).
log_has_line_beginning() {
  local line
  while IFS= read -r line; do
    [[ $line == "$1"* ]] && return 0
  done < <(probe lines "$monitor" "$IDC_LOG")
  echo "no line begins with: $1"
  return 1
}
companion_absent() {
  local pids
  pids=$(companion_pids)
  [ -z "$pids" ] || { echo "still running: $pids"; return 1; }
}
companion_gone() { wine_env_poll "$1" "the companion to end" companion_absent; }

# No companion runs.
ensure_no_companion() {
  local pids
  pids=$(companion_pids)
  [ -z "$pids" ] && return 0
  # shellcheck disable=SC2086 # a list of process ids
  kill $pids 2>/dev/null
  step_check "the companion ends" wine_env_poll 15 "the companion to end" processes_gone "$pids"
}

# The monitor service is installed with the type TYPE (interactive or own) and stopped, Orvel
# told a Windows where that is the type (before Vista: the floor's unless it is told one already;
# from Vista on: Wine's default).
ensure_service_type() {
  if [ "$1" == own ]; then
    ensure_orvel_sees default || return
  elif ! orvel_before_vista; then
    ensure_orvel_sees floor || return
  fi
  ensure_stopped || return
  step_check "the monitor service is made $1" probe service-type Orvel "$1"
}

# The monitor service runs without a window anyone sees (as on Windows since Vista), its engine
# with it, and a companion shows the monitor.
ensure_companion_shows() {
  ensure_no_companion || return
  read_orvel_service
  if [ "$(orvel_field type)" != 0x10 ] || [ "$(orvel_field state)" != running ]; then
    ensure_service_type own && step_check "the monitor service starts" probe start-service Orvel &&
      step_check "Orvel reports running" probe wait-service Orvel running 20 || return
  fi
  step_check "the engine runs" probe wait-event "$ENGINE_EVENT" present 20 &&
    step_check "a companion starts" companion_start &&
    step_check "its window is made, hidden" probe wait-window "$monitor" hidden 20
}

# windows_stay N SECS: for SECS seconds there are always N windows with the monitor's caption.
windows_stay() {
  local end=$((SECONDS + $2)) count
  while ((SECONDS < end)); do
    count=$(probe windows "$monitor" | sed -n 's/^windows=//p')
    [ "$count" == "$1" ] || { echo "$count windows with the monitor's caption"; return 1; }
  done
}

scenario_companion_beside() {
  scenario "Orvel -tray beside a monitor whose window can be seen, on the floor's Windows, shows nothing"
  need "the monitor runs interactive" ensure_running || return
  need "no companion runs" ensure_no_companion || return
  local rc=0 began=$SECONDS
  if [ "$orvel_sees" == nt40 ]; then
    # Windows NT 4.0: one session, where the monitor's window is seen, and no pipe served there.
    timeout 60 "$WINE64" "$WINE_ENV_APP\\Orvel.exe" -tray >>"$work/logs/wine.out" \
      2>>"$work/logs/wine.err" || rc=$?
    expect "on Windows NT 4.0 the companion ends at once, with exit code" 0 "$rc"
    echo "    (it ended after $((SECONDS - began)) s)"
    expect "the monitor's window stays the only one" "windows=1" \
      "$(probe windows "$monitor" | head -1)"
    check "its tray icon stays the only one" tray_icon_present
    return
  fi
  must "a companion starts" companion_start || return
  check "the monitor's window stays the only one" windows_stay 1 8
  check "the companion goes on, waiting" companion_runs
  timeout 60 "$WINE64" "$WINE_ENV_APP\\Orvel.exe" -TRAY >>"$work/logs/wine.out" \
    2>>"$work/logs/wine.err" || rc=$?
  expect "a second companion in the session ends at once, with exit code" 0 "$rc"
  echo "    (it ended after $((SECONDS - began)) s)"
  check "the first goes on" companion_runs
  ensure_no_companion
}

scenario_companion() {
  scenario "the monitor unseen (a service that is not interactive): a companion shows it"
  need "a companion shows the monitor" ensure_companion_shows || return
  expect "one window with the monitor's caption: the companion's" "windows=1" \
    "$(probe windows "$monitor" | head -1)"
  check "its tray icon shows" wine_env_poll 10 "the tray icon" tray_icon_present
  # The mirrored log first: the tooltip tells the engine's state once the companion has it.
  check "its log mirrors the monitor's" \
    probe wait-line "$monitor" "$IDC_LOG" "Starting Castwick service" 1 10
  # The pointer leaves first: resting where the new icon appeared, it would raise no tooltip.
  mouse_aside
  check "its tooltip says the engine runs" tray_tooltip_shows "Castwick - running"
  mouse_aside
  must "the window opens from the tray" open_from_tray || return
  shot companion-window
  must "Stop in the companion" probe click "$monitor" "$CM_ENGINE_STOP" || return
  check "stops the engine" probe wait-event "$ENGINE_EVENT" absent 15
  check "and the monitor's line of it comes back" \
    probe wait-line "$monitor" "$IDC_LOG" "Stopping Castwick service" 1 10
  check "Start is enabled again" wine_env_poll 10 "Start enabled" \
    test "$(probe enabled "$monitor" "$CM_ENGINE_START")" == 1
  must "Start in the companion" probe click "$monitor" "$CM_ENGINE_START" || return
  check "starts the engine" probe wait-event "$ENGINE_EVENT" present 15
  check "and the monitor's line of it comes back" \
    probe wait-line "$monitor" "$IDC_LOG" "Castwick service starting" 1 10
  shot companion-started
  must "the companion's Exit" probe post "$monitor" 0x111 "$CM_COMPANION_EXIT" 0 || return
  check "ends the companion" companion_gone 15
  check "and only the companion: the monitor runs" probe wait-service Orvel running 0
  check "the engine runs" event_is present
}

scenario_companion_shell_restart() {
  scenario "the shell starts again: the companion's tray icon comes back with its tooltip"
  need "a companion shows the monitor" ensure_companion_shows || return
  check "its tray icon shows" wine_env_poll 10 "the tray icon" tray_icon_present
  check "its log mirrors the monitor's" \
    probe wait-line "$monitor" "$IDC_LOG" "Starting Castwick service" 1 10
  shell_restarts_with "Castwick - running"
  must "the companion's Exit" probe post "$monitor" 0x111 "$CM_COMPANION_EXIT" 0 || return
  check "ends the companion" companion_gone 15
}

scenario_companion_reconnect() {
  scenario "the companion waits for the monitor service and connects again; removal ends it"
  need "a companion shows the monitor" ensure_companion_shows || return
  must "the monitor service is stopped" probe stop-service Orvel || return
  check "Orvel reports stopped" probe wait-service Orvel stopped 20
  check "the companion says that the connection was lost" \
    wine_env_poll 15 "the lost connection's line" log_has_line_beginning "Connection to the Castwick monitor service lost"
  check "and goes on" companion_runs
  must "the monitor service is started again" probe start-service Orvel || return
  check "the companion connects again within 5 s of the service: the new log arrives" \
    probe wait-line "$monitor" "$IDC_LOG" "Castwick monitor started" 1 25
  # The companion can hear the new monitor before the service manager has it running, and a
  # service that is still starting takes no stop.
  check "Orvel reports running" probe wait-service Orvel running 20
  must "the monitor service is stopped" probe stop-service Orvel || return
  check "Orvel reports stopped" probe wait-service Orvel stopped 20
  must "Orvel.exe -u removes the monitor" orvel_with_box "" -u || return
  check "removal ends the companion" companion_gone 20
}

scenario_companion_impostor() {
  scenario "a program that holds the pipe's name: the companion shows none of its bytes"
  need "no companion runs" ensure_no_companion || return
  need "the monitor is stopped" ensure_service_type own || return
  local hold
  # Emptied here: the holder's own redirection may come after the first look for its "up".
  : >"$work/logs/pipe-hold.out"
  "$WINE64" "$WINE_ENV_APP\\e2e_probe.exe" pipe-hold Orvel 120 >>"$work/logs/pipe-hold.out" \
    2>>"$work/logs/wine.err" &
  hold=$!
  must "a program holds \\\\.\\pipe\\Orvel" wine_env_poll 20 "the holder" \
    grep -q up "$work/logs/pipe-hold.out" || return
  must "a companion starts" companion_start || return
  # The service manager says that the monitor service is stopped: whatever holds the name is not
  # the monitor, and the companion reads nothing from it.
  check "it says that the monitor service is stopped" probe wait-line "$monitor" "$IDC_LOG" \
    "The Castwick monitor service is stopped" 1 20
  expect "none of the holder's lines is shown" 0 \
    "$(probe lines "$monitor" "$IDC_LOG" | grep -c IMPOSTOR)"
  check "the holder ends" probe pipe-hold-stop
  wait "$hold"
  must "the monitor service starts" probe start-service Orvel || return
  check "the companion connects to it" \
    probe wait-line "$monitor" "$IDC_LOG" "Castwick monitor started" 1 25
  expect "still none of the holder's lines" 0 \
    "$(probe lines "$monitor" "$IDC_LOG" | grep -c IMPOSTOR)"
  ensure_no_companion
}

# ---------------------------------------------------------------------------------------------
scenario_by_hand() {
  scenario "started by hand while registered"
  need "Orvel runs on the floor's Windows" ensure_orvel_sees floor || return
  need "the monitor is installed and stopped, the engine too" ensure_stopped || return
  # The box says what the program is, and the exit code that nothing ran: 1063, which the
  # shell sees cut to 8 bits (39).
  must "Orvel.exe shows its message box, which closes at OK" \
    orvel_with_box "$shots/by-hand-box.png" || return
  expect "the message box" "$by_hand_text" "$ORVEL_BOX_TEXT"
  expect "exit code: the service controller could not be reached (1063)" 39 "$ORVEL_RC"
  check "no monitor window" probe wait-window "$monitor" gone 0
  check "the engine was not started" event_is absent
  expect "Orvel stays registered and stopped" stopped "$(probe_field Orvel state)"
  local rc=0 began=$SECONDS
  timeout 60 "$WINE64" "$WINE_ENV_APP\\Orvel.exe" -q >>"$work/logs/wine.out" 2>>"$work/logs/wine.err" || rc=$?
  # -q asks for an installation, which is there for this very program: nothing to do.
  expect "with -q: exit code 0, already installed" 0 "$rc"
  echo "    (with -q ended after $((SECONDS - began)) s)"
  check "with -q: no message box" probe wait-window "$box" gone 0
  expect "Orvel still stays registered and stopped" stopped "$(probe_field Orvel state)"
}

# ---------------------------------------------------------------------------------------------
# traced_install: installs the monitor with -q under Wine's service trace; its errors and traces
# go to logs/install-trace.err. Sets TRACED_RC.
traced_install() {
  local errors="$work/logs/install-trace.err"
  TRACED_RC=0
  WINEDEBUG=-all,trace+service timeout 60 "$WINE64" "$WINE_ENV_APP\\Orvel.exe" -q \
    >>"$work/logs/wine.out" 2>"$errors" || TRACED_RC=$?
  cat "$errors" >>"$work/logs/wine.err"
}

# The services' error output: the first wine process's (the keeper's), which Wine's service
# manager and every service it starts inherit. service_errors_since N: its lines after line N.
service_error_lines() { wc -l <"$work/logs/keeper.out"; }
service_errors_since() { tail -n +"$(($1 + 1))" "$work/logs/keeper.out"; }
no_debugger_since() { ! service_errors_since "$1" | grep -q "starting debugger"; }

# The monitor's log holds TEXT at line N (1 is the first).
log_line_is() { [ "$(probe lines "$monitor" "$IDC_LOG" | sed -n "$1p" | tr -d '\r')" == "$2" ]; }

scenario_crash() {
  scenario "a crash of the monitor: recovery asked for, one error event, the exit code, no window; the next start says so and attaches"
  local out="$work/logs/crash-thread.out" errors_from address note ini_before engines
  if ((WINE_ENV_BITS == 32)); then
    # Under qemu's emulation the forced fault comes as an illegal instruction (0xC000001D) and the
    # 32-bit Wine dies in its own exception handling afterwards (measured: the event, the exit
    # code and the note came, and the monitor started next died at once in the emulator), which
    # leaves a service that Wine's service manager reports running with no process. The 64-bit
    # leg and the simulation prove the crash report; this leg proves the shipped 32-bit programs.
    echo "  NOT RUN  the crash, in the 32-bit leg: the emulated 32-bit Wine dies in its own exception handling (tests/e2e/README.md)"
    return 0
  fi
  need "Orvel runs on the floor's Windows" ensure_orvel_sees floor || return
  need "the monitor is not installed" ensure_not_installed || return
  traced_install
  expect "Orvel -q installs (exit code)" 0 "$TRACED_RC"
  check "installation sets the service's failure actions (trace+service: ChangeServiceConfig2 level 2)" \
    grep -q 'trace:service:ChangeServiceConfig2[AW] [0-9A-Fa-fx]* 2 ' "$work/logs/install-trace.err"
  check "and asks for the flag that makes a stop with an error a failure (level 4)" \
    grep -q 'trace:service:ChangeServiceConfig2[AW] [0-9A-Fa-fx]* 4 ' "$work/logs/install-trace.err"
  # Wine keeps no failure actions and refuses the flag (../shared/wine-notes.md): the restart
  # itself is shown in the simulation; here the monitor's own part is shown.
  need "the monitor runs" ensure_running || return
  ini_before=$(cat "$app_dir/castwick.ini" 2>/dev/null; echo .)
  engines=$(wine_pids EngineStandin.exe)
  errors_from=$(service_error_lines)
  check "a thread forced to fault in the monitor's process ends the process" \
    probe crash-thread Orvel 30
  cp "$work/logs/probe.last" "$out" 2>/dev/null
  expect "the exit code is the exception's" "exit-code 0xC0000005" "$(tr -d '\r' <"$out" | grep '^exit-code')"
  check "no error window" probe wait-window "Program Error" gone 0
  check "no debugger started" no_debugger_since "$errors_from"
  address=$(printf '0x%0*X' $((WINE_ENV_BITS / 4)) 16)
  expect "the event's text, as the event viewer shows it" \
    "The monitor's unnamed thread ended on the exception 0xC0000005 at the address $address. The monitor service ends with the exit code 0xC0000005, so that the service manager can start it again." \
    "$(probe format-message 'C:\Castwick\Orvel.exe' 0xC0000011 'unnamed thread' 0xC0000005 "$address")"
  note="its unnamed thread ended on the exception 0xC0000005 at the address $address."
  expect "one error event: the thread's role, the code, the address" \
    "unnamed thread|0xC0000005|$address" \
    "$(service_errors_since "$errors_from" | sed -n 's/^.*err:eventlog:ReportEventW L"\(.*\)"$/\1/p' | paste -sd '|')"
  expect "castwick.ini keeps the note for the next start" "$note" \
    "$(tr -d '\r' <"$app_dir/castwick.ini" | sed -n 's/^LastFailure=//p')"
  expect "the engine still runs" "$engines" "$(wine_pids EngineStandin.exe)"
  # Wine's service manager does not see the end (it reports running for 30 s and more) and does
  # not restart: the service is started as the recovery would.
  step wine_start_monitor_service || return
  check "the new monitor logs that it started after the failure" \
    probe wait-line "$monitor" "$IDC_LOG" "Castwick monitor started again after a failure: $note" 1 10
  check "it is the log's second line" log_line_is 2 "Castwick monitor started again after a failure: $note"
  check "and it attaches to the engine that still runs" log_line_is 3 "Attaching to existing Castwick process"
  expect "no new engine process" "$engines" "$(wine_pids EngineStandin.exe)"
  expect "the note is taken away" "$ini_before" "$(cat "$app_dir/castwick.ini" 2>/dev/null; echo .)"
  wine_monitor_settles
}

# ---------------------------------------------------------------------------------------------
scenario_remove() {
  scenario "remove, on the floor's Windows"
  need "Orvel runs on the floor's Windows" ensure_orvel_sees floor || return
  need "the monitor is installed and stopped, the engine too" ensure_stopped || return
  must "Orvel.exe -u shows its message box, which closes at OK" \
    orvel_with_box "$shots/remove-box.png" -u || return
  expect "the removal message box" "$remove_text" "$ORVEL_BOX_TEXT"
  expect "exit code" 0 "$ORVEL_RC"
  expect "service Orvel is deleted" absent "$(probe_field Orvel state)"
  expect "the companion no longer starts at logon" missing "$(companion_at_logon)"
  expect "engine set back to automatic start" 2 "$(probe_field Castwick start)"
  expect "castwick.ini still holds RunAsService=Yes" $'[Service]\r\nRunAsService=Yes\r\n.' \
    "$(cat "$app_dir/castwick.ini" 2>/dev/null; echo .)"
}

# ---------------------------------------------------------------------------------------------
scenario_remove_again() {
  scenario "remove when the monitor is not installed"
  need "Orvel runs on the floor's Windows" ensure_orvel_sees floor || return
  need "the monitor is not installed" ensure_not_installed || return
  check "the engine is set to manual start" probe set-start Castwick 3
  must "Orvel.exe -u shows its message box, which closes at OK" \
    orvel_with_box "$shots/remove-again-box.png" -u || return
  expect "the message box says it was not installed" "$not_installed_text" "$ORVEL_BOX_TEXT"
  expect "exit code" 0 "$ORVEL_RC"
  expect "the engine is set to automatic start all the same" 2 "$(probe_field Castwick start)"
}

# ---------------------------------------------------------------------------------------------
scenario_windows98() {
  scenario "Windows 98: Orvel says that it only runs on Windows NT and does nothing"
  local ini_before at_logon row args name
  need "the monitor is not installed" ensure_not_installed || return
  need "Orvel is told that it runs on Windows 98" ensure_orvel_sees win98 || return
  ini_before=$(cat "$app_dir/castwick.ini" 2>/dev/null; echo .)
  at_logon=$(companion_at_logon)
  # name | arguments: an installation, a removal, the companion; none of them gets further.
  for row in 'Orvel|' 'Orvel -u|-u' 'Orvel -tray|-tray'; do
    IFS='|' read -r name args <<<"$row"
    # shellcheck disable=SC2086 # no argument, or one
    must "$name shows its message box, which closes at OK" \
      orvel_with_box "$shots/windows98${args:+-${args#-}}-box.png" $args || return
    expect "$name: the box says so" 'This program only runs on Windows NT' "$ORVEL_BOX_TEXT"
    expect "$name: exit code 1150, the system's too old (cut to 8 bits)" $((1150 % 256)) \
      "$ORVEL_RC"
  done
  quiet_run -q
  expect "Orvel -q: exit code 1150 (cut to 8 bits)" $((1150 % 256)) "$QUIET_RC"
  check "Orvel -q shows no message box" probe wait-window "$box" gone 0
  expect "Orvel -q: one information event with the box's text" \
    'trace: This program only runs on Windows NT' "$QUIET_EVENTS"
  expect "nothing is installed" absent "$(probe_field Orvel state)"
  expect "the engine keeps its automatic start" 2 "$(probe_field Castwick start)"
  expect "the companion's start at logon is left as it was" "$at_logon" "$(companion_at_logon)"
  expect "castwick.ini is left as it was" "$ini_before" \
    "$(cat "$app_dir/castwick.ini" 2>/dev/null; echo .)"
  check "no companion runs" companion_absent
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
  need "no engine runs (the tests start their own)" ensure_no_engine || return
  local rc=0 out="$work/logs/contract.out"
  # The tests' program is not one of the programs that ship: it comes from the build, and finds
  # the engine stand-in beside it.
  must "contract_tests.exe is copied to C:\\Castwick" cp "$win_bin/contract_tests.exe" "$app_dir/" ||
    return
  contract_run "$out" || rc=$?
  sed -n '/^Known Wine differences/,/^$/p' "$out.txt"
  contract_results "$out.txt"
  if ((rc == 0)); then
    pass "the contract run ends with its verdict: every difference is a known one"
  elif grep -qx 'contract tests: FAILED' "$out.txt"; then
    fail "the contract run ends with its verdict: every difference is a known one" \
      "it says: contract tests: FAILED (the failed tests are above)" "full output: $out.txt"
  else
    local running
    running=$(contract_unfinished "$out.txt")
    fail "the contract run ends with its verdict: every difference is a known one" \
      "it ended without its verdict (exit $rc)${running:+, inside the test $running}; its last lines:" \
      "$(tail -n 5 "$out.txt")" "full output: $out.txt"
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

# contract_results OUT.txt: counts each contract test as a check, from the program's lines
# "contract-test: VERDICT Suite.Name [at FILE:LINE ...]": a failure is shown at the source line
# of its assertion, with GoogleTest's message.
contract_results() {
  local verdict test at places
  while read -r verdict test at places; do
    [ "$at" == at ] || places=""
    places=$(tr ' ' '\n' <<<"${places//"$repo/"/}" | awk 'NF && !seen[$0]++' | xargs)
    case $verdict in
      passed) pass "contract: $test" ;;
      *)
        FAIL_AT=${places:-unknown place} \
          fail "contract: $test" "$(contract_messages "$1" "$test" | sed "s|$repo/||g")" ;;
    esac
  done < <(sed -n 's/^contract-test: //p' "$1")
}

# The output of the contract test TEST between its start and its end, GoogleTest's lines left out
# (at most 40 lines).
contract_messages() {
  awk -v run="[ RUN      ] $2" '$0 == run { on = 1; next } on && /^\[ / { exit } on' "$1" | head -n 40
}

# The contract test that started and did not end in OUT.txt, if any (the one a crash ended).
contract_unfinished() {
  awk '/^\[ RUN      \]/ { running = $4 } /^\[       OK \]|^\[  FAILED  \]/ { running = "" }
       END { print running }' "$1"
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
# The scenarios of a whole run, in order: scenario_NAME for each NAME. Each sets up its own
# preconditions, so E2E_ONLY="NAME..." runs any of them alone or in any order.
scenarios=(version dovetrim messages install_refused install service_life operator tray_menu restart
  engine_watch refused_start stop shutdown tray_exit stop_while_asked keyboard forged_messages logoff
  shell_restart pipe companion_beside companion companion_shell_restart companion_reconnect
  companion_impostor by_hand crash remove remove_again windows98 quiet package contract)

# ---------------------------------------------------------------------------------------------
# quiet_run ARGS...: runs Orvel.exe ARGS in the foreground, for at most 60 s (a message box would
# hold it that long); sets QUIET_RC (the exit code, cut to 8 bits; 124 when it was held),
# QUIET_SECS and QUIET_EVENTS: the events it wrote, one line each, as Wine's event-log channel
# traces them (Wine stores none): "err:", "warn:" or "trace:" (error, warning, information),
# then the text with \r, \n and \" escaped (Wine cuts a long one).
quiet_run() {
  local began=$SECONDS errors="$work/logs/quiet.err"
  QUIET_RC=0
  WINEDEBUG=-all,+eventlog timeout 60 "$WINE64" "$WINE_ENV_APP\\Orvel.exe" "$@" \
    >>"$work/logs/wine.out" 2>"$errors" || QUIET_RC=$?
  QUIET_SECS=$((SECONDS - began))
  QUIET_EVENTS=$(sed -n 's/^.*\(err\|warn\|trace\):eventlog:ReportEventW L"\(.*\)"\(\.\.\.\)\?$/\1: \2/p' "$errors")
  cat "$errors" >>"$work/logs/wine.err"
}

scenario_quiet() {
  scenario "unattended, on Wine's default Windows 7: -q installs and removes without a message box; unknown arguments are refused"
  local ini_before reason
  need "Orvel runs on Wine's default Windows" ensure_orvel_sees default || return
  need "the monitor is not installed" ensure_not_installed || return
  ini_before=$(cat "$app_dir/castwick.ini" 2>/dev/null; echo .)

  orvel_with_box "$shots/usage-box.png" /install
  expect "an unknown argument: the usage message box" \
    "Orvel does not know the argument \"/install\".\\r\\n\\r\\n$usage_text" "$ORVEL_BOX_TEXT"
  expect "an unknown argument: exit code 87 (ERROR_INVALID_PARAMETER)" 87 "$ORVEL_RC"
  orvel_with_box "$shots/help-box.png" '/?'
  expect "/?: the usage message box" "$usage_text" "$ORVEL_BOX_TEXT"
  expect "/?: exit code 0" 0 "$ORVEL_RC"
  quiet_run --HELP -q
  expect "--HELP -q: exit code 0" 0 "$QUIET_RC"
  check "--HELP -q shows no message box" probe wait-window "$box" gone 0
  expect "--HELP -q writes no event" "" "$QUIET_EVENTS"
  quiet_run -q -x
  expect "an unknown argument with -q: exit code 87" 87 "$QUIET_RC"
  check "an unknown argument with -q shows no message box" probe wait-window "$box" gone 0
  expect "an unknown argument with -q: one error event with the usage" \
    'err: Orvel does not know the argument \"-x\".' "${QUIET_EVENTS%%\\r*}"
  expect "an unknown argument installs nothing" absent "$(probe_field Orvel state)"
  expect "an unknown argument leaves the engine's start type" 2 "$(probe_field Castwick start)"
  expect "an unknown argument leaves castwick.ini as it was" "$ini_before" \
    "$(cat "$app_dir/castwick.ini" 2>/dev/null; echo .)"

  must "another service takes the monitor's display name" \
    probe create-service Decoy "$monitor" 'C:\Decoy\decoy.exe'
  quiet_run -q
  expect "a refused installation under -q: the error code, cut to 8 bits (1078)" \
    $((1078 % 256)) "$QUIET_RC"
  check "a refused installation under -q shows no message box" probe wait-window "$box" gone 0
  reason=$(probe system-message 1078)
  expect "a refused installation under -q: one error event with the box's text" \
    "err: The \\\"Castwick Launcher and Service Monitor\\\" service could not be installed: $reason (error 1078)" \
    "$QUIET_EVENTS"
  expect "a refused installation registers nothing" absent "$(probe_field Orvel state)"
  expect "a refused installation leaves the engine on automatic start" 2 \
    "$(probe_field Castwick start)"
  check "the other service is removed again" probe delete-service Decoy

  quiet_run -q
  expect "Orvel -q: exit code 0, without waiting on a box" 0 "$QUIET_RC"
  echo "    (ended after $QUIET_SECS s)"
  check "Orvel -q shows no message box" probe wait-window "$box" gone 0
  expect "Orvel -q: one information event with the installation's text" \
    'trace: The \"Castwick Launcher and Service Monitor\" service has been installed.  The \"Castwick Service Engine\" service has been set to \"Manual\" mode.' \
    "${QUIET_EVENTS%%\\r*}"
  read_orvel_service
  expect "Orvel -q registers service Orvel, of its own process and not interactive (Vista and later)" \
    0x10 "$(orvel_field type)"
  expect "Orvel -q registers it for automatic start" 2 "$(orvel_field start)"
  expect "Orvel -q sets the engine to manual start" 3 "$(probe_field Castwick start)"
  expect "Orvel -q writes RunAsService=Yes" 1 "$(grep -c '^RunAsService=Yes' "$app_dir/castwick.ini")"

  quiet_run -Q
  expect "Orvel -Q while installed for this program: nothing changed, exit code 0" 0 "$QUIET_RC"
  expect "Orvel -Q: one information event that it is already installed" \
    'trace: The \"Castwick Launcher and Service Monitor\" service is already installed for this program.  Nothing was changed.' \
    "$QUIET_EVENTS"
  check "no monitor window" probe wait-window "$monitor" gone 0
  check "no message box" probe wait-window "$box" gone 0
  expect "service Orvel stays registered and stopped" stopped "$(probe_field Orvel state)"

  quiet_run -u -q
  expect "Orvel -u -q: exit code 0" 0 "$QUIET_RC"
  echo "    (ended after $QUIET_SECS s)"
  check "Orvel -u -q shows no message box" probe wait-window "$box" gone 0
  expect "Orvel -u -q: one information event with the removal's text" \
    'trace: The \"Castwick Launcher and Service Monitor\" service has been removed.  The \"Castwick Server Engine\" has been set to \"Automatic\".' \
    "$QUIET_EVENTS"
  expect "Orvel -u -q deletes service Orvel" absent "$(probe_field Orvel state)"
  expect "Orvel -u -q sets the engine back to automatic start" 2 "$(probe_field Castwick start)"

  reason='Orvel does not know the argument "/x".'
  expect "message table: the unattended information event shows the box's text" \
    'The service has been installed.' \
    "$(probe format-message 'C:\Castwick\Orvel.exe' 0x40000007 'The service has been installed.')"
  expect "message table: the unattended warning event shows the box's text" 'Set to "Manual".' \
    "$(probe format-message 'C:\Castwick\Orvel.exe' 0x80000008 'Set to "Manual".')"
  expect "message table: the unattended error event shows the box's text" "$reason" \
    "$(probe format-message 'C:\Castwick\Orvel.exe' 0xC0000009 "$reason")"
}

# ---------------------------------------------------------------------------------------------
# The Windows Installer package beside the release archive, under Wine's msiexec.

# msi ACTION PACKAGE NAME [PROPERTY=VALUE...]: msiexec ACTION (/i or /x) PACKAGE silently, its
# verbose log in logs/msi-NAME.log; sets MSI_RC (msiexec's exit code, cut to 8 bits by Wine).
msi() {
  local action=$1 package=$2 name=$3 log="$work/logs/msi-$3.log"
  shift 3
  MSI_RC=0
  rm -f "$log"
  # Wine's installer traces what it does not do as Windows does (warn+msi) in logs/msi-NAME.err.
  WINEDEBUG=${MSI_DEBUG:--all,warn+msi,err+msi} timeout 180 "$WINE64" msiexec "$action" "Z:${package//\//\\}" \
    /qn /l*v "Z:${log//\//\\}" "$@" >>"$work/logs/wine.out" 2>"$work/logs/msi-$name.err" ||
    MSI_RC=$?
}
# msi_lines NAME PATTERN: the lines of logs/msi-NAME.log (UTF-16 or 8-bit) that match PATTERN.
msi_lines() {
  local log="$work/logs/msi-$1.log"
  if [ "$(head -c 2 "$log" 2>/dev/null | od -An -tx1 | tr -d ' ')" == fffe ]; then
    iconv -f UTF-16LE -t UTF-8 "$log"
  else
    cat "$log" 2>/dev/null
  fi | tr -d '\r' | grep -E "$2" || true
}
uninstall_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall'
# The uninstall entries whose display name is "Castwick tools": their keys, one a line, or
# nothing.
product_entry() {
  "$WINE64" reg query "$uninstall_key" /s "/reg:$WINE_ENV_BITS" 2>>"$work/logs/wine.err" |
    tr -d '\r' | awk '/^HKEY/ { key = $0 } $1 == "DisplayName" && $3 == "Castwick" && $4 == "tools" { print key }'
}
companion_of_package() {
  "$WINE64" "$package_dir\\Orvel.exe" -tray >>"$work/logs/wine.out" 2>>"$work/logs/wine.err" &
  wine_env_poll 15 "the companion's process" companion_runs
}

scenario_package() {
  scenario "the installer package: silent installation, service, upgrade, rollback, removal"
  local package newer entry key folder newer_name
  package=${archive%.zip}.msi
  if [ -z "$archive" ] || [ ! -f "$package" ]; then
    fail "the installer package is beside the release archive" \
      "${package:-no release archive given} is missing (make it with the package target)"
    return
  fi
  check "SHA256SUMS beside the package matches it" sum_matches "$package"
  need "the monitor is not installed" ensure_not_installed || return
  need "no companion runs" ensure_no_companion || return
  # The program folder of the package's word size, as Wine's installer resolves it.
  folder="$WINEPREFIX/drive_c/Program Files/Castwick"
  package_dir='C:\Program Files\Castwick'
  if ((WINE_ENV_BITS == 32)) && [ -d "$WINEPREFIX/drive_c/Program Files (x86)" ]; then
    folder="$WINEPREFIX/drive_c/Program Files (x86)/Castwick"
    package_dir='C:\Program Files (x86)\Castwick'
  fi

  # A registration that fails: another service has the monitor's display name.
  must "another service takes the monitor's display name" \
    probe create-service Decoy "$monitor" 'C:\Decoy\decoy.exe' || return
  msi /i "$package" refused
  # Windows Installer answers 1603; Wine's 1627 (91 once cut to 8 bits).
  check "a failed registration fails the installation (exit code $MSI_RC)" test "$MSI_RC" -ne 0
  # The log's last word on the confirmation (its run in the script): not success (1).
  expect "it failed in Orvel's registration" no \
    "$(msi_lines refused 'Action ended [0-9:]*: ConfirmMonitor\.' | tail -n 1 | grep -q 'Return value 1\.$' && echo yes || echo no)"
  expect "the rollback leaves no service Orvel" absent "$(probe_field Orvel state)"
  check "the rollback leaves no program folder" test ! -e "$folder/Orvel.exe"
  expect "the rollback leaves no uninstall entry" "" "$(product_entry)"
  expect "the rollback leaves no companion's start at logon" missing "$(companion_at_logon)"
  msi_lines refused 'ConfirmMonitor|RollbackMonitor|RegisterMonitor|Installation (success|failed|operation)|Product: ' |
    sed 's/^/    refused: /' | tail -n 8
  check "the other service is removed again" probe delete-service Decoy

  # The silent installation, with the engine's service name.
  msi /i "$package" install ENGINESERVICE=Castwick
  expect "msiexec /i /qn: exit code 0" 0 "$MSI_RC"
  msi_lines install 'RegisterMonitor|ConfirmMonitor|StartServices|Installation (success|failed|operation)|Product: ' |
    sed 's/^/    install: /' | tail -n 8
  read_orvel_service
  expect "service Orvel: the package's program, quoted" "\"$package_dir\\Orvel.exe\"" "$(orvel_field image)"
  expect "service Orvel: automatic start" 2 "$(orvel_field start)"
  expect "the companion starts at logon from the package's folder" \
    "REG_SZ \"$package_dir\\Orvel.exe\" -tray" "$(companion_at_logon)"
  expect "event-log source: the package's program" "REG_EXPAND_SZ $package_dir\\Orvel.exe" \
    "$(reg_value 'HKLM\SYSTEM\CurrentControlSet\Services\EventLog\Application\Orvel' EventMessageFile)"
  expect "castwick.ini: ENGINESERVICE as ServiceName, and RunAsService=Yes" $'ServiceName=Castwick\nRunAsService=Yes' \
    "$(tr -d '\r' <"$folder/castwick.ini" 2>/dev/null | grep -E '^(ServiceName|RunAsService)=')"
  entry=$(product_entry)
  check "an entry in Programs and Features" test -n "$entry"
  key=${entry#HKEY_LOCAL_MACHINE\\}
  key="HKLM\\$key"
  expect "its name" "REG_SZ Castwick tools" "$(reg_value "$key" DisplayName "/reg:$WINE_ENV_BITS")"
  expect "its version" "REG_SZ 1.0.0" "$(reg_value "$key" DisplayVersion "/reg:$WINE_ENV_BITS")"
  expect "its publisher" "REG_SZ Castwick" "$(reg_value "$key" Publisher "/reg:$WINE_ENV_BITS")"
  # Wine's installer writes neither the icon nor the size of the entry, and applies no
  # LockPermissions: the package is checked to ask for them, and what Wine did is shown.
  expect "the package names the program's icon for its entry" $'ARPPRODUCTICON\tOrvel.ico' \
    "$(msiinfo export "$package" Property | tr -d '\r' | grep '^ARPPRODUCTICON')"
  expect "the package asks for the folder's access list: Administrators and SYSTEM all, Users read and run" \
    $'INSTALLDIR\tCreateFolder\t\tAdministrators\t268435456\nINSTALLDIR\tCreateFolder\t\tSYSTEM\t268435456\nINSTALLDIR\tCreateFolder\t\tUsers\t-1610612736' \
    "$(msiinfo export "$package" LockPermissions | tr -d '\r' | tail -n +4 | sort)"
  echo "    under Wine: icon $(reg_value "$key" DisplayIcon "/reg:$WINE_ENV_BITS"), size $(reg_value "$key" EstimatedSize "/reg:$WINE_ENV_BITS"), the folder's $(probe file-dacl "$package_dir")"
  check "the service starts and runs its engine" probe wait-service Orvel running 30
  check "the monitor supervises: the engine runs" probe wait-event "$ENGINE_EVENT" present 20

  # An upgrade to a higher version of the same files, with a companion running.
  newer_name=$(basename "$package" .msi)
  newer_name=${newer_name/-1.0.0-/-1.0.1-}
  newer="$work/$newer_name.msi"
  must "a package of version 1.0.1 is made from the same files" \
    cmake -DMSI_STAGE="$work/shipped/$(basename "$archive" .zip)" -DMSI_VERSION=1.0.1 \
    -DMSI_PLATFORM="win$WINE_ENV_BITS" -DMSI_OUTPUT="$newer" -DMSI_EPOCH=1767225600 \
    -DMSI_SOURCE_DIR="$repo" -P "$repo/cmake/release_msi.cmake" >>"$work/logs/msi-make.log" || return
  printf '[Fax]\r\nModem=COM2\r\n' >>"$folder/castwick.ini"
  # A companion that shows the monitor, connected: the service without a window anyone sees, as
  # on Windows since Vista.
  must "the service stops" probe stop-service Orvel &&
    must "Orvel reports stopped" probe wait-service Orvel stopped 20 &&
    must "the service is made a service without a window anyone sees" probe service-type Orvel own &&
    must "the service starts again" probe start-service Orvel &&
    must "Orvel reports running" probe wait-service Orvel running 20 &&
    must "a companion of the installed program starts" companion_of_package &&
    must "its window is made: it shows the monitor" probe wait-window "$monitor" hidden 20 || return
  msi /i "$newer" upgrade
  expect "msiexec /i of the newer package: exit code 0" 0 "$MSI_RC"
  msi_lines upgrade 'RemoveExistingProducts|RemoveMonitor|RegisterMonitor|ConfirmMonitor|StartServices|Installation (success|failed|operation)|Product: ' |
    sed 's/^/    upgrade: /' | tail -n 10
  check "no companion holds the old program" companion_absent
  expect "the settings are kept" $'ServiceName=Castwick\nRunAsService=Yes\nModem=COM2' \
    "$(tr -d '\r' <"$folder/castwick.ini" 2>/dev/null | grep -E '^(ServiceName|RunAsService|Modem)=')"
  check "the service runs again" probe wait-service Orvel running 30
  entry=$(product_entry)
  key="HKLM\\${entry#HKEY_LOCAL_MACHINE\\}"
  expect "one entry in Programs and Features, of the newer version" "REG_SZ 1.0.1" \
    "$(reg_value "$key" DisplayVersion "/reg:$WINE_ENV_BITS")"
  msi /i "$package" downgrade
  check "the older package refuses to replace the newer one" test "$MSI_RC" -ne 0
  expect "the newer version stays" "REG_SZ 1.0.1" "$(reg_value "$key" DisplayVersion "/reg:$WINE_ENV_BITS")"

  # Removal.
  msi /x "$newer" remove
  expect "msiexec /x /qn: exit code 0" 0 "$MSI_RC"
  msi_lines remove 'RemoveMonitor|RemoveFiles|Removal (success|failed|operation)|Product: ' |
    sed 's/^/    remove: /' | tail -n 6
  expect "no service Orvel" absent "$(probe_field Orvel state)"
  expect "no companion's start at logon" missing "$(companion_at_logon)"
  expect "no uninstall entry" "" "$(product_entry)"
  expect "no file is left but the administrator's settings" castwick.ini \
    "$(find "$folder" -mindepth 1 -printf '%f\n' 2>/dev/null | sort | xargs)"
  check "the engine goes on running, unsupervised" event_is present
  expect "the engine is set back to automatic start" 2 "$(probe_field Castwick start)"
}

started=$SECONDS

# Prints the closing line; its status is non-zero when any check failed.
finish() {
  printf '\ne2e: %d s in all, %d.%d s of them setting up the scenarios'"'"' preconditions\n' \
    "$((SECONDS - started))" "$((need_ms / 1000))" "$((need_ms % 1000 / 100))"
  local crashes
  crashes=$(emulator_crashes)
  ((crashes == 0)) ||
    echo "e2e: qemu reported $crashes crashed 32-bit process(es) in this run (logs/keeper.out, wine.err)"
  echo "$passed passed, $failed failed"
  ((failed == 0))
}

echo "e2e: Wine machine in $work"
rm -rf "$shots"
mkdir -p "$shots" "$work/logs"
current=set-up
scenario "the programs and the Wine machine"
read -ra chosen <<<"${E2E_ONLY:-${scenarios[*]}}"
for name in "${chosen[@]}"; do
  if ! declare -F "scenario_$name" >/dev/null; then
    fail "E2E_ONLY names scenarios of this suite" "no scenario '$name'; the scenarios: ${scenarios[*]}"
    finish
    exit
  fi
done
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

for current in "${chosen[@]}"; do
  failed_before=$failed
  "scenario_$current"
  ((failed == failed_before)) || reset_after_failure
done
finish
