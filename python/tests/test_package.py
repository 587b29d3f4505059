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


def test_every_reading_function_takes_the_option_tables_options(dedo_tool):
    """The host's table of reading options (as `dedo json`'s flags show it,
    its max_chars the command line's own shorthand) is what the stubs and
    the public signatures name, with the table's defaults."""
    import ast
    import inspect
    from pathlib import Path

    from dedofields import _binding

    rows = dict(_binding.option_rows)
    defaults = {"limit": None, "flag": False, "chunk": None}
    wanted = [(name, defaults[kind]) for name, kind in _binding.option_rows]
    help_text = subprocess.run([dedo_tool, "json", "--help"], capture_output=True, text=True, check=True).stdout
    flags = re.findall(r"^\s+--(max-[a-z-]+|no-text|chunk)\b", help_text, re.M)
    assert sorted(f.replace("-", "_") for f in flags) == sorted([*rows, "max_chars"])
    assert re.search(rf"--chunk HOW={re.escape(_binding.default_chunk)}\s", help_text)

    for function in (dedofields.read, dedofields.stream):
        params = inspect.signature(function).parameters.values()
        got = [(p.name, p.default) for p in params if p.kind is p.KEYWORD_ONLY and p.name != "library"]
        assert got == wanted, function.__name__

    stub = ast.parse((Path(_binding.__file__).parent / "_binding.pyi").read_text())
    (options,) = (n for n in stub.body if isinstance(n, ast.ClassDef) and n.name == "Options")
    (init,) = (n for n in options.body if isinstance(n, ast.FunctionDef) and n.name == "__init__")
    got = [(a.arg, ast.literal_eval(d)) for a, d in zip(init.args.kwonlyargs, init.args.kw_defaults)]
    assert got == wanted and not init.args.args[1:]

    # read_many() and so frame() take the same names, and only those.
    for name, default in wanted:
        assert [d.errors for d in dedofields.read_many([b""], **{name: default})] == [()]
    with pytest.raises(TypeError, match="max_chars"):
        dedofields.read_many([b""], max_chars=1)
