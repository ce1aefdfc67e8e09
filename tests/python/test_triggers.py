"""Live triggers from Python: Kit.wait_for() and Kit.start(trigger=...), against
the simulated kit, whose supply ripples around 3.3 V by a few millivolts about
every 0.7 s. The trigger times are checked against crossings numpy finds in
the samples."""
import os
import signal
import threading
import time

import numpy as np
import pytest

import voltaris

RIPPLE = dict(hysteresis=0.004)
PERIOD_S = {"3.125k": 0.00032, "12.5k": 0.00008}


def falling_crossings(t, v, level, hysteresis):
    """Times of the falling crossings: the first sample sets the state, then
    above at level + H/2 or more, below at level - H/2 or less."""
    step = np.where(v >= level + hysteresis / 2, 1, np.where(v <= level - hysteresis / 2, -1, 0))
    step[0] = 1 if v[0] >= level else -1
    last = np.maximum.accumulate(np.where(step != 0, np.arange(v.size), 0))
    state = step[last]
    return t[1:][(state[:-1] == 1) & (state[1:] == -1)]


def interrupt_after(seconds):
    timer = threading.Timer(seconds, os.kill, (os.getpid(), signal.SIGINT))
    timer.start()
    return timer


def test_wait_for_returns_the_triggers_time_or_times_out(kit):
    t = kit.wait_for("VSUP<3.3", timeout=5, **RIPPLE)
    assert 0 < t < 5
    assert t / PERIOD_S["3.125k"] == pytest.approx(round(t / PERIOD_S["3.125k"]), abs=1e-6)  # a sample's time
    with pytest.raises(TimeoutError) as info:
        kit.wait_for("VSUP<1.0", timeout=0.3)
    assert type(info.value) is TimeoutError and "VSUP<1.0" in str(info.value)
    assert kit.measure(0.2)["time_s"].size > 0  # stopped, the kit free again


def test_wait_for_lets_go_of_the_interpreter_and_hears_ctrl_c(kit):
    ticks = 0
    done = threading.Event()

    def count():
        nonlocal ticks
        while not done.is_set():
            ticks += 1
            time.sleep(0.01)

    counter = threading.Thread(target=count)
    counter.start()
    interrupt_after(0.8)
    try:
        with pytest.raises(KeyboardInterrupt):
            kit.wait_for("VSUP<1.0")
    finally:
        done.set()
        counter.join()
    assert ticks > 30
    assert kit.measure(0.2)["time_s"].size > 0


@pytest.mark.parametrize(
    "condition, error, text",
    [
        ("VSUP2.0", ValueError, "expected CH>LEVEL or CH<LEVEL"),
        ("VSUX<2", KeyError, "unknown channel 'VSUX'"),
        ("VSUP<v_x", KeyError, "unknown level 'v_x'"),
        # Known only once the registers were read.
        ("VSUP<v_bat_min_lo", KeyError, "unknown level 'v_bat_min_lo': give volts or one of v_cs_hi"),
    ],
)
def test_bad_conditions(kit, condition, error, text):
    with pytest.raises(error, match=text):
        kit.wait_for(condition, timeout=1)
    with pytest.raises(error, match=text):
        kit.start(trigger=[condition])


def test_a_level_by_name_once_the_registers_are_read(configure_kit):
    configure_kit.mode = "application"
    levels = dict(configure_kit.thresholds())
    with configure_kit.start(trigger="VSUP<v_bat_min_lo", duration_s=0.2) as m:
        m.wait()
    assert levels["v_bat_min_lo"] < 3.0 and m.triggers == []


def test_start_with_triggers_records_every_sample_and_each_trigger(kit, tmp_path):
    file = tmp_path / "run.h5"
    with kit.start("12.5k", record=file, trigger=["VSUP<3.3", "VSUP<1.0"], duration_s=2.5, **RIPPLE) as m:
        data = m.wait()
    expected = falling_crossings(data["time_s"], data["VSUP"], 3.3, 0.004)
    assert len(expected) >= 3
    np.testing.assert_allclose(m.triggers, expected, atol=1e-9)
    with voltaris.open_recording(file) as rec:
        assert rec.sample_count == data["time_s"].size
        events = [text for _, text in rec.events if text.startswith("trigger ")]
        assert events == [f"trigger {t:.6f} s VSUP fell below 3.3000 V" for t in expected]


@pytest.mark.parametrize("pre_s, post_s", [(0.05, 0.1), (0.0, 0.2), (0.5, 0.5)])
def test_windows_keep_only_the_samples_around_the_triggers(kit, tmp_path, pre_s, post_s):
    file = tmp_path / "windows.h5"
    with kit.start("12.5k", record=file, trigger="VSUP<3.3", pre_s=pre_s, post_s=post_s, duration_s=2.5, **RIPPLE) as m:
        data = m.wait()
    triggers = np.array(m.triggers)
    assert triggers.size >= 3
    t = data["time_s"]
    kept = np.zeros(t.size, bool)
    for at in triggers:
        kept |= (t >= at - pre_s) & (t <= at + post_s)
    # The windows, merged: runs of kept samples.
    starts = np.flatnonzero(kept & ~np.r_[False, kept[:-1]])
    with voltaris.open_recording(file) as rec:
        back = rec.read()
        origin = t[kept][0]  # the file's times count from its first sample
        np.testing.assert_allclose(back["time_s"] + origin, t[kept], atol=1e-9)
        np.testing.assert_allclose(back["VSUP"], data["VSUP"][kept], atol=1e-4)
        gaps = rec.marks[rec.marks["kind"] == 2]
        assert gaps.size == starts.size - 1
        np.testing.assert_array_equal(gaps["row"], np.cumsum(kept)[starts[1:]] - 1)


@pytest.mark.parametrize(
    "arguments, text",
    [
        (dict(pre_s=0.1, record="run.h5"), "pre_s and post_s need a trigger"),
        (dict(trigger="VSUP<3", post_s=0.1), "give record=FILE.h5"),
        (dict(trigger="VSUP<3", post_s=0.1, record="run.csv"), "a CSV recording cannot mark the gaps"),
        (dict(trigger="VSUP<3", pre_s=-1.0, record="run.h5"), "pre_s must be a number of seconds from 0 up"),
        (dict(trigger=[], record="run.h5"), "trigger is a condition or a list of them"),
    ],
)
def test_refused_windows_create_nothing(kit, tmp_path, arguments, text):
    if "record" in arguments:
        arguments["record"] = tmp_path / arguments["record"]
    with pytest.raises(ValueError, match=text):
        kit.start(**arguments)
    assert list(tmp_path.iterdir()) == []
    assert kit.measure(0.1)["time_s"].size > 0
