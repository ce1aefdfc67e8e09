#!/bin/sh
# Picture of the main window against the simulated kit.
#   scripts/screenshot.sh OUTPUT.png [PAGE] [PORT] [DELAY_MS] [ACTION]
# PAGE is a tab title (Configure, Measure, Visualize, Activity, Test; default:
# the start page), PORT a --port form (default sim), DELAY_MS how long the
# window runs before the picture (default 2500, time for the kit to connect).
# ACTION "measure" starts a measurement about 1.2 s before the picture
# (give DELAY_MS 4000 or more so the kit has connected by then).
# Builds voltaris-shot in BUILD_DIR (default build/gui-helper) when needed and
# runs it under Xvfb when that is installed, else on the offscreen platform.
set -eu
if [ $# -lt 1 ]; then
    echo "usage: $0 OUTPUT.png [PAGE] [PORT] [DELAY_MS] [ACTION]" >&2
    exit 2
fi
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build/gui-helper}
out=$(realpath -m "$1")
page=${2:-}
port=${3:-sim}
delay=${4:-2500}
action=${5:-}

if [ ! -f "$build/build.ninja" ]; then
    cmake -S "$root" -B "$build" -G Ninja -DVOLTARIS_BENCH=OFF >/dev/null
fi
ninja -C "$build" -j2 voltaris-shot >/dev/null

shot="$build/tests/gui/voltaris-shot"
# settings.ini is read from the working directory, like the program does.
cd "$root"
if command -v xvfb-run >/dev/null 2>&1; then
    QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 1280x800x24" "$shot" "$out" "$page" "$port" "$delay" "$action"
else
    QT_QPA_PLATFORM=offscreen "$shot" "$out" "$page" "$port" "$delay" "$action"
fi
echo "$out"
