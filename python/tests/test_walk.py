"""dedofields.walk(): the walk `dedo -r` runs, with its error records, its
globs and its --follow rule."""

import json
import os
import subprocess

import pytest

import dedofields


@pytest.fixture
def tree(tmp_path):
    """A tree with what a walk must go past: a FIFO, a link to nothing, a
    link back up, a link to a folder elsewhere, an output folder inside."""
    root = tmp_path / "mail"
    for name in ("a.dedo", "b.txt", "keep/d.dedo", "keep/deep/e.dedo", "spam/c.dedo", "out/old.dedo.json"):
        p = root / name
        p.parent.mkdir(parents=True, exist_ok=True)
        p.write_bytes(b"<begin_tag type=\"MAIL_TO\"/>x<end_tag/>")
    os.mkfifo(root / "keep" / "pipe")
    os.symlink("nowhere", root / "dangling.dedo")
    os.symlink("..", root / "keep" / "up")
    (tmp_path / "elsewhere").mkdir()
    (tmp_path / "elsewhere" / "far.dedo").write_bytes(b"far")
    os.symlink(tmp_path / "elsewhere", root / "link")
    return root


def tool_records(dedo_tool, root, args):
    done = subprocess.run([dedo_tool, "json", "-r", *args, str(root)], capture_output=True, timeout=60)
    records = [json.loads(line) for line in done.stdout.splitlines()]
    return [(r["file"], r["errors"][0]["code"] if r["errors"] else None) for r in records]


@pytest.mark.parametrize(
    "args, kwargs",
    [
        ([], {}),
        (["--follow"], {"follow": True}),
        (["--include", "*.dedo", "--exclude", "spam"], {"include": "*.dedo", "exclude": ["spam"]}),
        (["--follow", "--include", "keep/*", "--include", "**/far.dedo"],
         {"include": ["keep/*", "**/far.dedo"], "follow": True}),
    ],
)
def test_walk_gives_what_dedo_r_reads(tree, dedo_tool, args, kwargs):
    entries = list(dedofields.walk(str(tree), **kwargs))
    got = [(e.path, e.error.code if e.error else None) for e in entries]
    assert got == tool_records(dedo_tool, tree, args)
    for e in entries:
        assert e.walked and e.path == os.path.join(str(tree), e.rel)
        if e.error is None:
            assert (e.size, e.mtime_ns) == (os.stat(e.path).st_size, os.stat(e.path).st_mtime_ns)
        else:
            record = e.record().to_dict()
            assert record["file"] == e.path and record["errors"] == [dict(e.error._asdict())]


def test_walk_passes_paths_on_and_skips_the_folders_asked(tree):
    entries = list(dedofields.walk([tree / "a.dedo", tree / "none", tree], skip=[tree / "out"], exclude="keep/"))
    assert [(e.rel, e.walked, e.error and e.error.code) for e in entries] == [
        (str(tree / "a.dedo"), False, None),
        (str(tree / "none"), False, None),  # reading it says not_found
        ("a.dedo", True, None),
        ("b.txt", True, None),
        ("dangling.dedo", True, "not_found"),
        ("spam/c.dedo", True, None),
    ]
    with pytest.raises(TypeError):
        dedofields.walk([tree, 3])
    with pytest.raises(ValueError):
        dedofields.walk("a\0b")


def test_read_many_recursive_reads_what_dedo_r_reads(tree, dedo_tool):
    # The records of dedo json -r, errors included, and a source that is
    # not a path passed on as it is.
    done = subprocess.run([dedo_tool, "json", "-q", "-r", "--follow", "--exclude", "spam", str(tree)],
                          capture_output=True, timeout=60)
    expected = [json.loads(line) for line in done.stdout.splitlines()]
    docs = list(dedofields.read_many([tree, b"<p>bytes</p>"], recursive=True, follow=True, exclude="spam", jobs=3))
    assert [d.to_dict() for d in docs[:-1]] == expected
    assert docs[-1].path is None and docs[-1].text == "bytes\n"
    with pytest.raises(OSError) as info:
        list(dedofields.read_many([tree / "keep"], recursive=True, errors="raise"))
    assert info.value.code == "not_regular" and info.value.filename == str(tree / "keep" / "pipe")
