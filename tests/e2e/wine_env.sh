# shellcheck shell=bash
# Shared by the end-to-end tests and the demo: a private Wine machine with its own X display.
#
# Source this file, then call wine_env_start DIR PROGRAMS-DIR; it prepares DIR/prefix (a fresh
# WINEPREFIX), starts Xvfb on a free display, a persistent wineserver, the keeper process and the
# probe's server, and copies the Windows programs to C:\Castwick. wine_env_stop tears everything
# down again; it is safe to call twice and from a trap. Wine's output always goes to files under
# DIR/logs, never to a pipe (the service manager inherits the first wine process's output and
# keeps it open). The steps of the monitor's life (install, start, kill the engine while watched,
# the tray, pictures) are in wine_steps.sh, sourced at the end. WINE_ENV_LOGPIXELS, when set
# before wine_env_start, is the display scale of the new machine (96: 100 %, 144: 150 %).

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

# The tree this file belongs to; the monitor's resource ids and script are read from it.
WINE_ENV_REPO=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)

# The virtual desktop that wine_env_start configures, and Wine's taskbar at its bottom: tray
# icons are searched for in the strip of WINE_ENV_TRAY_WIDTH pixels at the taskbar's right end.
# WINE_ENV_ASIDE is a point of the bare desktop, away from the monitor's window (centred), its
# menus and the taskbar: the mouse rests there, and a click there closes a menu without a choice.
WINE_ENV_SCREEN_WIDTH=1024
WINE_ENV_SCREEN_HEIGHT=768
WINE_ENV_TASKBAR_HEIGHT=20
WINE_ENV_TRAY_WIDTH=200
WINE_ENV_ASIDE='200 200'

# The windows of the monitor as the scripts find them: its window's caption, the caption of the
# message boxes of its installation and removal, and the engine stand-in's service name and named
# event.
# shellcheck disable=SC2034 # for the scripts that source this file
declare -g ORVEL_WINDOW='Castwick Launcher and Service Monitor' \
  ORVEL_BOX='Program Information' \
  ENGINE_SERVICE='Castwick' \
  ENGINE_EVENT='CASTWICK RUNNING'

# Window messages and their values that the scripts send to the monitor's window.
# shellcheck disable=SC2034 # for the scripts that source this file
declare -g WM_CLOSE=0x10 WM_QUERYENDSESSION=0x11 WM_SYSCOMMAND=0x112 SC_MINIMIZE=0xF020 \
  SC_CLOSE=0xF060 ENDSESSION_LOGOFF=0x80000000

# Every id of monitor/ui/resource_ids.h (controls, commands, resources) as a shell variable of the
# same name, e.g. IDC_LOG=2002, read from the header itself so that the scripts cannot drift
# from the program; a name the header lost is an unbound variable, which ends a script under
# 'set -u'. Fails when the header cannot be read or defines nothing.
_wine_env_resource_ids() {
  local header="$WINE_ENV_REPO/monitor/ui/resource_ids.h" name value count=0
  while read -r name value; do
    declare -g "$name=$value"
    count=$((count + 1))
  done < <(awk '$1 == "#define" && $2 ~ /^[A-Z][A-Z0-9_]*$/ && $3 ~ /^[0-9]+$/ { print $2, $3 }' \
             "$header")
  ((count > 0)) || { echo "no resource ids read from $header" >&2; return 1; }
}
_wine_env_resource_ids || return 1

