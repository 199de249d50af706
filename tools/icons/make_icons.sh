#!/usr/bin/env bash
# Redraws monitor/ui/icons/program.ico and monitor/ui/icons/tray.ico from the pixel maps in make_icons.cpp.
set -euo pipefail
cd "$(dirname "$0")/../.."
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
c++ -std=c++20 -Wall -Wextra -O1 -o "$work/make_icons" tools/icons/make_icons.cpp
"$work/make_icons" monitor/ui/icons
echo "make_icons: wrote monitor/ui/icons/program.ico and monitor/ui/icons/tray.ico"
