#!/usr/bin/env bash
# Redraws monitor/icons/program.ico and monitor/icons/tray.ico from the pixel maps in make_icons.cpp.
set -euo pipefail
cd "$(dirname "$0")/../.."
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
c++ -std=c++20 -Wall -Wextra -O1 -o "$work/make_icons" tools/icons/make_icons.cpp
"$work/make_icons" monitor/icons
echo "make_icons: wrote monitor/icons/program.ico and monitor/icons/tray.ico"
