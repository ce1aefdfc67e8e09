"""Recordings read back, broken on purpose, recovered and exported, through
voltaris-cli and the Python package alike: one table of bad files where
each gives a clean error or the right numbers, spans outside a recording,
half-open reads, a close while other threads read, recover of both formats
and its safety, export's refusals, and signals that end a long command."""
import fcntl
import os
import re
import shutil
import signal
import struct
import subprocess
import threading
import time

import h5py
import numpy as np
import pytest

import voltaris

CLI = os.environ.get("VOLTARIS_CLI")
CHANNELS = ["VHRV", "VSTS", "VLTS", "VSUP", "VAUX0", "VAUX1", "VAUX2", "VAPP", "HRV_LOW", "BAT_LOW"]
CSV_COLUMNS = ["VHRV", "VLTS", "VSTS", "VAUX0", "VAUX1", "VAUX2", "VSUP", "VAPP", "HRV_LOW", "BAT_LOW"]
CSV_HEADER = "Timestamp [ms], " + "".join(f"{c} [V], " for c in CSV_COLUMNS).rstrip() + "\r\n"
SCALE = 5 / 32768

pytestmark = pytest.mark.skipif(not CLI, reason="VOLTARIS_CLI is not set (ctest sets it)")


def run(*args, cwd=None, timeout=120):
    return subprocess.run([CLI, *args], cwd=cwd, capture_output=True, text=True, timeout=timeout)


@pytest.fixture(scope="module")
def long_h5(tmp_path_factory):
    """11 s at 12.5 ksps from the simulated kit: long enough for stats to use the summaries."""
    folder = tmp_path_factory.mktemp("long")
    out = run("--port", "sim", "measure", "--seconds", "11", "--rate", "12.5k", "--record", "r.h5", cwd=folder)
    assert out.returncode == 0, out.stderr
    return folder / "r.h5"


@pytest.fixture(scope="module")
def short_csv(tmp_path_factory):
    folder = tmp_path_factory.mktemp("short")
    out = run("--port", "sim", "measure", "--seconds", "1", "--rate", "12.5k", "--csv", "r.csv", cwd=folder)
    assert out.returncode == 0, out.stderr
    return folder / "r.csv"


def exact_figures(path):
    """Each channel's (min, mean, max) in volts, from the samples themselves."""
    with h5py.File(path, "r") as f:
        return {c: (f["samples/" + c][:].min() * SCALE, f["samples/" + c][:].astype(np.float64).mean() * SCALE,
                    f["samples/" + c][:].max() * SCALE) for c in CHANNELS}


def cli_figures(stdout):
    out = {}
    for name, lo, mean, hi in re.findall(r"^(\w+): min (\S+) V, mean (\S+) V, max (\S+) V$", stdout, re.M):
        out[name] = (float(lo), float(mean), float(hi))
    return out


def replace(f, name, data=None, **kw):
    del f[name]
    f.create_dataset(name, data=data, **kw)


def scale_level(f, level, field, factor):
    d = f[f"summary/{level}/{field}"]
    d[...] = d[...] * factor


def csv_line(t, vsts="3.0000"):
    return f"{t},1.0000,2.0000,{vsts},0.1000,0.2000,0.3000,3.3000,1.2000,0.0,0.0\r\n"


def mark_type():
    return np.dtype([("row", "<i8"), ("time_us", "<i8"), ("kind", "<i4"), ("value", "<i8")])


