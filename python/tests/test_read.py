"""read(): the document of a path, of bytes and of a file object, member
for member the record `dedo json` writes for the same file."""

import gc
import io
import json
import os
import subprocess
import sys
import tracemalloc

import pytest

import dedofields

# The members of a record that only a named file has.
FILE_MEMBERS = ("file", "file_bytes", "size", "mtime")


def dedo_lines(tool, paths, *options):
    out = subprocess.run([tool, "json", "--quiet", *options, "--", *map(os.fsencode, paths)],
                         capture_output=True, check=False).stdout
    lines = out.decode().splitlines(keepends=True)
    assert len(lines) == len(paths)
    return lines


def dedo_json(tool, paths, *options):
    return [json.loads(line) for line in dedo_lines(tool, paths, *options)]


def without_file(record):
    return {k: v for k, v in record.items() if k not in FILE_MEMBERS}


def test_records_equal_the_tools(examples, corpus, dedo_tool):
    paths = examples + corpus
    for path, line in zip(paths, dedo_lines(dedo_tool, paths)):
        record = json.loads(line)
        doc = dedofields.read(path)
        assert doc.to_dict() == record, path
        assert doc.to_json() == line
        data = path.read_bytes()
        for source in (data, bytearray(data), memoryview(data), io.BytesIO(data)):
            assert dedofields.read(source).to_dict() == without_file(record), (path, type(source))
        with open(path, "rb") as f:
            assert dedofields.read(f).to_dict() == without_file(record)


def test_a_name_that_is_not_utf8(tmp_path, dedo_tool):
    name = os.fsdecode(bytes(tmp_path) + b"/caf\xe9.dedo")  # surrogateescape keeps the byte
    with open(name, "wb") as f:
        f.write(b'<begin_tag type="MAIL_TO"/>x<end_tag/>')
    doc = dedofields.read(name)
    assert doc.path == name
    record = doc.to_dict()
    assert record == dedo_json(dedo_tool, [name])[0]
    assert "file_bytes" in record and "\ufffd" in record["file"]
    with pytest.raises(FileNotFoundError) as info:
        dedofields.read(name + "x")
    assert info.value.filename == name + "x"


@pytest.mark.parametrize(
    "options, flags",
    [
        ({"max_text_chars": 9}, ["--max-text-chars", "9"]),
        ({"max_body_chars": 5}, ["--max-body-chars", "5"]),
        ({"max_field_chars": 3}, ["--max-field-chars", "3"]),
        ({"max_fields": 2}, ["--max-fields", "2"]),
        ({"no_text": True}, ["--no-text"]),
        ({"chunk": "every"}, ["--chunk", "every"]),
        ({"chunk": "random:7", "max_fields": 0}, ["--chunk", "random:7", "--max-fields", "0"]),
    ],
)
def test_options_are_the_tools(examples, corpus, dedo_tool, options, flags):
    paths = examples + corpus[:60]
    for path, record in zip(paths, dedo_json(dedo_tool, paths, *flags)):
        assert dedofields.read(path, **options).to_dict() == record, path


def test_document_members_agree_with_its_record(examples, corpus):
    for path in examples + corpus:
        doc = dedofields.read(path)
        record = doc.to_dict()
        assert [f._asdict() for f in doc.fields] == record["fields"]
        assert doc.text == record["text"] and doc.body == record["body"]
        assert doc.counts == record["counts"] and doc.chunks == record["chunks"]
        assert doc.path == str(path)
        for keyword in {f.keyword for f in doc.fields}:
            texts = [f.text for f in doc.fields if f.keyword == keyword]
            assert doc.get(keyword) == texts[0] and doc.get_all(keyword) == texts
        assert doc.get("MAIL_NO_SUCH_KEYWORD") is None and doc.get_all("MAIL_NO_SUCH_KEYWORD") == []


def test_message_example(examples):
    doc = dedofields.read(next(p for p in examples if p.name == "message.dedo"))
    assert doc.get("MAIL_SUBJECT") == "Quarterly report – draft 2"
    assert doc.fields[0].keyword == "MAIL_FROM" and doc.fields[0].closed_by == "end"
    assert doc.errors == ()
    assert doc.text.startswith("Alice Martin <alice@example.org>\n")


