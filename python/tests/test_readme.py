"""The README's Python examples run as written (pandas where installed)."""

import importlib.util
import os
import re

import pytest

from conftest import SOURCE_DIR

BLOCKS = re.findall(r"```python\n(.*?)```", (SOURCE_DIR / "README.md").read_text(encoding="utf-8"), re.S)


@pytest.mark.parametrize("code", BLOCKS, ids=[f"example{i}" for i in range(len(BLOCKS))])
def test_readme_example(code, capsys, monkeypatch):
    if ("import pandas" in code or ".frame(" in code) and importlib.util.find_spec("pandas") is None:
        pytest.skip("pandas is not installed")
    monkeypatch.chdir(SOURCE_DIR)
    exec(compile(code, "README.md", "exec"), {})
    assert capsys.readouterr().out.strip() or "records" in code
