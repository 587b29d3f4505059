"""The inputs of a run: named files, directories walked by
dedofields.walk() (the walk of `dedo -r`), and globs, matched by the
walk's rule, with what the walk knew of each; in the walk's order, and
cut into partitions the same way on every run over the same inputs."""

import glob
import os
from typing import Callable, Iterable, List, NamedTuple, Optional, Sequence, Union

from dedofields._binding import PathFilter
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


def _components(pattern: str) -> List[str]:
    return [c for c in pattern.split("/") if c]


def _could_hold(spans: List[str], rel: List[str], wanted: "Callable[[List[str], List[str]], bool]") -> bool:
    """Whether a directory at ``rel`` (its components below the walked
    one) could hold a file the glob's components ``spans`` pick."""
    fixed = spans.index("**") if "**" in spans else len(spans)  # before any span
    if fixed == len(spans) and len(rel) >= len(spans):
        return False  # as deep as the files picked
    n = min(len(rel), fixed)
    return n == 0 or wanted(spans[:n], rel[:n])


def expand(
    pattern: str,
    include: Sequence[str] = (),
    exclude: Sequence[str] = (),
    follow: bool = False,
    skip: Sequence[str] = (),
) -> List[Input]:
    """The inputs a glob picks, by the walk's rule (dedo's ``--include``):
    the longest start of the pattern without glob characters is walked, as
    `dedo -r` walks it (with ``include``, ``exclude``, ``follow`` and
    ``skip``), and what follows is matched from there, as an ``--include``
    glob that starts with ``/`` (``*`` and ``?`` within a component,
    matching names that start with a dot too; ``**`` across components; a
    trailing ``/`` for the files below the directories it names).  The
    walk's errors for what the glob could reach are kept; a pattern that
    matches nothing gives one ``no_match`` record."""
    parts = pattern.split("/")
    first = next(i for i, p in enumerate(parts) if glob.has_magic(p))
    base = "/".join(parts[:first]) or ("/" if pattern.startswith("/") else "")
    spans = _components("/".join(parts[first:]))
    if pattern.endswith("/"):
        spans.append("**")  # the files below the directories it names
    picks = PathFilter([os.fsencode("/" + "/".join(spans))], [])

    def wanted(globs: List[str], rel: List[str]) -> bool:
        if globs == spans:
            return picks.wants_file(os.fsencode("/".join(rel)))
        return PathFilter([os.fsencode("/" + "/".join(globs))], []).wants_file(os.fsencode("/".join(rel)))

    # Directories as deep as the files picked are not entered.
    bound = [] if "**" in spans else ["/" + "/".join(["*"] * len(spans)) + "/"]
    found: List[Input] = []
    for e in walk(base or ".", include=include, exclude=[*exclude, *bound], follow=follow, skip=skip):
        rel = _components(e.rel)
        if e.error is None:
            if e.walked and wanted(spans, rel):
                found.append(Input(e.path if base else e.rel, e.size, e.mtime_ns))
        elif not e.walked or wanted(spans, rel) or (os.path.isdir(e.path) and _could_hold(spans, rel, wanted)):
            found.append(Input(e.path if base or not e.walked else e.rel, error_code=e.error.code,
                               error_message=e.error.message))
    return found or [Input(pattern, error_code="no_match", error_message=NO_MATCH)]


def list_inputs(
    sources: Union[PathArg, Iterable[PathArg]],
    include: Sequence[str] = (),
    exclude: Sequence[str] = (),
    absolute: bool = False,
    follow: bool = False,
    skip: Sequence[str] = (),
) -> List[Input]:
    """Every input of ``sources`` (a path or an iterable of paths; a path
    that names nothing but has glob characters is expanded by
    :func:`expand`, unless it is a Literal) in the order `dedo -r` takes
    them: each source in turn, a directory walked depth first in the byte
    order of names (a file named twice is read twice, as by `dedo`).
    ``include``, ``exclude`` and ``follow`` are the walk's, as ``dedo
    --include/--exclude/--follow`` take them; the directories in ``skip``
    (the output's) are not entered.  ``absolute``: relative paths are
    taken from the current folder, for readers whose folder is another."""
    if isinstance(sources, (str, bytes, os.PathLike)):
        sources = [sources]
    found: List[Input] = []
    # The walk takes the paths given all at once, up to a glob, whose
    # inputs keep their places.
    run: List[str] = []
    for source in [*sources, None]:
        if source is not None:
            path = os.fsdecode(os.fspath(source))
            if absolute and not os.path.isabs(path):
                path = os.path.join(os.getcwd(), path)
            if isinstance(source, Literal) or os.path.lexists(path) or not glob.has_magic(path):
                run.append(path)
                continue
        for e in walk(run, include=include, exclude=exclude, follow=follow, skip=skip) if run else ():
            if e.error is not None:
                found.append(Input(e.path, error_code=e.error.code, error_message=e.error.message))
            else:
                found.append(Input(e.path, e.size, e.mtime_ns))
        run = []
        if source is not None:
            found.extend(expand(path, include, exclude, follow, skip))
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
