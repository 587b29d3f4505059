"""dedofields: the filter for dEDO Fields Files, in-process.

The filter library is loaded as a host loads it (through its exports);
``library=`` or ``$DEDO_FILTER`` choose it, else the one installed beside
the package, else the build tree's.
"""

from typing import Dict, Tuple, Union

from . import _binding
from ._events import Break, Chars, Chunk, FieldBegin, FieldEnd
from ._filter import Filter
from ._loading import LibraryError
from ._loading import load as _load
from ._loading import default_library_path as _default_library_path
from ._fields import FieldRow, field_table, info

__version__: str = _binding.__version__

__all__ = [
    "Break",
    "Chars",
    "Chunk",
    "FieldBegin",
    "FieldEnd",
    "FieldRow",
    "Filter",
    "LibraryError",
    "field_table",
    "info",
    "__version__",
]
