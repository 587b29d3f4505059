"""Filter: chunks as a host reads them, the position record, policies."""

import io
import pathlib

import pytest

import dedofields
from dedofields import Break, Chars, FieldBegin, FieldEnd


def read_chunks(f, limit=100000):
    chunks = []
    for _ in range(limit):
        chunks.append(f.read_chunk())
        if chunks[-1].result != 1:
            return chunks
    raise AssertionError("the filter never reached the end")


def text_of(chunks):
    """The document text as the events give it: characters, and a line
    feed for each line break."""
    out = []
    for c in chunks:
        for e in c.events:
            if isinstance(e, Chars):
                out.append(e.text)
            elif isinstance(e, Break) and e.kind == 1:
                out.append("\n")
    return "".join(out)


def one_read(kind, chars):
    return -1 if kind == 2 else 0


def test_events_of_one_field():
    with dedofields.Filter(b'<begin_tag type="MAIL_TO"/>Bob<end_tag/>', policy=one_read) as f:
        chunk = f.read_chunk()
    assert chunk.result == -1
    assert chunk.events == (
        FieldBegin(number=0, first_id=0x1366A, second_id=0x1366A, keyword="MAIL_TO"),
        Chars("Bob"),
        FieldEnd(0),
        Break(kind=2, answer=-1),
    )


def replay(chunk):
    """A policy that gives the answers the chunk's breaks were given."""
    answers = iter([e.answer for e in chunk.events if isinstance(e, Break)])
    return lambda kind, chars: next(answers)


@pytest.mark.parametrize("policy", ["every", "chars:7", "random:3"])
def test_restored_record_repeats_its_chunk(examples, corpus, policy):
    repeated = 0
    for path in examples + corpus[:40]:
        with dedofields.Filter(path, policy=policy) as f, dedofields.Filter(path) as fresh:
            while True:
                record = f.save()
                chunk = f.read_chunk()
                after = f.save()
                # Into the same instance and into a fresh one.
                for g in (f, fresh):
                    g.policy = replay(chunk)
                    g.restore(record)
                    assert g.read_chunk() == chunk, path
                    assert g.save() == after
                    repeated += 1
                f.policy = policy
                if chunk.result != 1:
                    break
    assert repeated > 200


def test_every_break_gives_the_text_of_one_read(examples, corpus):
    for path in examples + corpus:
        with dedofields.Filter(path, policy=one_read) as f:
            whole = read_chunks(f)
        with dedofields.Filter(path, policy="every") as f:
            chunks = read_chunks(f)
        assert len(whole) == 1
        assert text_of(chunks) == text_of(whole) == dedofields.read(path).text, path
        # Every chunk but the last ends at its first line break.
        for c in chunks[:-1]:
            assert [e.kind for e in c.events if isinstance(e, Break)] == [1]


def test_sources_give_the_same_chunks(examples, tmp_path):
    path = examples[0]
    data = path.read_bytes()

    class Pipe(io.RawIOBase):  # a file object that cannot seek
        def __init__(self):
            self.inner = io.BytesIO(data)

        def readable(self):
            return True

        def readinto(self, b):
            return self.inner.readinto(b)

    embedded = io.BytesIO(b"junk" + data)
    embedded.seek(4)  # a document starts where the object stands
    results = []
    for source in (path, str(path), data, bytearray(data), memoryview(data), open(path, "rb"), Pipe(), embedded):
        with dedofields.Filter(source, policy="every") as f:
            results.append(read_chunks(f))
    assert all(r == results[0] for r in results)


def test_policy_errors_are_raised_after_the_read():
    def policy(kind, chars):
        raise KeyError("boom")

    with dedofields.Filter(b"one\ntwo\n", policy=policy) as f:
        record = f.save()
        with pytest.raises(KeyError, match="boom"):
            f.read_chunk()
        # The instance is still usable.
        f.policy = "every"
        f.restore(record)
        assert f.read_chunk().events == (Chars("one"), Break(1, 1))
        f.policy = lambda kind, chars: "yes"
        with pytest.raises(TypeError, match="str"):
            f.read_chunk()
        f.policy = lambda kind, chars: 1 << 40
        with pytest.raises(OverflowError):
            f.read_chunk()


