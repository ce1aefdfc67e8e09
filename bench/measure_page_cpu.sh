#!/usr/bin/env bash
# CPU share and peak memory of the whole window while it shows one page
# (Measure by default; Visualize with six channels and three thresholds on
# each chart) during a 12.5 ksps measurement for 30 s, the kit simulated by qvkit-sim in
# its own process on a pseudo-terminal. Measured with GNU time (user + system
# CPU seconds over wall seconds, and maximum resident set size); start-up and
# the 2.5 s before the measurement starts are included, so the figure is an
# upper bound.
#   bench/measure_page_cpu.sh [BUILD_DIR] [PAGE]   (default build/default, Measure)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath "${1:-$root/build/default}")
page=${2:-Measure}
ninja -C "$build" voltaris-shot qvkit-sim >/dev/null

trace=$(mktemp)
"$build/sim/qvkit-sim" --trace "$trace" > "$trace.out" &
sim=$!
trap 'kill $sim 2>/dev/null; rm -f "$trace" "$trace.out" "$trace.time" "$trace.png"' EXIT
for _ in $(seq 50); do [ -s "$trace.out" ] && break; sleep 0.1; done
pty=$(head -n 1 "$trace.out")

# 12.5 ksps: the sample-rate selector's first item, through settings of our own.
work=$(mktemp -d)
cd "$work"
export QT_QPA_PLATFORM=xcb
# Only the window's process is timed, not the X server.
xvfb-run -a -s "-screen 0 1280x800x24" \
  /usr/bin/time -f "%e %U %S %M" -o "$trace.time" \
  env VOLTARIS_SHOT_RATE=0 VOLTARIS_SHOT_CHANNELS=0,1,2,3,4,7,11,13,18 \
  "$build/tests/gui/voltaris-shot" "$trace.png" "$page" "serial:$pty" 33000 measure
read -r wall user sys rss < "$trace.time"
grep -c '^22 44 66 88 14 05 00 44 01 00 01 00 04' "$trace" >/dev/null || echo "warning: no 12.5 ksps start frame seen" >&2
awk -v w="$wall" -v u="$user" -v s="$sys" -v m="$rss" 'BEGIN {
  printf "wall %.1f s, cpu %.2f s (user %.2f + sys %.2f), cpu share %.1f %% of one core, peak RSS %.0f MiB\n",
         w, u + s, u, s, 100 * (u + s) / w, m / 1024 }'
rm -rf "$work"
