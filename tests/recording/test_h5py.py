"""A recording read with h5py, as a user's script would, against the
program's own export of the same span; and a recording killed mid-way,
recovered, opened by h5py without special flags."""
import csv
import os
import signal
import subprocess
import time

import h5py
import numpy as np

CLI = os.environ["VOLTARIS_CLI"]


def cli(*args, cwd):
    return subprocess.run([CLI, *args], cwd=cwd, capture_output=True, text=True, timeout=120)


def test_h5py_reads_what_export_writes(tmp_path):
    run = cli("--port", "sim", "measure", "--seconds", "3", "--rate", "12.5k", "--record", "r.h5", cwd=tmp_path)
    assert run.returncode == 0, run.stderr
    out = cli("export", "r.h5", "--from", "0.5", "--to", "1.5", "-o", "part.csv", cwd=tmp_path)
    assert out.returncode == 0, out.stderr

    with h5py.File(tmp_path / "r.h5", "r") as f:
        assert f.attrs["format"] == "voltaris-recording"
        assert f.attrs["sample_rate_hz"] == 12500
        names = list(f.attrs["channel_names"])
        scale = f.attrs["counts_to_volts"]
        t_us = f["samples/time_us"][:]
        seconds = (t_us - t_us[0]) / 1e6
        span = (seconds >= 0.5) & (seconds <= 1.5)
        volts = {name: f["samples/" + name][:][span] * scale for name in names}
        time_ms = t_us[span] / 1000.0
        # The first summary block is the first 64 samples.
        block = f["summary/64/max"][0]
        assert list(block) == [f["samples/" + name][:64].max() for name in names]

    with open(tmp_path / "part.csv", newline="") as fh:
        rows = list(csv.reader(fh))
    header = [h.strip().split(" ")[0] for h in rows[0] if h.strip()]
    data = np.array([[float(x) for x in r] for r in rows[1:]])
    assert len(data) == span.sum() > 12000
    assert np.allclose(data[:, 0], time_ms, rtol=0, atol=1e-9)
    for col, name in enumerate(header[1:], start=1):
        decimals = 1 if name.endswith("_LOW") else 4
        assert np.all(np.abs(data[:, col] - volts[name]) <= 0.5 * 10.0**-decimals + 1e-12), name


def test_killed_recording_recovers_into_a_plain_file(tmp_path):
    child = subprocess.Popen(
        [CLI, "--port", "sim", "measure", "--seconds", "60", "--rate", "12.5k", "--record", "k.h5"],
        cwd=tmp_path, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        deadline = time.monotonic() + 30
        rows = 0
        while rows < 2 * 12500 and time.monotonic() < deadline:  # two seconds of samples flushed
            time.sleep(0.2)
            try:
                with h5py.File(tmp_path / "k.h5", "r", swmr=True) as f:
                    rows = f["samples/time_us"].shape[0]
            except (OSError, KeyError):
                pass
        assert rows >= 2 * 12500
    finally:
        child.send_signal(signal.SIGKILL)
        child.wait()
    try:
        h5py.File(tmp_path / "k.h5", "r")
        raise AssertionError("a killed recording should need recovering")
    except OSError:
        pass
    rec = cli("recover", "k.h5", cwd=tmp_path)
    assert rec.returncode == 0, rec.stderr
    with h5py.File(tmp_path / "k.h5", "r") as f:
        assert "recovered_utc" in f.attrs
        n = f["samples/time_us"].shape[0]
        assert n >= rows
        assert all(f["samples/" + name].shape[0] == n for name in f.attrs["channel_names"])
        assert np.all(np.diff(f["samples/time_us"][:]) == 80)
        top = f["summary/2097152/max"]
        assert top.shape[0] == 1 and top[0][0] == f["samples/VHRV"][:].max()
