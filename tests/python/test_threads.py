"""Kits and measurements across threads and signals: nothing hangs, every recording is finished."""
import os
import signal
import subprocess
import sys
import textwrap
import threading
import time

import pytest

import voltaris


def run_script(source, *args, timeout=60, send=None, after=1.5):
    """Runs `source` in a fresh interpreter (numpy not imported yet); `send` a signal `after` seconds.

    Returns (returncode, stdout, stderr); a hang fails the test at `timeout`."""
    proc = subprocess.Popen([sys.executable, "-c", textwrap.dedent(source), *map(str, args)],
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        if send is not None:
            assert proc.stdout.readline().strip() == "measuring"
            time.sleep(after)
            sent = time.monotonic()
            proc.send_signal(send)
        out, err = proc.communicate(timeout=timeout)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.communicate()
        pytest.fail(f"the script hung for {timeout} s")
    if send is not None:
        return proc.returncode, out, err, time.monotonic() - sent
    return proc.returncode, out, err


def test_two_kits_in_two_threads_never_deadlock():
    # Both threads make their first arrays at the same moment, in a process
    # that has not imported numpy yet.
    script = """
        import threading, voltaris
        sizes = {}
        def work(port):
            with voltaris.Kit(port) as kit:
                sizes[port] = kit.measure(1, "12.5k")["VSTS"].size
        threads = [threading.Thread(target=work, args=(p,)) for p in ("sim", "sim:6202")]
        for t in threads: t.start()
        for t in threads: t.join()
        print(sorted(sizes.values())[0] > 5000)
    """
    for _ in range(3):
        rc, out, err = run_script(script, timeout=30)
        assert rc == 0 and out.strip() == "True", err


# A recording measurement in a worker thread, the main thread waiting on it.
WORKER_RECORDS = """
    import sys, threading, voltaris
    kit = voltaris.Kit("sim")
    worker = threading.Thread(target=kit.measure, args=(30, "12.5k", sys.argv[1]))
    worker.start()
    print("measuring", flush=True)
    worker.join()
"""

# The same measurement in the main thread.
MAIN_RECORDS = """
    import sys, threading, voltaris
    kit = voltaris.Kit("sim")
    threading.Timer(0.2, print, ("measuring",), {"flush": True}).start()
    kit.measure(30, "12.5k", record=sys.argv[1])
"""


@pytest.mark.parametrize("script", [WORKER_RECORDS, MAIN_RECORDS], ids=["worker", "main"])
@pytest.mark.parametrize("sig", [signal.SIGINT, signal.SIGTERM], ids=["SIGINT", "SIGTERM"])
def test_a_signal_ends_a_recording_measurement_with_the_file_finished(tmp_path, script, sig):
    path = tmp_path / "run.h5"
    rc, out, err, took = run_script(script, path, send=sig)
    assert took < 3, err
    assert rc == -sig, err  # KeyboardInterrupt ends Python as SIGINT would
    with voltaris.open_recording(path) as rec:
        assert not rec.unfinished
        assert 0.8 < rec.duration_s < 5


def test_a_measurement_does_not_hold_up_read_only_calls_and_close_ends_it(tmp_path):
    kit = voltaris.Kit("sim")
    result = {}

    def measure():
        try:
            result["data"] = kit.measure(30, "12.5k", record=tmp_path / "run.h5")
        except voltaris.Error as e:
            result["error"] = e

    worker = threading.Thread(target=measure)
    worker.start()
    time.sleep(1.0)
    t = time.monotonic()
    assert kit.link_counters()["frames_received"] > 0
    assert kit.waits()["answered"] > 0
    assert kit.log() and not kit.closed
    assert time.monotonic() - t < 0.3
    t = time.monotonic()
    kit.close()
    assert time.monotonic() - t < 0.5
    worker.join(timeout=5)
    assert not worker.is_alive()
    assert 0.8 < result["data"]["time_s"][-1] < 3
    with voltaris.open_recording(tmp_path / "run.h5") as rec:
        assert not rec.unfinished and rec.sample_count == result["data"]["time_s"].size


def test_recover_finishes_a_recording_whose_program_was_killed(tmp_path):
    path = tmp_path / "run.h5"
    script = """
        import os, signal, sys, threading, voltaris
        kit = voltaris.Kit("sim")
        threading.Timer(1.5, os.kill, (os.getpid(), signal.SIGKILL)).start()
        kit.measure(30, "12.5k", record=sys.argv[1])
    """
    rc, _, _ = run_script(script, path)
    assert rc == -signal.SIGKILL
    with voltaris.open_recording(path) as rec:
        assert rec.unfinished
    done = voltaris.recover(path)
    assert done.samples > 5000 and done.duration_s > 0.5 and not done.was_complete
    with voltaris.open_recording(path) as rec:
        assert not rec.unfinished and rec.sample_count == done.samples
    assert voltaris.recover(path).was_complete
    with pytest.raises(voltaris.FileError):
        voltaris.recover(tmp_path / "missing.h5")


def test_a_script_that_ends_stops_its_background_measurement(tmp_path):
    script = """
        import sys, voltaris
        run = voltaris.Kit("sim").start("12.5k", record=sys.argv[1])
        print("started", flush=True)
    """
    t = time.monotonic()
    rc, out, err = run_script(script, tmp_path / "run.h5", timeout=30)
    assert rc == 0 and out == "started\n", err
    assert time.monotonic() - t < 10
    with voltaris.open_recording(tmp_path / "run.h5") as rec:
        assert not rec.unfinished
