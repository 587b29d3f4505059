"""The documents of a partition's inputs, read with ``read_many`` where the
task runs: from the paths (storage the workers share) or from the bytes
the client sent, named after their inputs; inputs a walk could not take
become error records."""

import os
from typing import Any, Dict, Iterator, List, Optional, Sequence, Union

import dedofields
from dedofields import _binding, _loading, _reading

from ._inputs import Input

# What a task reads for an input: its path or the bytes the client sent;
# None for an input the walk could not take.
Source = Union[str, bytes, None]


class Reader:
    """The loaded filter and the read options, as the streaming record
    writer takes them."""

    def __init__(self, options: Dict[str, Any]) -> None:
        rest = dict(options)
        self.library = _loading.load(rest.pop("library", None))
        self.options = _reading._options(**rest)


def error_document(i: Input) -> "dedofields.Document":
    """The record of an input the walk could not take."""
    return _binding.error_document(os.fsencode(i.path), i.error_code or "open_error", i.error_message or "")


def documents(
    inputs: Sequence[Input], options: Dict[str, Any], threads: int, sources: Optional[List[Source]] = None
) -> Iterator["dedofields.Document"]:
    """The inputs' documents in input order.  ``sources`` (one per input)
    says what to read for each; by default its path, or nothing when the
    walk could not take it."""
    if sources is None:
        sources = [None if i.error_code is not None else i.path for i in inputs]
    docs = dedofields.read_many(
        [s for s in sources if isinstance(s, (str, bytes))], jobs=threads, errors="record", **options
    )
    for i, s in zip(inputs, sources):
        if s is None:
            yield error_document(i)
        elif isinstance(s, bytes):
            yield next(docs)._with_facts(os.fsencode(i.path), i.size, i.mtime_ns)
        else:
            yield next(docs)