def test_the_filter_takes_the_low_16_bits_of_an_answer():
    for answer, like in ((65537, 1), (65535, -1), (65532, -4), (65536, 0)):
        chunks = []
        for policy in (answer, like):
            with dedofields.Filter(b"one\ntwo\n", policy=lambda kind, chars: policy) as f:
                chunk = f.read_chunk()
                chunks.append(([(type(e), getattr(e, "kind", None)) for e in chunk.events], chunk.result))
        assert chunks[0] == chunks[1], answer


def test_file_object_errors_are_raised_after_the_read():
    class Failing(io.BytesIO):
        def readinto(self, b):
            raise OSError(5, "disk on fire")

    with dedofields.Filter(Failing(b"abc")) as f:
        with pytest.raises(OSError, match="disk on fire"):
            f.read_chunk()


def test_a_policy_may_not_reenter_its_filter():
    with dedofields.Filter(b"a\nb\n") as f:
        f.policy = lambda kind, chars: f.read_chunk()
        with pytest.raises(ValueError, match="in use"):
            f.read_chunk()


@pytest.mark.parametrize(
    "call, error, match",
    [
        (lambda f: f.restore(b"short"), ValueError, "16 bytes, not 5"),
        (lambda f: f.restore("0" * 16), TypeError, "bytes-like"),
        (lambda f: setattr(f, "policy", 42), TypeError, "policy"),
        (lambda f: setattr(f, "policy", "chars:x"), ValueError, "chars:N"),
    ],
)
def test_bad_arguments(call, error, match):
    with dedofields.Filter(b"text") as f:
        with pytest.raises(error, match=match):
            call(f)


def test_tell_seek_and_closed():
    f = dedofields.Filter(b"a\nb\n", policy="every")
    start = f.save()
    assert f.read_chunk().result == 1
    after = f.save()
    assert start[:4] != after[:4]  # resumePos moved past the chunk
    # tell copies the reader's position into the record ...
    f.restore(start)
    assert f.tell() == 0 and f.save()[:4] == after[:4]
    # ... and seek moves the reader to the record's.
    f.restore(start)
    assert f.seek() == 0 and f.tell() == 0 and f.save()[:4] == start[:4]
    assert f.library == dedofields.info()["library"]
    f.close()
    assert f.closed
    for call in (f.read_chunk, f.save, f.tell, f.seek):
        with pytest.raises(ValueError, match="closed"):
            call()
    f.close()  # twice is fine


@pytest.mark.parametrize(
    "source, error",
    [
        (123, TypeError),
        (io.StringIO("text"), TypeError),
        ("/nonexistent/file.dedo", FileNotFoundError),
    ],
)
def test_bad_sources(source, error):
    with pytest.raises(error) as info:
        dedofields.Filter(source)
    if error is FileNotFoundError:
        assert info.value.filename == source


def test_library_errors_name_the_path(tmp_path):
    bogus = tmp_path / "libnothing.so"
    bogus.write_bytes(b"not a library")
    for path in (bogus, tmp_path / "missing.so"):
        with pytest.raises(dedofields.LibraryError, match=str(path)) as info:
            dedofields.Filter(b"", library=path)
        assert info.value.path == str(path)
        assert isinstance(info.value, OSError)


def test_a_filter_that_refuses_the_document(dedo_tool, tmp_path, monkeypatch):
    # The test filter that will not open a stream while a flag file is
    # there: Filter raises an OSError with the record's code; read() and
    # stream() give the document with the error, as dedo json does.
    failing = pathlib.Path(dedo_tool).resolve().parents[2] / "tests" / "serve" / "libdedo_failing_filter.so"
    if not failing.exists():
        pytest.skip("no failing test filter in this build")
    flag = tmp_path / "fail"
    flag.write_bytes(b"")
    monkeypatch.setenv("DEDO_REAL_FILTER", dedofields.info()["library"])
    monkeypatch.setenv("DEDO_FAIL_FLAG", str(flag))
    with pytest.raises(OSError) as info:
        dedofields.Filter(b"<p>x</p>", library=failing)
    assert info.value.code == "filter_error"
    codes = [e.code for e in dedofields.read(b"<p>x</p>", library=failing).errors]
    s = dedofields.stream(b"<p>x</p>", library=failing)
    assert list(s) == [] and [e.code for e in s.errors] == codes == ["filter_error"]
