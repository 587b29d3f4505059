"""Shared fixtures: the examples, a generated corpus, the dedo tool.

The package under test is whichever `import dedofields` finds: the CMake
build's (PYTHONPATH=<build>/python) or one installed with pip.  DEDO_TOOL
names the dedo program the records are compared with."""

import os
import pathlib
import shutil
import subprocess
import sys
import tempfile
import textwrap

import pytest

import dedofields
from corpus import write_corpus

SOURCE_DIR = pathlib.Path(__file__).resolve().parents[2]


def pytest_configure(config):
    # The bound on every test (python/pyproject.toml), so that a hang fails
    # with a traceback rather than waiting for ever.
    if not config.pluginmanager.hasplugin("timeout"):
        raise pytest.UsageError("the tests need pytest-timeout (Debian's python3-pytest-timeout)")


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


@pytest.fixture
def as_other_user():
    """Runs Python code in a process of its own as a user that no other
    process runs as, in a folder of its own (its working folder, HOME and
    TMPDIR): where root is not held to file permissions or process limits.
    Skips unless root with setpriv.  The code sees its folder's path as
    sys.argv[1]; answers the CompletedProcess."""
    if os.geteuid() != 0 or shutil.which("setpriv") is None:
        pytest.skip("needs root and setpriv to run as a user of its own")
    busy = set()
    for status in pathlib.Path("/proc").glob("[0-9]*/status"):
        try:
            busy.update(int(line.split()[1]) for line in status.read_text().splitlines() if line.startswith("Uid:"))
        except (OSError, IndexError, ValueError):
            pass
    uid = next(u for u in range(61000, 62000) if u not in busy)
    folders = []
    # The package under test, wherever the child's folder is.
    package_dir = os.path.dirname(os.path.dirname(os.path.abspath(dedofields.__file__)))

    def run(code, timeout=120):
        folder = tempfile.mkdtemp(prefix="dedo-user-")
        folders.append(folder)
        os.chown(folder, uid, uid)
        # The package must be readable by that user (a checkout under a
        # folder of root's own is not).
        prelude = "try:\n    import dedofields\nexcept ImportError as e:\n    print(e)\n    raise SystemExit(77)\n"
        done = subprocess.run(
            ["setpriv", f"--reuid={uid}", f"--regid={uid}", "--clear-groups", "--",
             sys.executable, "-c", prelude + textwrap.dedent(code), folder],
            cwd=folder, env={**os.environ, "HOME": folder, "TMPDIR": folder, "PYTHONPATH": package_dir},
            capture_output=True, text=True, timeout=timeout,
        )
        if done.returncode == 77:
            pytest.skip(f"the package is not readable by uid {uid}: {done.stdout.strip()}")
        return done

    yield run
    for folder in folders:
        shutil.rmtree(folder, ignore_errors=True)
