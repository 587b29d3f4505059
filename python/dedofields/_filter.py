"""Filter: one document on the filter, driven chunk by chunk as a host
drives it."""

import os
from typing import Any, Callable, Optional, Union

from . import _binding, _loading, _sources
from ._events import Chunk

Policy = Union[None, str, Callable[[int, int], Optional[int]]]


class Filter:
    """The filter opened on one document, for host developers.

    ``source`` is a path, the bytes of a document or a binary file object
    (used from its current position; one that cannot seek is read into
    memory first).  ``policy`` answers each break and so decides where
    chunks end: ``"chars:N"`` (the first line break after N characters of
    the chunk; ``"chars:4096"`` when not given), ``"every"`` (every line
    break), ``"random:SEED"``, or a callable ``policy(kind, chars)`` given
    the break kind (1 a line break, 2 the end of the data) and the
    characters of the chunk so far, answering an int (None is 0) of 32
    bits, of which the filter takes the low 16 bits as a signed number:
    1 ends the chunk, -1 and -4 stop the read with that result, any other
    lets the scan go on; so 65537 ends the chunk and 65535 stops the read
    as -1 does.  The policy may be changed between reads through the
    ``policy`` attribute.

    Use it as a context manager, or call ``close()``::

        with dedofields.Filter("message.dedo", policy="every") as f:
            while True:
                chunk = f.read_chunk()
                ...
                if chunk.result != 1:
                    break
    """

    def __init__(
        self,
        source: "_sources.Source",
        *,
        library: "Optional[Union[str, os.PathLike[str]]]" = None,
        policy: Policy = None,
    ) -> None:
        self._session = None
        lib = _loading.load(library)
        file, self._owned = _sources.open_binary(source)
        self._file: Any = file
        try:
            self._session = _binding.FilterSession(lib, file, policy)
        except BaseException:
            self._close_file()
            raise

    def read_chunk(self) -> Chunk:
        """One read (VwStreamRead): the chunk's events and the result code.

        An exception raised by the policy or by the file object stops the
        read (breaks answer -4 from then on) and is raised here once the
        filter has returned."""
        events, result = self._live().read_chunk()
        return Chunk(events, result)

    def save(self) -> bytes:
        """The 16-byte position record (VwGetData)."""
        return self._live().save()

    def restore(self, record: bytes) -> None:
        """Put back a record that ``save()`` gave (VwSetData): the next
        read repeats the chunk that followed it."""
        self._live().restore(record)

    def tell(self) -> int:
        """Copy the reader's position into the record (VwStreamTell); the
        result code (0)."""
        return self._live().tell()

    def seek(self) -> int:
        """Move the reader to the record's position (VwStreamSeek); the
        result code (0, or -1 when the file's seek failed)."""
        return self._live().seek()

    @property
    def policy(self) -> Policy:
        policy: Policy = self._live().policy
        return policy

    @policy.setter
    def policy(self, value: Policy) -> None:
        self._live().policy = value

    @property
    def library(self) -> str:
        """The path of the library in use."""
        return self._live().library

    @property
    def closed(self) -> bool:
        return self._session is None or self._session.closed

    def close(self) -> None:
        """Close the stream and free the instance (VwStreamClose,
        VwFreeProc); a file this Filter opened is closed too."""
        if self._session is not None:
            self._session.close()
            self._session = None
        self._close_file()

    def _close_file(self) -> None:
        if self._owned and self._file is not None:
            self._file.close()
        self._file = None

    def _live(self) -> "_binding.FilterSession":
        if self._session is None:
            raise ValueError("I/O operation on a closed filter")
        return self._session

    def __enter__(self) -> "Filter":
        return self

    def __exit__(self, *exc: object) -> None:
        self.close()

    def __del__(self) -> None:
        if getattr(self, "_session", None) is not None:
            self.close()
