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
    rec = voltaris.open_recording("run.h5")   # or a .csv recording
    rec.stats()["VSTS"]["mean"]

Errors derive from voltaris.Error: LinkError (no kit, disconnected, no
answer), Refused (a guard's message box, with its text) and FileError.
"""

from ._voltaris import Error, FileError, LinkError, Recording, Refused, __version__, open_recording
from ._voltaris import Kit as _KitCore

__all__ = ["Kit", "Recording", "open_recording", "Error", "LinkError", "Refused", "FileError", "__version__"]


class Kit(_KitCore):
    __doc__ = _KitCore.__doc__

    def stream(self, rate="3.125k", record=None, block_s=0.1, overwrite=False):
        """Measures until the loop ends, yielding a block about every `block_s` seconds.

        Each block is a dict like measure()'s, holding the samples that came
        since the last one ("time_s" counts on from the stream's first
        sample). Leaving the loop (break, an exception, Ctrl+C) stops the
        measurement; so does setting the mode to "configure" from another
        thread, which ends the loop. A kit lost on the way raises LinkError.
        `rate`, `record` and `overwrite` as in measure().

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
