"""dedofields.xapian over a tree large enough for its worker processes:
a first run indexes every file, a second replaces the changed ones in the
existing database (compacted with the workers' own) and deletes the
removed one, each path once; a file that cannot be read is reported and
the run goes on."""

import os

import pytest

xapian = pytest.importorskip("xapian")

import dedofields.xapian as dx  # noqa: E402


def write(path, n, word):
    path.write_text(
        f'<begin_tag type="MAIL_SUBJECT"/>Note {word}<end_tag/>'
        f'<begin_tag type="MAIL_CLIENT_SUBMIT_TIME"/>2024-03-{n % 28 + 1:02d} 10:00:00Z<end_tag/>'
        f"<p>body {n}</p>",
        encoding="utf-8",
    )


def paths_of(db, query):
    enquire = xapian.Enquire(db)
    enquire.set_query(xapian.Query(query))
    return sorted(os.path.basename(m.document.get_data().split(b"\n")[0][4:]) for m in enquire.get_mset(0, 1000))


def test_first_run_then_changes(tmp_path):
    tree = tmp_path / "tree"
    tree.mkdir()
    files = [tree / f"m{n:03d}.dedo" for n in range(150)]
    for n, f in enumerate(files):
        write(f, n, "first")
    db_path = str(tmp_path / "db")
    assert dx.index(db_path, [str(tree)], jobs=4) == {
        "indexed": 150, "replaced": 0, "unchanged": 0, "deleted": 0, "failed": 0}

    for n, f in enumerate(files[:100]):
        write(f, n, "second")
        os.utime(f, ns=(0, 10**18 + n))  # a time of its own, whatever the clock
    files[149].unlink()
    (tree / "bad.dedo").symlink_to("gone")  # a file that cannot be read
    counts = dx.index(db_path, [str(tree)], jobs=4)
    assert counts == {"indexed": 0, "replaced": 100, "unchanged": 49, "deleted": 1, "failed": 1}

    db = xapian.Database(db_path)
    assert db.get_doccount() == 149
    assert len(paths_of(db, "Ssecond")) == 100 and len(paths_of(db, "Sfirst")) == 49
    # Each path once, and the mail's day as a term and in slot 0.
    assert len(list(db.allterms(b"U"))) == 149
    assert paths_of(db, "D20240302") == sorted(f"m{n:03d}.dedo".encode() for n in range(149) if n % 28 == 1)
    doc = db.get_document(next(iter(db.postlist(dx.unique_term(os.fsencode(files[1]))))).docid)
    assert doc.get_value(dx.DATE_SLOT) == b"202403021000"


def test_a_file_gone_before_a_worker_reads_it(tmp_path, monkeypatch, capsys):
    # The walk lists it, then it goes: reported, the run goes on, and what
    # was indexed of it stays until a run finds it gone.
    tree = tmp_path / "tree"
    tree.mkdir()
    files = [tree / f"m{n:03d}.dedo" for n in range(100)]
    for n, f in enumerate(files):
        write(f, n, "first")
    db_path = str(tmp_path / "db")
    dx.index(db_path, [str(tree)], jobs=4)
    for n, f in enumerate(files):
        write(f, n, "second")
        os.utime(f, ns=(0, 10**18 + n))

    gone = files[7]
    real_read = dx.dedofields._binding.read

    def read(library, options, kind, name, payload):
        if name == str(gone):
            gone.unlink()
        return real_read(library, options, kind, name, payload)

    monkeypatch.setattr(dx.dedofields._binding, "read", read)  # the workers are forked after this
    counts = dx.index(db_path, [str(tree)], jobs=4)
    assert counts == {"indexed": 0, "replaced": 99, "unchanged": 0, "deleted": 0, "failed": 1}
    assert f"{gone}: cannot open" in capsys.readouterr().err
    db = xapian.Database(db_path)
    assert db.get_doccount() == 100 and paths_of(db, "Sfirst") == [b"m007.dedo"]
