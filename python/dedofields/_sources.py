"""What a document source is: a path (str or os.PathLike), the bytes of a
document (bytes, bytearray, memoryview), or a binary file object."""

import errno
import io
import os
from typing import IO, Any, Optional, Tuple, Union

from . import _binding
from ._walk import WalkEntry

Source = Union[str, "os.PathLike[str]", "os.PathLike[bytes]", bytes, bytearray, memoryview, IO[bytes], WalkEntry]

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


# The errno an error code stands for, so that OSError picks its subclass
# (FileNotFoundError, PermissionError, IsADirectoryError, ...).
_ERRNO = {
    "not_found": errno.ENOENT,
    "permission": errno.EACCES,
    "is_directory": errno.EISDIR,
    "not_regular": errno.ENODEV,
    "too_large": errno.EFBIG,
    "loop": errno.ELOOP,
    "no_match": errno.ENOENT,
}


def failure(code: str, message: str, name: Optional[object]) -> OSError:
    """The OSError for a source that can't be read: its subclass from the
    record's error code, which is also its ``code``."""
    if code == "is_directory":  # the record's hint is the tool's (-r)
        message = "is a directory (read_many(..., recursive=True) reads the files in it)"
    error = OSError(_ERRNO.get(code, errno.EIO), message, name)
    error.code = code  # type: ignore[attr-defined]
    return error


def with_code(e: OSError) -> OSError:
    """An OSError from opening a file, with the record's code for it."""
    if getattr(e, "code", None) is None:
        e.code = _binding.error_code_of_errno(e.errno or 0)  # type: ignore[attr-defined]
    return e


def too_large(name: Optional[object] = None) -> OSError:
    return failure("too_large", "the document is 4 GiB or larger; the filter's positions are 32-bit", name)


# How a source reaches the reader (the binding's job kinds; READY: the
# document is made already).
PATH, MEMORY, OBJECT, READY = 1, 2, 3, 4


def classify(source: Any) -> Tuple[int, Optional[str], Any]:
    """(kind, the path as Document.path gives it or None, what is read):
    a path's bytes, a bytes-like object, or a seekable binary file object;
    a file object that can't seek is read into memory here.  An entry of
    dedofields.walk() is its path, or the error record the walk made."""
    if isinstance(source, WalkEntry):
        if source.error is not None:
            return READY, source.path, source.record()
        source = source.path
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
    opened here (and so is to be closed here).  Raises OSError with the
    record's ``code`` when the source can't be opened."""
    kind, name, payload = classify(source)
    if kind == READY:
        (e,) = payload.errors
        raise failure(e.code, e.message, name)
    if kind == OBJECT:
        f, owned = payload, False
    elif kind == PATH:
        try:
            f, owned = open(os.fsdecode(payload), "rb"), True
        except OSError as e:
            raise with_code(e)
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
