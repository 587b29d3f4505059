"""dedofields: the filter for dEDO Fields Files, in-process.

    doc = dedofields.read("message.dedo")        # a path, bytes or a file object
    doc.get("MAIL_SUBJECT"); doc.fields; doc.text; doc.to_dict()
    for doc in dedofields.read_many(paths, jobs=8):   # threads, input order
        ...
    for doc in dedofields.read_many(["mail/"], recursive=True):   # as dedo -r
        ...
    for entry in dedofields.walk("mail/", include="*.dedo"):   # as dedo -r walks
        ...
    for item in dedofields.stream("huge.dedo"):  # a Field as each closes, the body in pieces
        ...
    dedofields.frame(paths, fields=["MAIL_FROM", "MAIL_SUBJECT"])   # a pandas DataFrame
    with dedofields.Filter("message.dedo", policy="every") as f:
        chunk = f.read_chunk()                   # as a host reads it

read(), read_many() and stream() use the reader of the dedo tool: to_dict()
is the record `dedo json` writes, with the tool's options and defaults.  The
filter library is loaded as a host loads it (through its exports):
``library=``, else ``$DEDO_FILTER``, else the one beside the package, else
the one an install put in its library directory.  help() on each of them
(dedofields.read, dedofields.Document, ...) tells the whole of it; the
package's guide, docs/python.md, comes with its source, beside
docs/scale-out.md for dedofields.dask.
"""

from . import _binding
from ._document import Address, DocumentDate, Field, RecordError
from ._events import Break, Chars, Chunk, FieldBegin, FieldEnd
from ._fields import FieldRow, field_table, info
from ._filter import Filter
from ._frame import frame
from ._loading import LibraryError
from ._reading import Document, read, read_many
from ._stream import Stream, stream
from ._walk import WalkEntry, walk

__version__: str = _binding.__version__

__all__ = [
    "Address",
    "Break",
    "Chars",
    "Chunk",
    "Document",
    "DocumentDate",
    "Field",
    "FieldBegin",
    "FieldEnd",
    "FieldRow",
    "Filter",
    "LibraryError",
    "RecordError",
    "Stream",
    "WalkEntry",
    "field_table",
    "frame",
    "info",
    "read",
    "read_many",
    "stream",
    "walk",
    "__version__",
]
