"""The progress line of a run on standard error: partitions, documents and
bytes done, the rates, and the time left; redrawn in place on a terminal,
a line each few seconds elsewhere."""

import math
import sys
import time
from typing import IO, NamedTuple, Optional


class Done(NamedTuple):
    """How far a run is: partitions and documents done (kept ones
    included), bytes of the documents done, and the documents and bytes
    this run read (the base of the rates)."""

    partitions: int
    documents: int
    bytes: int
    documents_read: int
    bytes_read: int


def rate(per_second: float) -> str:
    """A rate with the digits that show it: a document every three seconds
    is 0.33, not 0."""
    if per_second >= 100:
        return f"{per_second:.0f}"
    if per_second >= 10:
        return f"{per_second:.1f}"
    return f"{per_second:.2f}"


class Progress:
    def __init__(self, partitions: int, documents: int, total_bytes: int, stream: Optional[IO[str]] = None) -> None:
        self.stream = stream if stream is not None else sys.stderr
        self.terminal = bool(getattr(self.stream, "isatty", lambda: False)())
        self.partitions, self.documents, self.bytes = partitions, documents, total_bytes
        self.start = time.monotonic()
        self.last = 0.0
        self.shown = False

    def update(self, done: Done, last: bool = False) -> None:
        now = time.monotonic()
        elapsed = now - self.start
        every = 0.25 if self.terminal else 5.0
        if not last and (elapsed < 1.0 or (self.shown and now - self.last < every)):
            return
        self.last, self.shown = now, True
        documents_per_second = done.documents_read / elapsed if elapsed > 0 else 0.0
        bytes_per_second = done.bytes_read / elapsed if elapsed > 0 else 0.0
        left = ""
        if not last:
            # By bytes where the documents have any: sizes vary more than counts.
            if bytes_per_second > 0 and self.bytes > done.bytes:
                s: Optional[float] = (self.bytes - done.bytes) / bytes_per_second
            elif documents_per_second > 0 and self.documents > done.documents:
                s = (self.documents - done.documents) / documents_per_second
            else:
                s = None
            if s is not None:
                n = math.ceil(s)  # whole seconds, up: never 0:00:00 with some left
                left = f", {n // 3600}:{n // 60 % 60:02d}:{n % 60:02d} left"
        line = (
            f"dedofields.dask: {done.partitions}/{self.partitions} partitions, "
            f"{done.documents}/{self.documents} documents, {done.bytes / 1e6:.1f}/{self.bytes / 1e6:.1f} MB, "
            f"{rate(documents_per_second)} documents/s, {bytes_per_second / 1e6:.1f} MB/s{left}"
        )
        if self.terminal:
            self.stream.write("\r\033[K" + line)
        else:
            self.stream.write(line + "\n")
        self.stream.flush()

    def clear(self) -> None:
        """Takes the line off a terminal, for other lines to be written
        there; the next update draws it again."""
        if self.terminal and self.shown:
            self.stream.write("\r\033[K")
            self.stream.flush()
            self.last = 0.0

    def finish(self, done: Done) -> None:
        if self.terminal and not self.shown:
            return
        self.update(done, last=True)
        if self.terminal:
            self.stream.write("\n")
            self.stream.flush()
