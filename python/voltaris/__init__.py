"""Drive a QVKIT6200 / QVKIT6202 kit of the QV6200 chip from Python.

The same core as the Voltaris window and voltaris-cli, with objects, numpy
arrays and exceptions:

    import voltaris
    with voltaris.Kit("sim") as kit:          # or "auto", "serial:/dev/ttyUSB0", "sim:6202"
        kit.mode = "configure"
        regs = kit.read_registers()
        level, lines = kit.check()
        kit.mode = "application"
        data = kit.measure(2.0, "12.5k", record="run.h5")   # {"time_s": ..., "VSTS": ..., ...}
        with kit.start("3.125k") as run:                    # runs in the background
            ...
        data = run.wait()
    rec = voltaris.open_recording("run.h5")   # or a .csv recording
    rec.stats()["VSTS"]["mean"], rec.stats()["BAT_LOW"]["set"]
    for block in rec.iter_blocks(10.0):       # an hour at 12.5 ksps in bounded memory
        ...
    rec.marks, rec.attrs["sample_rate_hz"], rec.to_dataframe(0, 5)   # pandas optional

Errors derive from voltaris.Error: LinkError (no kit, disconnected, no
answer; also a ConnectionError, and LinkTimeout also a TimeoutError),
Refused (a guard's message box, with its text) and FileError (also an
OSError). The kits' activity log goes to logging.getLogger("voltaris").
"""

from __future__ import annotations

import logging
import os
import signal
import threading
import weakref
from types import FrameType, TracebackType
from typing import Any, Dict, Iterator, NamedTuple, Optional, Sequence, Union

import numpy as np

from ._voltaris import (
    MARK_LOST_FRAMES,
    MARK_RATE_CHANGE,
    MARK_RESTART,
    MARK_TIME_GAP,
    Error,
    FileError,
    LinkError,
    LinkTimeout,
    Recording,
    Recovered,
    Refused,
    __version__,
    _list_kits,
    _wait_for_calls,
    open_recording,
    recover,
)
from ._voltaris import Kit as _KitCore

__all__ = [
    "Kit",
    "Measurement",
    "KitListing",
    "list_kits",
    "Recording",
    "open_recording",
    "recover",
    "Recovered",
    "MARK_LOST_FRAMES",
    "MARK_TIME_GAP",
    "MARK_RATE_CHANGE",
    "MARK_RESTART",
    "Error",
    "LinkError",
    "LinkTimeout",
    "Refused",
    "FileError",
    "__version__",
]

logging.getLogger("voltaris").addHandler(logging.NullHandler())

Samples = Dict[str, "np.ndarray[Any, Any]"]
Rate = Union[str, int]
# A file to record into, or several (each in the format its name asks for).
RecordArg = Union[str, "os.PathLike[str]", "list[Union[str, os.PathLike[str]]]", None]

VOLTAGES = ("VHRV", "VSTS", "VLTS", "VSUP", "VAUX0", "VAUX1", "VAUX2", "VAPP")
FLAGS = ("HRV_LOW", "BAT_LOW")


class KitListing(NamedTuple):
    """One kit plugged in, as `voltaris-cli list` prints it."""

    port: str  # what Kit(port) takes to open this kit, e.g. "SN:FT5ABC12"
    serial: str  # its USB serial number, "" when it has none
    state: str  # "ok", "no permission (NODE)" or "in use by PROGRAM"


def list_kits() -> list[KitListing]:
    """The kits plugged in, one KitListing(port, serial, state) each; [] when none. Opens no device."""
    return [KitListing(*k) for k in _list_kits()]


# Every Kit alive, so that Ctrl+C and the end of the script reach the
# measurements of every thread, not only the main thread's.
_kits: "weakref.WeakSet[Kit]" = weakref.WeakSet()
_measurements: "weakref.WeakSet[Measurement]" = weakref.WeakSet()