# The items of the monitor's tray menu as its resource script (monitor/ui/orvel.rc) lists them, top
# to bottom without the separators, one per line: "ID-NAME TEXT", TEXT without its '&' marks,
# e.g. "CM_TRAY_OPEN Open".
tray_menu_script() {
  awk '$1 == "IDM_TRAY" && $2 == "MENU" { menu = 1; next }
       menu && /^END/ { exit }
       menu && $1 == "MENUITEM" && $2 != "SEPARATOR" {
         text = $0; sub(/^[^"]*"/, "", text); sub(/".*$/, "", text); gsub(/&/, "", text)
         print $NF, text
       }' "$WINE_ENV_REPO/monitor/ui/orvel.rc"
}

# tray_menu_position ID-NAME: the position (from 1, separators not counted) of the tray menu's
# item with the command ID-NAME of monitor/ui/resource_ids.h, e.g. CM_EXIT; fails when the menu
# has no such item.
tray_menu_position() {
  tray_menu_script | awk -v id="$1" '$1 == id { print NR; found = 1; exit }
    END { if (!found) { print "the tray menu has no item " id; exit 1 } }'
}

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

# wine_tool ARGS...: as wine_run, for Wine's own tools (reg). One that the 32-bit leg's emulation
# ended with a signal it could not deliver ("uncaught target signal" on its standard error; seen
# now and then under qemu) is run once more, and said on stderr and in wine.err; a second such
# end, or any other failure, fails.
wine_tool() {
  local errors="$WINE_ENV_DIR/logs/wine.err" before after
  before=$(grep -c 'uncaught target signal' "$errors" 2>/dev/null || true)
  wine_run "$@" && return 0
  after=$(grep -c 'uncaught target signal' "$errors" 2>/dev/null || true)
  ((${after:-0} > ${before:-0})) || return 1
  printf '    (%s: ended by the emulation with a signal; run once more)\n' "$1" >&2
  printf 'harness: %s ended by the emulation with a signal; run once more\n' "$*" >>"$errors"
  wine_run "$@"
}

# The probe's server: one e2e_probe process ("e2e_probe serve TOKEN") answers the probe calls of
# the run one a line, so that a call costs a line instead of a Wine start (most of a call's time
# under the 32-bit leg's emulation). wine_env_start starts it; a call that finds it gone (it died,
# or a call ran out of time and ended it) starts a new one and says so on stderr and in
# logs/probe.log. Its requests and answers go through two named pipes in a folder of its own
# (WINE_ENV_PROBE_HOME), opened here as WINE_ENV_PROBE_TO and WINE_ENV_PROBE_FROM; the folder also
# holds the process id of its Wine process ("pid") and, once that process ended, its exit
# status ("status"). A call holds logs/probe.lock while it talks to the server, so that two
# shells (the sides of a pipeline) never mix their lines.
WINE_ENV_PROBE_HOME=""
WINE_ENV_PROBE_TO=""
WINE_ENV_PROBE_FROM=""
WINE_ENV_PROBE_TOKEN=""
WINE_ENV_PROBE_STARTS=0
# The background job (of the shell that started the server) that runs the server and records
# its exit status.
WINE_ENV_PROBE_JOB=""

# Ends the probe's server, if one runs: closes its pipes and ends its process.
_wine_env_probe_server_stop() {
  [ -n "$WINE_ENV_PROBE_HOME" ] || return 0
  [ -z "$WINE_ENV_PROBE_TO" ] || exec {WINE_ENV_PROBE_TO}>&-
  [ -z "$WINE_ENV_PROBE_FROM" ] || exec {WINE_ENV_PROBE_FROM}<&-
  if [ -s "$WINE_ENV_PROBE_HOME/pid" ] && [ ! -e "$WINE_ENV_PROBE_HOME/status" ]; then
    kill -TERM "$(cat "$WINE_ENV_PROBE_HOME/pid")" 2>/dev/null || true
  fi
  WINE_ENV_PROBE_HOME="" WINE_ENV_PROBE_TO="" WINE_ENV_PROBE_FROM=""
}

# The exit status of the server's ended process (waits for it up to 10 s); 1 when unknown.
_wine_env_probe_server_status() {
  local deadline=$((SECONDS + 10))
  while [ ! -s "$WINE_ENV_PROBE_HOME/status" ] && ((SECONDS < deadline)); do sleep 0.05; done
  cat "$WINE_ENV_PROBE_HOME/status" 2>/dev/null || echo 1
}

# Starts the probe's server; fails when it did not say that it is ready (what it printed, and
# its exit status, are then on stderr). Like a single probe start, a server that Wine ended with
# exit code 1 before it printed anything and while Wine wrote nothing is started once more.
_wine_env_probe_server_start() {
  local errors="$WINE_ENV_DIR/logs/wine.err" attempt before line status
  for attempt in 1 2; do
    _wine_env_probe_server_stop
    before=$(stat -c %s "$errors" 2>/dev/null || echo 0)
    WINE_ENV_PROBE_STARTS=$((WINE_ENV_PROBE_STARTS + 1))
    WINE_ENV_PROBE_HOME=$(mktemp -d "$WINE_ENV_DIR/probe-server.XXXXXX") || return 1
    WINE_ENV_PROBE_TOKEN="e2e-probe-answered-$RANDOM$RANDOM"
    mkfifo "$WINE_ENV_PROBE_HOME/requests" "$WINE_ENV_PROBE_HOME/answers" || return 1
    # The server holds no copy of probe's lock (fd 9), which would keep it locked.
    (
      exec 9>&-
      "$WINE64" "$WINE_ENV_APP\\e2e_probe.exe" serve "$WINE_ENV_PROBE_TOKEN" \
        <"$WINE_ENV_PROBE_HOME/requests" >"$WINE_ENV_PROBE_HOME/answers" 2>>"$errors" &
      echo $! >"$WINE_ENV_PROBE_HOME/pid"
      status=0
      wait $! 2>/dev/null || status=$?
      echo "$status" >"$WINE_ENV_PROBE_HOME/status"
    ) &
    WINE_ENV_PROBE_JOB=$!
    # Each open waits for the server's side of the named pipe (its redirections), not for Wine.
    exec {WINE_ENV_PROBE_TO}>"$WINE_ENV_PROBE_HOME/requests" \
      {WINE_ENV_PROBE_FROM}<"$WINE_ENV_PROBE_HOME/answers"
    line=""
    if IFS= read -r -t 120 -u "$WINE_ENV_PROBE_FROM" line &&
      [ "${line%$'\r'}" == "$WINE_ENV_PROBE_TOKEN ready" ]; then
      wine_env_log "probe server $WINE_ENV_PROBE_STARTS: ready" \
        "(process $(cat "$WINE_ENV_PROBE_HOME/pid"))"
      return 0
    fi
    status=$(_wine_env_probe_server_status)
    if ((attempt == 1 && status == 1)) && [ -z "$line" ] &&
      [ "$(stat -c %s "$errors" 2>/dev/null || echo 0)" = "$before" ]; then
      printf '    (the probe server ended with 1 before it printed anything; %s)\n' \
        'started once more' >&2
      printf '$ probe server: ended with 1 before it printed anything; started once more\n' \
        >>"$WINE_ENV_DIR/logs/probe.log"
      continue
    fi
    printf 'the probe server did not start: it printed "%s", exit status %s; Wine wrote: %s\n' \
      "${line%$'\r'}" "$status" \
      "$(tail -c +$((before + 1)) "$errors" | tail -n 3 | _wine_env_oneline)" |
      tee -a "$WINE_ENV_DIR/logs/probe.log" >&2
    _wine_env_probe_server_stop
    return 1
  done
}

# _wine_env_probe_served OUT ARGS...: has the probe's server run the request ARGS, its output
# into OUT; sets WINE_ENV_PROBE_RC to its exit status (124 when it took more than 120 s: the
# server is then ended, as 'timeout' ends a probe). Fails, having done nothing, for a request
# that needs a process of its own: one that the server answers so (see e2e_probe.cpp), one whose
# arguments a line cannot carry as the command line would (a tab, a line end, or a byte outside
# printable ASCII, which Wine converts on the command line), or when no server can be started.
# A server that ended during the request ends it with its exit status; the next call starts a
# new one.
WINE_ENV_PROBE_RC=0
_wine_env_probe_served() {
  local out=$1 arg line rc="" deadline left status LC_ALL=C
  shift
  for arg; do
    case $arg in *[!\ -~]*) return 1 ;; esac
  done
  : >"$out"
  if [ -z "$WINE_ENV_PROBE_HOME" ] || [ -e "$WINE_ENV_PROBE_HOME/status" ]; then
    if [ -n "$WINE_ENV_PROBE_HOME" ]; then
      status=$(_wine_env_probe_server_status)
      printf '    (the probe server had ended, exit status %s; a new one is started)\n' \
        "$status" >&2
      printf '$ probe server: had ended, exit status %s; a new one is started\n' "$status" \
        >>"$WINE_ENV_DIR/logs/probe.log"
    fi
    _wine_env_probe_server_start || return 1
  fi
  # Written by a subshell: a server that has just ended would end this shell with SIGPIPE.
  local ended=0
  (IFS=$'\t'; printf '%s\n' "$*" >&"$WINE_ENV_PROBE_TO") 2>/dev/null || ended=1
  deadline=$((SECONDS + 120))
  while [ -z "$rc" ] && ((ended == 0)); do
    left=$((deadline - SECONDS))
    if ((left <= 0)); then
      rc=124
      printf '    (probe %s: no answer within 120 s; its server is ended, %s)\n' "$1" \
        'the next call starts one' >&2
      printf '$ probe server: no answer to "probe %s" within 120 s; ended\n' "$1" \
        >>"$WINE_ENV_DIR/logs/probe.log"
      _wine_env_probe_server_stop
      break
    fi
    line=""
    if IFS= read -r -t "$left" -u "$WINE_ENV_PROBE_FROM" line; then
      line=${line%$'\r'}
      case $line in
        "$WINE_ENV_PROBE_TOKEN own") return 1 ;;
        "$WINE_ENV_PROBE_TOKEN "*) rc=${line#"$WINE_ENV_PROBE_TOKEN "} ;;
        *) printf '%s\n' "$line" >>"$out" ;;
      esac
    elif (($? <= 128)); then
      # The end of the answers: the server ended during the request.
      [ -z "$line" ] || printf '%s\n' "${line%$'\r'}" >>"$out"
      ended=1
    fi
  done
  if ((ended)); then
    rc=$(_wine_env_probe_server_status)
    printf '    (the probe server ended during "probe %s", exit status %s)\n' "$1" "$rc" >&2
    printf '$ probe server: ended during "probe %s", exit status %s\n' "$1" "$rc" \
      >>"$WINE_ENV_DIR/logs/probe.log"
  fi
  WINE_ENV_PROBE_RC=$rc
}

