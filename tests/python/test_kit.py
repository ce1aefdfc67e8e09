"""The voltaris package against the simulated kits: every method, each exception."""
import os
import re
import signal
import threading
import time

import numpy as np
import pytest

import voltaris

VOLTAGES = ["VHRV", "VSTS", "VLTS", "VSUP", "VAUX0", "VAUX1", "VAUX2", "VAPP"]
KEYS = ["time_s", *VOLTAGES, "HRV_LOW", "BAT_LOW"]


def interrupt_after(seconds):
    """Ctrl+C for this process after `seconds`, as the terminal would send it."""
    timer = threading.Timer(seconds, os.kill, (os.getpid(), signal.SIGINT))
    timer.start()
    return timer


def test_version_is_the_programs(cli):
    assert voltaris.__version__ == cli("--version").stdout.split()[-1]


@pytest.mark.parametrize(
    "port, hw_type, min_hi_con, options, options_spread",
    [("sim", "0x55", 0x44, 0x4E, 0x07), ("sim:6202", "0x65", 0x4A, 0x44, 0x47)],
)
def test_each_kit_uses_its_own_register_map(port, hw_type, min_hi_con, options, options_spread):
    with voltaris.Kit(port) as kit:
        assert kit.info()["hw_type"] == hw_type
        kit.mode = "configure"
        before = kit.read_registers()
        assert "reg_v_bat_min_hi_con" in before and "reg_options" in before
        # By address on this kit's map, then written and read back from the chip.
        assert kit.set_register(min_hi_con, 0x2B) == 0x2B
        assert kit.set_register("reg_v_bat_max_hi", 0x38) == 0x38
        kit.write_registers()
        after = kit.read_registers()
        assert after["reg_v_bat_min_hi_con"] == 0x2B
        assert after["reg_v_bat_max_hi"] == 0x38
        assert after["reg_options"] == before["reg_options"]
        # Bits that belong to no bitfield or bit of the register read back 0.
        assert kit.set_register(options, 0xFF) == options_spread


def test_unknown_registers_and_values(configure_kit):
    with pytest.raises(KeyError, match="nope"):
        configure_kit.set_register("nope", 1)
    with pytest.raises(KeyError, match="0x3F"):
        configure_kit.set_register(0x3F, 1)
    with pytest.raises(ValueError):
        configure_kit.set_register("reg_ldo_cfg", 256)


def test_mode_interface_and_switches(kit):
    assert (kit.mode, kit.interface) == ("application", "i2c")
    kit.switch("sts-discharge", closed=True)
    assert kit.switches()["sts-discharge"] is True
    kit.switch("sts-discharge", closed=False)
    kit.interface = "spi"
    assert kit.interface == "spi"
    kit.interface = "i2c"  # through the Init sequence
    assert kit.interface == "i2c"
    kit.mode = "configure"
    assert kit.mode == "configure"
    with pytest.raises(voltaris.Refused, match="^Switch cannot be modified during Configure mode.$"):
        kit.switch("hrv-connect", closed=True)
    kit.mode = "application"
    assert kit.switches()["hrv-connect"] is True


@pytest.mark.parametrize(
    "call",
    [
        lambda k: setattr(k, "mode", "sleep"),
        lambda k: setattr(k, "interface", "uart"),
        lambda k: k.switch("main-switch"),
        lambda k: k.measure(1, "1k"),
        lambda k: k.measure(0),
    ],
    ids=["mode", "interface", "switch", "rate", "seconds"],
)
def test_bad_arguments_are_value_errors(kit, call):
    with pytest.raises(ValueError):
        call(kit)


def test_rule_check_and_the_refused_write(configure_kit):
    kit = configure_kit
    assert kit.check()[0] < 3
    kit.set_register("reg_v_bat_max_hi", 0x00)  # below v_bat_max_lo: FATAL
    level, lines = kit.check()
    assert level == 3
    assert "FATAL : v_bat_max_hi shall be strictly higher than v_bat_max_lo." in lines
    with pytest.raises(voltaris.Refused) as refused:
        kit.write_registers()
    assert str(refused.value) == "Register access not possible while FATAL-ERROR active."
    assert isinstance(refused.value, voltaris.Error)


