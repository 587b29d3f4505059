"""What a document source is: a path (str or os.PathLike), the bytes of a
document (bytes, bytearray, memoryview), or a binary file object."""

import errno
import io
import os
from typing import IO, Any, Optional, Tuple, Union

from . import _binding

Source = Union[str, "os.PathLike[str]", "os.PathLike[bytes]", bytes, bytearray, memoryview, IO[bytes]]

# The filter's positions are 32-bit.
MAX_SIZE = (1 << 32) - 1


def is_path(source: object) -> bool:
    return isinstance(source, (str, os.PathLike))


def is_bytes(source: object) -> bool:
    return isinstance(source, (bytes, bytearray, memoryview))


def check_file_object(source: Any) -> None:
    """Raises TypeError for anything that is not a binary file object."""
    if not callable(getattr(source, "read", None)):
        raise TypeError(
            "source must be a path (str or os.PathLike), bytes, bytearray, memoryview "
            f"or a binary file object, not {type(source).__name__}"
        )
    if isinstance(source, io.TextIOBase):
        raise TypeError("the file object is in text mode; open it in binary mode ('rb')")


def seekable(f: Any) -> bool:
    try:
        return bool(f.seekable()) if hasattr(f, "seekable") else False
    except (OSError, ValueError):
        return False


def too_large(name: Optional[object] = None) -> OSError:
    return OSError(errno.EFBIG, "the document is 4 GiB or larger; the filter's positions are 32-bit", name)


# How a source reaches the reader (the binding's job kinds).
PATH, MEMORY, OBJECT = 1, 2, 3


def classify(source: Any) -> Tuple[int, Optional[str], Any]:
    """(kind, the path as Document.path gives it or None, what is read):
    a path's bytes, a bytes-like object, or a seekable binary file object;
    a file object that can't seek is read into memory here."""
    if is_path(source):
        p = os.fspath(source)
        return PATH, (p if isinstance(p, str) else os.fsdecode(p)), os.fsencode(p)
    if is_bytes(source):
        return MEMORY, None, source
    check_file_object(source)
    if not seekable(source):
        data = source.read()
        if isinstance(data, str):
            raise TypeError("the file object is in text mode; open it in binary mode ('rb')")
        return MEMORY, None, data
    return OBJECT, None, source


def open_binary(source: Any) -> Tuple[Any, bool]:
    """A seekable binary file object on the source, and whether it was
    opened here (and so is to be closed here)."""
    kind, name, payload = classify(source)
    if kind == OBJECT:
        f, owned = payload, False
    elif kind == PATH:
        f, owned = open(os.fsdecode(payload), "rb"), True
    else:
        f, owned = io.BytesIO(payload), True
    try:
        if _binding.remaining_size(f) > MAX_SIZE:
            raise too_large(name)
    except BaseException:
        if owned:
            f.close()
        raise
    return f, owned
