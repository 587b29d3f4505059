"""walk(): the paths of a batch as `dedo -r` walks them, from the same code."""

import os
from typing import Iterable, Iterator, List, NamedTuple, Optional, Union

from . import _binding
from ._document import RecordError

PathArg = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]


class WalkEntry(NamedTuple):
    """One entry of a walk.

    ``path`` is the path to read (the directory given joined with the path
    below it; a name that is not UTF-8 as ``os.fsdecode`` gives it), and
    ``rel`` the path below the directory given (for a path given that is
    not a directory, the path itself).  ``walked`` is False for a path as
    given.  ``size`` and ``mtime_ns`` are a regular file's, as listed (None
    otherwise).  ``error`` says why the walk could not take this place (an
    unreadable directory, a FIFO, a loop ...): None for a file to read.
    A path given that names nothing comes without an error; reading it
    gives ``not_found``, as in `dedo`."""

    path: str
    rel: str
    walked: bool
    size: Optional[int]
    mtime_ns: Optional[int]
    error: Optional[RecordError]

    def record(self) -> "Optional[_binding.Document]":
        """The error record `dedo json` writes for this entry, as a
        Document (its to_dict() is the record); None without an error."""
        if self.error is None:
            return None
        return _binding.error_document(os.fsencode(self.path), self.error.code, self.error.message)


def _paths(arg: "Union[PathArg, Iterable[PathArg]]", what: str) -> "List[bytes]":
    if isinstance(arg, (str, bytes, os.PathLike)):
        arg = [arg]
    out: List[bytes] = []
    for p in arg:
        if not isinstance(p, (str, bytes, os.PathLike)):
            raise TypeError(f"{what} must be paths (str, bytes or os.PathLike), not {type(p).__name__}")
        out.append(os.fsencode(p))
    return out


def _globs(arg: "Union[str, Iterable[str]]", what: str) -> "List[bytes]":
    if isinstance(arg, str):
        arg = [arg]
    out: List[bytes] = []
    for g in arg:
        if not isinstance(g, str):
            raise TypeError(f"{what} must be globs (str), not {type(g).__name__}")
        out.append(os.fsencode(g))
    return out


def walk(
    paths: "Union[PathArg, Iterable[PathArg]]",
    *,
    include: "Union[str, Iterable[str]]" = (),
    exclude: "Union[str, Iterable[str]]" = (),
    follow: bool = False,
    skip: "Union[PathArg, Iterable[PathArg]]" = (),
) -> "Walk":
    """Walk ``paths`` (one path, or an iterable of them) as `dedo -r` does,
    giving a WalkEntry at a time, in order: a directory depth first in the
    byte order of names, any other path as given.

    The walk goes on past what it cannot read: each such place is an entry
    with an ``error`` (``permission``, ``not_found`` for a link to nothing,
    ``not_regular`` for a FIFO, socket or device, which is not opened,
    ``loop``).  ``include`` and ``exclude`` are globs (one str, or several)
    with the rules of .gitignore files: ``*`` and ``?`` stay within one
    component, ``**`` spans any number of them, a glob with a ``/`` before
    its end is matched against the path below the directory given, one
    without against the name alone, and one ending in ``/`` matches
    directories only (for ``include``: the files below them).  ``exclude``
    skips files and whole directories; with ``include`` only the files that
    match are given.  ``follow`` follows symbolic links to directories,
    reporting loops, and takes each directory and file once (by device and
    inode) however many links lead to it.  The directories in ``skip``
    (an output folder inside the tree, say) are not entered.  The
    iterator's ``reached_twice`` counts, under ``follow``, what was reached
    again and skipped.

    The walk lists one directory at a time, without the GIL, as the
    iteration asks for entries; TypeError for arguments of a wrong type,
    ValueError for a path with a NUL in it."""
    return Walk(
        _binding.Walk(
            _paths(paths, "paths"),
            _globs(include, "include"),
            _globs(exclude, "exclude"),
            bool(follow),
            _paths(skip, "skip"),
        )
    )


class Walk(Iterator[WalkEntry]):
    """The iterator walk() gives: WalkEntry after WalkEntry, and, under
    ``follow``, the count of directories and files reached again through
    another link and skipped so far (``reached_twice``)."""

    def __init__(self, w: "_binding.Walk") -> None:
        self._w = w

    def __iter__(self) -> "Walk":
        return self

    def __next__(self) -> WalkEntry:
        kind, path, rel, size, mtime_ns, code, message = next(self._w)
        error = RecordError(code, message) if code is not None and message is not None else None
        return WalkEntry(os.fsdecode(path), os.fsdecode(rel), kind != "named", size, mtime_ns, error)

    @property
    def reached_twice(self) -> int:
        return self._w.reached_twice
