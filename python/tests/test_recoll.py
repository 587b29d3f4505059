"""Recoll's execm handler (dedofields.recoll) spoken to as recollindex
speaks to it: a file it cannot read gets Fileerror and the next one is
read; a file gives one document with Recoll's fields, then Eofnow."""

import io

from dedofields import recoll
from conftest import SOURCE_DIR


def message(**params):
    out = b""
    for name, value in params.items():
        out += b"%s: %d\n%s" % (name.encode(), len(value), value)
    return out + b"\n"


def answers(data):
    """The answers, each a dict of name to value."""
    inp, out = io.BytesIO(data), io.BytesIO()
    recoll.serve(inp, out)
    out.seek(0)
    result, current = [], {}
    while True:
        line = out.readline()
        if not line:
            return result
        if line == b"\n":
            result.append(current)
            current = {}
            continue
        name, size = line.rstrip(b"\n").split(b": ")
        current[name.decode()] = out.read(int(size))


def test_files_one_after_another():
    meeting = str(SOURCE_DIR / "examples/meeting.dedo").encode()
    got = answers(
        message(filename=b"/nonexistent/x.dedo")
        + message(filename=meeting)
        + message(filename=b"")  # the next document of the same file
    )
    assert got[0] == {"Fileerror": b""}
    doc = got[1]
    assert doc["title"] == b"Room change for Thursday's design review"
    assert doc["author"] == b"Priya Raman <priya.raman@example.com>"
    assert doc["recipient"].startswith(b"Tom Becker <tom.becker@example.com>, Ana Silva <ana.silva@example.com>")
    assert doc["modificationdate"] == b"1778515477"  # 2026-05-11 16:04:37, zoneless, as UTC
    assert doc["Document"].startswith(b"Hi Tom, hi Ana,") and doc["Mimetype"] == b"text/plain"
    assert "Eofnext" in doc
    assert got[2] == {"Eofnow": b""}
