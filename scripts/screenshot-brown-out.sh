#!/bin/sh
# The Visualize page holding a Single trigger on a brown-out of the simulated
# kit's supply: VSUP falling below 2.0 V, 30 % pre-trigger. About 4 s into the
# measurement VSUP sags from 3.3 V to about 1.3 V within 40 ms, stays there
# for a quarter of a second and comes back; the picture is taken 9.5 s in.
#   scripts/screenshot-brown-out.sh [OUTPUT.png]
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
out=${1:-$root/docs/screenshots/single-trigger-brown-out.png}
# MS:VOLTS steps after the measurement's start.
supply=$(/usr/bin/python3 -c '
import math
t0, pts = 4000, []
pts += [(t0 + i, 1.3 + 2.0 * math.exp(-i / 12)) for i in range(0, 60, 4)]
pts += [(t0 + i, 1.3 + 0.0008 * (i - 60)) for i in range(60, 320, 20)]
pts += [(t0 + 320 + i, 3.3 - 1.8 * math.exp(-i / 25)) for i in range(0, 100, 5)]
pts.append((t0 + 430, 3.3))
print(",".join(f"{t}:{v:.3f}" for t, v in pts))')
VOLTARIS_SHOT_CHANNELS=1,3,7 VOLTARIS_SHOT_TRIGGER="VSUP,falling,2.0,Single,30" VOLTARIS_SHOT_SUPPLY="$supply" \
    exec "$root/scripts/screenshot.sh" "$out" Visualize sim 12000 measure
