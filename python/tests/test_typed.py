"""The case table of typed values (tests/values/typed_values.json) through
the package: a Field carries exactly the typed members the table gives its
value, and Document.date each date case's date, as the record does.
Values of bytes that are not UTF-8 are left out: the filter hands them on
repaired (U+FFFD), so they are other values here."""

import base64
import json

import dedofields
from conftest import SOURCE_DIR

CASES = json.loads((SOURCE_DIR / "tests/values/typed_values.json").read_text(encoding="utf-8"))
TYPED = ("time", "timestamp", "addresses", "value")


def text_of(case):
    if "text" in case:
        return case["text"]
    if "text_base64" in case:
        return base64.b64decode(case["text_base64"]).decode("utf-8", "replace")
    return "".join(piece * times for piece, times in case["text_parts"])


def markup(keyword, text, end=True):
    escaped = text.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")
    return f'<begin_tag type="{keyword}"/>{escaped}' + ("<end_tag/>\n" if end else "")


def wanted(case):
    want = {k: case[k] for k in TYPED if k in case}
    if "addresses_repeat" in case:
        r = case["addresses_repeat"]
        want["addresses"] = [r["entry"]] * r["count"]
    return want


def members(field):
    got = {k: getattr(field, k) for k in TYPED if getattr(field, k) is not None}
    if "addresses" in got:
        got["addresses"] = [a._asdict() for a in got["addresses"]]
    return got


def test_every_value_of_the_table():
    cases = [c for c in CASES["values"] if "text_base64" not in c and not c.get("cut")]
    doc = dedofields.read("".join(markup(c["keyword"], text_of(c)) for c in cases).encode())
    assert len(doc.fields) == len(cases)
    for case, field in zip(cases, doc.fields):
        assert members(field) == wanted(case), case["why"]
    # A cut value has none, whether a limit or the document's end cut it.
    for case in (c for c in CASES["values"] if c.get("cut")):
        text = text_of(case)
        limited = dedofields.read(markup(case["keyword"], text).encode(), max_field_chars=len(text) - 1)
        unended = dedofields.read(markup(case["keyword"], text, end=False).encode())
        assert members(limited.fields[0]) == members(unended.fields[0]) == {}, case["why"]


def test_the_documents_date_of_every_case():
    for case in CASES["document_dates"]:
        # A cut field goes last without its end: the document's end cuts it.
        fields = case["fields"]
        body = "".join(markup(f["keyword"], f["text"]) for f in fields if not f.get("cut"))
        body += "".join(markup(f["keyword"], f["text"], end=False) for f in fields if f.get("cut"))
        doc = dedofields.read(body.encode())
        assert (doc.date._asdict() if doc.date else None) == case["date"], case["why"]
        assert doc.to_dict()["date"] == case["date"], case["why"]