@pytest.mark.parametrize(
    "source, error",
    [
        ("/nonexistent/dir/file.dedo", FileNotFoundError),
        (".", IsADirectoryError),
    ],
)
def test_unreadable_paths_raise_with_the_file_name(source, error):
    with pytest.raises(error) as info:
        dedofields.read(source)
    assert info.value.filename == source


@pytest.mark.skipif(os.geteuid() == 0, reason="root reads every file")
def test_permission_denied(tmp_path):
    p = tmp_path / "secret.dedo"
    p.write_bytes(b"x")
    p.chmod(0)
    with pytest.raises(PermissionError):
        dedofields.read(p)


@pytest.mark.parametrize(
    "call, error",
    [
        (lambda: dedofields.read(42), TypeError),
        (lambda: dedofields.read(io.StringIO("text")), TypeError),
        (lambda: dedofields.read(b"", max_fields=-1), ValueError),
        (lambda: dedofields.read(b"", max_body_chars="10"), TypeError),
        (lambda: dedofields.read(b"", chunk="sometimes"), ValueError),
        (lambda: dedofields.read(b"", colour="red"), TypeError),
        (lambda: dedofields.read(b"", library=3), TypeError),
    ],
)
def test_bad_arguments(call, error):
    with pytest.raises(error):
        call()


class Awkward(io.BytesIO):
    """A file object whose readinto answers what it is told to."""

    def __init__(self, answer):
        super().__init__(b"<p>some text</p>")
        self.answer = answer

    def readinto(self, b):
        return self.answer(b)


def unreadable(b):
    raise OSError(5, "unreadable sector")


@pytest.mark.parametrize(
    "answer, error, match",
    [
        (unreadable, OSError, "unreadable sector"),
        (lambda b: None, BlockingIOError, "no data ready"),
        (lambda b: len(b) + 1, ValueError, "more bytes"),
        (lambda b: -1, TypeError, "unexpected"),
        (lambda b: "three", TypeError, "no integer"),
    ],
)
def test_file_objects_that_misbehave_raise(answer, error, match):
    with pytest.raises(error, match=match):
        dedofields.read(Awkward(answer))
    with pytest.raises(error, match=match):
        next(dedofields.read_many([Awkward(answer)]))


def test_a_file_object_with_less_data_than_its_end_says_is_changed():
    class Shorter(io.BytesIO):
        def seek(self, pos, whence=0):
            at = super().seek(pos, whence)
            return at + 100 if whence == 2 else at

    data = b'<begin_tag type="MAIL_TO"/>x<end_tag/>\nbody\n'
    with pytest.raises(OSError, match="changed while it was read") as info:
        dedofields.read(Shorter(data))
    assert info.value.code == "changed"
    record = next(dedofields.read_many([Shorter(data)])).to_dict()
    assert record["counts"]["bytes"] == len(data) and record["text"] == "x\nbody\n"
    assert [e["code"] for e in record["errors"]] == ["changed"]


def test_a_file_object_of_text_is_refused():
    class TextRead(io.RawIOBase):
        def readable(self):
            return True

        def read(self, n=-1):
            return "text"

    with pytest.raises(TypeError, match="binary"):
        dedofields.read(TextRead())


def test_no_leak_over_many_reads(examples):
    data = examples[0].read_bytes()
    path = str(examples[0])
    for _ in range(200):  # warm every cache first
        dedofields.read(data).to_dict()
    gc.collect()
    tracemalloc.start()
    try:
        before = tracemalloc.get_traced_memory()[0]
        for i in range(10000):
            doc = dedofields.read(data if i % 2 else path)
            doc.fields, doc.text, doc.to_dict()
        del doc
        gc.collect()
        after = tracemalloc.get_traced_memory()[0]
    finally:
        tracemalloc.stop()
    assert after - before < 64 * 1024, (before, after)


def test_reference_counts():
    # Counted outside the asserts, whose rewriting by pytest keeps values alive.
    data = b'<begin_tag type="MAIL_TO"/>Bob<end_tag/>'
    before = sys.getrefcount(data)
    doc = dedofields.read(data)
    after = sys.getrefcount(data)
    assert after == before  # the document keeps no reference to its source
    n_doc = sys.getrefcount(doc)
    fields = doc.fields
    same = doc.fields is fields  # built once, then kept
    n_fields, n_field = sys.getrefcount(fields), sys.getrefcount(fields[0])
    assert (n_doc, same, n_fields, n_field) == (2, True, 3, 2)