def _stop_every_measurement() -> None:
    kits = list(_kits)
    for kit in kits:
        kit._stop_run()
    # Their recordings finished before KeyboardInterrupt: Python 3.11 does not
    # wait at exit for a thread whose join() the interrupt broke off, and a
    # thread still inside a call when the interpreter ends aborts the process.
    for kit in kits:
        kit._wait_idle(10.0)
    _wait_for_calls(10.0)


def _on_sigint(signum: int, frame: Optional[FrameType]) -> None:
    # Python runs handlers in the main thread only: measurements in other
    # threads would go on (and keep the process) after KeyboardInterrupt.
    _stop_every_measurement()
    signal.default_int_handler(signum, frame)


def _install_sigint() -> None:
    if threading.current_thread() is not threading.main_thread():
        return
    if signal.getsignal(signal.SIGINT) is signal.default_int_handler:
        signal.signal(signal.SIGINT, _on_sigint)


def _stop_background_measurements() -> None:
    for m in list(_measurements):
        m.stop()


_install_sigint()
# Before the interpreter waits for its threads at exit: start() without a
# duration would otherwise keep the process forever. (atexit runs only after
# that wait.)
_register_atexit = getattr(threading, "_register_atexit", None)
if _register_atexit is not None:
    _register_atexit(_stop_background_measurements)


class Measurement:
    """A measurement running in the background, from Kit.start().

    stop() ends it, wait() returns its samples as Kit.measure() does, and
    `with kit.start(...) as m:` stops it when the block ends. While it runs
    the Kit's other calls still work (from any thread); a second measurement
    of the same Kit is refused.
    """

    def __init__(self, kit: "Kit", duration_s: Optional[float]) -> None:
        self._kit = kit
        self._result: Optional[Samples] = None
        self._error: Optional[BaseException] = None
        self._triggers: Optional[list[float]] = None
        self._thread = threading.Thread(target=self._work, args=(duration_s,), name="voltaris measurement")
        _measurements.add(self)
        self._thread.start()

    def _work(self, duration_s: Optional[float]) -> None:
        try:
            self._result = self._kit._run(duration_s)
        except BaseException as e:  # handed to wait()
            self._error = e
        # Kept, as the Kit's list is the next measurement's.
        self._triggers = list(self._kit._trigger_times)

    @property
    def running(self) -> bool:
        """True until the measurement has ended (duration, stop(), close(), the kit)."""
        return self._thread.is_alive()

    @property
    def samples_so_far(self) -> int:
        """Samples collected so far (all of them once it has ended)."""
        if not self.running and self._result is not None:
            return int(self._result["time_s"].size)
        return int(self._kit._samples_so_far)

    @property
    def triggers(self) -> list[float]:
        """The times of the triggers so far (start()'s `trigger`), seconds from the first sample."""
        if self._triggers is not None:
            return list(self._triggers)
        return list(self._kit._trigger_times)

    def stop(self) -> None:
        """Ends the measurement within 50 ms, its recording finished; does not wait (wait() does)."""
        if self.running:
            self._kit._stop_run()

    def wait(self, timeout: Optional[float] = None) -> Samples:
        """Waits for the end and returns every sample, as Kit.measure() does.

        TimeoutError when it still runs after `timeout` seconds (it goes on);
        the measurement's own error (LinkError, FileError) is raised here.
        Ctrl+C stops it and raises KeyboardInterrupt."""
        try:
            self._thread.join(timeout)
        except BaseException:
            self.stop()
            self._thread.join()
            raise
        if self._thread.is_alive():
            raise TimeoutError(f"the measurement still runs after {timeout} s")
        if self._error is not None:
            raise self._error
        assert self._result is not None
        return self._result

    def __enter__(self) -> "Measurement":
        return self

    def __exit__(
        self, kind: Optional[type[BaseException]], value: Optional[BaseException], tb: Optional[TracebackType]
    ) -> None:
        self.stop()
        self._thread.join()

    def __repr__(self) -> str:
        return f"<voltaris.Measurement {'running' if self.running else 'ended'}, {self.samples_so_far} samples>"


