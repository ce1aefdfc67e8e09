#!/usr/bin/env bash
# voltaris.open_recording(...).read() of a 10 M-row HDF5 recording into numpy:
# rows per second, best of five (the file is in the page cache after the
# first). The file is synthetic, written by the program's own Recorder.
#   bench/python_read.sh [BUILD_DIR] [ROWS]   (default build/default, 10000000)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath "${1:-$root/build/default}")
rows=${2:-10000000}
ninja -C "$build" bench_make_recording _voltaris >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$build/bench/bench_make_recording" "$work/big.h5" "$rows"
PYTHONPATH="$build/python" /usr/bin/python3 - "$work/big.h5" <<'PY'
import os, sys, time
import voltaris
with voltaris.open_recording(sys.argv[1]) as rec:
    best = None
    for _ in range(5):
        data = None  # the last arrays go first, as a loop over many files would
        t = time.perf_counter()
        data = rec.read()
        t = time.perf_counter() - t
        best = t if best is None else min(best, t)
    n = data["time_s"].size
    print(f"rec.read(): {n:,} rows x {len(data)} arrays in {best:.3f} s, {n / best / 1e6:.1f} M rows/s "
          f"(file {os.path.getsize(sys.argv[1]) / 2**20:.0f} MiB)")
    t = time.perf_counter()
    rec.stats()
    print(f"rec.stats() over all rows: {time.perf_counter() - t:.3f} s")
PY
