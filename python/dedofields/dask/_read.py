"""The records of a partition's inputs, read with ``read_many`` where the
task runs: from the paths (storage the workers share) or from the bytes
the client sent, named after their inputs; inputs a walk could not take
become error records."""

import base64
import os
import time
from typing import Any, Dict, Iterator, List, Optional, Sequence, Union

import dedofields

from ._inputs import Input

# What a task reads for an input: its path, the bytes the client sent, or
# the record the client made already; None for an input the walk could
# not take.
Source = Union[str, bytes, Dict[str, Any], None]


def _name_members(path: str) -> Dict[str, str]:
    # A name that is not UTF-8 also comes as its bytes, so that it can be reopened.
    raw = os.fsencode(path)
    text = raw.decode("utf-8", "replace")
    if text.encode("utf-8") == raw:
        return {"file": text}
    return {"file": text, "file_bytes": base64.b64encode(raw).decode("ascii")}


def _mtime(ns: int) -> str:
    seconds, nanoseconds = divmod(ns, 1_000_000_000)
    return time.strftime("%Y-%m-%dT%H:%M:%S", time.gmtime(seconds)) + f".{nanoseconds:09d}Z"


def error_record(i: Input) -> Dict[str, Any]:
    """The record of an input the walk could not take."""
    return {
        "schema_version": dedofields.RECORD_SCHEMA_VERSION,
        **_name_members(i.path),
        "errors": [{"code": i.error_code, "message": i.error_message}],
    }


def _named(record: Dict[str, Any], i: Input) -> Dict[str, Any]:
    """The record of a document read from its bytes, with the members of
    its file that the record of a named file has, in their places."""
    head: Dict[str, Any] = {"schema_version": record["schema_version"], **_name_members(i.path)}
    if i.size is not None:
        head["size"] = i.size
    if i.mtime_ns is not None:
        head["mtime"] = _mtime(i.mtime_ns)
    head.update((k, v) for k, v in record.items() if k not in head)
    return head


def records(
    inputs: Sequence[Input], options: Dict[str, Any], threads: int, sources: Optional[List[Source]] = None
) -> Iterator[Dict[str, Any]]:
    """The inputs' records in input order.  ``sources`` (one per input)
    says what to read for each; by default its path, or nothing when the
    walk could not take it."""
    if sources is None:
        sources = [None if i.error_code is not None else i.path for i in inputs]
    docs = dedofields.read_many(
        [s for s in sources if isinstance(s, (str, bytes))], jobs=threads, errors="record", **options
    )
    for i, s in zip(inputs, sources):
        if s is None:
            yield error_record(i)
        elif isinstance(s, dict):
            yield s
        elif isinstance(s, bytes):
            yield _named(next(docs).to_dict(), i)
        else:
            yield next(docs).to_dict()
