# shellcheck shell=bash
# The steps of the monitor's life under Wine, each one function, shared by the end-to-end suite
# (tests/e2e/run.sh) and the demo (scripts/demo.sh) so that the two cannot drift: register the
# engine, install, start, the first poll, kill the engine while a probe watches its event, open the
# window from the tray, the tray menu, stop, and pictures of the screen.
#
# Sourced by wine_env.sh, after its helpers. A step is a sequence of named checks, each made with
#   step_check NAME COMMAND...
# which the caller defines: the suite counts each as a check, the demo narrates it and ends at the
# first failure; without one, wine_quiet_check is used. COMMAND runs in the calling shell (it
# may set variables or wait for a background job). A step stops at its first failed check and
# fails with it.

# wine_quiet_check NAME COMMAND...: runs COMMAND quietly; when it fails, prints "NAME: what
# COMMAND printed" on one line, and fails.
wine_quiet_check() {
  local name=$1 out="$WINE_ENV_DIR/logs/step.out"
  shift
  "$@" >"$out" 2>&1 && return 0
  printf '%s: %s\n' "$name" "$(_wine_env_oneline <"$out")"
  return 1
}
declare -F step_check >/dev/null || step_check() { wine_quiet_check "$@"; }

# The field FIELD of what 'probe service NAME' prints, e.g. probe_field Orvel state.
probe_field() { probe service "$1" | sed -n "s/^$2=//p"; }

# Whether the engine's named event exists: event_is present|absent.
event_is() {
  local seen
  seen=$(probe event "$ENGINE_EVENT")
  [ "$seen" == "$1" ] || { echo "the engine's event is $seen"; return 1; }
}

# Registers the engine stand-in as service Castwick (automatic start) unless it is registered.
engine_registered() {
  [ "$(probe_field Castwick state)" != absent ] || wine_run "$WINE_ENV_APP\\EngineStandin.exe" install
}

# The Windows of the programs' floor, as Wine names it: Windows NT 4.0 for the i686 programs, XP
# (x64) for the x86_64 ones. Before Vista, Orvel installs itself as an interactive service, and
# its window and tray icon are seen on the desktop.
wine_floor_version() { if ((WINE_ENV_BITS == 32)); then echo nt40; else echo winxp; fi; }

# wine_orvel_version VERSION: Wine reports the Windows VERSION (nt40, winxp, win98, ...) to the
# processes of Orvel.exe that start from now on, services included
# (HKCU\Software\Wine\AppDefaults\Orvel.exe, value Version); "default" gives them Wine's own
# (Windows 7) again. A process that runs keeps the version it started with.
wine_orvel_version() {
  local key='HKCU\Software\Wine\AppDefaults\Orvel.exe'
  if [ "$1" == default ]; then
    wine_tool reg delete "$key" /f || true
    if wine_tool reg query "$key" /v Version; then echo "$key still names a version"; return 1; fi
  else
    wine_tool reg add "$key" /v Version /d "$1" /f || { echo "reg add $key failed"; return 1; }
  fi
}

# The service manager starts the monitor: it reports running, starts (or attaches to) the engine,
# and its window shows. The window shows only until the first poll, 5 s after the monitor's
# start, and a look made after the service's start and state have been checked can come too late
# (each probe is a process start, slow under the 32-bit leg's emulation on a busy machine), so a
# probe watches for the window from before the start request.
wine_start_monitor() {
  local out="$WINE_ENV_DIR/logs/watch-window.out"
  _wine_watch "a probe watches for the monitor window" "the probe to watch for the window" \
    "$out" watch-window "$ORVEL_WINDOW" visible 45 || return 1
  if ! wine_start_monitor_service; then
    kill "$WINE_WATCHER" 2>/dev/null
    wait "$WINE_WATCHER" 2>/dev/null
    return 1
  fi
  step_check "the monitor window shows" _wine_watcher_saw "$out"
}

# The service manager starts the monitor: it reports running and starts (or attaches to) the
# engine. Its window is not looked for: on a slow machine the first poll may have hidden it again
# before a probe looks.
wine_start_monitor_service() {
  step_check "the service manager starts Orvel" probe start-service Orvel &&
    step_check "Orvel reports running" probe wait-service Orvel running 15 &&
    step_check "the engine runs: its event is there" probe wait-event "$ENGINE_EVENT" present 15
}

# The monitor's first poll: its window hides and its tray icon is added.
wine_monitor_settles() {
  step_check "the window hides at the first poll" probe wait-window "$ORVEL_WINDOW" hidden 10 &&
    step_check "the tray icon is added" wine_env_poll 15 "the tray icon" tray_icon_present
}

# The service manager stops the monitor: it reports stopped, the engine with it, and the
# monitor's process ends.
wine_stop_monitor() {
  local pids
  pids=$(wine_pids Orvel.exe)
  step_check "the stop request is accepted" probe stop-service Orvel &&
    step_check "Orvel reports stopped" probe wait-service Orvel stopped 15 &&
    step_check "the engine is stopped: its event is gone" \
      probe wait-event "$ENGINE_EVENT" absent 15 &&
    step_check "the monitor's process ends" \
      wine_env_poll 15 "the monitor process to end" processes_gone "$pids"
}

