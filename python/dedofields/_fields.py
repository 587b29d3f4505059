"""The field table and the library's information answers."""

import os
from typing import Dict, NamedTuple, Optional, Tuple, Union

from . import _binding, _loading


class FieldRow(NamedTuple):
    """A row of the field table: the keyword written in a begin_tag's
    type attribute and the two identifiers a host receives for it.  The
    pair names one row; either identifier alone may be shared."""

    keyword: str
    first_id: int
    second_id: int


_rows: Tuple[FieldRow, ...] = tuple(FieldRow(*r) for r in _binding.field_rows())


def field_table() -> Tuple[FieldRow, ...]:
    """The 82 rows of the field table, in table order."""
    return _rows


def info(library: "Optional[Union[str, os.PathLike[str]]]" = None) -> Dict[str, object]:
    """What the library says of itself: its path, the format name, the
    package version and the answer to each information request (1 to 13;
    None for one it does not answer)."""
    lib = _loading.load(library)
    return {
        "library": lib.path,
        "format": _binding.format_name,
        "version": _binding.__version__,
        "answers": _binding.information(lib),
    }
