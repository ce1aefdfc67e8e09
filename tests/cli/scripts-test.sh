#!/usr/bin/env bash
# voltaris-cli as a script uses it: --json parses and says what the text
# says, "-" is standard input or output, stats shows flags as flags, progress
# only on a terminal.   scripts-test.sh PATH/TO/voltaris-cli
set -uo pipefail
export LC_ALL=C
cli=$1
py=/usr/bin/python3
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cd "$tmp" || exit 1
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# A short recording of the simulated kit, both formats, and a configuration.
"$cli" --port sim measure --seconds 1 --rate 12.5k --record r.h5 --csv r.csv >/dev/null || { echo "FAIL: measure"; exit 1; }
"$cli" --port sim --mode configure read -o c.qv6200cfg || { echo "FAIL: read"; exit 1; }

# --- every --json parses: one object (watch: one a line), schema and command --
json_ok() {  # command, then the program's output on stdin
    "$py" -c '
import json, sys
lines = sys.stdin.read().splitlines()
want = sys.argv[1]
if not lines or (want != "watch" and len(lines) != 1):
    sys.exit(f"{len(lines)} lines")
for line in lines:
    o = json.loads(line)
    if o.get("schema") != 1 or o.get("command") != want:
        sys.exit(f"schema/command: {line[:120]}")
' "$1"
}
while read -r want status args; do
    out=$("$cli" $args 2>"$tmp/err")
    rc=$?
    [[ $rc == "$status" ]] || fail "$args: status $rc, want $status: $(cat "$tmp/err")"
    json_ok "$want" <<<"$out" || fail "$args: not its JSON: ${out:0:200}"
done <<'CASES'
info      0 --port sim info --json
status    0 --port sim status --json
measure   0 --port sim measure --seconds 0.5 --json
watch     0 --port sim watch --seconds 0.7 --json
stats     0 stats r.h5 --json
stats     0 stats r.csv --to 0.5 --json
show      0 show r.h5 --json
show      0 show r.csv --json
crossings 0 crossings r.h5 --channel VSTS --level 3.59 --json
measures  0 measures r.h5 --capacitance VSTS=0.01 --charge VSTS=3.585:3.595 --json
CASES
# list exits 1 without a kit, as in text, with its (empty) list.
out=$("$cli" list --json 2>/dev/null)
"$py" -c 'import json,sys; o=json.load(sys.stdin); assert o["schema"] == 1 and isinstance(o["kits"], list)' <<<"$out" ||
    fail "list --json: $out"
# measure --trigger --json: a line per trigger as it comes, then the figures.
"$cli" --port sim measure --seconds 3 --trigger 'VSTS>3.59' --stop-after 2 --json | "$py" -c '
import json, sys
lines = [json.loads(l) for l in sys.stdin.read().splitlines()]
assert all(o["schema"] == 1 and o["command"] == "measure" for o in lines), lines
assert [o.get("event") for o in lines] == ["trigger", "trigger", None], lines
assert lines[0]["channel"] == "VSTS" and lines[0]["edge"] == "rising" and lines[1]["number"] == 2, lines
assert lines[0]["time_s"] < lines[1]["time_s"] and len(lines[-1]["channels"]) == 8, lines' ||
    fail "measure --trigger --json"
# Numbers are numbers; watch ends with its counters.
"$cli" --port sim info --json | "$py" -c 'import json,sys; o=json.load(sys.stdin); assert o["hw_type"] == 0x55 and o["fw_version"] == 1.05, o' ||
    fail "info --json numbers"
"$cli" --port sim watch --seconds 0.5 --json | tail -1 | "$py" -c '
import json, sys
o = json.load(sys.stdin)
assert o["type"] == "summary" and o["link"]["frames_received"] >= 0 and "answered" in o["waits"], o' ||
    fail "watch --json summary"

# --- stats --json agrees with stats, to the text's digits -----------------
for f in r.h5 r.csv; do
    "$cli" stats "$f" >"$tmp/text" && "$cli" stats "$f" --json >"$tmp/json" || { fail "stats $f"; continue; }
    "$py" - "$tmp/text" "$tmp/json" <<'PY' || fail "stats $f: text and --json differ"
import json, re, sys
text = open(sys.argv[1]).read()
o = json.load(open(sys.argv[2]))
want = [f"{c['name']}: min {c['min']:.4f} V, mean {c['mean']:.4f} V, max {c['max']:.4f} V" for c in o["channels"]]
want += [f"{g['name']}: set {g['set_percent']:.2f} %, undetermined {g['undetermined_percent']:.2f} %" for g in o["flags"]]
want.append(f"samples: {o['samples']}, span: ")
got = text.splitlines()
assert len(o["channels"]) == 8 and [g["name"] for g in o["flags"]] == ["HRV_LOW", "BAT_LOW"], o
assert got[:-1] == want[:-1], (got, want)
assert got[-1].startswith(want[-1]) and abs(float(got[-1].split()[3]) - o["span_s"]) < 1e-9, got[-1]
PY
done

