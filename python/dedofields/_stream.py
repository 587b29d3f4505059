"""stream(): one document as the reader reports it, field by field and
piece by piece of its body, in memory that does not grow with the
document."""

import os
from typing import Optional, Union

from . import _binding, _loading, _sources
from ._reading import _options

Stream = _binding.Stream


def stream(
    source: "_sources.Source",
    *,
    max_text_chars: Optional[int] = None,
    max_body_chars: Optional[int] = None,
    max_field_chars: Optional[int] = None,
    max_fields: Optional[int] = None,
    no_text: bool = False,
    chunk: Optional[str] = None,
    library: "Optional[Union[str, os.PathLike[str]]]" = None,
) -> Stream:
    """Read one document as it comes: the iterator gives, in document
    order, the body in pieces (str, at most 64 KiB of UTF-8 each) and each
    Field once it is closed, from a reader on a thread of its own that
    stays a few pieces ahead; so a document of any size takes little
    memory (a field's text is whole in its Field).

    ``source`` and the options are read()'s (``no_text``: fields only).
    The iteration raises OSError (FileNotFoundError, ...; ``code`` the
    record's error code) when the document can't be read, after what was
    read before a read error; once it is over, the iterator's ``counts``,
    ``errors`` and ``chunks`` are the document's.  Ctrl-C raises
    KeyboardInterrupt while the iteration waits; close() or leaving a
    ``with`` block stops the reading."""
    lib = _loading.load(library)
    options = _options(max_text_chars, max_body_chars, max_field_chars, max_fields, no_text, chunk)
    kind, name, payload = _sources.classify(source)
    return _binding.Stream(lib, options, kind, name, payload)