# probe ARGS...: runs e2e_probe's command ARGS inside the prefix, by the probe's server, or in a
# process of its own when the server cannot take it; prints its output; its exit status is the
# probe's. Bounded (120 s) so that a stuck window system cannot hang the run. A failure that
# printed nothing (Wine could not start the probe or its server ended, or it was cut off) says
# so, with what Wine wrote to its error log meanwhile.
probe() {
  local out="$WINE_ENV_DIR/logs/probe.last" errors="$WINE_ENV_DIR/logs/wine.err" rc=0 before=0
  local attempt served
  # A call from a subshell (a side of a pipeline, a command substitution) has an answer file of
  # its own, so that a call beside it cannot overwrite it; logs/probe.last is the main shell's.
  [ "$BASHPID" == "$$" ] || out+=".$BASHPID"
  [ -f "$errors" ] && before=$(stat -c %s "$errors")
  for attempt in 1 2; do
    rc=0 served=0
    {
      flock -x 9
      if _wine_env_probe_served "$out" "$@"; then served=1 rc=$WINE_ENV_PROBE_RC; fi
    } 9>>"$WINE_ENV_DIR/logs/probe.lock"
    if ((served == 0)); then
      timeout 120 "$WINE64" "$WINE_ENV_APP\\e2e_probe.exe" "$@" >"$out" 2>>"$errors" || rc=$?
    fi
    # Every way the probe itself fails prints a line. Exit code 1 with nothing printed and
    # nothing from Wine is a start that Wine ended before the probe ran (seen rarely, cause
    # unknown), or a server that ended so: the request is made once more, and said on stderr
    # and in probe.log.
    if ((attempt == 1 && rc == 1)) && [ ! -s "$out" ] &&
      [ "$(stat -c %s "$errors" 2>/dev/null || echo 0)" = "$before" ]; then
      printf '    (probe %s: ended with 1 before it printed anything; started once more)\n' "$1" >&2
      printf '$ probe %s: ended with 1 before it printed anything; started once more\n' "$1" \
        >>"$WINE_ENV_DIR/logs/probe.log"
      continue
    fi
    break
  done
  if ((rc != 0)) && [ ! -s "$out" ]; then
    printf 'probe %s exited with %d and printed nothing; Wine wrote: %s\n' "$1" "$rc" \
      "$(tail -c +$((before + 1)) "$errors" | tail -n 3 | _wine_env_oneline)" >"$out"
  fi
  tr -d '\r' <"$out"
  { printf '$ probe'; printf ' %q' "$@"; printf ' -> %d\n' "$rc"; tr -d '\r' <"$out"; } \
    >>"$WINE_ENV_DIR/logs/probe.log"
  [ "$BASHPID" == "$$" ] || rm -f "$out"
  return "$rc"
}

