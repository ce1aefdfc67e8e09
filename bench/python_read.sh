#!/usr/bin/env bash
# voltaris.open_recording(...).read() of a 10 M-row HDF5 recording into numpy:
# rows per second, the best of reads 2 to 5 (each into the memory of the
# arrays freed before it) and the first read apart (memory fresh from the
# system). Then, in a process of its own, iter_blocks(10.0) over the whole
# file: its peak memory (the process's, interpreter and numpy included) and
# its rows per second. The file is synthetic, written by the program's own
# HDF5 writer, and in the page cache, having just been written.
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
    times = []
    for _ in range(5):
        data = None  # the last arrays go first, as a loop over many files would
        t = time.perf_counter()
        data = rec.read()
        times.append(time.perf_counter() - t)
    n = data["time_s"].size
    best = min(times[1:])
    print(f"rec.read(): {n:,} rows x {len(data)} arrays in {best:.3f} s, {n / best / 1e6:.1f} M rows/s "
          f"(file {os.path.getsize(sys.argv[1]) / 2**20:.0f} MiB); the first read, into memory fresh "
          f"from the system: {times[0]:.3f} s, {n / times[0] / 1e6:.1f} M rows/s")
    t = time.perf_counter()
    rec.stats()
    print(f"rec.stats() over all rows: {time.perf_counter() - t:.3f} s")
PY
PYTHONPATH="$build/python" /usr/bin/python3 - "$work/big.h5" <<'PY'
import resource, sys, time
import voltaris
def peak_mib():
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024
with voltaris.open_recording(sys.argv[1]) as rec:
    before = peak_mib()
    t = time.perf_counter()
    rows = blocks = 0
    for block in rec.iter_blocks(10.0):
        rows += block["time_s"].size
        blocks += 1
    took = time.perf_counter() - t
    assert rows == rec.sample_count, (rows, rec.sample_count)
    size = rows * (8 * 9 + 2) / 2**20
print(f"rec.iter_blocks(10.0): {rows:,} rows in {blocks} blocks, {took:.3f} s, {rows / took / 1e6:.1f} M rows/s; "
      f"peak memory {peak_mib():.0f} MiB ({before:.0f} MiB before the loop; the whole read would be {size:.0f} MiB)")
PY
