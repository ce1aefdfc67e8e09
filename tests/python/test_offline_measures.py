"""Recording.crossings() and measures() on a recording of the simulated kit:
the same lines as voltaris-cli crossings / measures, and the figures as
numpy computes them from the file's samples independently."""
import os
import subprocess

import numpy as np
import pytest

import voltaris

CLI = os.environ.get("VOLTARIS_CLI")


@pytest.fixture(scope="module")
def path(tmp_path_factory):
    path = tmp_path_factory.mktemp("offline") / "r.h5"
    with voltaris.Kit("sim") as kit:
        kit.mode = "application"
        kit.measure(3.0, "12.5k", record=path)
    return path


@pytest.fixture
def rec(path):
    with voltaris.open_recording(path) as r:
        yield r


def cli(*args):
    if not CLI:
        pytest.skip("VOLTARIS_CLI is not set")
    done = subprocess.run([CLI, *map(str, args)], capture_output=True, text=True, check=False)
    return done.returncode, done.stdout.splitlines(), done.stderr


def fixed(v, decimals):
    # Half away from zero as the program rounds; no "-0.0000".
    text = f"{v:.{decimals}f}"
    return text[1:] if text.startswith("-") and set(text[1:]) <= set("0.") else text


def detect(t, v, level, hysteresis=0.0):
    """The detector, written out: (time, rising) of each flip."""
    up, down = level + hysteresis / 2, level - hysteresis / 2
    above = v[0] >= level
    out = []
    for ti, vi in zip(t[1:], v[1:]):
        if not above and vi >= up:
            above = True
            out.append((ti, True))
        elif above and (vi <= down if hysteresis > 0 else vi < level):
            above = False
            out.append((ti, False))
    return out


def charge_time(t, v, a, b):
    rising = a < b
    starts = [ti for ti, r in detect(t, v, a) if r == rising]
    if not starts:
        return None
    ends = [ti for ti, r in detect(t, v, b) if r == rising and ti >= starts[0]]
    return (starts[0], ends[0]) if ends else None


def samples(rec, start=0.0, end=None):
    d = rec.read(start, end)
    return d["time_s"], d


def test_crossings_agree_with_the_cli_and_numpy(rec, path):
    t, d = samples(rec, 0.5, 2.5)
    v = d["VSTS"]
    level = float(np.median(v))
    for hysteresis in (0.0, 0.001):
        got = rec.crossings("VSTS", level, hysteresis, 0.5, 2.5)
        assert got.dtype.names == ("time_s", "rising")
        expected = detect(t, v, level, hysteresis)
        assert expected
        assert [(float(x), bool(y)) for x, y in got] == expected
        lines = [("rising " if r else "falling ") + fixed(x, 6) + " s" for x, r in expected]
        rc, out, _ = cli("crossings", path, "--channel", "VSTS", "--level", repr(level),
                         "--hysteresis", hysteresis, "--from", 0.5, "--to", 2.5)
        assert rc == 0 and out == lines
    # A threshold by name is the file's volts.
    names = list(rec.attrs["threshold_names"])
    volts = rec.attrs["threshold_volts"]
    name = names[int(np.argmin(abs(volts - level)))]
    assert np.array_equal(rec.crossings("VSTS", name), rec.crossings("VSTS", float(volts[names.index(name)])))


def test_measures_agree_with_the_cli_and_numpy(rec, path):
    t, d = samples(rec)
    v = d["VSTS"]
    lo, hi = np.quantile(v, [0.3, 0.7])
    a, b = round(float(lo), 4), round(float(hi), 4)
    got = rec.measures(capacitance={"VSTS": 0.0047}, charge=[f"VSTS={a}:{b}", ("VSTS", b, a), ("VSTS", 1.0, 9.0)])
    rc, out, err = cli("measures", path, "--capacitance", "VSTS=0.0047", "--charge", f"VSTS={a}:{b}",
                       "--charge", f"VSTS={b}:{a}", "--charge", "VSTS=1:9")
    assert rc == 0, err
    assert out == got["lines"]

    expected = []
    for name in ("VHRV", "VSTS", "VLTS", "VSUP", "VAUX0", "VAUX1", "VAUX2", "VAPP"):
        x = d[name]
        slope = np.polyfit(t, x, 1)[0]
        assert got["voltages"][name]["slope"] == pytest.approx(slope, rel=1e-9, abs=1e-12)
        expected.append(f"{name}: first {fixed(x[0], 4)} V, last {fixed(x[-1], 4)} V, slope {fixed(slope, 4)} V/s")
        if name == "VSTS":
            e0, e1 = 0.5 * 0.0047 * x[0] ** 2, 0.5 * 0.0047 * x[-1] ** 2
            power = (e1 - e0) / (t[-1] - t[0])
            expected.append(f"VSTS energy: first {fixed(e0 * 1e3, 4)} mJ, last {fixed(e1 * 1e3, 4)} mJ, "
                            f"change {fixed((e1 - e0) * 1e3, 4)} mJ, mean power {fixed(power * 1e3, 4)} mW")
    for name in ("HRV_LOW", "BAT_LOW"):
        codes = d[name]
        set_ = codes == 1
        edges = int(np.count_nonzero(set_[1:] & ~set_[:-1]))
        expected.append(f"{name}: set {fixed(100 * set_.mean(), 2)} %, "
                        f"undetermined {fixed(100 * (codes == 2).mean(), 2)} %, {edges} rising edges")
        assert got["flags"][name]["rising_edges"] == edges
    for x, y in ((a, b), (b, a), (1.0, 9.0)):
        span = charge_time(t, v, x, y)
        head = f"VSTS from {fixed(x, 4)} V to {fixed(y, 4)} V: "
        expected.append(head + ("not reached" if span is None else
                                f"{fixed(span[1] - span[0], 6)} s ({fixed(span[0], 6)} s to {fixed(span[1], 6)} s)"))
    assert got["lines"] == expected
    assert got["charges"][0]["seconds"] is not None and got["charges"][2]["seconds"] is None


@pytest.mark.parametrize("call, error", [
    (lambda r: r.crossings("VNOPE", 2.0), KeyError),
    (lambda r: r.crossings("VSTS", "v_nope"), KeyError),
    (lambda r: r.crossings("VSTS", 2.0, -0.1), ValueError),
    (lambda r: r.crossings("VSTS", 2.0, 0.0, 2.0, 1.0), ValueError),
    (lambda r: r.crossings("VSTS", 2.0, 0.0, 50.0), voltaris.Error),
    (lambda r: r.measures(capacitance={"VSTS": -1}), ValueError),
    (lambda r: r.measures(charge="VSTS=1:2"), ValueError),
    (lambda r: r.measures(charge=["VSTS=1:v_nope"]), KeyError),
])
def test_errors(rec, call, error):
    with pytest.raises(error):
        call(rec)
