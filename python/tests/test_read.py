"""read(): the document of a path, of bytes and of a file object, member
for member the record `dedo json` writes for the same file."""

import gc
import io
import json
import os
import pathlib
import signal
import subprocess
import sys
import time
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


def _as_record(field):
    # The record leaves out the typed members a field does not have.
    d = {k: v for k, v in field._asdict().items() if v is not None or k not in _TYPED}
    if "addresses" in d:
        d["addresses"] = [a._asdict() for a in d["addresses"]]
    return d


_TYPED = ("time", "timestamp", "addresses", "value")


def test_document_members_agree_with_its_record(examples, corpus):
    for path in examples + corpus:
        doc = dedofields.read(path)
        record = doc.to_dict()
        assert [_as_record(f) for f in doc.fields] == record["fields"]
        assert (doc.date._asdict() if doc.date else None) == record["date"]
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


def first_of_stream(source):
    return next(dedofields.stream(source))


@pytest.mark.parametrize("how", [dedofields.read, dedofields.Filter, first_of_stream])
@pytest.mark.parametrize(
    "source, error, code",
    [
        ("/nonexistent/dir/file.dedo", FileNotFoundError, "not_found"),
        (".", IsADirectoryError, "is_directory"),
    ],
)
def test_unreadable_paths_raise_with_the_file_name_and_code(how, source, error, code):
    with pytest.raises(error) as info:
        how(source)
    assert info.value.filename == source and info.value.code == code
    assert "-r" not in str(info.value)  # the tool's option, not Python's


@pytest.mark.parametrize("how", ["read", "read_many"])
def test_a_path_with_a_nul_is_refused(tmp_path, how):
    # The system would read the file named by the bytes before the NUL.
    (tmp_path / "a").write_bytes(b"<p>a</p>")
    for name in (str(tmp_path / "a") + "\0evil", pathlib.PurePath(str(tmp_path / "a") + "\0")):
        with pytest.raises(ValueError, match="embedded null byte"):
            if how == "read":
                dedofields.read(name)
            else:
                list(dedofields.read_many([name]))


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


class BadPosition(io.BytesIO):
    """A file object whose tell() or seek(0, 2) answers what it is told to."""

    def __init__(self, method, answer):
        super().__init__(b"<p>some text</p>")
        self.method, self.answer = method, answer

    def tell(self):
        return self.answer if self.method == "tell" else super().tell()

    def seek(self, pos, whence=0):
        here = super().seek(pos, whence)
        return self.answer if (self.method, whence) == ("seek", 2) else here


@pytest.mark.parametrize(
    "method, answer, error, match",
    [
        ("tell", None, TypeError, r"tell\(\) answered None, not a position"),
        ("tell", -1, ValueError, r"tell\(\) answered -1, not a position"),
        ("seek", "12", TypeError, r"seek\(0, 2\) answered '12', not a position"),
        ("seek", -5, ValueError, r"seek\(0, 2\) answered -5, not a position"),
    ],
)
def test_a_file_object_that_answers_no_position(method, answer, error, match):
    for call in (dedofields.read, lambda f: next(dedofields.read_many([f])), dedofields.Filter):
        with pytest.raises(error, match=match):
            call(BadPosition(method, answer))


def test_a_file_object_with_less_data_than_its_end_says_is_changed():
    data = b"<p>some text</p>"
    with pytest.raises(OSError, match="changed while it was read") as info:
        dedofields.read(BadPosition("seek", len(data) + 100))
    assert info.value.code == "changed"
    record = next(dedofields.read_many([BadPosition("seek", len(data) + 100)])).to_dict()
    assert record["counts"]["bytes"] == len(data) and record["text"] == dedofields.read(data).text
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


def has_open(pid, path):
    """Whether the process has the file open."""
    for fd in pathlib.Path(f"/proc/{pid}/fd").iterdir():
        try:
            if os.readlink(fd) == str(path):
                return True
        except OSError:
            pass
    return False


@pytest.mark.parametrize(
    "call",
    ["dedofields.read(fifo)", "list(dedofields.read_many([fifo]))",
     "list(dedofields.read_many([fifo], errors='raise'))"],
)
def test_ctrl_c_ends_a_wait_for_a_fifo(tmp_path, call):
    # A FIFO that no writer opens: the reader waits for its first bytes
    # until Ctrl-C, and the next read is not stopped.
    fifo = tmp_path / "fifo"
    os.mkfifo(fifo)
    code = f"""if True:
        import sys
        import dedofields
        fifo = sys.argv[1]
        try:
            {call}
        except KeyboardInterrupt:
            print("interrupted")
        print(dedofields.read(b"next").text)
    """
    # Ctrl-C as on a terminal, even where the suite runs with SIGINT ignored
    # (started in the background by a shell), which a child would inherit.
    child = subprocess.Popen([sys.executable, "-c", code, str(fifo)], stdout=subprocess.PIPE, text=True,
                             preexec_fn=lambda: signal.signal(signal.SIGINT, signal.SIG_DFL))
    try:
        while not has_open(child.pid, fifo):
            assert child.poll() is None
            time.sleep(0.01)
        child.send_signal(signal.SIGINT)
        out, _ = child.communicate(timeout=10)
    finally:
        child.kill()
        child.wait()
    assert (child.returncode, out) == (0, "interrupted\nnext\n")