# --- stats shows flags as flags --------------------------------------------
# Eight samples: HRV_LOW undetermined in two, BAT_LOW set in one.
{
    printf 'Timestamp [ms], VHRV [V], VLTS [V], VSTS [V], VAUX0 [V], VAUX1 [V], VAUX2 [V], VSUP [V], VAPP [V], HRV_LOW [V], BAT_LOW [V],\r\n'
    for i in 0 1 2 3 4 5 6 7; do
        hrv=0.0 bat=0.0
        [[ $i == 2 || $i == 3 ]] && hrv=0.5
        [[ $i == 5 ]] && bat=1.0
        printf '%s,1.0000,2.0000,3.0000,0.1000,0.2000,0.3000,3.3000,1.2000,%s,%s\r\n' "$((i * 80))" "$hrv" "$bat"
    done
} >flags.csv
out=$("$cli" stats flags.csv)
grep -qx 'HRV_LOW: set 0.00 %, undetermined 25.00 %' <<<"$out" || fail "stats HRV_LOW: $out"
grep -qx 'BAT_LOW: set 12.50 %, undetermined 0.00 %' <<<"$out" || fail "stats BAT_LOW: $out"
grep -q '^BAT_LOW: min' <<<"$out" && fail "stats prints a flag as volts"

# --- "-": standard output and standard input -------------------------------
for span in "" "--from 0.2 --to 0.4"; do
    "$cli" export r.h5 $span -o out.csv --overwrite && "$cli" export r.h5 $span -o - >stdout.csv ||
        fail "export $span"
    cmp -s out.csv stdout.csv || fail "export $span -o - differs from -o FILE"
done
[[ -e ./- ]] && fail "export -o - made a file named -"
"$cli" --port sim --mode configure read -o - >stdout.qv6200cfg || fail "read -o -"
cmp -s c.qv6200cfg stdout.qv6200cfg || fail "read -o - differs from read -o FILE"
"$cli" check c.qv6200cfg >file.out
"$cli" check - <c.qv6200cfg >stdin.out
cmp -s file.out stdin.out && grep -q '^level: ' stdin.out || fail "check - differs from check FILE"
echo 'not a configuration' | "$cli" check - >/dev/null 2>&1
[[ $? == 4 ]] || fail "check - of junk: not 4"
"$cli" --port sim write - <c.qv6200cfg >/dev/null || fail "write - from standard input"
echo 'not a configuration' | "$cli" --port sim write - >/dev/null 2>&1 && fail "write - of junk succeeded"

# --- progress: on a terminal only, and never with --quiet -------------------
# Long enough to take more than the progress line's first 300 ms (written to /dev/null).
"$py" - <<'PY' || { echo "FAIL: making long.h5"; exit 1; }
import h5py, numpy as np
rows = 6_000_000
with h5py.File("long.h5", "w", libver="latest") as f:
    f.attrs["format"] = "voltaris-recording"
    f.attrs["format_version"] = 1
    f.attrs["counts_to_volts"] = 5 / 32768
    f.attrs["sample_period_us"] = 80
    kw = dict(chunks=(16384,), maxshape=(None,), compression="gzip", compression_opts=1)
    s = f.create_group("samples")
    s.create_dataset("time_us", data=np.arange(rows, dtype=np.int64) * 80, **kw)
    for c in ["VHRV", "VSTS", "VLTS", "VSUP", "VAUX0", "VAUX1", "VAUX2", "VAPP", "HRV_LOW", "BAT_LOW"]:
        s.create_dataset(c, data=(np.arange(rows) % 2000 + 20000).astype("<u2"), **kw)
PY
for args in "stats long.h5" "export long.h5 -o -"; do
    "$cli" $args >/dev/null 2>err.txt || fail "$args"
    [[ -s err.txt ]] && fail "$args: progress on a standard error that is no terminal: $(od -c err.txt | head -2)"
done
if command -v script >/dev/null; then
    script -qec "'$cli' export long.h5 -o - >/dev/null" /dev/null >tty.txt
    grep -qa 'export [0-9]* %' tty.txt || fail "export shows no progress on a terminal"
    script -qec "'$cli' --quiet export long.h5 -o - >/dev/null" /dev/null >tty.txt
    grep -qa '%' tty.txt && fail "export --quiet shows progress"
fi

# --- usage errors -----------------------------------------------------------
while read -r args; do
    "$cli" $args >/dev/null 2>&1 </dev/null
    rc=$?
    [[ $rc == 64 ]] || fail "$args: status $rc, want 64"
done <<'CASES'
tree --json
check --json c.qv6200cfg
stats --json
watch --json --seconds 0
export r.h5
--quiet=maybe stats r.h5
CASES

((failures == 0)) && echo "--json, -, flags and progress as scripts need them"
exit $((failures > 0))
