"""The package's own facts: version, information answers, field table."""

import importlib.util
import json
import re
import subprocess

import pytest

import dedofields
from dedofields import FieldBegin


def test_version_and_information_are_the_tools(dedo_tool):
    assert re.fullmatch(r"\d+\.\d+\.\d+", dedofields.__version__)
    out = subprocess.run([dedo_tool, "--version"], capture_output=True, text=True, check=True).stdout
    assert dedofields.__version__ in out.split()
    info = dedofields.info()
    tool = json.loads(subprocess.run([dedo_tool, "info", "--json", "--lib", info["library"]],
                                     capture_output=True, check=True).stdout)
    assert info == tool
    assert [r["number"] for r in info["requests"]] == list(range(1, 14))
    assert info["requests"][0]["value"] == 16 and info["requests"][6]["value"] == 1301


def test_field_table_is_the_tools(dedo_tool):
    out = subprocess.run([dedo_tool, "fields", "--json"], capture_output=True, check=True).stdout
    rows = [json.loads(line) for line in out.splitlines()]
    assert [(r["keyword"], r["first_id"], r["second_id"]) for r in rows] == list(dedofields.field_table())


def test_every_row_of_the_field_table_is_what_the_filter_reports():
    rows = dedofields.field_table()
    assert len(rows) == 82 and len({r.keyword for r in rows}) == 82
    assert rows[0] == ("MAIL_TO", 0x1366A, 0x1366A)
    for row in rows:
        doc = f'<begin_tag type="{row.keyword}"/>v<end_tag/>'.encode()
        with dedofields.Filter(doc) as f:
            begin = f.read_chunk().events[0]
        assert begin == FieldBegin(0, row.first_id, row.second_id, row.keyword)


def test_the_library_comes_from_the_argument_then_the_environment(monkeypatch, tmp_path):
    real = dedofields.info()["library"]
    missing = str(tmp_path / "libmissing.so.1")
    monkeypatch.setenv("DEDO_FILTER", missing)
    with pytest.raises(dedofields.LibraryError, match="libmissing"):
        dedofields.read(b"")
    assert dedofields.read(b"x", library=real).text == "x"
    monkeypatch.setenv("DEDO_FILTER", real)
    assert dedofields.info()["library"] == real


def test_help_names_the_whole_package_and_nothing_it_lacks():
    # help(dedofields) is where a user starts: it names each public
    # function, and only what the package has.
    doc = dedofields.__doc__
    for name in ("read", "read_many", "walk", "stream", "frame", "Filter"):
        assert f"dedofields.{name}(" in doc, name
    for name in re.findall(r"dedofields\.(\w+)", doc):
        assert hasattr(dedofields, name) or importlib.util.find_spec(f"dedofields.{name}"), name
    assert "docs/python.md has" not in doc  # not installed with the package