# (name, edit of an HDF5 recording or the text of a CSV one, the message, or None: it reads the right numbers)
BAD_FILES = [
    ("marks [4,8]", lambda f: replace(f, "marks", np.zeros((4, 8), "<i8")), r"marks has shape \[4, 8\], not \[N\]"),
    ("time_us [N,4]", lambda f: replace(f, "samples/time_us", np.zeros((f["samples/VSTS"].shape[0], 4), "<i8")),
     r"samples/time_us has shape \[\d+, 4\], not \[N\]"),
    ("channel [N,4]", lambda f: replace(f, "samples/VSUP", np.zeros((f["samples/VSTS"].shape[0], 4), "<u2")),
     r"samples/VSUP has shape \[\d+, 4\], not \[N\]"),
    ("summary with 30 columns", lambda f: replace(f, "summary/64/max", np.zeros((f["summary/64/max"].shape[0], 30),
                                                                                 "<u2")),
     r"summary/64/max has shape \[\d+, 30\], not \[N, 10\]"),
    ("marks declaring 1e11 rows",
     lambda f: replace(f, "marks", shape=(10**11,), dtype=mark_type(), chunks=(256,), maxshape=(None,)),
     r"marks declares 100000000000 rows"),
    ("events declaring 1e11 rows", lambda f: f["events"].resize((10**11,)), r"events declares 100000000000 rows"),
    ("samples declaring 1e12 rows", lambda f: [f["samples/" + c].resize((10**12,)) for c in ["time_us", *CHANNELS]],
     r"samples/time_us declares 1000000000000 rows"),
    ("counts_to_volts 0", lambda f: f.attrs.modify("counts_to_volts", 0.0), r"attribute counts_to_volts is 0,"),
    ("counts_to_volts NaN", lambda f: f.attrs.modify("counts_to_volts", np.nan), r"attribute counts_to_volts is"),
    ("counts_to_volts negative", lambda f: f.attrs.modify("counts_to_volts", -SCALE),
     r"attribute counts_to_volts is -0.0001"),
    ("counts_to_volts text", lambda f: f.attrs.__setitem__("counts_to_volts", "5/32768"),
     r"attribute counts_to_volts is not one number"),
    ("a channel shorter", lambda f: f["samples/VSTS"].resize((f["samples/VSTS"].shape[0] - 7,)),
     r"samples/VSTS has \d+ rows, samples/time_us \d+"),
    ("a summary dataset longer", lambda f: f["summary/512/mean"].resize((f["summary/512/mean"].shape[0] + 3, 10)),
     r"summary/512/mean has \d+ rows, summary/512/time_us \d+"),
    ("summaries without samples", lambda f: [f[f"summary/64/{d}"].resize((10**5, *f[f"summary/64/{d}"].shape[1:]))
                                             for d in ["time_us", "min", "max", "mean", "std"]],
     r"summary/64 has 100000 blocks for \d+ samples"),
    ("samples missing", lambda f: f.__delitem__("samples/VAUX1"), r"samples/VAUX1 is missing"),
    ("marks without their fields", lambda f: replace(f, "marks", np.zeros(3, [("row", "<i8")])),
     r"marks lacks one of the fields"),
    ("summary means edited", lambda f: scale_level(f, 4096, "mean", 1.3), None),
    ("summary extremes edited", lambda f: scale_level(f, 32768, "max", 0), None),
    ("every level edited", lambda f: [scale_level(f, b, "mean", 0.5) for b in [64, 512, 4096, 32768, 262144, 2097152]],
     None),
    ("csv nan", CSV_HEADER + csv_line("0.08") + csv_line("0.16", "nan"), r"line 3: 'nan' is not a number"),
    ("csv inf", CSV_HEADER + csv_line("0.08") + csv_line("0.16", "inf"), r"line 3: 'inf' is not a number"),
    ("csv text", CSV_HEADER + csv_line("0.08") + csv_line("0.16", "3,2"), r"line 3: expected a time and ten values"),
    ("csv word", CSV_HEADER + csv_line("0.08") + csv_line("0.16", "high"), r"line 3: 'high' is not a number"),
    ("csv time repeated", CSV_HEADER + csv_line("0.08") + csv_line("0.16") + csv_line("0.16"),
     r"line 4: the time 0.16 ms does not increase"),
]


