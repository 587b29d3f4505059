"""The inputs of a run: named files, directories walked as `dedo -r` walks
them, and globs, with what a stat of each gave; sorted, and cut into
partitions the same way on every run over the same inputs."""

import fnmatch
import glob
import os
import stat
from typing import Iterable, List, NamedTuple, Optional, Sequence, Union

from dedofields import _binding
from dedofields._sources import MAX_SIZE

PathArg = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]


class Input(NamedTuple):
    """One input: its path as given or met in a walk (undecodable bytes
    kept as surrogate escapes), its size and modification time when it is
    a regular file, or the error record's code and message when the walk
    could not take it (an unreadable directory, a FIFO...)."""

    path: str
    size: Optional[int] = None
    mtime_ns: Optional[int] = None
    error_code: Optional[str] = None
    error_message: Optional[str] = None


def error_code(e: OSError) -> str:
    """The record's code for an error from opening a file or directory."""
    return _binding.error_code_of_errno(e.errno or 0)


def _failed(path: str, e: OSError, what: str, note: str = "") -> Input:
    return Input(path, error_code=error_code(e), error_message=f"{what}: {os.strerror(e.errno or 0)}{note}")


def _matches(globs: Sequence[str], rel: str, name: str) -> bool:
    # A glob with a slash is matched against the whole relative path, one
    # without against the name alone; * crosses slashes.
    return any(fnmatch.fnmatchcase(rel if "/" in g else name, g) for g in globs)


class _Walk:
    """A walk in name order, depth first, that goes on past what it can't
    read; links to directories are not followed."""

    def __init__(self, include: Sequence[str], exclude: Sequence[str], out: List[Input]) -> None:
        self.include, self.exclude, self.out = include, exclude, out

    def wanted(self, rel: str, name: str) -> bool:
        if self.include and not _matches(self.include, rel, name):
            return False
        return not _matches(self.exclude, rel, name)

    def directory(self, path: str, rel: str) -> None:
        # Names are looked up in the open directory, not by their whole
        # path: the client walks the archive alone, before any task starts.
        try:
            fd = os.open(path, os.O_RDONLY | os.O_DIRECTORY | os.O_CLOEXEC)
        except OSError as e:
            self.out.append(_failed(path, e, "cannot read the directory"))
            return
        try:
            try:
                names = sorted(os.listdir(fd), key=os.fsencode)
            except OSError as e:
                self.out.append(_failed(path, e, "cannot read the directory"))
                return
            self._entries(fd, path, rel, names)
        finally:
            os.close(fd)

    def _entries(self, fd: int, path: str, rel: str, names: List[str]) -> None:
        prefix = path if not path or path.endswith("/") else path + "/"  # as os.path.join
        for name in names:
            full = prefix + name
            r = f"{rel}/{name}" if rel else name
            link = False
            try:
                st = os.lstat(name, dir_fd=fd)
                link = stat.S_ISLNK(st.st_mode)
                if link:
                    st = os.stat(name, dir_fd=fd)
            except OSError as e:
                if self.wanted(r, name):
                    self.out.append(_failed(full, e, "cannot open", " (a symbolic link)" if link else ""))
                continue
            if stat.S_ISDIR(st.st_mode):
                if not link and not _matches(self.exclude, r, name):
                    self.directory(full, r)
                continue
            if not self.wanted(r, name):
                continue
            if stat.S_ISREG(st.st_mode):
                self.out.append(Input(full, st.st_size, st.st_mtime_ns))
            else:
                self.out.append(Input(full, error_code="not_regular", error_message="not a regular file"))


def _named(path: str, walk: _Walk) -> None:
    try:
        st = os.stat(path)
    except OSError:
        # Read as named, so that the reader reports why it can't be opened.
        walk.out.append(Input(path))
        return
    if stat.S_ISDIR(st.st_mode):
        walk.directory(path, "")
    elif stat.S_ISREG(st.st_mode):
        walk.out.append(Input(path, st.st_size, st.st_mtime_ns))
    else:
        walk.out.append(Input(path))


def list_inputs(
    sources: Union[PathArg, Iterable[PathArg]],
    include: Sequence[str] = (),
    exclude: Sequence[str] = (),
    absolute: bool = False,
) -> List[Input]:
    """Every input of ``sources`` (a path or an iterable of paths; a path
    that names nothing but has glob characters is expanded, ``**``
    included), sorted by path bytes, each path once.  ``include`` and
    ``exclude`` filter what the walks of directories meet, as
    ``dedo --include/--exclude`` do.  ``absolute``: relative paths are
    taken from the current folder, for readers whose folder is another."""
    if isinstance(sources, (str, bytes, os.PathLike)):
        sources = [sources]
    found: List[Input] = []
    walk = _Walk(list(include), list(exclude), found)
    for source in sources:
        path = os.fsdecode(os.fspath(source))
        if absolute and not os.path.isabs(path):
            path = os.path.join(os.getcwd(), path)
        if not os.path.lexists(path) and glob.has_magic(path):
            for match in sorted(glob.glob(path, recursive=True), key=os.fsencode):
                _named(match, walk)
        else:
            _named(path, walk)
    found.sort(key=lambda i: os.fsencode(i.path))
    unique: List[Input] = []
    for i in found:
        if not unique or unique[-1].path != i.path:
            unique.append(i)
    return unique


# A partition's documents come to at most this many bytes, unless one
# document alone is larger.
PARTITION_BYTES = 64 << 20


def partition(
    inputs: Sequence[Input], files_per_partition: int, partition_bytes: int = PARTITION_BYTES
) -> List[List[Input]]:
    """Consecutive runs of inputs, each of at most ``files_per_partition``
    inputs and ``partition_bytes`` bytes of documents (a larger document
    is a partition of its own): the same inputs, of the same sizes, always
    give the same partitions."""
    if files_per_partition < 1:
        raise ValueError("files_per_partition must be at least 1")
    if partition_bytes < 1:
        raise ValueError("partition_bytes must be at least 1")
    parts: List[List[Input]] = []
    size = 0
    for i in inputs:
        # What is not read (a walk's error, a file too large for the
        # filter) weighs nothing.
        n = i.size if i.size is not None and i.size <= MAX_SIZE else 0
        if not parts or len(parts[-1]) == files_per_partition or size + n > partition_bytes:
            parts.append([])
            size = 0
        parts[-1].append(i)
        size += n
    return parts
