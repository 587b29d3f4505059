"""dedofields: the filter for dEDO Fields Files, in-process.

The filter library is loaded as a host loads it (through its exports);
``library=`` or ``$DEDO_FILTER`` choose it, else the one installed beside
the package, else the build tree's.
"""

from . import _binding
from ._document import Field, RecordError
from ._events import Break, Chars, Chunk, FieldBegin, FieldEnd
from ._fields import FieldRow, field_table, info
from ._filter import Filter
from ._loading import LibraryError
from ._reading import Document, read, read_many

__version__: str = _binding.__version__

__all__ = [
    "Break",
    "Chars",
    "Chunk",
    "Document",
    "Field",
    "FieldBegin",
    "FieldEnd",
    "FieldRow",
    "Filter",
    "LibraryError",
    "RecordError",
    "field_table",
    "info",
    "read",
    "read_many",
    "__version__",
]
