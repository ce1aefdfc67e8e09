"""Builds the voltaris wheel: the extension module by the project's CMake
build (pyproject.toml says the rest), its type stubs, and the register
descriptions inside the package.

VOLTARIS_BUILT=<build>/python takes the module from a CMake build that made
it already (the python_wheel target) instead of building one here;
VOLTARIS_SETUP_DIR moves setuptools' own folders out of build/.
"""
import os
import re
import shutil
import subprocess
import sys
from pathlib import Path

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = Path(__file__).resolve().parent


def version():
    text = (ROOT / "CMakeLists.txt").read_text()
    return re.search(r"project\(Voltaris VERSION ([0-9.]+)", text).group(1)


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        built = os.environ.get("VOLTARIS_BUILT")
        if built:
            package = Path(built) / "voltaris"
        else:
            tree = ROOT / "build" / "pip"
            subprocess.run(
                ["cmake", "-S", ROOT, "-B", tree, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release", "-DVOLTARIS_GUI=OFF",
                 "-DVOLTARIS_BENCH=OFF", "-DVOLTARIS_PYTHON=ON", f"-DPython3_EXECUTABLE={sys.executable}"],
                check=True,
            )
            jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL", "8")
            subprocess.run(["cmake", "--build", tree, "-j", jobs, "--target", "_voltaris", "python_stubs"], check=True)
            package = tree / "python" / "voltaris"
        target = Path(self.get_ext_fullpath(ext.name))
        target.parent.mkdir(parents=True, exist_ok=True)
        module = next(package.glob("_voltaris*.so"))
        shutil.copyfile(module, target)
        if shutil.which("strip"):
            # A RelWithDebInfo module is mostly debug information.
            subprocess.run(["strip", "--strip-debug", target], check=True)
        for extra in ["_voltaris.pyi", "py.typed"]:
            shutil.copyfile(package / extra, target.parent / extra)
        data = target.parent / "data"
        data.mkdir(exist_ok=True)
        for ard in (ROOT / "data").glob("*.ard"):
            shutil.copyfile(ard, data / ard.name)


SETUP_DIR = Path(os.environ.get("VOLTARIS_SETUP_DIR", ROOT / "build"))
SETUP_DIR.mkdir(parents=True, exist_ok=True)
setup(
    version=version(),
    ext_modules=[Extension("voltaris._voltaris", sources=[])],
    cmdclass={"build_ext": CMakeBuild},
    # setuptools' own build folders beside CMake's, never in the sources.
    options={"build": {"build_base": str(SETUP_DIR / "setuptools")}, "egg_info": {"egg_base": str(SETUP_DIR)}},
)
