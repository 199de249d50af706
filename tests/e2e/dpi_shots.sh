#!/usr/bin/env bash
# Screenshots of the monitor under Wine at display scales of 100 % and 150 % (LogPixels 96 and
# 144, set before the Wine machine's desktop starts): the monitor window as the service shows it,
# the notification area with its tray icon, and IdleBox.exe's message box, a program whose
# manifest declares nothing (no DPI awareness), beside them. Prints each picture's size and the
# window's rectangles; the pictures are for a person to look at, and pass no verdict.
#
# Usage: tests/e2e/dpi_shots.sh WINDOWS-BIN-DIR LINUX-BIN-DIR [DPI...]   (default 96 144; work
# dir build/e2e-dpi or $E2E_DIR; pictures in its shots/). LINUX-BIN-DIR holds make_icons, which
# tells the tray icon's signature.
set -euo pipefail

repo=$(cd "$(dirname "$0")/../.." && pwd)
win_bin=$(cd "${1:?usage: dpi_shots.sh WINDOWS-BIN-DIR LINUX-BIN-DIR [DPI...]}" && pwd)
linux_bin=$(cd "${2:?usage: dpi_shots.sh WINDOWS-BIN-DIR LINUX-BIN-DIR [DPI...]}" && pwd)
shift 2
scales=("$@")
((${#scales[@]})) || scales=(96 144)
work=${E2E_DIR:-$repo/build/e2e-dpi}
mkdir -p "$work/shots"
work=$(cd "$work" && pwd)

# shellcheck source=tests/e2e/wine_env.sh
source "$repo/tests/e2e/wine_env.sh"
trap wine_env_stop EXIT
trap 'exit 130' INT TERM  # the EXIT trap then tears the Wine machine down

monitor=$ORVEL_WINDOW
yardstick='Idle Box'
[ -f "$win_bin/IdleBox.exe" ] || { echo "IdleBox.exe missing in $win_bin" >&2; exit 1; }
wine_env_tray_signature "$linux_bin/make_icons" || exit 1

# crop NAME WINDOW-RECT: the window's rectangle ("LEFT TOP RIGHT BOTTOM") of the screenshot
# shots/NAME-screen.png, with a margin of 4 pixels, as shots/NAME.png.
crop() {
  local left top right bottom
  read -r left top right bottom <<<"$2"
  convert "$work/shots/$1-screen.png" \
    -crop "$((right - left + 8))x$((bottom - top + 8))+$((left - 4))+$((top - 4))" +repage \
    "$work/shots/$1.png"
  echo "  $1.png: $(identify -format '%wx%h' "$work/shots/$1.png") (window $2)"
}

for dpi in "${scales[@]}"; do
  echo "LogPixels $dpi:"
  WINE_ENV_LOGPIXELS=$dpi wine_env_start "$work/machine-$dpi" "$win_bin"
  wine_run 'C:\Castwick\EngineStandin.exe' install
  orvel_with_box "" || { echo "Orvel's installation showed no message box" >&2; exit 1; }
  probe start-service Orvel >/dev/null
  # The window shows until the first poll, five seconds after its set-up.
  probe wait-window "$monitor" visible 20 >/dev/null
  probe wait-line "$monitor" "$IDC_LOG" "Starting Castwick service" 1 10 >/dev/null
  wine_env_screenshot "$work/shots/dpi-$dpi-window-screen.png"
  crop "dpi-$dpi-window" "$(probe rect "$monitor")"
  probe wait-window "$monitor" hidden 15 >/dev/null
  # The icon's own drawing takes a moment after the window hides; at another scale its pixels
  # are not those of the 16-pixel image, so only some of its colours are looked for.
  wine_env_poll 10 "the tray icon" tray_icon_centre >/dev/null || true
  wine_env_screenshot "$work/shots/dpi-$dpi-tray-screen.png"
  convert "$work/shots/dpi-$dpi-tray-screen.png" -crop "$(screen_corner 240 48)" +repage \
    "$work/shots/dpi-$dpi-tray.png"
  echo "  dpi-$dpi-tray.png: the screen's bottom right corner, 240x48"
  "$WINE64" 'C:\Castwick\IdleBox.exe' >>"$WINE_ENV_DIR/logs/wine.out" \
    2>>"$WINE_ENV_DIR/logs/wine.err" &
  box=$!
  probe wait-window "$yardstick" visible 30 >/dev/null
  wine_env_screenshot "$work/shots/dpi-$dpi-undeclared-screen.png"
  crop "dpi-$dpi-undeclared" "$(probe rect "$yardstick")"
  probe click-ok "$yardstick" 10 >/dev/null
  wait "$box" || true
  wine_env_stop
done
echo "pictures in $work/shots"
