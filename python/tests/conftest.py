"""Shared fixtures: the examples, a generated corpus, the dedo tool.

The package under test is whichever `import dedofields` finds: the CMake
build's (PYTHONPATH=<build>/python) or one installed with pip.  DEDO_TOOL
names the dedo program the records are compared with."""

import os
import pathlib
import shutil

import pytest

from corpus import write_corpus

SOURCE_DIR = pathlib.Path(__file__).resolve().parents[2]


@pytest.fixture(scope="session")
def examples():
    return sorted((SOURCE_DIR / "examples").glob("*.dedo"))


@pytest.fixture(scope="session")
def corpus(tmp_path_factory):
    """A few hundred generated documents, the same on every run."""
    return write_corpus(tmp_path_factory.mktemp("corpus"), 300)


@pytest.fixture(scope="session")
def dedo_tool():
    tool = os.environ.get("DEDO_TOOL") or shutil.which("dedo")
    if not tool:
        pytest.skip("no dedo tool (set DEDO_TOOL)")
    return tool
