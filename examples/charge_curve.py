#!/usr/bin/python3
"""Storage charging on a kit: empty the STS, measure it charging, check it
against the threshold levels of the chip's registers, and plot it to a PNG.

    examples/charge_curve.py --port sim --seconds 6 --out charge.png

What is checked (exit status 1 when any fails):
  - the STS charges: it ends higher than it started;
  - the LTS tops the STS up: it reaches v_apl_max_lo;
  - the chip stops charging at v_bat_max_hi: the STS never goes above it.
"""
import argparse
import sys
import time
from typing import Any, Dict, List, Optional, Sequence, Tuple

import matplotlib

matplotlib.use("Agg")  # no display needed
import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402

import voltaris  # noqa: E402

Samples = Dict[str, "np.ndarray[Any, Any]"]

# Measurement noise allowed around a threshold, volts.
TOLERANCE = 0.02
# The threshold lines drawn, in the window's chart colours.
DRAWN = {"v_bat_max_hi": "red", "v_bat_max_lo": "green", "v_apl_max_hi": "limegreen", "v_apl_max_lo": "fuchsia"}


def charge_curve(
    kit: voltaris.Kit, seconds: float, rate: str, empty_seconds: float
) -> Tuple[Samples, Dict[str, float]]:
    """Returns (data, thresholds): the measurement after emptying the STS."""
    kit.mode = "configure"
    kit.read_registers()
    thresholds = kit.thresholds()
    kit.mode = "application"
    kit.switch("sts-discharge", closed=True)
    time.sleep(empty_seconds)
    # Starting the measurement opens STS-Discharge again: charging starts with it.
    return kit.measure(seconds, rate), thresholds


def check(data: Samples, thresholds: Dict[str, float]) -> Tuple[List[str], bool]:
    """The findings, one line each, and whether all of them hold."""
    sts, t = data["VSTS"], data["time_s"]
    lines: List[str] = []
    ok = True

    def finding(good: bool, text: str) -> None:
        nonlocal ok
        ok = ok and good
        lines.append(("ok     " if good else "FAILED ") + text)

    finding(bool(sts.size > 0 and sts[-1] > sts[0] + TOLERANCE), f"STS charges: {sts[0]:.3f} V -> {sts[-1]:.3f} V")
    reached = np.flatnonzero(sts >= thresholds["v_apl_max_lo"] - TOLERANCE)
    finding(
        reached.size > 0,
        f"STS reaches v_apl_max_lo {thresholds['v_apl_max_lo']:.3f} V"
        + (f" after {t[reached[0]]:.3f} s" if reached.size else ""),
    )
    finding(
        bool(sts.max() <= thresholds["v_bat_max_hi"] + TOLERANCE),
        f"STS stays below v_bat_max_hi {thresholds['v_bat_max_hi']:.3f} V (max {sts.max():.3f} V)",
    )
    return lines, ok


def plot(data: Samples, thresholds: Dict[str, float], path: str, points: int = 4000) -> None:
    """VSTS and VLTS against time with the threshold lines, at most `points` per curve."""
    step = max(1, data["time_s"].size // points)
    fig, ax = plt.subplots(figsize=(9, 5), dpi=100)
    for channel in ["VSTS", "VLTS"]:
        ax.plot(data["time_s"][::step], data[channel][::step], label=channel, linewidth=1.2)
    for name, colour in DRAWN.items():
        ax.axhline(thresholds[name], color=colour, linestyle=":", linewidth=1.2, label=f"{name} {thresholds[name]:.3f} V")
    ax.set_xlabel("time [s]")
    ax.set_ylabel("voltage [V]")
    ax.set_title("Storage charging")
    ax.grid(True, alpha=0.3)
    ax.legend(loc="lower right", fontsize=8)
    fig.tight_layout()
    fig.savefig(path)
    plt.close(fig)


def main(argv: Optional[Sequence[str]] = None) -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--port", default="sim", help="as voltaris-cli --port (default: sim)")
    parser.add_argument("--timeout", type=float, default=5.0, help="seconds to wait for the kit")
    parser.add_argument("--seconds", type=float, default=6.0, help="how long to measure the charging")
    parser.add_argument("--rate", default="3.125k", choices=["12.5k", "6.26k", "3.125k"])
    parser.add_argument("--empty", type=float, default=1.5, help="seconds STS-Discharge is closed first")
    parser.add_argument("--out", default="charge_curve.png", help="the PNG to write")
    args = parser.parse_args(argv)
    try:
        with voltaris.Kit(args.port, timeout=args.timeout) as kit:
            data, thresholds = charge_curve(kit, args.seconds, args.rate, args.empty)
    except voltaris.Error as e:
        print(f"charge_curve: {type(e).__name__}: {e}", file=sys.stderr)
        return 2
    lines, ok = check(data, thresholds)
    plot(data, thresholds, args.out)
    print("\n".join(lines))
    print(f"{data['time_s'].size} samples, plot in {args.out}")
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