@pytest.mark.parametrize("name, edit, message", BAD_FILES, ids=[b[0] for b in BAD_FILES])
def test_bad_file_gives_a_clean_error_or_the_right_numbers(long_h5, tmp_path, name, edit, message):
    if isinstance(edit, str):
        path = tmp_path / "bad.csv"
        path.write_text(edit, newline="")
    else:
        path = tmp_path / "bad.h5"
        shutil.copyfile(long_h5, path)
        with h5py.File(path, "r+") as f:
            edit(f)
    stats = run("stats", str(path))
    assert "bad_alloc" not in stats.stderr and "terminate" not in stats.stderr
    if message is None:
        assert stats.returncode == 0, stats.stderr
        assert "summaries are damaged" in stats.stderr
        want = exact_figures(long_h5)
        got = cli_figures(stats.stdout)
        with voltaris.open_recording(path) as rec:
            assert rec.summaries_damaged.startswith("summary/")
            py = rec.stats()
        for c in CHANNELS:
            if c in ("HRV_LOW", "BAT_LOW"):  # both give the flags' shares instead
                share = re.search(rf"^{c}: set (\S+) %, undetermined (\S+) %$", stats.stdout, re.M)
                assert share, stats.stdout
                assert (float(share[1]) / 100, float(share[2]) / 100) == pytest.approx(
                    (py[c]["set"], py[c]["undetermined"]), abs=0.6e-4), c
                continue
            assert got[c] == pytest.approx(want[c], abs=0.6e-4), c
            assert (py[c]["min"], py[c]["mean"], py[c]["max"]) == pytest.approx(want[c], abs=1e-9), c
        return
    assert stats.returncode == 1, stats.stderr
    assert re.search(message, stats.stderr), stats.stderr
    assert stats.stdout == ""
    for command in [["show", str(path)], ["export", str(path), "-o", str(tmp_path / "out.csv")]]:
        other = run(*command)
        assert other.returncode == 1 and re.search(message, other.stderr), other.stderr
    assert not (tmp_path / "out.csv").exists()
    with pytest.raises(voltaris.FileError, match=message):
        voltaris.open_recording(path)


def test_event_text_cut_inside_a_character_reads_without_it(long_h5, tmp_path):
    # Seen: 100 x "é" in a file name, cut at the 200-byte field, made rec.events raise UnicodeDecodeError.
    path = tmp_path / "cut.h5"
    shutil.copyfile(long_h5, path)
    text = ("Recording " + "é" * 100).encode()[:199]
    assert text[-1] == 0xC3
    with h5py.File(path, "r+") as f:
        row = f["events"][0]
        row["text"] = text
        f["events"][0] = row
    with voltaris.open_recording(path) as rec:
        assert rec.events[0][1] == "Recording " + "é" * 94
    out = run("show", str(path))
    assert out.returncode == 0 and "Recording éé" in out.stdout


@pytest.mark.parametrize("args, status, text", [
    (["--from", "1e13"], 1, r"no samples between 10000000000000 s and the end \(the recording spans 0 s to 1\d\.\d+ s\)"),
    (["--from", "20", "--to", "30"], 1, r"no samples between 20 s and 30 s"),
    (["--from", "2", "--to", "1"], 64, r"--from 2 is after --to 1"),
    (["--to", "nan"], 64, r"is not a number of seconds"),
    (["--from", "-1"], 64, r"is not a number of seconds"),
])
def test_cli_spans_outside_the_recording(long_h5, tmp_path, args, status, text):
    for command in (["stats", str(long_h5)], ["export", str(long_h5), "-o", str(tmp_path / "o.csv")]):
        out = run(*command, *args)
        assert out.returncode == status and re.search(text, out.stderr), out.stderr
    assert not (tmp_path / "o.csv").exists()


def test_python_spans_outside_the_recording(long_h5, short_csv):
    for path in (long_h5, short_csv):
        with voltaris.open_recording(path) as rec:
            for start, end in [(float("inf"), None), (1e300, None), (1e13, 2e13), (-5.0, -1.0), (0.50001, 0.50002)]:
                with pytest.raises(voltaris.Error, match="no samples between"):
                    rec.read(start, end)
                with pytest.raises(voltaris.Error, match="no samples between"):
                    rec.stats(start, end)
            for start, end in [(float("nan"), None), (0.0, float("nan")), (2.0, 1.0)]:
                with pytest.raises(ValueError):
                    rec.read(start, end)
                with pytest.raises(ValueError):
                    rec.stats(start, end)


