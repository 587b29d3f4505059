"""read() and read_many(): documents through the host's reader, the same
code and the same options as `dedo json`."""

import os
from typing import Any, Iterable, Iterator, Optional, Union

from . import _binding, _loading, _sources
from ._walk import walk

Document = _binding.Document

def _limit(name: str, value: Optional[int]) -> Optional[int]:
    if value is None:
        return None
    if isinstance(value, bool) or not isinstance(value, int):
        raise TypeError(f"{name} must be an int or None, not {type(value).__name__}")
    if value < 0:
        raise ValueError(f"{name} must be 0 or more, not {value}")
    return value


def _options(
    max_text_chars: Optional[int] = None,
    max_body_chars: Optional[int] = None,
    max_field_chars: Optional[int] = None,
    max_fields: Optional[int] = None,
    no_text: bool = False,
    chunk: Optional[str] = None,
) -> "_binding.Options":
    if chunk is not None and not isinstance(chunk, str):
        raise TypeError(f"chunk must be a str or None, not {type(chunk).__name__}")
    return _binding.Options(
        _limit("max_text_chars", max_text_chars),
        _limit("max_body_chars", max_body_chars),
        _limit("max_field_chars", max_field_chars),
        _limit("max_fields", max_fields),
        bool(no_text),
        chunk,
    )


def _raise_failure(doc: Document) -> Document:
    failure = doc._failure()
    if failure is None:
        return doc
    code, message = failure
    raise _sources.failure(code, message, doc.path)


def read(
    source: "_sources.Source",
    *,
    max_text_chars: Optional[int] = None,
    max_body_chars: Optional[int] = None,
    max_field_chars: Optional[int] = None,
    max_fields: Optional[int] = None,
    no_text: bool = False,
    chunk: Optional[str] = None,
    library: "Optional[Union[str, os.PathLike[str]]]" = None,
) -> Document:
    """Read one document.

    ``source`` is a path (str or os.PathLike; "-" is the file of that name),
    the bytes of a document (bytes, bytearray, memoryview), or a binary file
    object, read from its current position (one that can't seek is read
    into memory first).  The options are those of `dedo json`, with its
    defaults: the limits count characters (a line break is one) and are off
    (None); ``no_text`` keeps fields and counts only; ``chunk`` is where the
    reads end ("chars:N", "every", "random:SEED"; "chars:4096"), which
    changes nothing of the document.  The GIL is let go while the filter
    reads.

    Raises OSError (FileNotFoundError, PermissionError, IsADirectoryError,
    ...) with the file name when the document can't be read, with ``code``
    the record's error code; what a file object raises; TypeError and
    ValueError for bad arguments (a path with a NUL among them);
    LibraryError when the filter can't be loaded; KeyboardInterrupt when
    Ctrl-C ends a wait for input (a FIFO without a writer)."""
    lib = _loading.load(library)
    options = _options(max_text_chars, max_body_chars, max_field_chars, max_fields, no_text, chunk)
    kind, name, payload = _sources.classify(source)
    return _raise_failure(_binding.read(lib, options, kind, name, payload))


def _default_jobs() -> int:
    try:
        return len(os.sched_getaffinity(0))
    except (AttributeError, OSError):
        return os.cpu_count() or 1


def _raising(docs: "_binding.ReadMany") -> Iterator[Document]:
    try:
        for doc in docs:
            yield _raise_failure(doc)
    finally:
        docs.close()


_OPTIONS = ("max_text_chars", "max_body_chars", "max_field_chars", "max_fields", "no_text", "chunk")


def _walked(
    sources: "Iterable[_sources.Source]", include: "Union[str, Iterable[str]]", exclude: "Union[str, Iterable[str]]",
    follow: bool,
) -> "Iterator[_sources.Source]":
    for source in sources:
        if _sources.is_path(source):
            yield from walk(source, include=include, exclude=exclude, follow=follow)  # type: ignore[arg-type]
        else:
            yield source


def read_many(
    sources: "Iterable[_sources.Source]",
    *,
    jobs: Optional[int] = None,
    errors: str = "record",
    recursive: bool = False,
    include: "Union[str, Iterable[str]]" = (),
    exclude: "Union[str, Iterable[str]]" = (),
    follow: bool = False,
    library: "Optional[Union[str, os.PathLike[str]]]" = None,
    **options: Any,
) -> Iterator[Document]:
    """Read many documents on ``jobs`` threads (the CPU count when None),
    giving them back in input order.

    ``sources`` is any iterable of what read() takes (one path is not: it
    raises TypeError, as bytes do); it is consumed as the threads need
    more, at most two documents per thread ahead of the caller, so that
    memory stays flat over any number of files.  With ``recursive=True``
    each path is walked by walk(), as `dedo -r` walks it, with its
    ``include``, ``exclude`` and ``follow``: a directory gives the files in
    it, and what the walk could not take an error record.  With
    ``errors="record"`` a document that can't be read comes as a Document
    whose ``errors`` say why (its to_dict() is `dedo json`'s error record);
    with ``errors="raise"`` it raises OSError with the file name instead.
    A source of a wrong type raises TypeError in its turn.  ``options`` are
    read()'s.  close() on the iterator ends it in either mode: what is not
    taken yet is dropped, what is being read is stopped, and next() raises
    StopIteration; leaving the loop early and releasing the iterator do the
    same.  Where the system gives fewer threads than ``jobs``, those it
    gives read; RuntimeError where it gives none."""
    if _sources.is_path(sources) or _sources.is_bytes(sources):
        raise TypeError(
            f"sources must be an iterable of sources, not one {type(sources).__name__}: "
            "read_many([source]) reads one, read() reads one document"
        )
    for name in options:
        if name not in _OPTIONS:
            raise TypeError(f"read_many() got an unexpected keyword argument {name!r}")
    if not recursive and (include or exclude or follow):
        raise ValueError("include, exclude and follow are for recursive=True")
    if jobs is None:
        jobs = _default_jobs()
    if isinstance(jobs, bool) or not isinstance(jobs, int):
        raise TypeError(f"jobs must be an int or None, not {type(jobs).__name__}")
    if jobs < 1:
        raise ValueError(f"jobs must be 1 or more, not {jobs}")
    if errors not in ("record", "raise"):
        raise ValueError(f'errors must be "record" or "raise", not {errors!r}')
    lib = _loading.load(library)
    if recursive:
        sources = _walked(sources, include, exclude, follow)
    docs = _binding.ReadMany(lib, _options(**options), sources, _sources.classify, jobs)
    return _raising(docs) if errors == "raise" else docs
