#!/usr/bin/python3
"""A kit's latest voltages, flags, rule level and link counters as Prometheus
metrics, for a lab that watches many benches in one Prometheus and Grafana.

    examples/lab_exporter.py --port auto --listen 0.0.0.0:9121

It reads the chip's registers once in configure mode (rule check and
threshold levels), then measures in application mode and publishes, per
scrape, each channel's minimum, mean and maximum since the scrape before (a
spike between two scrapes shows) and the flags' shares of that time. A kit
that goes away shows as voltaris_up 0 until it is back.
docs/lab-monitoring.md has the scrape configuration and example queries.
"""
import argparse
import signal
import sys
import threading
import time
from socketserver import ThreadingMixIn
from typing import Any, Callable, Dict, Iterator, List, Optional, Sequence
from wsgiref.simple_server import WSGIRequestHandler, WSGIServer, make_server

from prometheus_client import CollectorRegistry, make_wsgi_app
from prometheus_client.core import CounterMetricFamily, GaugeMetricFamily, Metric
from prometheus_client.registry import Collector

import voltaris

VOLTAGES = ["VHRV", "VSTS", "VLTS", "VSUP", "VAUX0", "VAUX1", "VAUX2", "VAPP"]
FLAGS = ["HRV_LOW", "BAT_LOW"]


class Window:
    """Every channel's minimum, mean and maximum and the flags' shares over the intervals since the last scrape."""

    def __init__(self) -> None:
        self.samples = 0
        self.volts: Dict[str, List[float]] = {}  # channel: [min, sum of samples, max]
        self.flags: Dict[str, List[float]] = {}  # flag: [samples set, samples undetermined]

    def add(self, stats: Dict[str, Any]) -> None:
        n = stats["samples"]
        self.samples += n
        for name in VOLTAGES:
            s = stats[name]
            lo, total, hi = self.volts.get(name, [s["min"], 0.0, s["max"]])
            self.volts[name] = [min(lo, s["min"]), total + s["mean"] * n, max(hi, s["max"])]
        for name in FLAGS:
            set_, undetermined = self.flags.get(name, [0.0, 0.0])
            self.flags[name] = [set_ + stats[name]["set"] * n, undetermined + stats[name]["undetermined"] * n]


class KitCollector(Collector):
    """Metrics from what the measuring loop published since the last scrape."""

    def __init__(self, port: str) -> None:
        self.port = port
        self._lock = threading.Lock()
        self._snapshot: Dict[str, Any] = {}
        self._window = Window()
        self._last: Optional[Window] = None  # the window of the scrape before, should no interval have ended since

    def publish(self, stats: Optional[Dict[str, Any]] = None, **values: Any) -> None:
        with self._lock:
            self._snapshot.update(values)
            if stats is not None:
                self._window.add(stats)

    def collect(self) -> Iterator[Metric]:
        with self._lock:
            s = dict(self._snapshot)
            window = self._window if self._window.samples else self._last
            if self._window.samples:
                self._last, self._window = self._window, Window()
        up = GaugeMetricFamily("voltaris_up", "1 while the kit is connected and measuring", labels=["port"])
        up.add_metric([self.port], 1.0 if s.get("up") else 0.0)
        yield up
        if window is not None:
            families = [
                GaugeMetricFamily("voltaris_voltage_min_volts", "Lowest sample since the last scrape", labels=["channel"]),
                GaugeMetricFamily("voltaris_voltage_volts", "Mean since the last scrape", labels=["channel"]),
                GaugeMetricFamily("voltaris_voltage_max_volts", "Highest sample since the last scrape", labels=["channel"]),
            ]
            for name, (lo, total, hi) in window.volts.items():
                for family, value in zip(families, (lo, total / window.samples, hi)):
                    family.add_metric([name], value)
            yield from families
            set_ratio = GaugeMetricFamily(
                "voltaris_flag_set_ratio", "Share of the time since the last scrape with HRV_LOW / BAT_LOW set",
                labels=["flag"],
            )
            undetermined = GaugeMetricFamily(
                "voltaris_flag_undetermined_ratio",
                "Share of the time since the last scrape the flag was undetermined (supply below 0.9 V)",
                labels=["flag"],
            )
            for name, (n_set, n_undetermined) in window.flags.items():
                set_ratio.add_metric([name], n_set / window.samples)
                undetermined.add_metric([name], n_undetermined / window.samples)
            yield set_ratio
            yield undetermined
        if "level" in s:
            yield GaugeMetricFamily(
                "voltaris_rule_check_level", "Rule check of the chip's registers: 0 none, 1 WARNING, 2 ERROR, 3 FATAL",
                value=s["level"],
            )
            thresholds = GaugeMetricFamily("voltaris_threshold_volts", "Threshold levels", labels=["threshold"])
            for name, value in s["thresholds"].items():
                thresholds.add_metric([name], value)
            yield thresholds
        if "link" in s:
            for key, help_text in [
                ("frames_received", "Intact frames received on the link"),
                ("frames_dropped", "Frames dropped for a failed check"),
                ("bytes_skipped", "Bytes skipped between frames"),
            ]:
                yield CounterMetricFamily(f"voltaris_link_{key}", help_text, value=s["link"][key])
            yield CounterMetricFamily("voltaris_samples", "Samples measured", value=s["samples"])


