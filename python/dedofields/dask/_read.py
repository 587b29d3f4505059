"""The records of a partition's inputs, read with ``read_many`` where the
task runs: from the paths (storage the workers share) or from the bytes
the client sent; inputs a walk could not take become error records."""

import base64
import os
from typing import Any, Dict, Iterator, List, Optional, Sequence

import dedofields

from ._inputs import Input


def _name_members(path: str) -> Dict[str, str]:
    # A name that is not UTF-8 also comes as its bytes, so that it can be reopened.
    raw = os.fsencode(path)
    text = raw.decode("utf-8", "replace")
    if text.encode("utf-8") == raw:
        return {"file": text}
    return {"file": text, "file_bytes": base64.b64encode(raw).decode("ascii")}


def error_record(i: Input) -> Dict[str, Any]:
    """The record of an input the walk could not take."""
    return {
        "schema_version": dedofields.RECORD_SCHEMA_VERSION,
        **_name_members(i.path),
        "errors": [{"code": i.error_code, "message": i.error_message}],
    }


def records(
    inputs: Sequence[Input], options: Dict[str, Any], threads: int, payload: Optional[List[bytes]] = None
) -> Iterator[Dict[str, Any]]:
    """The inputs' records in input order.  With ``payload`` (one entry per
    input that has no error: its bytes) the documents are read from those
    bytes and named after their inputs."""
    readable = [i for i in inputs if i.error_code is None]
    if payload is None:
        docs = dedofields.read_many([i.path for i in readable], jobs=threads, errors="record", **options)
    else:
        docs = dedofields.read_many(payload, jobs=threads, errors="record", **options)
    for i in inputs:
        if i.error_code is not None:
            yield error_record(i)
            continue
        record = next(docs).to_dict()
        if payload is not None:
            record = dedofields.name_record(record, i.path, i.size, i.mtime_ns)
        yield record
