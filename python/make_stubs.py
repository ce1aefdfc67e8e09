"""Writes the type stubs of the built extension module: voltaris/_voltaris.pyi.

    PYTHONPATH=<build>/python python3 make_stubs.py <build>/python

mypy's stubgen reads the signatures the docstrings carry; what it cannot
read (a property documented in prose) becomes Any, and the module's own
classes lose the package prefix it gives them.
"""
import ast
import re
import sys
import tempfile
from pathlib import Path

# This folder holds the package's sources without the built module: the
# build's folder (PYTHONPATH) is the one to import.
if sys.path and Path(sys.path[0]).resolve() == Path(__file__).resolve().parent:
    del sys.path[0]

from mypy.stubgen import generate_stubs, parse_options

OWN = ("Error", "LinkError", "LinkTimeout", "Refused", "FileError", "Kit", "Recording", "Recovered")


# Bare generics as pybind11 names them, spelled out for mypy --strict.
GENERICS = [
    (r"\bnumpy\.ndarray\b(?!\[)", "numpy.ndarray[Any, Any]"),
    (r"\bos\.PathLike\b(?!\[)", "os.PathLike[str]"),
    (r"(?<![\w.])dict\b(?!\[)", "dict[str, Any]"),
    (r"(?<![\w.])list\b(?!\[)", "list[Any]"),
    (r"\*args, \*\*kwargs", "*args: Any, **kwargs: Any"),
]


def fix(text):
    text = re.sub(r"\bvoltaris\.(" + "|".join(OWN) + r")\b", r"\1", text)
    text = re.sub(r"^import voltaris\n", "", text, flags=re.M)
    for pattern, spelled in GENERICS:
        # Only in annotations: after "->" or ": " inside a def line.
        text = "\n".join(
            re.sub(pattern, spelled, line) if line.strip().startswith("def ") else line for line in text.splitlines()
        )
    text += "\n__version__: str\n"
    lines = []
    for line in text.splitlines():
        stripped = line.strip()
        if stripped.startswith("def "):
            try:
                ast.parse(stripped)
            except SyntaxError:
                line = re.sub(r"\) -> .*: \.\.\.$", ") -> Any: ...", line)
        lines.append(line)
    text = "\n".join(lines) + "\n"
    # stubgen imports only the typing names pybind11 itself writes.
    for name in ("Any", "Iterator", "Sequence"):
        if re.search(rf"\b{name}\b", text) and not re.search(rf"^from typing import .*\b{name}\b", text, re.M):
            text = f"from typing import {name}\n" + text
    ast.parse(text)  # a stub that does not parse fails the build here
    return text


def main(out_dir):
    with tempfile.TemporaryDirectory() as tmp:
        generate_stubs(parse_options(["-m", "voltaris._voltaris", "-o", tmp]))
        text = (Path(tmp) / "voltaris" / "_voltaris.pyi").read_text()
    target = Path(out_dir) / "voltaris" / "_voltaris.pyi"
    target.write_text("# Generated from the module by python/make_stubs.py at build time.\n" + fix(text))
    (target.parent / "py.typed").write_text("")


if __name__ == "__main__":
    main(sys.argv[1])