def test_read_is_half_open_so_pieces_count_every_sample_once(long_h5, short_csv, huge_h5):
    # Seen: 10 s pieces of a 10 M-row file gave 10,000,079 rows.
    assert "start_s <= time_s < end_s" in voltaris.Recording.read.__doc__
    for path, piece in ((huge_h5, 10.0), (long_h5, 2.0), (short_csv, 0.1)):
        with voltaris.open_recording(path) as rec:
            edges = [*np.arange(0.0, rec.duration_s, piece), None]
            parts = [rec.read(a, b, channels=[]) for a, b in zip(edges, edges[1:])]
            assert sum(p["time_s"].size for p in parts) == rec.sample_count
            assert all(p["time_s"][0] >= a and (b is None or p["time_s"][-1] < b)
                       for p, a, b in zip(parts, edges, edges[1:]))
            if rec.sample_count < 1_000_000:
                times = np.concatenate([p["time_s"] for p in parts])
                np.testing.assert_array_equal(times, rec.read(channels=[])["time_s"])


def test_close_while_other_threads_read(long_h5):
    # Before, close() freed the reader under a running read: segfaults or freed memory.
    for _ in range(15):
        rec = voltaris.open_recording(long_h5)
        outcomes = []

        def reader():
            for _ in range(20):
                try:
                    data = rec.read()
                    outcomes.append(data["VSTS"].size == rec_rows)
                    rec.stats(0.0, 5.0)
                except voltaris.Error as e:
                    outcomes.append("closed" in str(e))
                    return

        rec_rows = rec.sample_count
        threads = [threading.Thread(target=reader) for _ in range(4)]
        for t in threads:
            t.start()
        time.sleep(0.01)
        rec.close()
        for t in threads:
            t.join(timeout=60)
        assert outcomes and all(outcomes)
        with pytest.raises(voltaris.Error, match="closed"):
            rec.read()


def hold_writer_lock(path):
    """The lock a recording's writer holds on its file (an open-file-description lock)."""
    fd = os.open(path, os.O_RDWR)
    fcntl.fcntl(fd, fcntl.F_OFD_SETLK, struct.pack("hhqqi4x", fcntl.F_WRLCK, os.SEEK_SET, 0, 0, 0))
    return fd


