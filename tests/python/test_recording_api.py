"""The Recording API a lab's scripts use, on recordings of the simulated kit,
checked against h5py and numpy: iter_blocks, marks, attrs, the flags'
shares in stats(), to_dataframe with and without pandas, signatures and
the type stubs."""
import inspect
import math
import os
import shutil
import subprocess
import sys
import types
from pathlib import Path

import h5py
import numpy as np
import pytest

import voltaris

SCALE = 5 / 32768
SET, UNDETERMINED = 6553, 3277  # the flags' counts in the file
ROOT = Path(__file__).resolve().parents[2]
BUILT = Path(voltaris.__file__).resolve().parents[1]


@pytest.fixture(scope="module")
def recorded(tmp_path_factory):
    """4 s at 12.5 ksps from the simulated kit, as HDF5 and as CSV."""
    folder = tmp_path_factory.mktemp("recorded")
    with voltaris.Kit("sim") as kit:
        kit.mode = "application"
        kit.measure(4.0, "12.5k", record=folder / "r.h5")
        kit.measure(1.0, "12.5k", record=folder / "r.csv")
    return folder


def edited(recorded, tmp_path, edit):
    """A copy of the HDF5 recording with `edit(h5py.File)` applied."""
    path = tmp_path / "edited.h5"
    shutil.copy(recorded / "r.h5", path)
    with h5py.File(path, "r+") as f:
        edit(f)
    return path


def seconds(f):
    t = f["samples/time_us"][:]
    return (t - t[0]) / 1e6