class Kit(_KitCore):
    __doc__ = _KitCore.__doc__

    def __init__(self, port: Optional[str] = None, timeout: float = 5.0, verbose: bool = False) -> None:
        super().__init__(port, timeout, verbose)
        _kits.add(self)

    def __enter__(self) -> "Kit":
        return self

    def start(
        self,
        rate: Rate = "3.125k",
        record: RecordArg = None,
        duration_s: Optional[float] = None,
        overwrite: bool = False,
        trigger: Optional[Union[str, Sequence[str]]] = None,
        pre_s: Optional[float] = None,
        post_s: Optional[float] = None,
        hysteresis: float = 0.0,
    ) -> Measurement:
        """Starts a measurement in the background and returns its Measurement.

        `rate`, `record` and `overwrite` as in measure(); it runs for `duration_s` seconds,
        or (None) until stop(), close() or the kit ends it. Errors of the start
        (configure mode, a file that cannot be made) are raised here.

            with kit.start("12.5k", record="run.h5") as run:
                time.sleep(5)
            data = run.wait()

        `trigger`: a condition or a list of them, as wait_for() takes them
        ("VSUP<2.0"), any of which triggers, with `hysteresis` volts. Each
        trigger is logged, stored as an event in the recording, and its time
        is in Measurement.triggers. With `pre_s` and/or `post_s` the recording
        (an HDF5 file) keeps only [t - pre_s, t + post_s] around each trigger,
        as voltaris-cli measure --pre --post does: overlapping windows merge,
        and the time between them is marked as a gap. The samples wait()
        returns are all of them, as without a trigger.
        """
        if duration_s is not None and not duration_s > 0:
            raise ValueError("duration_s must be a positive number of seconds")
        conditions = [trigger] if isinstance(trigger, str) else None if trigger is None else list(trigger)
        self._start(rate, record, overwrite, conditions, hysteresis, pre_s, post_s)
        return Measurement(self, duration_s)

    def stream(
        self, rate: Rate = "3.125k", record: RecordArg = None, block_s: float = 0.1, overwrite: bool = False
    ) -> Iterator[Samples]:
        """Measures until the loop ends, yielding a block about every `block_s` seconds.

        Each block is a dict like measure()'s, holding the samples that came
        since the last one ("time_s" counts on from the stream's first
        sample). Leaving the loop (break, an exception, Ctrl+C) stops the
        measurement; so do close() and setting the mode to "configure" from
        another thread, which end the loop. A kit lost on the way raises
        LinkError. `rate`, `record` and `overwrite` as in measure().

            for block in kit.stream("12.5k"):
                print(block["VSTS"].mean())
                if block["time_s"].size and block["time_s"][-1] > 5:
                    break
        """
        self._stream_start(rate, record, overwrite)
        try:
            while True:
                block, ended = self._stream_block(block_s)
                if block["time_s"].size or not ended:
                    yield block
                if ended:
                    return
        finally:
            self._stream_stop()

    def statistics(
        self, interval_s: float = 0.5, rate: Rate = "3.125k", record: RecordArg = None, overwrite: bool = False
    ) -> Iterator[Dict[str, Any]]:
        """Measures until the loop ends, yielding each interval's statistics, not its samples.

        Every `interval_s` seconds:

            {"VHRV" .. "VAPP": {"min", "mean", "max", "std"} in volts,
             "HRV_LOW", "BAT_LOW": {"set", "undetermined"}: the share of the
                 interval's samples with the flag set (1), and undetermined (2),
             "time_s": the interval's last sample, from the first sample,
             "samples": the interval's samples}

        An interval without samples is skipped. Ends as stream() does.
        """
        for block in self.stream(rate, record, interval_s, overwrite):
            n = block["time_s"].size
            if n == 0:
                continue
            out: Dict[str, Any] = {}
            for name in VOLTAGES:
                v = block[name]
                out[name] = {"min": float(v.min()), "mean": float(v.mean()), "max": float(v.max()), "std": float(v.std())}
            for name in FLAGS:
                counts = np.bincount(block[name], minlength=3)
                out[name] = {"set": counts[1] / n, "undetermined": counts[2] / n}
            out["time_s"] = float(block["time_s"][-1])
            out["samples"] = int(n)
            yield out
