"""The package as it installs: a wheel into a venv, its metadata, its type stubs against the examples."""
import os
import subprocess
import sys
from pathlib import Path

import pytest

import voltaris

ROOT = Path(__file__).resolve().parents[2]
BUILT = Path(voltaris.__file__).resolve().parents[1]  # <build>/python


def run(*args, **kwargs):
    done = subprocess.run([str(a) for a in args], capture_output=True, text=True, timeout=240, **kwargs)
    assert done.returncode == 0, done.stdout + done.stderr
    return done.stdout


def test_the_wheel_installs_into_a_venv_and_runs_from_anywhere(tmp_path):
    if not (BUILT / "voltaris" / "_voltaris.pyi").exists():
        pytest.skip("built without type stubs (python3-mypy)")
    env = dict(os.environ, VOLTARIS_BUILT=str(BUILT), VOLTARIS_SETUP_DIR=str(tmp_path / "setup"))
    env.pop("PYTHONPATH", None)
    run(sys.executable, "-m", "pip", "wheel", "--no-build-isolation", "--no-deps", "-q", "-w", tmp_path / "dist", ROOT,
        env=env)
    (wheel,) = (tmp_path / "dist").glob("voltaris-*.whl")
    run(sys.executable, "-m", "venv", "--system-site-packages", tmp_path / "venv")
    python = tmp_path / "venv" / "bin" / "python"
    run(python, "-m", "pip", "install", "-q", "--no-deps", "--no-index", wheel, env=env)
    check = """
import importlib.metadata as metadata, inspect, voltaris
assert metadata.version("voltaris") == voltaris.__version__, metadata.version("voltaris")
assert metadata.requires("voltaris") == ["numpy"]
assert list(inspect.signature(voltaris.Kit.measure).parameters) == ["self", "seconds", "rate", "record", "overwrite"]
with voltaris.Kit("sim:6202") as kit:  # register descriptions from the package, none in this folder
    kit.mode = "configure"
    assert "reg_v_bat_max_hi" in kit.read_registers()
print(voltaris.__file__)
"""
    (tmp_path / "empty").mkdir()
    out = run(python, "-c", check, cwd=tmp_path / "empty", env=env)
    assert out.startswith(str(tmp_path / "venv" / "lib"))


def test_the_examples_type_check_against_the_stubs(tmp_path):
    if not (BUILT / "voltaris" / "_voltaris.pyi").exists():
        pytest.skip("built without type stubs (python3-mypy)")
    env = dict(os.environ, MYPYPATH=str(BUILT))
    run(sys.executable, "-m", "mypy", "--strict", "--config-file", ROOT / "pyproject.toml", "--cache-dir",
        tmp_path / "cache", ROOT / "examples", env=env)