def killed_recording(folder, name):
    """A recording whose program was killed after a second of samples: `name` .h5 or .csv."""
    option = "--record" if name.endswith(".h5") else "--csv"
    child = subprocess.Popen([CLI, "--port", "sim", "measure", "--seconds", "60", "--rate", "12.5k", option, name],
                             cwd=folder, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    left = folder / (name if name.endswith(".h5") else name + ".recording-in-progress")
    try:
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline and (not left.exists() or left.stat().st_size < 400_000):
            time.sleep(0.1)
        time.sleep(0.6)  # past a flush
    finally:
        child.send_signal(signal.SIGKILL)
        child.wait()
    assert left.stat().st_size >= 400_000
    return left


@pytest.mark.parametrize("name, given", [("k.h5", "k.h5"), ("k.csv", "k.csv"),
                                         ("k.csv", "k.csv.recording-in-progress")])
def test_recover_finishes_either_format(tmp_path, name, given):
    left = killed_recording(tmp_path, name)
    os.chmod(left, 0o640)
    with open(left, "rb") as f:
        before = f.read()
    # A locked file (a writer still at it) is refused and left alone.
    fd = hold_writer_lock(left)
    try:
        out = run("recover", given, cwd=tmp_path)
        assert out.returncode == 1 and "being recorded to" in out.stderr, out.stderr
        assert left.read_bytes() == before
    finally:
        os.close(fd)
    (tmp_path / (name + ".recovering")).write_text("someone else's")
    out = run("recover", given, cwd=tmp_path)
    assert out.returncode == 0, out.stderr
    assert re.match(rf"recovered '.*{re.escape(name)}': (\d+) samples", out.stdout), out.stdout
    samples = int(re.search(r"(\d+) samples", out.stdout).group(1))
    if name.endswith(".csv"):
        # Every whole line the writer left, the header and a torn last line apart.
        assert samples == before.count(b"\n") - 1
    else:
        assert samples > 12_500
    result = tmp_path / name
    assert os.stat(result).st_mode & 0o777 == 0o640
    assert (tmp_path / (name + ".recovering")).read_text() == "someone else's"
    assert sorted(p.name for p in tmp_path.iterdir()) == sorted([name, name + ".recovering"])
    with voltaris.open_recording(result) as rec:
        assert rec.sample_count == samples and not rec.unfinished and rec.summaries_damaged == ""
        assert np.all(np.diff(rec.read(channels=[])["time_s"]) > 0)
    if name.endswith(".h5"):
        with h5py.File(result, "r") as f:  # a plain file now
            assert f["samples/time_us"].shape[0] == samples
    again = run("recover", name, cwd=tmp_path)
    assert again.returncode == 0 and "nothing to recover" in again.stdout


def test_recover_through_a_symbolic_link_keeps_the_link(tmp_path):
    left = killed_recording(tmp_path, "k.h5")
    (tmp_path / "link.h5").symlink_to("k.h5")
    out = run("recover", "link.h5", cwd=tmp_path)
    assert out.returncode == 0, out.stderr
    assert (tmp_path / "link.h5").is_symlink() and os.readlink(tmp_path / "link.h5") == "k.h5"
    with h5py.File(left, "r") as f:
        assert "recovered_utc" in f.attrs


def test_recover_on_a_nearly_full_disk_fails_cleanly(tmp_path):
    # Seen: a segfault inside the library's copy, and a ".recovering" left behind.
    if os.geteuid() != 0:
        pytest.skip("mounting a tmpfs needs root")
    left = killed_recording(tmp_path, "k.h5")
    size = left.stat().st_size
    mount = tmp_path / "small"
    mount.mkdir()
    # No room for the copy's reserve; room for that but not the whole copy (it
    # fails while writing); room for both.
    failures = []
    for extra in [4096, 300_000, 300_000 + size // 8, 300_000 + size // 4, 2 * size + 300_000]:
        subprocess.run(["mount", "-t", "tmpfs", "-o", f"size={size + extra}", "tmpfs", str(mount)], check=True)
        try:
            shutil.copyfile(left, mount / "k.h5")
            out = run("recover", "k.h5", cwd=mount)
            assert out.returncode in (0, 1), (extra, out.returncode, out.stderr)
            assert [p.name for p in mount.iterdir()] == ["k.h5"], extra
            if out.returncode == 1:
                assert out.stderr.startswith("voltaris-cli: Cannot recover 'k.h5': "), out.stderr
                assert "No space left on device" in out.stderr, out.stderr
                assert (mount / "k.h5").read_bytes() == left.read_bytes()
                failures.append(out.stderr)
            else:
                with h5py.File(mount / "k.h5", "r") as f:
                    assert "recovered_utc" in f.attrs
        finally:
            subprocess.run(["umount", str(mount)], check=True)
    assert any("no room beside it" in f for f in failures)
    assert any("writing" in f or "copying" in f for f in failures), failures
    assert len(failures) < 5


def test_export_never_replaces_silently(long_h5, tmp_path):
    source = tmp_path / "r.h5"
    shutil.copyfile(long_h5, source)
    other = tmp_path / "other.h5"
    shutil.copyfile(long_h5, other)
    (tmp_path / "same.h5").symlink_to("r.h5")
    os.link(source, tmp_path / "hard.h5")
    readonly = tmp_path / "ro.csv"
    readonly.write_text("keep")
    readonly.chmod(0o444)
    locked = tmp_path / "live.csv"
    locked.write_text("being written")
    for target, overwrite, text in [
        (other, False, "it already exists \\(use --overwrite to replace it\\)"),
        (source, True, "it is the file being read"),
        (tmp_path / "same.h5", True, "it is the file being read"),
        (tmp_path / "hard.h5", True, "it is the file being read"),
        (readonly, True, "read-only"),
        (locked, True, "being recorded to"),
    ]:
        before = target.read_bytes()
        fd = hold_writer_lock(locked) if target == locked else None
        try:
            out = run("export", str(source), "-o", str(target), *(["--overwrite"] if overwrite else []))
        finally:
            if fd is not None:
                os.close(fd)
        assert out.returncode == 1 and re.search(text, out.stderr), (target, out.stderr)
        assert target.read_bytes() == before
    out = run("export", str(source), "--from", "1", "--to", "2", "-o", str(other), "--overwrite")
    assert out.returncode == 0, out.stderr
    with voltaris.open_recording(other) as rec:
        assert 12_000 < rec.sample_count < 13_000
    assert sorted(p.name for p in tmp_path.iterdir()) == sorted(
        ["r.h5", "other.h5", "same.h5", "hard.h5", "ro.csv", "live.csv"])


def make_long_recording(path, rows, unfinished=False):
    """A recording of `rows` samples in the recorder's layout, written with h5py
    (far quicker than measuring): without summaries, or, unfinished, as a
    killed writer leaves it (marked open, summaries still empty)."""
    script = f"""
import os, h5py, numpy as np
rows = {rows}
f = h5py.File({str(path)!r}, "w", libver="latest")
f.attrs["format"] = "voltaris-recording"
f.attrs["format_version"] = 1
f.attrs["counts_to_volts"] = 5 / 32768
f.attrs["sample_period_us"] = 80
kw = dict(chunks=(16384,), maxshape=(None,), shuffle=True, compression="gzip", compression_opts=1)
s = f.create_group("samples")
sets = [s.create_dataset("time_us", (0,), "<i8", **kw)]
sets += [s.create_dataset(c, (0,), "<u2", **kw) for c in {CHANNELS!r}]
if {unfinished!r}:
    for b in [64, 512, 4096, 32768, 262144, 2097152]:
        g = f.create_group(f"summary/{{b}}")
        g.create_dataset("time_us", (0,), "<i8", chunks=(1024,), maxshape=(None,))
        for d, t in [("min", "<u2"), ("max", "<u2"), ("mean", "<f4"), ("std", "<f4")]:
            g.create_dataset(d, (0, 10), t, chunks=(1024, 10), maxshape=(None, 10))
    f.swmr_mode = True
piece = 1 << 21
for p in range(0, rows, piece):
    n = min(piece, rows - p)
    for i, d in enumerate(sets):
        d.resize((p + n,))
        d[p:] = np.arange(p, p + n, dtype=np.int64) * 80 if i == 0 else (np.arange(p, p + n) % 2000 + 20000)
f.flush()
if {unfinished!r}:
    os._exit(0)
f.close()
"""
    subprocess.run(["/usr/bin/python3", "-c", script], check=True, timeout=300)


@pytest.fixture(scope="module")
def huge_h5(tmp_path_factory):
    path = tmp_path_factory.mktemp("huge") / "huge.h5"
    make_long_recording(path, 12_000_000)
    return path


@pytest.fixture(scope="module")
def huge_csv(huge_h5):
    """Five minutes of it as CSV: loading it is the slow part of stats."""
    path = huge_h5.with_name("huge.csv")
    out = run("export", str(huge_h5), "--to", "300", "-o", str(path))
    assert out.returncode == 0, out.stderr
    return path


@pytest.mark.parametrize("sig, status", [(signal.SIGINT, 130), (signal.SIGTERM, 143)])
@pytest.mark.parametrize("command", ["stats", "export", "recover"])
def test_a_signal_ends_a_long_command_within_a_second(huge_h5, huge_csv, tmp_path, command, sig, status):
    if command == "recover":
        source = tmp_path / "killed.h5"
        make_long_recording(source, 12_000_000, unfinished=True)
        with h5py.File(source, "r", swmr=True) as f:
            assert f["samples/time_us"].shape[0] == 12_000_000
        args = ["recover", str(source)]
    elif command == "export":
        source = huge_h5
        args = ["export", str(source), "-o", str(tmp_path / "out.csv")]
    else:
        args = ["stats", str(huge_csv)]
    child = subprocess.Popen([CLI, *args], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        time.sleep(0.5)
        assert child.poll() is None, child.communicate()
        sent = time.monotonic()
        child.send_signal(sig)
        child.wait(timeout=5)
        took = time.monotonic() - sent
    finally:
        if child.poll() is None:
            child.kill()
            child.wait()
    assert child.returncode == status, child.stderr.read()
    assert took < 1.0
    # No partial output, no temporary file.
    names = sorted(p.name for p in tmp_path.iterdir())
    assert names == (["killed.h5"] if command == "recover" else []), names