class _Server(ThreadingMixIn, WSGIServer):
    daemon_threads = True


class _QuietHandler(WSGIRequestHandler):
    def log_message(self, *args: Any) -> None:
        pass


def serve(registry: CollectorRegistry, listen: str) -> WSGIServer:
    """Starts the HTTP server on a thread; returns it (server_port says the port when 0 was given)."""
    host, _, port = listen.rpartition(":")
    server = make_server(host or "127.0.0.1", int(port), make_wsgi_app(registry), _Server, _QuietHandler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def run_kit(
    collector: KitCollector, port: str, rate: str, stop_at: Optional[float], announce: Callable[[], None]
) -> None:
    """Measures on one connection; returns when the time is up, raises LinkError when the kit goes."""
    with voltaris.Kit(port) as kit:
        kit.mode = "configure"
        kit.read_registers()
        level, _ = kit.check()
        collector.publish(level=level, thresholds=kit.thresholds())
        kit.mode = "application"
        samples = 0
        for stats in kit.statistics(interval_s=0.1, rate=rate):
            samples += stats["samples"]
            collector.publish(stats, up=True, link=kit.link_counters(), samples=samples)
            announce()
            if stop_at is not None and time.monotonic() >= stop_at:
                return


def main(argv: Optional[Sequence[str]] = None) -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--port", default="auto", help="as voltaris-cli --port (default: auto)")
    parser.add_argument("--listen", default="127.0.0.1:9121", help="HOST:PORT to serve /metrics on (port 0: any)")
    parser.add_argument("--rate", default="3.125k", choices=["12.5k", "6.25k", "6.26k", "3.125k"])
    parser.add_argument("--duration", type=float, help="stop after this many seconds (default: run until killed)")
    args = parser.parse_args(argv)

    # SIGTERM ends the run as Ctrl+C does: the measurement stops, the kit is closed.
    signal.signal(signal.SIGTERM, signal.default_int_handler)
    registry = CollectorRegistry()
    collector = KitCollector(args.port)
    registry.register(collector)
    server = serve(registry, args.listen)
    host = server.server_address[0]
    print(f"serving http://{host.decode() if isinstance(host, bytes) else host}:{server.server_port}/metrics", flush=True)
    ready: List[bool] = []

    def announce() -> None:
        if not ready:
            ready.append(True)
            print("ready", flush=True)

    stop_at = None if args.duration is None else time.monotonic() + args.duration
    try:
        while stop_at is None or time.monotonic() < stop_at:
            try:
                run_kit(collector, args.port, args.rate, stop_at, announce)
            except voltaris.LinkError as e:
                collector.publish(up=False)
                print(f"lab_exporter: {e}; trying again", file=sys.stderr, flush=True)
                time.sleep(1.0)
    except KeyboardInterrupt:
        pass
    finally:
        server.shutdown()
    return 0


if __name__ == "__main__":
    sys.exit(main())
