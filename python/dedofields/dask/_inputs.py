"""The inputs of a run: named files, directories walked by
dedofields.walk() (the walk of `dedo -r`), and globs, with what the walk
knew of each; in the walk's order, and cut into partitions the same way on
every run over the same inputs."""

import glob
import os
from typing import Iterable, List, NamedTuple, Optional, Sequence, Union

from dedofields._sources import MAX_SIZE
from dedofields._walk import walk

PathArg = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]


class Input(NamedTuple):
    """One input: its path as given or met in a walk (undecodable bytes
    kept as surrogate escapes), its size and modification time when it is
    a regular file, or the error record's code and message when the walk
    could not take it (an unreadable directory, a FIFO, a glob that
    matched nothing...)."""

    path: str
    size: Optional[int] = None
    mtime_ns: Optional[int] = None
    error_code: Optional[str] = None
    error_message: Optional[str] = None


class Literal(str):
    """A path taken as it is, never expanded as a glob (a name from a
    list of files)."""


NO_MATCH = "no file matches the pattern"


def list_inputs(
    sources: Union[PathArg, Iterable[PathArg]],
    include: Sequence[str] = (),
    exclude: Sequence[str] = (),
    absolute: bool = False,
    follow: bool = False,
    skip: Sequence[str] = (),
) -> List[Input]:
    """Every input of ``sources`` (a path or an iterable of paths; a path
    that names nothing but has glob characters is expanded, ``**``
    included, unless it is a Literal, and one that matches nothing is an
    error record, ``no_match``) in the order `dedo -r` takes them: each
    source in turn, a directory walked depth first in the byte order of
    names (a file named twice is read twice, as by `dedo`).  ``include``, ``exclude`` and ``follow`` are
    the walk's, as ``dedo --include/--exclude/--follow`` take them; the
    directories in ``skip`` (the output's) are not entered.
    ``absolute``: relative paths are taken from the current folder, for
    readers whose folder is another."""
    if isinstance(sources, (str, bytes, os.PathLike)):
        sources = [sources]
    operands: List[Union[str, Input]] = []  # a path to walk, or a glob's error record
    for source in sources:
        path = os.fsdecode(os.fspath(source))
        if absolute and not os.path.isabs(path):
            path = os.path.join(os.getcwd(), path)
        if isinstance(source, Literal) or os.path.lexists(path) or not glob.has_magic(path):
            operands.append(path)
            continue
        matches = sorted(glob.glob(path, recursive=True), key=os.fsencode)
        if matches:
            operands.extend(matches)
        else:
            operands.append(Input(path, error_code="no_match", error_message=NO_MATCH))
    found: List[Input] = []
    # The walk takes its paths all at once; the globs' records keep their places.
    run: List[str] = []
    for operand in [*operands, None]:
        if isinstance(operand, str):
            run.append(operand)
            continue
        for e in walk(run, include=include, exclude=exclude, follow=follow, skip=skip) if run else ():
            if e.error is not None:
                found.append(Input(e.path, error_code=e.error.code, error_message=e.error.message))
            else:
                found.append(Input(e.path, e.size, e.mtime_ns))
        run = []
        if operand is not None:
            found.append(operand)
    return found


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
