#!/usr/bin/python3
"""A kit's latest voltages, flags, rule level and link counters as Prometheus
metrics, for a lab that watches many benches in one Prometheus and Grafana.

    examples/lab_exporter.py --port auto --listen 0.0.0.0:9121

It reads the chip's registers once in configure mode (rule check and
threshold levels), then measures in application mode and publishes each
~100 ms block. A kit that goes away shows as voltaris_up 0 until it is back.
docs/lab-monitoring.md has the scrape configuration and example queries.
"""
import argparse
import signal
import sys
import threading
import time
from wsgiref.simple_server import WSGIRequestHandler, WSGIServer, make_server
from socketserver import ThreadingMixIn

from prometheus_client import CollectorRegistry, make_wsgi_app
from prometheus_client.core import CounterMetricFamily, GaugeMetricFamily

import voltaris

VOLTAGES = ["VHRV", "VSTS", "VLTS", "VSUP", "VAUX0", "VAUX1", "VAUX2", "VAPP"]
FLAGS = ["HRV_LOW", "BAT_LOW"]


class KitCollector:
    """Metrics from the last snapshot the measuring loop published."""

    def __init__(self, port):
        self.port = port
        self._lock = threading.Lock()
        self._snapshot = {}

    def publish(self, **values):
        with self._lock:
            self._snapshot.update(values)

    def collect(self):
        with self._lock:
            s = dict(self._snapshot)
        up = GaugeMetricFamily("voltaris_up", "1 while the kit is connected and measuring", labels=["port"])
        up.add_metric([self.port], 1.0 if s.get("up") else 0.0)
        yield up
        if "volts" in s:
            volts = GaugeMetricFamily("voltaris_voltage_volts", "Latest sample of each channel", labels=["channel"])
            for name, value in s["volts"].items():
                volts.add_metric([name], value)
            yield volts
            flags = GaugeMetricFamily(
                "voltaris_flag", "Latest HRV_LOW / BAT_LOW: 0 clear, 1 set, 2 undetermined", labels=["flag"]
            )
            for name, value in s["flags"].items():
                flags.add_metric([name], value)
            yield flags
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
    def log_message(self, *args):
        pass


def serve(registry, listen):
    """Starts the HTTP server on a thread; returns it (server_port says the port when 0 was given)."""
    host, _, port = listen.rpartition(":")
    server = make_server(host or "127.0.0.1", int(port), make_wsgi_app(registry), _Server, _QuietHandler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def run_kit(collector, port, rate, stop_at, announce):
    """Measures on one connection; returns when the time is up, raises LinkError when the kit goes."""
    with voltaris.Kit(port) as kit:
        kit.mode = "configure"
        kit.read_registers()
        level, _ = kit.check()
        collector.publish(level=level, thresholds=kit.thresholds())
        kit.mode = "application"
        samples = 0
        for block in kit.stream(rate):
            if block["time_s"].size:
                samples += block["time_s"].size
                collector.publish(
                    up=True,
                    volts={name: float(block[name][-1]) for name in VOLTAGES},
                    flags={name: int(block[name][-1]) for name in FLAGS},
                    link=kit.link_counters(),
                    samples=samples,
                )
                announce()
            if stop_at is not None and time.monotonic() >= stop_at:
                return


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--port", default="auto", help="as voltaris-cli --port (default: auto)")
    parser.add_argument("--listen", default="127.0.0.1:9121", help="HOST:PORT to serve /metrics on (port 0: any)")
    parser.add_argument("--rate", default="3.125k", choices=["12.5k", "6.26k", "3.125k"])
    parser.add_argument("--duration", type=float, help="stop after this many seconds (default: run until killed)")
    args = parser.parse_args(argv)

    # SIGTERM ends the run as Ctrl+C does: the measurement stops, the kit is closed.
    signal.signal(signal.SIGTERM, signal.default_int_handler)
    registry = CollectorRegistry()
    collector = KitCollector(args.port)
    registry.register(collector)
    server = serve(registry, args.listen)
    print(f"serving http://{server.server_address[0]}:{server.server_port}/metrics", flush=True)
    ready = []

    def announce():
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
