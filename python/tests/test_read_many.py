"""read_many(): documents on C++ threads, in input order, errors as
records, the GIL released while the filter works."""

import os
import pathlib
import random
import sys
import threading

import pytest

import dedofields
from corpus import document


def test_input_order_and_error_records(corpus, tmp_path):
    missing = tmp_path / "missing.dedo"
    sources = list(corpus)
    sources[17:17] = [missing]
    sources[100:100] = [tmp_path]  # a directory
    sources[150:150] = [corpus[3].read_bytes()]
    expected = []
    for s in sources:
        try:
            expected.append(dedofields.read(s).to_dict())
        except OSError:
            expected.append(None)
    docs = list(dedofields.read_many(iter(sources), jobs=4))
    assert len(docs) == len(sources)
    for doc, want, source in zip(docs, expected, sources):
        if want is None:
            assert doc.errors and doc.path == str(source)
            assert doc.to_dict()["errors"]
        else:
            assert doc.to_dict() == want


def test_errors_raise_names_the_file(corpus, tmp_path):
    missing = tmp_path / "missing.dedo"
    it = dedofields.read_many([corpus[0], missing, corpus[1]], jobs=2, errors="raise")
    assert next(it).path == str(corpus[0])
    with pytest.raises(FileNotFoundError) as info:
        next(it)
    assert info.value.filename == str(missing)


def test_options_reach_every_document(corpus):
    for doc in dedofields.read_many(corpus[:50], jobs=3, max_fields=1, no_text=True):
        assert len(doc.fields) <= 1 and doc.text is None and doc.body is None


@pytest.mark.parametrize("jobs", [1, 2, 16])
def test_many_more_files_than_threads_and_early_stop(corpus, jobs):
    it = dedofields.read_many(corpus, jobs=jobs)
    first = [next(it) for _ in range(5)]
    assert [d.path for d in first] == [str(p) for p in corpus[:5]]
    del it  # stops the workers; nothing hangs


@pytest.mark.parametrize(
    "kwargs, error, match",
    [({"jobs": 0}, ValueError, "jobs"), ({"jobs": "2"}, TypeError, "jobs"), ({"errors": "ignore"}, ValueError, "errors"),
     ({"max_fields": -2}, ValueError, "max_fields"),
     ({"max_text": 5}, TypeError, r"^read_many\(\) got an unexpected keyword argument 'max_text'$"),
     ({"include": "*.dedo"}, ValueError, "recursive=True")],
)
def test_bad_arguments(corpus, kwargs, error, match):
    with pytest.raises(error, match=match):
        list(dedofields.read_many(corpus[:3], **kwargs))


@pytest.mark.parametrize("sources", ["mail/one.dedo", b"<p>one</p>", bytearray(b"x"), pathlib.Path("mail")])
def test_one_source_for_the_iterable_is_refused(sources):
    # Iterated, a path would be read as one file per character.
    with pytest.raises(TypeError, match="iterable of sources"):
        dedofields.read_many(sources)


@pytest.mark.parametrize("jobs", [1, 3])
def test_sources_are_taken_at_most_two_per_thread_ahead(corpus, jobs):
    taken = []

    def sources():
        for p in corpus[:40]:
            taken.append(p)
            yield p

    read = 0
    for doc in dedofields.read_many(sources(), jobs=jobs):
        read += 1
        assert len(taken) - read <= 2 * jobs
    assert read == 40


def test_a_bad_source_raises_in_its_turn(corpus):
    it = dedofields.read_many([corpus[0], 42, corpus[1]], jobs=2)
    assert next(it).path == str(corpus[0])
    with pytest.raises(TypeError):
        next(it)


@pytest.fixture(scope="module")
def long_document(tmp_path_factory):
    rng = random.Random(5)
    parts = [document(rng) for _ in range(200)]
    data = b"".join(parts) * 200  # tens of megabytes
    path = tmp_path_factory.mktemp("long") / "long.dedo"
    path.write_bytes(data)
    return path


def counting_thread():
    """A thread that counts while it holds the GIL and hands the GIL back
    at every turn; no forced switches, so that it counts only while the
    main thread has let go of the GIL."""
    state = {"count": 0, "stop": False}
    started = threading.Event()

    def run():
        started.set()
        while not state["stop"]:
            state["count"] += 1
            os.sched_yield()  # releases the GIL, so the main thread gets it back promptly

    t = threading.Thread(target=run)
    return state, started, t


@pytest.mark.parametrize("how", ["read", "read_many"])
def test_the_gil_is_released_while_reading(long_document, how):
    interval = sys.getswitchinterval()
    # The main thread keeps the GIL unless it lets go (for a read far
    # shorter than this), and gets it back at the latest after it.
    sys.setswitchinterval(5)
    state, started, t = counting_thread()
    try:
        t.start()
        started.wait()
        before = state["count"]
        if how == "read":
            doc = dedofields.read(long_document)
        else:
            doc = next(dedofields.read_many([long_document], jobs=1))
        after = state["count"]
    finally:
        state["stop"] = True
        sys.setswitchinterval(interval)
        t.join()
    assert doc.counts["bytes"] > 10_000_000
    assert after > before


@pytest.mark.parametrize(
    "processes, outcome",
    [(20, "read 50 in order"), (1, "RuntimeError: cannot start a thread")],
    ids=["some threads", "no thread"],
)
def test_fewer_threads_than_jobs(as_other_user, processes, outcome):
    # The system refuses threads past the user's process limit: read_many
    # reads on those it got, and raises when it got none.
    done = as_other_user(f"""
        import resource
        resource.setrlimit(resource.RLIMIT_NPROC, ({processes}, {processes}))
        sources = [b'<begin_tag type="MAIL_TO"/>%d<end_tag/>' % i for i in range(50)]
        try:
            docs = list(dedofields.read_many(sources, jobs=500))
        except RuntimeError as e:
            print("RuntimeError:", e)
        else:
            assert [d.fields[0].text for d in docs] == [str(i) for i in range(50)]
            print("read", len(docs), "in order")
    """)
    assert done.returncode == 0 and outcome in done.stdout, done


@pytest.mark.parametrize("errors", ["record", "raise"])
def test_close_ends_the_iteration_and_stops_a_wait(corpus, tmp_path, errors):
    fifo = tmp_path / "fifo"
    os.mkfifo(fifo)  # no writer: its reader waits
    it = dedofields.read_many([corpus[0], fifo, corpus[1], corpus[2]], jobs=2, errors=errors)
    assert next(it).path == str(corpus[0])
    it.close()  # the FIFO's reader is stopped, not waited for
    with pytest.raises(StopIteration):
        next(it)  # nor are the documents read already given
    it = dedofields.read_many([corpus[0], fifo], jobs=2, errors=errors)
    next(it)
    del it  # nor does releasing the iterator wait
