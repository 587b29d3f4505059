"""stream(): a document's body in pieces and its fields as they close, in
document order, the same document as read() gives; its errors, and a
stop that does not wait."""

import io
import os
import threading

import pytest

import dedofields


def test_the_items_in_order_are_the_document_read_gives(examples, corpus):
    # The text is the body and the fields' texts in document order, so the
    # items joined give it back exactly when each is in its place.
    for path in examples + corpus:
        doc = dedofields.read(path)
        s = dedofields.stream(path)
        assert s.counts is None
        items = list(s)
        fields = [i for i in items if isinstance(i, dedofields.Field)]
        assert fields == list(doc.fields), path
        assert "".join(i for i in items if isinstance(i, str)) == doc.body
        assert "".join(i.text if isinstance(i, dedofields.Field) else i for i in items) == doc.text
        assert (s.counts, s.errors, s.chunks) == (doc.counts, doc.errors, doc.chunks)


def test_the_body_comes_in_pieces_of_64_kib_cut_between_characters():
    data = ("<p>" + "日本語 Grüße 🚚 " * 30000 + "</p>").encode() + b'<begin_tag type="MAIL_TO"/>Bob<end_tag/>'
    items = list(dedofields.stream(data))
    pieces = [i for i in items if isinstance(i, str)]
    assert len(pieces) > 8 and all(len(p.encode()) <= 64 << 10 for p in pieces)
    assert "".join(pieces) == dedofields.read(data).body
    assert items[-1].text == "Bob"  # the field after all of the body before it


@pytest.mark.parametrize(
    "options, check",
    [
        ({"no_text": True}, lambda items: all(isinstance(i, dedofields.Field) for i in items) and len(items) == 2),
        ({"max_body_chars": 5}, lambda items: "".join(i for i in items if isinstance(i, str)) == "Hi Bo"),
        ({"max_fields": 1}, lambda items: [i.text for i in items if isinstance(i, dedofields.Field)] == ["A"]),
    ],
    ids=["no_text", "max_body_chars", "max_fields"],
)
def test_options_are_reads(options, check):
    data = b'<begin_tag type="MAIL_TO"/>A<end_tag/><p>Hi Bob</p><begin_tag type="MAIL_CC"/>B<end_tag/>'
    assert check(list(dedofields.stream(data, **options)))


def test_a_document_that_cannot_be_read_raises_from_the_iteration(tmp_path):
    with pytest.raises(FileNotFoundError) as info:
        next(dedofields.stream(tmp_path / "missing.dedo"))
    assert info.value.code == "not_found" and info.value.filename == str(tmp_path / "missing.dedo")

    class Failing(io.BytesIO):
        def readinto(self, b):
            raise OSError(5, "unreadable sector")

    with pytest.raises(OSError, match="unreadable sector"):
        list(dedofields.stream(Failing(b"<p>text</p>")))


def test_a_walk_entry_with_an_error_raises_its_error(tmp_path):
    os.mkfifo(tmp_path / "pipe")  # not opened by the walk: not_regular
    (entry,) = dedofields.walk(tmp_path)
    with pytest.raises(OSError) as info:
        list(dedofields.stream(entry))
    assert info.value.code == "not_regular"


def test_close_from_another_thread_stops_a_reader_that_waits_for_input(tmp_path):
    fifo = tmp_path / "fifo"
    os.mkfifo(fifo)  # no writer: the reader waits
    s = dedofields.stream(fifo)
    closer = threading.Timer(0.2, s.close)
    closer.start()
    with pytest.raises(StopIteration):
        next(s)  # ends once closed, with nothing read
    closer.join()
    assert s.counts is None
    with dedofields.stream(fifo):
        pass  # leaving the block stops the reader as it waits
