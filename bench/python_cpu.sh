#!/usr/bin/env bash
# The Python module's cost against voltaris-cli on the same 12.5 ksps
# measurement of 10 s, the kit simulated by qvkit-sim in its own process on a
# pseudo-terminal (a fresh one per run), so only the front end is timed:
#   1. CPU share (user + system CPU seconds over wall seconds, GNU time; the
#      median of three rounds) of
#      `voltaris-cli measure --seconds 10 --rate 12.5k` and of a python3
#      process running kit.measure(10, "12.5k"), start-up included in both;
#   2. the same inside Python for the measure() call alone, and the CPU time
#      of importing numpy, which any script handling the arrays pays once;
#      against it voltaris-cli's measurement with its start-up taken off (the
#      CPU and wall time of `voltaris-cli info` on the same link: start-up,
#      connection, one command, shutdown), the ratio of the two;
#   3. the interpreter lock: a second Python thread counting while measure()
#      waits, against the same thread counting alone for 10 s.
#   bench/python_cpu.sh [BUILD_DIR]   (default build/default)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath "${1:-$root/build/default}")
ninja -C "$build" voltaris-cli qvkit-sim _voltaris >/dev/null
work=$(mktemp -d)
sim=""
trap '[ -n "$sim" ] && kill $sim 2>/dev/null; rm -rf "$work"' EXIT

start_sim() {
  "$build/sim/qvkit-sim" > "$work/sim.out" &
  sim=$!
  for _ in $(seq 50); do [ -s "$work/sim.out" ] && break; sleep 0.1; done
  pty=$(head -n 1 "$work/sim.out")
}
stop_sim() { kill "$sim" 2>/dev/null; wait "$sim" 2>/dev/null || true; sim=""; }
share() {
  awk '{ printf "wall %.2f s, cpu %.2f s (user %.2f + sys %.2f), cpu share %.1f %% of one core\n",
         $1, $2 + $3, $2, $3, 100 * ($2 + $3) / $1 }' "$1"
}
cd "$work"

# Three rounds side by side: a share of a few per cent moves with the machine's other load.
for round in 1 2 3; do
  start_sim
  /usr/bin/time -f "%e %U %S" -o cli.time "$build/cli/voltaris-cli" --port "serial:$pty" measure --seconds 10 --rate 12.5k >/dev/null
  stop_sim
  echo "round $round voltaris-cli measure:  $(share cli.time)"
  awk '{ print 100 * ($2 + $3) / $1 }' cli.time >> cli.shares
  start_sim
  /usr/bin/time -f "%e %U %S" -o info.time "$build/cli/voltaris-cli" --port "serial:$pty" info >/dev/null
  stop_sim
  paste -d ' ' cli.time info.time |
    awk '{ printf "%.3f\n", 100 * ($2 + $3 - $5 - $6) / ($1 - $4) }' >> cli.alone
  echo "round $round voltaris-cli start-up: $(share info.time); measurement alone $(tail -n 1 cli.alone) % of one core"

  start_sim
  PYTHONPATH="$build/python" /usr/bin/time -f "%e %U %S" -o py.time /usr/bin/python3 - "serial:$pty" > py.out <<'PY'
import sys, time
cpu = time.process_time()
import numpy  # the arrays' library: measure() would import it with its first array
numpy_cpu = time.process_time() - cpu
import voltaris
with voltaris.Kit(sys.argv[1]) as kit:
    wall, cpu = time.monotonic(), time.process_time()
    data = kit.measure(10, "12.5k")
    wall, cpu = time.monotonic() - wall, time.process_time() - cpu
print(f"measure() call alone:     wall {wall:.2f} s, cpu {cpu:.2f} s, cpu share {100 * cpu / wall:.1f} % "
      f"of one core, {data['time_s'].size} samples; importing numpy took {numpy_cpu:.2f} s cpu")
with open("py.alone", "a") as f:
    print(f"{100 * cpu / wall:.3f}", file=f)
PY
  stop_sim
  echo "round $round python3 kit.measure:   $(share py.time)"
  echo "round $round $(cat py.out)"
  awk '{ print 100 * ($2 + $3) / $1 }' py.time >> py.shares
done
median() { sort -n "$1" | sed -n 2p; }
echo "median cpu share: voltaris-cli $(median cli.shares) %, python3 $(median py.shares) %," \
  "ratio $(awk -v a="$(median py.shares)" -v b="$(median cli.shares)" 'BEGIN { printf "%.2f", a / b }')"
echo "start-up apart: voltaris-cli's measurement $(median cli.alone) %, python3's measure() call $(median py.alone) %," \
  "ratio $(awk -v a="$(median py.alone)" -v b="$(median cli.alone)" 'BEGIN { printf "%.2f", a / b }')"

start_sim
PYTHONPATH="$build/python" /usr/bin/python3 - "serial:$pty" <<'PY'
import sys, threading, time
import voltaris

def count_while(work):
    count, done = 0, threading.Event()
    def counter():
        nonlocal count
        while not done.is_set():
            count += 1
    t = threading.Thread(target=counter)
    t.start()
    work()
    done.set()
    t.join()
    return count

# The baseline before and after: the machine's other load moves it.
before = count_while(lambda: time.sleep(10))
with voltaris.Kit(sys.argv[1]) as kit:
    during = count_while(lambda: kit.measure(10, "12.5k"))
after = count_while(lambda: time.sleep(10))
print(f"second thread's count:    {during:,} while measure(10) waits; "
      f"{before:,} and {after:,} in 10 s of sleep before and after")
PY
stop_sim
