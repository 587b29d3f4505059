"""Recoll's persistent input handler for dEDO Fields Files (its ``execm``
protocol): Recoll starts it once and hands it one file after another, each
read with the package, so that no process is started per file.

Each document gives Recoll its body as text and the fields Recoll
searches: ``title`` (the subject), ``author`` (the senders), ``recipient``
(To, Cc and Bcc), and ``modificationdate``, the document's date
(Document.date) as a Unix time, which Recoll keeps as the document's time
(dmtime) and searches with ``date:`` (by day in the indexer's local time).  The shipped
``mimeconf`` runs it as ``rcldedo.py``; ``docs/indexers.md`` has the steps.

The protocol: a message is lines ``NAME: SIZE`` each followed by SIZE bytes,
ended by an empty line; the answer is the same.  A file gives one document
(``Eofnext``); asked for the next, the handler answers ``Eofnow``; a file it
cannot read gets ``Fileerror``.
"""

import os
import sys
from typing import BinaryIO, Dict, List, Optional

import dedofields

__all__ = ["fields_of", "main"]


def _mailboxes(doc: dedofields.Document, keyword: str) -> List[str]:
    out: List[str] = []
    for f in doc.fields:
        if f.keyword != keyword:
            continue
        if f.addresses:
            out.extend(f"{a.name} <{a.address}>" if a.name else a.address for a in f.addresses)
        elif f.text.strip():
            out.append(f.text.strip())
    return out


def fields_of(doc: dedofields.Document) -> Dict[str, bytes]:
    """The answer for one document: Recoll's fields and the text."""
    out: Dict[str, bytes] = {"Mimetype": b"text/plain", "charset": b"utf-8"}
    subject = doc.get("MAIL_SUBJECT")
    if subject:
        out["title"] = subject.encode()
    author = _mailboxes(doc, "MAIL_FROM")
    if author:
        out["author"] = ", ".join(author).encode()
    recipients = [m for k in ("MAIL_TO", "MAIL_CC", "MAIL_BCC") for m in _mailboxes(doc, k)]
    if recipients:
        out["recipient"] = ", ".join(recipients).encode()
    if doc.date is not None:
        out["modificationdate"] = str(doc.date.timestamp).encode()
    out["Document"] = (doc.body or "").strip("\n").encode()
    return out


def _read_message(inp: BinaryIO) -> Optional[Dict[str, bytes]]:
    params: Dict[str, bytes] = {}
    while True:
        line = inp.readline()
        if not line:
            return None  # Recoll closed the pipe
        line = line.rstrip(b"\n")
        if not line:
            return params
        name, _, size = line.partition(b":")
        n = int(size.strip() or b"0")
        data = inp.read(n) if n > 0 else b""
        if len(data) != n:
            return None
        params[name.decode("ascii", "replace").strip().lower()] = data


def _answer(out: BinaryIO, fields: Dict[str, bytes]) -> None:
    for name, value in fields.items():
        out.write(b"%s: %d\n" % (name.encode("ascii"), len(value)))
        out.write(value)
    out.write(b"\n")
    out.flush()


def serve(inp: BinaryIO, out: BinaryIO) -> None:
    """Answers Recoll's messages until it closes the pipe."""
    path = b""
    given = False  # the current file's document was handed over
    while True:
        params = _read_message(inp)
        if params is None:
            return
        name = params.get("filename", b"")
        if name:
            path, given = name, False
        if given and not params.get("ipath"):
            _answer(out, {"Eofnow": b""})
            continue
        given = True
        try:
            doc = dedofields.read(os.fsdecode(path))
            fields = fields_of(doc)
        except Exception as e:  # a bad file is Recoll's to report; the next one is read
            print(f"rcldedo.py: {os.fsdecode(path)}: {e}", file=sys.stderr)
            _answer(out, {"Fileerror": b""})
            continue
        fields["Eofnext"] = b""
        _answer(out, fields)


def main() -> int:
    serve(sys.stdin.buffer, sys.stdout.buffer)
    return 0


if __name__ == "__main__":
    sys.exit(main())