# orvel_with_box SHOT ARGS...: runs Orvel.exe ARGS (installation, or removal with -u) in the
# background, waits up to 30 s for its message box to show, then reads its text and
# saves a screenshot of the whole screen as SHOT (a .png path; none when SHOT is empty); then
# presses its OK button and waits for the program to end (at most 120 s from its start).
# Sets ORVEL_BOX_TEXT (as the probe prints it: \r, \n and \\ escaped; empty when no box showed),
# ORVEL_BOX_RECT (the box's "LEFT TOP RIGHT BOTTOM" on the screen) and ORVEL_RC (the program's
# exit code, cut to 8 bits). When no box shows, the screenshot is saved as SHOT with -missing
# before .png. Fails when no box showed or it did not close at the click.
# shellcheck disable=SC2034 # the results are for the caller
orvel_with_box() {
  local shot=$1 pid status=0
  shift
  timeout 120 "$WINE64" "$WINE_ENV_APP\\Orvel.exe" "$@" \
    >>"$WINE_ENV_DIR/logs/wine.out" 2>>"$WINE_ENV_DIR/logs/wine.err" &
  pid=$!
  ORVEL_BOX_TEXT=""
  ORVEL_BOX_RECT=""
  # Visible, not only there: the box's window has its caption before its controls are made and
  # its text set, and it shows only then. A look at the text while the box was still hidden
  # failed once in the 32-bit leg (the probe ended with 1 and printed nothing).
  if probe wait-window "$ORVEL_BOX" visible 30 >/dev/null; then
    ORVEL_BOX_TEXT=$(probe text "$ORVEL_BOX" 65535)
    ORVEL_BOX_RECT=$(probe rect "$ORVEL_BOX")
    [ -z "$shot" ] || wine_env_screenshot "$shot"
    probe click-ok "$ORVEL_BOX" 10 >/dev/null || status=1
  else
    [ -z "$shot" ] || wine_env_screenshot "${shot%.png}-missing.png"
    status=1
  fi
  ORVEL_RC=0
  wait "$pid" || ORVEL_RC=$?
  return "$status"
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

# screen_corner WIDTH HEIGHT: the geometry "WxH+X+Y" of the screen's bottom right corner of that
# size, as ImageMagick's -crop takes it.
screen_corner() {
  printf '%dx%d+%d+%d\n' "$1" "$2" "$((WINE_ENV_SCREEN_WIDTH - $1))" "$((WINE_ENV_SCREEN_HEIGHT - $2))"
}

# Moves the mouse aside, onto the bare desktop; click_aside also clicks there.
mouse_aside() {
  # shellcheck disable=SC2086 # "X Y"
  xdotool mousemove $WINE_ENV_ASIDE
}
click_aside() { mouse_aside && xdotool click 1; }

# The pixels of the notification area (the right end of the taskbar), one per line as
# "X,Y:(...)#RRGGBB...", X and Y relative to the strip.
tray_pixels() {
  local screen="$WINE_ENV_DIR/logs/screen.png"
  wine_env_screenshot "$screen" &&
    convert "$screen" -crop "$(screen_corner "$WINE_ENV_TRAY_WIDTH" "$WINE_ENV_TASKBAR_HEIGHT")" \
      +repage txt:- | tr -d ' '
}

# wine_env_tray_signature MAKE-ICONS: takes the tray icon's signature from the program that draws
# the icon (tools/icons, built as make_icons): the colours of the icon that the notification area
# does not draw itself, WINE_ENV_TRAY_COLOURS (e.g. "#000080 #008080 #00FF00"), and the number
# of the icon's pixels of each, WINE_ENV_TRAY_COUNTS (e.g. "7 5 3"). Fails when the program
# cannot be run or names no colour.
WINE_ENV_TRAY_COLOURS=""
WINE_ENV_TRAY_COUNTS=""
# shellcheck disable=SC2034 # the results are for the caller
wine_env_tray_signature() {
  local signature
  signature=$("$1" --tray-signature) || { echo "$1 --tray-signature failed" >&2; return 1; }
  WINE_ENV_TRAY_COLOURS=$(awk '{ printf "%s%s", sep, $1; sep = " " }' <<<"$signature")
  WINE_ENV_TRAY_COUNTS=$(awk '{ printf "%s%s", sep, $2; sep = " " }' <<<"$signature")
  [ -n "$WINE_ENV_TRAY_COLOURS" ] || { echo "$1 names no colour of the tray icon" >&2; return 1; }
}

# The number of pixels of each colour of the tray icon's signature in the notification area now,
# in the signature's order (e.g. "7 5 3" when the icon shows once, "0 0 0" when it does not).
tray_signature_counts() {
  local strip
  strip=$(tray_pixels) || return 1
  awk -v colours="$WINE_ENV_TRAY_COLOURS" '
    BEGIN { n = split(colours, colour, " ") }
    { for (i = 1; i <= n; i++) if (index($0, colour[i])) count[i]++ }
    END { for (i = 1; i <= n; i++) printf "%s%d", (i > 1 ? " " : ""), count[i]; print "" }' <<<"$strip"
}

# Screen position ("X Y") of the monitor's tray icon, the centre of the pixels of its signature's
# colours; fails when the icon is not shown.
tray_icon_centre() {
  tray_pixels | awk -F'[,:]' -v colours="$WINE_ENV_TRAY_COLOURS" \
    -v left="$((WINE_ENV_SCREEN_WIDTH - WINE_ENV_TRAY_WIDTH))" \
    -v top="$((WINE_ENV_SCREEN_HEIGHT - WINE_ENV_TASKBAR_HEIGHT))" '
    BEGIN { n = split(colours, colour, " ") }
    { for (i = 1; i <= n; i++) if (index($0, colour[i])) { x += $1; y += $2; pixels++; break } }
    END { if (pixels) printf "%d %d\n", left + x / pixels, top + y / pixels; else exit 1 }'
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
  probe wait-menu 3 >/dev/null && return 0
  # Wine's notification area now and then drops a right-click that comes at once after a menu of
  # the icon closed: the click is made once more, and said on stderr and in probe.log. A menu that
  # does not open at the second click fails.
  printf '    (the tray menu did not open at the first right-click; clicked once more)\n' >&2
  printf '$ tray menu: did not open at the first right-click; clicked once more\n' \
    >>"$WINE_ENV_DIR/logs/probe.log"
  # shellcheck disable=SC2086 # "X Y"
  xdotool mousemove $centre click 3
  probe wait-menu 5 >/dev/null
}

# choose_tray_item ID-NAME: clicks the item of the tray menu on the screen that has the command
# ID-NAME of monitor/ui/resource_ids.h (e.g. CM_EXIT), found by its place in the resource script.
choose_tray_item() {
  local position item
  position=$(tray_menu_position "$1") || { echo "$position"; return 1; }
  item=$(menu_items | sed -n "${position}p")
  [ -n "$item" ] || { echo "the menu on the screen has no item $position ($1)"; return 1; }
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

# Whether display :N is up and held by the Xvfb that this run started.
_wine_env_xvfb_holds() {
  kill -0 "$WINE_ENV_XVFB_PID" 2>/dev/null || return 2
  [ -S "/tmp/.X11-unix/X$1" ] && [ "$(tr -d ' \n' <"/tmp/.X$1-lock" 2>/dev/null)" == "$WINE_ENV_XVFB_PID" ]
}

# The X display: WINE_ENV_DISPLAY_NUMBER when it is set (that one only; the demo sets it from
# DISPLAY_NUMBER), otherwise the first free one from :91 up.
_wine_env_start_xvfb() {
  local n numbers
  local chosen=${WINE_ENV_DISPLAY_NUMBER:-}
  if [ -n "$chosen" ]; then
    if [[ ! $chosen =~ ^[0-9]+$ ]]; then
      echo "the X display must be given by its number, such as 95; it is '$chosen'" >&2
      return 1
    fi
    numbers=$chosen
  else
    numbers=$(seq 91 189)
  fi
  for n in $numbers; do
    if [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ]; then
      [ -z "$chosen" ] || { echo "X display :$n, the one asked for, is taken" >&2; return 1; }
      continue
    fi
    Xvfb ":$n" -nolisten tcp -screen 0 "${WINE_ENV_SCREEN_WIDTH}x${WINE_ENV_SCREEN_HEIGHT}x24" \
      >>"$WINE_ENV_DIR/logs/xvfb.log" 2>&1 &
    WINE_ENV_XVFB_PID=$!
    # The display is ours when its lock file names our Xvfb: another run starting at the same
    # moment may have taken it, and its socket then appears while ours is still starting.
    if wine_env_poll 10 "Xvfb on :$n" _wine_env_xvfb_holds "$n" 2>/dev/null; then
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
  rm -rf "$WINE_ENV_DIR/prefix" "$WINE_ENV_DIR/logs" "$WINE_ENV_DIR"/probe-server.*
  mkdir -p "$WINE_ENV_DIR/logs"
  export WINEPREFIX="$WINE_ENV_DIR/prefix"
  # E2E_WINEDEBUG: Wine's trace channels for a diagnosis (none by default).
  export WINEDEBUG=${E2E_WINEDEBUG:--all}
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
  if ! wine_tool reg add 'HKCU\Software\Wine\Explorer' /v Desktop /d Default /f ||
     ! wine_tool reg add 'HKCU\Software\Wine\Explorer\Desktops' /v Default \
       /d "${WINE_ENV_SCREEN_WIDTH}x${WINE_ENV_SCREEN_HEIGHT}" /f ||
     ! wine_tool reg add 'HKCU\Software\Wine\Explorer\Desktops\Default' /v EnableShell /t REG_DWORD /d 1 /f; then
    echo "cannot configure the virtual desktop" >&2
    return 1
  fi
  # The display's scale (HKCU\Control Panel\Desktop, LogPixels), when one is asked for: set
  # before any desktop process starts, so that the taskbar is drawn at it too.
  if [ -n "${WINE_ENV_LOGPIXELS:-}" ] &&
     ! wine_tool reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD \
       /d "$WINE_ENV_LOGPIXELS" /f; then
    echo "cannot set LogPixels to $WINE_ENV_LOGPIXELS" >&2
    return 1
  fi
  "$WINESERVER" -w

  local app="$WINEPREFIX/drive_c/Castwick" f
  mkdir -p "$app"
  for f in "$programs"/*.exe; do cp "$f" "$app/"; done
  [ -f "$app/e2e_probe.exe" ] || { echo "e2e_probe.exe missing in $programs" >&2; return 1; }

  "$WINESERVER" -p
  # The keeper: the first wine process of the run, so the desktop stays while services run. The
  # service manager and every service inherit its environment and its output: Wine's event-log
  # errors are on, so that the error events of the monitor service show in logs/keeper.out.
  # E2E_KEEPER_WINEDEBUG replaces those channels (keep err+eventlog: checks read those events), and
  # E2E_KEEPER_ENV adds NAME=VALUE words to its environment (QEMU_STRACE=1, say), for a diagnosis.
  local keeper_env=()
  read -r -a keeper_env <<<"${E2E_KEEPER_ENV:-}"
  env "${keeper_env[@]}" WINEDEBUG="${E2E_KEEPER_WINEDEBUG:--all,err+eventlog}" \
    "$WINE64" "$WINE_ENV_APP\\e2e_probe.exe" keeper 1800 >"$WINE_ENV_DIR/logs/keeper.out" 2>&1 &
  WINE_ENV_KEEPER_PID=$!
  wine_env_poll 30 "the keeper process" grep -q "keeper: up" "$WINE_ENV_DIR/logs/keeper.out" || return 1
  _wine_env_probe_server_start
}

wine_env_stop() {
  ((WINE_ENV_UP)) || return 0
  WINE_ENV_UP=0
  if [ -n "$WINE_ENV_KEEPER_PID" ]; then
    timeout 20 "$WINE64" "$WINE_ENV_APP\\e2e_probe.exe" keeper-stop >/dev/null 2>&1 || true
  fi
  _wine_env_probe_server_stop
  "$WINESERVER" -k 2>/dev/null || true
  if [ -n "$WINE_ENV_KEEPER_PID" ]; then
    wait "$WINE_ENV_KEEPER_PID" 2>/dev/null || true
    WINE_ENV_KEEPER_PID=""
  fi
  if [ -n "$WINE_ENV_PROBE_JOB" ]; then
    wait "$WINE_ENV_PROBE_JOB" 2>/dev/null || true
    WINE_ENV_PROBE_JOB=""
  fi
  if [ -n "$WINE_ENV_XVFB_PID" ]; then
    kill "$WINE_ENV_XVFB_PID" 2>/dev/null || true
    wait "$WINE_ENV_XVFB_PID" 2>/dev/null || true
    WINE_ENV_XVFB_PID=""
  fi
}

# The steps of the monitor's life, shared by the suite and the demo.
# shellcheck source=tests/e2e/wine_steps.sh
source "$WINE_ENV_REPO/tests/e2e/wine_steps.sh"