# wine_kill_engine_watched "PID...": kills the engine's processes while a probe already waits on
# the engine service's process, and checks that the probe saw it end. A process handle stays
# signalled once the process has ended, so the end is seen however soon the monitor starts a new
# engine (within milliseconds: it waits on the engine's process too); a probe that looked at the
# engine's event instead could miss a gap that short. Sets WINE_KILLED_AT (bash's SECONDS at the
# kill).
WINE_KILLED_AT=0
# shellcheck disable=SC2034 # WINE_KILLED_AT is for the caller
wine_kill_engine_watched() {
  local pids=$1 out="$WINE_ENV_DIR/logs/watch-process.out"
  [ -n "$pids" ] || { step_check "an engine process runs" false; return 1; }
  _wine_watch "a probe waits on the engine's process" "the probe to wait on the engine's process" \
    "$out" wait-process-end "$ENGINE_SERVICE" 30 || return 1
  # shellcheck disable=SC2086 # one pid per word
  kill -9 $pids 2>/dev/null
  WINE_KILLED_AT=$SECONDS
  step_check "the engine's process ends" _wine_watcher_saw "$out"
}

# wine_probe_watching WHAT OUT PROBE-ARGS...: starts the probe with PROBE-ARGS in the background,
# its output in OUT, and waits until it says that it is watching (WHAT names that in a time-out's
# report); sets WINE_WATCHER to the background job. OUT is emptied here first, not by the job: the
# job's own redirection happens only once the job runs, which on a busy machine can come after
# this shell's first look, and a look that met the "watching" line of the probe before it would
# make the caller act before this probe watches. When the probe does not say so within 30 s, ends
# it and fails.
WINE_WATCHER=""
wine_probe_watching() {
  local what=$1 out=$2
  shift 2
  : >"$out"
  timeout 90 "$WINE64" "$WINE_ENV_APP\\e2e_probe.exe" "$@" >>"$out" 2>>"$WINE_ENV_DIR/logs/wine.err" &
  WINE_WATCHER=$!
  wine_env_poll 30 "$what" grep -q '^watching' "$out" && return 0
  kill "$WINE_WATCHER" 2>/dev/null
  wait "$WINE_WATCHER" 2>/dev/null
  return 1
}

# _wine_watch NAME WHAT OUT PROBE-ARGS...: wine_probe_watching as the check NAME.
_wine_watch() {
  local name=$1
  shift
  step_check "$name" wine_probe_watching "$@"
}

# Waits for the watching probe of wine_probe_watching; prints what it saw when it failed.
_wine_watcher_saw() {
  wait "$WINE_WATCHER" && return 0
  tr -d '\r' <"$1"
  return 1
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

tray_icon_absent() {
  local seen none
  seen=$(tray_signature_counts) || return 1
  none=$(awk '{ for (i = 1; i <= NF; i++) $i = 0; print }' <<<"$WINE_ENV_TRAY_COUNTS")
  echo "tray strip: $seen pixels of $WINE_ENV_TRAY_COLOURS (want $none)"
  [ "$seen" == "$none" ]
}

# Rests the mouse on the tray icon and waits for the tooltip TEXT to show.
tray_tooltip_shows() {
  local centre
  centre=$(tray_icon_centre) || { echo "the tray icon is not on the screen"; return 1; }
  # shellcheck disable=SC2086 # "X Y"
  xdotool mousemove $centre
  probe wait-window-of tooltips_class32 "$1" visible 10
}

# Opens the hidden monitor window with a double-click on the tray icon (which activates it).
open_from_tray() {
  local centre
  centre=$(tray_icon_centre) || { echo "the tray icon is not on the screen"; return 1; }
  # shellcheck disable=SC2086 # "X Y"
  xdotool mousemove $centre click --repeat 2 --delay 80 1
  probe wait-window "$ORVEL_WINDOW" visible 10
}

# wine_picture FILE [CAPTION]: a picture of the whole screen, or of the window CAPTION when it
# is given and shows, as FILE (.png, metadata stripped so that the same screen gives the same
# bytes).
wine_picture() {
  local screen="$WINE_ENV_DIR/logs/screen.png" rect l t r b
  wine_env_screenshot "$screen" || return 1
  if [ -n "${2:-}" ] && rect=$(probe rect "$2"); then
    read -r l t r b <<<"$rect"
    convert "$screen" -crop "$((r - l))x$((b - t))+$l+$t" +repage -strip "$1"
  else
    convert "$screen" -strip "$1"
  fi
}

# wine_picture_corner FILE WIDTH HEIGHT [SCALE]: a picture of the screen's bottom right corner of
# that size (the notification area, the tray menu), enlarged by SCALE per cent (default 100).
wine_picture_corner() {
  local screen="$WINE_ENV_DIR/logs/screen.png"
  wine_env_screenshot "$screen" &&
    convert "$screen" -crop "$(screen_corner "$2" "$3")" +repage -scale "${4:-100}%" -strip "$1"
}