def with_gap(f):
    # 30 s without samples from row 20000 on: blocks inside it hold nothing.
    t = f["samples/time_us"]
    t[20000:] = t[20000:] + 30_000_000
    for size, level in f["summary"].items():  # the blocks that start after it, as a real gap has them
        first = -(-20000 // int(size))
        level["time_us"][first:] = level["time_us"][first:] + 30_000_000


@pytest.mark.parametrize("block_s", [1.0, 0.37])
@pytest.mark.parametrize("file", ["r.h5", "gap", "r.csv"])
def test_iter_blocks_yields_every_row_once_in_its_block(recorded, tmp_path, file, block_s):
    path = edited(recorded, tmp_path, with_gap) if file == "gap" else recorded / file
    with voltaris.open_recording(path) as rec:
        blocks = list(rec.iter_blocks(block_s, channels=["VSTS", "BAT_LOW"]))
        assert all(list(b) == ["time_s", "VSTS", "BAT_LOW"] for b in blocks)
        assert sum(b["time_s"].size for b in blocks) == rec.sample_count
        numbers = [math.floor(b["time_s"][0] / block_s) for b in blocks]
        assert numbers == sorted(set(numbers))  # no block twice, none empty
        for k, b in zip(numbers, blocks):
            assert k * block_s <= b["time_s"][0] and b["time_s"][-1] < (k + 1) * block_s
        times = np.concatenate([b["time_s"] for b in blocks])
        vsts = np.concatenate([b["VSTS"] for b in blocks])
        bat = np.concatenate([b["BAT_LOW"] for b in blocks])
        if file == "r.csv":
            whole = rec.read()
            np.testing.assert_array_equal(times, whole["time_s"])
            np.testing.assert_array_equal(vsts, whole["VSTS"])
            return
    with h5py.File(path, "r") as f:
        np.testing.assert_array_equal(times, seconds(f))
        np.testing.assert_array_equal(vsts, f["samples/VSTS"][:] * SCALE)
        np.testing.assert_array_equal(bat, np.select([f["samples/BAT_LOW"][:] == SET,
                                                      f["samples/BAT_LOW"][:] == UNDETERMINED], [1, 2], 0))
    if file == "gap":
        assert len(blocks) < 36 / block_s - 25 / block_s


def test_iter_blocks_refuses_what_it_cannot_do(recorded):
    with voltaris.open_recording(recorded / "r.h5") as rec:
        for bad in [0.0, -1.0, float("nan"), float("inf")]:
            with pytest.raises(ValueError, match="block_s"):
                rec.iter_blocks(bad)
        with pytest.raises(KeyError, match="VBAT"):
            rec.iter_blocks(1.0, ["VBAT"])  # at the call, not at the first block
        blocks = rec.iter_blocks(1.0)
        next(blocks)
        rec.close()
        with pytest.raises(voltaris.Error, match="closed"):
            next(blocks)


def write_marks(f):
    kinds = np.dtype([("row", "<i8"), ("time_us", "<i8"), ("kind", "<i4"), ("value", "<i8")])
    t = f["samples/time_us"]
    rows = [0, 1000, 20000, 30000]
    marks = np.array([(r, t[r], k, v) for r, k, v in zip(rows, [3, 1, 2, 4], [80, 5, 125, 0])], kinds)
    del f["marks"]
    f.create_dataset("marks", data=marks, maxshape=(None,), chunks=(64,))


def test_marks_as_a_structured_array(recorded, tmp_path):
    with voltaris.open_recording(recorded / "r.h5") as rec:
        assert rec.marks.dtype.names == ("row", "time_s", "kind", "value") and rec.marks.size == 0
    with voltaris.open_recording(recorded / "r.csv") as rec:
        assert rec.marks.dtype.names == ("row", "time_s", "kind", "value") and rec.marks.size == 0
    path = edited(recorded, tmp_path, write_marks)
    with voltaris.open_recording(path) as rec:
        marks = rec.marks
    with h5py.File(path, "r") as f:
        stored = f["marks"][:]
        t0 = f["samples/time_us"][0]
    assert marks.dtype == np.dtype([("row", "<i8"), ("time_s", "<f8"), ("kind", "<i4"), ("value", "<i8")])
    np.testing.assert_array_equal(marks["row"], stored["row"])
    np.testing.assert_array_equal(marks["time_s"], (stored["time_us"] - t0) / 1e6)
    np.testing.assert_array_equal(marks["kind"], stored["kind"])
    np.testing.assert_array_equal(marks["value"], stored["value"])
    kinds = [voltaris.MARK_RATE_CHANGE, voltaris.MARK_LOST_FRAMES, voltaris.MARK_TIME_GAP, voltaris.MARK_RESTART]
    assert list(marks["kind"]) == kinds
    assert "MARK_TIME_GAP" in voltaris.Recording.marks.__doc__


def test_attrs_keep_the_files_types(recorded):
    with voltaris.open_recording(recorded / "r.h5") as rec:
        attrs, metadata, channels = rec.attrs, rec.metadata, rec.channels
    with h5py.File(recorded / "r.h5", "r") as f:
        stored = dict(f.attrs)
    assert list(attrs) == list(metadata) and set(attrs) == set(stored)
    assert all(isinstance(v, str) for v in metadata.values())  # unchanged for old scripts
    for name, value in stored.items():
        got = attrs[name]
        if isinstance(value, h5py.Empty):  # an empty list (no rule check run: no lines)
            assert len(got) == 0, name
        elif isinstance(value, np.ndarray) and value.dtype.kind == "O":  # texts
            assert got == [v.decode() if isinstance(v, bytes) else v for v in value], name
        elif isinstance(value, np.ndarray):
            assert isinstance(got, np.ndarray) and got.dtype.kind == value.dtype.kind, name
            np.testing.assert_array_equal(got, value, err_msg=name)
        elif isinstance(value, (np.integer, int)):
            assert type(got) is int and got == value, name
        elif isinstance(value, (np.floating, float)):
            assert type(got) is float and got == value, name
        else:
            assert type(got) is str and got == (value.decode() if isinstance(value, bytes) else value), name
    assert attrs["sample_period_us"] == 80 and attrs["sample_rate_hz"] == 12500.0
    assert attrs["channel_names"] == channels
    with voltaris.open_recording(recorded / "r.csv") as rec:
        assert rec.attrs == {"format": "csv", "file": "r.csv"}


def flags_pattern(f):
    n = f["samples/BAT_LOW"].shape[0]
    bat = np.zeros(n, "<u2")
    bat[: n // 4] = SET
    bat[n // 4: n // 4 + n // 10] = UNDETERMINED
    bat[n // 2:: 7] = SET
    hrv = np.where(np.arange(n) % 3 == 0, UNDETERMINED, 0).astype("<u2")
    f["samples/BAT_LOW"][...] = bat
    f["samples/HRV_LOW"][...] = hrv


def test_stats_gives_the_flags_share_set_and_undetermined(recorded, tmp_path):
    path = edited(recorded, tmp_path, flags_pattern)
    with h5py.File(path, "r") as f:
        t = seconds(f)
        flags = {c: f["samples/" + c][:] for c in ["HRV_LOW", "BAT_LOW"]}
        vsts = f["samples/VSTS"][:] * SCALE
    with voltaris.open_recording(path) as rec:
        for start, end in [(0.0, None), (0.5, 2.25), (3.0, 3.0)]:
            inside = (t >= start) & (t <= (np.inf if end is None else end))  # both ends, as stats() has them
            stats = rec.stats(start, end)
            for name, counts in flags.items():
                assert set(stats[name]) == {"set", "undetermined"}
                assert stats[name]["set"] == pytest.approx(np.mean(counts[inside] == SET), abs=1e-12)
                assert stats[name]["undetermined"] == pytest.approx(np.mean(counts[inside] == UNDETERMINED),
                                                                    abs=1e-12)
            assert stats["VSTS"]["max"] == pytest.approx(vsts[inside].max())
        for method in ["read", "iter_blocks", "to_dataframe", "stats"]:
            assert "2 undetermined" in getattr(voltaris.Recording, method).__doc__, method


def test_to_dataframe_with_pandas(recorded):
    pandas = pytest.importorskip("pandas")
    with voltaris.open_recording(recorded / "r.h5") as rec:
        frame = rec.to_dataframe(1.0, 2.0, channels=["VSUP", "HRV_LOW"])
        data = rec.read(1.0, 2.0, channels=["VSUP", "HRV_LOW"])
        assert isinstance(frame, pandas.DataFrame)
        assert list(frame.columns) == ["VSUP", "HRV_LOW"] and frame.index.name == "time_s"
        np.testing.assert_array_equal(frame.index.to_numpy(), data["time_s"])
        np.testing.assert_array_equal(frame["VSUP"].to_numpy(), data["VSUP"])
        assert frame["HRV_LOW"].dtype == np.uint8
        assert len(rec.to_dataframe()) == rec.sample_count
        with pytest.raises(voltaris.Error, match="no samples"):
            rec.to_dataframe(100.0)


def test_to_dataframe_hands_pandas_the_columns_indexed_by_time(recorded, monkeypatch):
    calls = {}
    fake = types.ModuleType("pandas")
    fake.Index = lambda values, name: ("Index", values, name)
    fake.DataFrame = lambda columns, index: calls.setdefault("frame", (columns, index))
    monkeypatch.setitem(sys.modules, "pandas", fake)
    with voltaris.open_recording(recorded / "r.h5") as rec:
        columns, index = rec.to_dataframe(0.5, 1.5, ["VSTS"])
        data = rec.read(0.5, 1.5, ["VSTS"])
    assert list(columns) == ["VSTS"]
    np.testing.assert_array_equal(columns["VSTS"], data["VSTS"])
    assert index[0] == "Index" and index[2] == "time_s"
    np.testing.assert_array_equal(index[1], data["time_s"])


def test_to_dataframe_without_pandas_says_so(recorded, monkeypatch):
    monkeypatch.setitem(sys.modules, "pandas", None)  # import pandas then raises ImportError
    with voltaris.open_recording(recorded / "r.h5") as rec:
        with pytest.raises(ImportError, match="needs pandas.*read"):
            rec.to_dataframe()
        assert rec.read(0, 0.1)["time_s"].size > 0


SIGNATURES = [
    (voltaris.open_recording, ["path"]),
    (voltaris.Recording.read, ["self", "start_s", "end_s", "channels"]),
    (voltaris.Recording.iter_blocks, ["self", "block_s", "channels"]),
    (voltaris.Recording.to_dataframe, ["self", "start_s", "end_s", "channels"]),
    (voltaris.Recording.stats, ["self", "start_s", "end_s"]),
    (voltaris.Recording.close, ["self"]),
    (voltaris.Recording.__enter__, ["self"]),
    (voltaris.Recording.__exit__, ["self", "kind", "value", "traceback"]),
]


def test_signatures_and_stubs(tmp_path):
    for function, parameters in SIGNATURES:
        assert list(inspect.signature(function).parameters) == parameters, function.__name__
    assert inspect.signature(voltaris.Recording.iter_blocks).parameters["block_s"].default == 10.0
    stubs = BUILT / "voltaris" / "_voltaris.pyi"
    if not stubs.exists():
        pytest.skip("built without type stubs (python3-mypy)")
    # A script using each of them type-checks against the stubs, and a wrong use does not.
    script = tmp_path / "use.py"
    script.write_text("""
import voltaris

def main(path: str) -> float:
    with voltaris.open_recording(path) as rec:
        total = 0
        for block in rec.iter_blocks(5.0, ("VSTS", "BAT_LOW")):
            total += int(block["time_s"].size)
        gaps = rec.marks[rec.marks["kind"] == voltaris.MARK_TIME_GAP]
        rate = rec.attrs["sample_rate_hz"]
        share: float = rec.stats(0.0, 2.0)["BAT_LOW"]["set"]
        names: list[str] = rec.channels
        return share + total + int(gaps.size) + len(names) + (rate if isinstance(rate, float) else 0.0)
""")
    bad = tmp_path / "bad.py"
    bad.write_text("import voltaris\nvoltaris.open_recording('r.h5').iter_blocks(1.0, channels=[1, 2])\n")
    env = dict(os.environ, MYPYPATH=str(BUILT))
    mypy = [sys.executable, "-m", "mypy", "--strict", "--config-file", str(ROOT / "pyproject.toml"), "--cache-dir",
            str(tmp_path / "cache")]
    good = subprocess.run([*mypy, str(script)], capture_output=True, text=True, env=env, timeout=240)
    assert good.returncode == 0, good.stdout + good.stderr
    wrong = subprocess.run([*mypy, str(bad)], capture_output=True, text=True, env=env, timeout=240)
    assert wrong.returncode == 1 and 'incompatible type "int"; expected "str"' in wrong.stdout, wrong.stdout