def test_reading_in_application_mode_is_refused(kit):
    with pytest.raises(voltaris.Refused, match="^Register access not possible while in application mode.$"):
        kit.read_registers()
    with pytest.raises(voltaris.Refused, match="^Measure is not available in Configure mode.$"):
        kit.mode = "configure"
        kit.measure(1)


def test_thresholds_follow_the_tree(configure_kit):
    levels = configure_kit.thresholds()
    assert levels["v_bat_max_hi"] == pytest.approx(4.088)
    configure_kit.set_register("reg_v_bat_max_hi", 0x38)
    assert configure_kit.thresholds()["v_bat_max_hi"] == pytest.approx(57 * 0.073)


def test_configuration_round_trip(configure_kit, tmp_path):
    kit = configure_kit
    saved = tmp_path / "bench.qv6200cfg"
    kit.set_register("reg_v_bat_max_hi", 0x38)
    kit.save_config(saved)
    kit.set_register("reg_v_bat_max_hi", 0x36)
    kit.load_config(str(saved))
    assert kit.mode == "configure"
    kit.save_config(tmp_path / "again.qv6200cfg")
    assert (tmp_path / "again.qv6200cfg").read_bytes() == saved.read_bytes()


def test_file_errors_carry_the_clis_texts(configure_kit, cli, tmp_path):
    missing = tmp_path / "missing.qv6200cfg"
    with pytest.raises(voltaris.FileError) as load:
        configure_kit.load_config(missing)
    shown = cli("--port", "sim", "write", str(missing)).stderr
    assert str(load.value) in shown
    with pytest.raises(voltaris.FileError) as save:
        configure_kit.save_config(tmp_path / "no-folder" / "out.qv6200cfg")
    shown = cli("--port", "sim", "--mode", "configure", "read", "-o", str(tmp_path / "no-folder" / "out.qv6200cfg"))
    # The temporary file beside the target carries the process id.
    assert re.sub(r"-\d+'", "'", str(save.value)) in re.sub(r"-\d+'", "'", shown.stderr)


@pytest.mark.parametrize("rate, per_second", [("12.5k", 12500), ("6.26k", 6250), ("3.125k", 3125)])
def test_measure_returns_every_sample_as_numpy(kit, rate, per_second):
    data = kit.measure(0.6, rate)
    assert list(data) == KEYS
    n = data["time_s"].size
    assert 0.6 * per_second * 0.8 < n < 0.6 * per_second * 1.2
    assert all(data[k].size == n for k in KEYS)
    assert all(data[k].dtype == np.float64 for k in ["time_s", *VOLTAGES])
    assert data["HRV_LOW"].dtype == np.uint8 and data["BAT_LOW"].dtype == np.uint8
    assert data["time_s"][0] == 0.0 and np.all(np.diff(data["time_s"]) > 0)
    # The owning arrays stay valid on their own.
    assert data["VSUP"].base is not None and data["VSUP"].flags.writeable
    assert data["VSUP"].mean() == pytest.approx(3.3, abs=0.05)
    assert set(np.unique(data["HRV_LOW"])) <= {0, 1}


@pytest.mark.parametrize("name", ["run.h5", "run.csv"])
def test_recording_round_trip(kit, tmp_path, name):
    data = kit.measure(0.5, "12.5k", record=tmp_path / name)
    with voltaris.open_recording(str(tmp_path / name)) as rec:
        assert rec.channels == [*VOLTAGES, "HRV_LOW", "BAT_LOW"]
        assert rec.sample_count == data["time_s"].size
        assert rec.duration_s == pytest.approx(data["time_s"][-1])
        back = rec.read()
        assert list(back) == KEYS
        for key in KEYS:
            assert back[key].dtype == data[key].dtype
            np.testing.assert_allclose(back[key], data[key], atol=1e-4, err_msg=key)
        part = rec.read(0.1, 0.2, channels=["VSTS", "BAT_LOW"])
        assert list(part) == ["time_s", "VSTS", "BAT_LOW"]
        assert part["time_s"][0] == pytest.approx(0.1, abs=1e-3) and part["time_s"][-1] <= 0.2 + 1e-9
        stats = rec.stats()
        assert stats["VSUP"]["mean"] == pytest.approx(data["VSUP"].mean(), abs=1e-4)
        assert stats["VSTS"]["max"] == pytest.approx(data["VSTS"].max(), abs=1e-4)
        assert stats["VSTS"]["std"] == pytest.approx(data["VSTS"].std(), abs=1e-4)
        if name.endswith(".h5"):
            assert rec.metadata["kit_type"] == "QVKIT6200"
            assert any("started" in text for _, text in rec.events)
        with pytest.raises(KeyError):
            rec.read(channels=["VBAT"])
    with pytest.raises(voltaris.Error, match="closed"):
        rec.read()


