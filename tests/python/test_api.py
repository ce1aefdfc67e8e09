"""The lab-script side of the package: background measurements, statistics, fields, logging, types."""
import inspect
import logging
import time

import numpy as np
import pytest

import voltaris

VOLTAGES = ["VHRV", "VSTS", "VLTS", "VSUP", "VAUX0", "VAUX1", "VAUX2", "VAPP"]


def test_start_runs_in_the_background_and_wait_returns_what_measure_would(kit, tmp_path):
    run = kit.start("12.5k", record=tmp_path / "run.h5")
    with pytest.raises(voltaris.Error, match="running already"):
        kit.measure(0.2)
    assert kit.mode == "application"  # other calls get in between
    time.sleep(0.6)
    assert run.running and run.samples_so_far > 3000
    with pytest.raises(TimeoutError):
        run.wait(timeout=0.1)
    run.stop()
    data = run.wait(timeout=2)
    assert not run.running and run.samples_so_far == data["time_s"].size
    assert 0.5 < data["time_s"][-1] < 1.5 and data["VSUP"].mean() == pytest.approx(3.3, abs=0.05)
    with voltaris.open_recording(tmp_path / "run.h5") as rec:
        assert not rec.unfinished and rec.sample_count == data["time_s"].size
    # A duration ends it by itself; the context manager stops it early.
    assert 0.25 < kit.start(duration_s=0.3).wait(timeout=5)["time_s"][-1] < 0.6
    with kit.start() as run:
        time.sleep(0.3)
    assert not run.running and 0.2 < run.wait()["time_s"][-1] < 1.0


def test_start_reports_a_refused_start_at_once(kit):
    kit.mode = "configure"
    with pytest.raises(voltaris.Refused, match="Configure mode"):
        kit.start()
    with pytest.raises(ValueError):
        kit.start(duration_s=0)


def test_statistics_yield_each_interval_without_the_arrays(kit):
    seen = []
    for stats in kit.statistics(interval_s=0.2, rate=12500):
        seen.append(stats)
        if len(seen) == 3:
            break
    for s in seen:
        assert set(s) == {*VOLTAGES, "HRV_LOW", "BAT_LOW", "time_s", "samples"}
        vsup = s["VSUP"]
        assert vsup["min"] <= vsup["mean"] <= vsup["max"] and vsup["std"] >= 0
        assert vsup["mean"] == pytest.approx(3.3, abs=0.05)
        assert 0 <= s["BAT_LOW"]["set"] <= 1 and s["BAT_LOW"]["undetermined"] == 0
    assert [s["time_s"] for s in seen] == sorted(s["time_s"] for s in seen)
    assert 1500 < seen[1]["samples"] < 3500


@pytest.mark.parametrize("rate, period", [(12500, 80e-6), ("6.25k", 160e-6), (6250, 160e-6), (3125.0, 320e-6)])
def test_rates_by_number_and_by_their_hertz(kit, rate, period):
    data = kit.measure(0.3, rate)
    assert np.median(np.diff(data["time_s"])) == pytest.approx(period, rel=0.05)


def test_an_unknown_rate_says_what_is_accepted(kit):
    with pytest.raises(ValueError, match="12500, 6250, 3125"):
        kit.measure(0.3, 1000)


def test_fields_and_strict_registers(configure_kit):
    kit = configure_kit
    regs = kit.read_registers()
    fields = kit.fields()
    assert fields["v_bat_max_hi"] == regs["reg_v_bat_max_hi"]
    assert kit.set_field("v_bat_max_hi", 0x38) == 0x38
    assert kit.thresholds()["v_bat_max_hi"] == pytest.approx(57 * 0.073)
    # reg_hrv_check (0x4D): the bit hrv_check_vld (bit 3) beside the field v_hrv_check_lvl (bits 2..0).
    kit.set_register("reg_hrv_check", 0x03)
    assert kit.set_field("hrv_check_vld", 1) == 1
    assert kit.set_field("v_hrv_check_lvl", 5) == 5
    assert kit.set_register("reg_hrv_check", 0x0D) == 0x0D  # unchanged: both kept the other's bits
    after = kit.fields()
    assert (after["hrv_check_vld"], after["v_hrv_check_lvl"]) == (1, 5)
    assert {n for n in after if after[n] != fields[n]} == {"v_bat_max_hi", "hrv_check_vld", "v_hrv_check_lvl"}
    for name, value, error in [("nope", 1, KeyError), ("v_bat_max_hi", 256, ValueError),
                               ("hrv_check_vld", 2, ValueError), ("v_hrv_check_lvl", -1, ValueError)]:
        with pytest.raises(error, match=name):
            kit.set_field(name, value)
    # Bits no field holds: dropped, or refused with strict=True.
    assert kit.set_register(0x4D, 0xFF) == 0x0F
    with pytest.raises(ValueError, match="bits 0xF0 of reg_hrv_check"):
        kit.set_register(0x4D, 0xFF, strict=True)
    assert kit.set_register(0x4D, 0x0F, strict=True) == 0x0F


def test_list_kits_gives_named_tuples():
    kits = voltaris.list_kits()
    assert isinstance(kits, list)
    for k in kits:
        assert k._fields == ("port", "serial", "state") and k.port


def test_the_activity_log_goes_to_logging(caplog):
    with caplog.at_level(logging.DEBUG, logger="voltaris"):
        with voltaris.Kit("sim") as kit:
            kit.mode = "configure"
    texts = [(r.levelname, r.getMessage(), r.port) for r in caplog.records if r.name == "voltaris"]
    assert ("INFO", "USB connected", "sim") in texts
    assert ("INFO", "Switched to Configure Mode", "sim") in texts


def test_errors_are_also_the_builtin_kinds(tmp_path):
    assert issubclass(voltaris.LinkError, ConnectionError) and issubclass(voltaris.LinkError, voltaris.Error)
    assert issubclass(voltaris.LinkTimeout, TimeoutError) and issubclass(voltaris.LinkTimeout, voltaris.LinkError)
    with pytest.raises(OSError):
        voltaris.open_recording(tmp_path / "missing.h5")
    with pytest.raises(TimeoutError, match="did not connect"):
        voltaris.Kit("serial:/nonexistent/tty", timeout=0.3)


def test_signatures_are_there_for_tools():
    assert str(inspect.signature(voltaris.Kit)) == "(port: 'Optional[str]' = None, timeout: 'float' = 5.0, verbose: 'bool' = False) -> 'None'"
    assert list(inspect.signature(voltaris.Kit.measure).parameters) == ["self", "seconds", "rate", "record", "overwrite"]
    kit_measure = inspect.signature(voltaris.Kit("sim").measure)
    assert str(kit_measure) == "(seconds, rate='3.125k', record=None, overwrite=False)"
    assert list(inspect.signature(voltaris.Kit.set_register).parameters) == ["self", "register", "value", "strict"]
    assert list(inspect.signature(voltaris.recover).parameters) == ["path"]
    assert voltaris.Kit.measure.__doc__.startswith("measure(self, seconds: float, rate: Union[str, int] = '3.125k'")
