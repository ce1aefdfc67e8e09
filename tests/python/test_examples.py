"""The examples as a lab starts them, on the simulated kit, bounded in time."""
import os
import re
import subprocess
import sys
import urllib.request
from pathlib import Path

EXAMPLES = Path(__file__).resolve().parents[2] / "examples"


def test_charge_curve_checks_the_thresholds_and_plots(tmp_path):
    png = tmp_path / "charge.png"
    done = subprocess.run(
        [sys.executable, EXAMPLES / "charge_curve.py", "--port", "sim", "--seconds", "3", "--out", png],
        capture_output=True, text=True, timeout=90,
    )
    assert done.returncode == 0, done.stdout + done.stderr
    assert done.stdout.count("ok ") == 3 and "FAILED" not in done.stdout
    assert png.read_bytes().startswith(b"\x89PNG\r\n\x1a\n") and png.stat().st_size > 10000


def test_charge_curve_reports_a_kit_that_is_not_there(tmp_path):
    done = subprocess.run(
        [sys.executable, EXAMPLES / "charge_curve.py", "--port", "serial:/nonexistent/tty", "--timeout", "0.5", "--out",
         tmp_path / "x.png"],
        capture_output=True, text=True, timeout=90,
    )
    assert done.returncode == 2 and "LinkTimeout" in done.stderr
    assert not (tmp_path / "x.png").exists()


def scrape(url):
    with urllib.request.urlopen(url, timeout=10) as answer:
        return answer.read().decode()


def metric(text, name):
    found = re.search("^" + re.escape(name) + r" (\S+)$", text, re.M)
    assert found, f"{name} not in\n{text}"
    return float(found.group(1))


def test_lab_exporter_serves_the_kit_on_localhost():
    proc = subprocess.Popen(
        [sys.executable, EXAMPLES / "lab_exporter.py", "--port", "sim", "--listen", "127.0.0.1:0", "--duration", "60"],
        stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
    )
    try:
        url = proc.stdout.readline().split()[-1]
        assert url.startswith("http://127.0.0.1:") and url.endswith("/metrics")
        assert proc.stdout.readline().strip() == "ready"  # the first block is published
        text = scrape(url)
    finally:
        proc.terminate()
        out, err = proc.communicate(timeout=30)
    assert proc.returncode == 0, err
    assert metric(text, 'voltaris_up{port="sim"}') == 1.0
    lo, mean, hi = (metric(text, f'voltaris_voltage{kind}_volts{{channel="VSUP"}}') for kind in ("_min", "", "_max"))
    assert 3.2 < lo <= mean <= hi < 3.4 and lo < hi  # the noise of one scrape's span
    assert 0.0 <= metric(text, 'voltaris_flag_set_ratio{flag="BAT_LOW"}') <= 1.0
    assert metric(text, 'voltaris_flag_undetermined_ratio{flag="BAT_LOW"}') == 0.0
    assert metric(text, "voltaris_rule_check_level") == 0.0
    assert metric(text, 'voltaris_threshold_volts{threshold="v_bat_max_hi"}') > 4.0
    assert metric(text, "voltaris_link_frames_received_total") > 0
    assert metric(text, "voltaris_link_frames_dropped_total") == 0.0