def test_large_reads_reuse_memory_without_sharing_it(tmp_path):
    # Columns of 400 k rows are large enough for freed arrays' memory to be
    # handed to the next read.
    n = 400_000
    path = tmp_path / "long.csv"
    columns = ["VHRV", "VLTS", "VSTS", "VAUX0", "VAUX1", "VAUX2", "VSUP", "VAPP", "HRV_LOW", "BAT_LOW"]
    table = np.zeros((n, 11))
    table[:, 0] = np.arange(n) * 0.08
    table[:, 1:9] = (np.arange(n) % 4001)[:, None] * 0.001
    with open(path, "w") as f:
        f.write("Timestamp [ms], " + "".join(f"{c} [V], " for c in columns).rstrip() + "\n")
        np.savetxt(f, table, fmt=["%.2f"] + ["%.4f"] * 8 + ["%.1f"] * 2, delimiter=",")
    with voltaris.open_recording(path) as rec:
        first, second = rec.read(), rec.read()
        assert first["VSTS"].size == n and not np.shares_memory(first["VSTS"], second["VSTS"])
        np.testing.assert_array_equal(first["VSTS"], second["VSTS"])
        expected = first["VSTS"].copy()
        del first
        shorter = rec.read(0.0, (n - 50_000) * 0.08e-3)  # fits in the freed memory
        whole = rec.read()
    second["VSTS"][:] = -1.0
    assert not np.shares_memory(shorter["VSTS"], whole["VSTS"])
    np.testing.assert_array_equal(shorter["VSTS"], expected[: shorter["VSTS"].size])
    np.testing.assert_array_equal(whole["VSTS"], expected)
    assert 340_000 < shorter["VSTS"].size < n


def test_record_takes_a_list_and_the_format_from_each_name(kit, tmp_path):
    files = [tmp_path / "both.csv", tmp_path / "BOTH.HDF5"]
    data = kit.measure(0.5, "12.5k", record=files)
    for f in files:
        with voltaris.open_recording(f) as rec:
            assert rec.sample_count == data["time_s"].size
            np.testing.assert_allclose(rec.read()["VSTS"], data["VSTS"], atol=1e-4)
    # Any other name is refused before anything is measured or created.
    with pytest.raises(ValueError, match=r"\.csv \(CSV\) or \.h5 / \.hdf5 \(HDF5\)"):
        kit.measure(0.5, record=tmp_path / "p.txt")
    assert sorted(p.name for p in tmp_path.iterdir()) == ["BOTH.HDF5", "both.csv"]


@pytest.mark.parametrize("name", ["old.h5", "old.csv"])
def test_an_existing_recording_is_replaced_only_with_overwrite(kit, tmp_path, name):
    path = tmp_path / name
    path.write_text("an earlier run\n")
    with pytest.raises(voltaris.FileError, match=r"already exists \(pass overwrite=True to replace it\)"):
        kit.measure(0.5, record=path)
    assert path.read_text() == "an earlier run\n"
    data = kit.measure(0.5, record=path, overwrite=True)
    with voltaris.open_recording(path) as rec:
        assert rec.sample_count == data["time_s"].size
    assert [p.name for p in tmp_path.iterdir()] == [name]


def test_recording_file_errors(kit, tmp_path):
    with pytest.raises(voltaris.FileError):
        kit.measure(0.5, record=tmp_path / "no-folder" / "run.h5")
    with pytest.raises(voltaris.FileError, match="missing.h5"):
        voltaris.open_recording(tmp_path / "missing.h5")
    (tmp_path / "notes.csv").write_text("not a recording\n")
    with pytest.raises(voltaris.FileError):
        voltaris.open_recording(tmp_path / "notes.csv")


