"""Fixtures for the voltaris package tests: kits on the simulated board."""
import os
import subprocess

import pytest

import voltaris


@pytest.fixture
def kit():
    """A simulated QVKIT6200, closed after the test."""
    with voltaris.Kit("sim") as k:
        yield k


@pytest.fixture
def configure_kit(kit):
    """The same in configure mode, with the chip's registers read into the tree."""
    kit.mode = "configure"
    kit.read_registers()
    return kit


@pytest.fixture
def cli():
    """Runs the voltaris-cli built beside the module; returns the CompletedProcess."""
    path = os.environ.get("VOLTARIS_CLI")
    if not path:
        pytest.skip("VOLTARIS_CLI is not set (ctest sets it)")

    def run(*args, cwd=None):
        return subprocess.run([path, *args], capture_output=True, text=True, timeout=60, cwd=cwd)

    return run


@pytest.fixture
def qvkit_sim():
    """Starts qvkit-sim on a pseudo-terminal: yields (process, path); ends it afterwards."""
    path = os.environ.get("QVKIT_SIM")
    if not path:
        pytest.skip("QVKIT_SIM is not set (ctest sets it)")
    proc = subprocess.Popen([path], stdout=subprocess.PIPE, text=True)
    try:
        tty = proc.stdout.readline().strip()
        yield proc, tty
    finally:
        if proc.poll() is None:
            proc.kill()
        proc.wait(timeout=10)
