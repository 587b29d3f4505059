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
    """What the library says of itself, as `dedo info --json` gives it: its
    path, the format name, and each information request (1 to 13) with
    its meaning, whether it was answered, and the value."""
    lib = _loading.load(library)
    return {"library": lib.path, "format": _binding.format_name, "requests": _binding.information(lib)}