def test_stream_blocks_are_contiguous_and_break_stops_it(kit):
    blocks = []
    for block in kit.stream("12.5k"):
        blocks.append(block)
        if len(blocks) == 6:
            break
    times = np.concatenate([b["time_s"] for b in blocks])
    assert np.all(np.diff(times) > 0) and times[0] == 0.0
    assert sum(b["VSTS"].size for b in blocks) == times.size
    # Stopped: a new measurement starts afresh, the switches as measuring left them.
    assert kit.measure(0.3)["time_s"].size > 0


def test_stream_ends_when_another_thread_leaves_application_mode(kit):
    seen = 0
    for _ in kit.stream():
        seen += 1
        if seen == 2:
            threading.Thread(target=setattr, args=(kit, "mode", "configure")).start()
        assert seen < 50
    assert kit.mode == "configure"


def test_ctrl_c_ends_measure_and_stream_with_the_kit_stopped(kit):
    interrupt_after(0.8)
    with pytest.raises(KeyboardInterrupt):
        kit.measure(30)
    interrupt_after(0.8)
    with pytest.raises(KeyboardInterrupt):
        for _ in kit.stream():
            pass
    assert kit.measure(0.3)["time_s"].size > 0


def test_other_threads_run_while_measure_waits(kit):
    count = 0
    done = threading.Event()

    def counter():
        nonlocal count
        while not done.is_set():
            count += 1

    worker = threading.Thread(target=counter)
    worker.start()
    try:
        kit.measure(1.0)
        during = count
    finally:
        done.set()
        worker.join()
    assert during > 10000


def test_link_errors(qvkit_sim):
    with pytest.raises(voltaris.LinkError, match="did not connect within 0.5 s"):
        voltaris.Kit("serial:/nonexistent/tty", timeout=0.5)
    proc, tty = qvkit_sim
    with voltaris.Kit("serial:" + tty) as kit:
        assert kit.info()["hw_type"] == "0x55"
        with pytest.raises(voltaris.LinkError, match="disconnected"):
            for block in kit.stream():
                if proc.poll() is None:
                    proc.kill()
        with pytest.raises(voltaris.LinkError):
            kit.info()


def test_closed_kit_and_unknown_port():
    kit = voltaris.Kit("sim")
    kit.close()
    kit.close()
    assert kit.closed
    with pytest.raises(voltaris.Error, match="closed"):
        kit.info()
    with pytest.raises(ValueError, match="unknown port"):
        voltaris.Kit("usb3")


def test_help_reads_like_a_manual():
    for name in ["info", "switch", "read_registers", "set_register", "check", "write_registers", "load_config",
                 "save_config", "measure", "stream", "thresholds", "link_counters"]:
        assert len(getattr(voltaris.Kit, name).__doc__ or "") > 40, name
    for name in ["read", "stats", "duration_s", "channels", "metadata", "events"]:
        assert len(getattr(voltaris.Recording, name).__doc__ or "") > 20, name
    for cls in [voltaris.Kit, voltaris.Recording, voltaris.open_recording, voltaris.Error, voltaris.LinkError,
                voltaris.Refused, voltaris.FileError]:
        assert cls.__doc__


def test_thresholds_need_the_registers_first(kit, tmp_path):
    kit.mode = "configure"
    with pytest.raises(voltaris.Refused, match="^read or load the registers first$"):
        kit.thresholds()
    kit.read_registers()
    kit.save_config(tmp_path / "bench.qv6200cfg")
    with voltaris.Kit("sim") as other:
        other.mode = "configure"
        other.load_config(tmp_path / "bench.qv6200cfg")
        assert other.thresholds() == kit.thresholds()


@pytest.mark.parametrize("rate, period_us", [("12.5k", 80), ("6.26k", 160), ("3.125k", 320)])
def test_the_first_recording_has_the_measurements_rate(tmp_path, rate, period_us):
    with voltaris.Kit("sim") as kit:
        data = kit.measure(0.5, rate, record=tmp_path / "run.h5")
    with voltaris.open_recording(tmp_path / "run.h5") as rec:
        assert float(rec.metadata["sample_period_us"]) == period_us
        assert float(rec.metadata["sample_rate_hz"]) == pytest.approx(1e6 / period_us)
        assert not any("rate" in text.lower() and "chang" in text.lower() for _, text in rec.events)
    assert np.median(np.diff(data["time_s"])) == pytest.approx(period_us * 1e-6, rel=0.05)
