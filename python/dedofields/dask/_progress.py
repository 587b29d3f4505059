"""The progress line of a run on standard error: partitions and documents
done, the rate, and the time left; redrawn in place on a terminal, a line
each few seconds elsewhere."""

import sys
import time
from typing import IO, Optional


class Progress:
    def __init__(self, partitions: int, documents: int, stream: Optional[IO[str]] = None) -> None:
        self.stream = stream if stream is not None else sys.stderr
        self.terminal = bool(getattr(self.stream, "isatty", lambda: False)())
        self.partitions, self.documents = partitions, documents
        self.start = time.monotonic()
        self.last = 0.0
        self.shown = False

    def update(self, partitions_done: int, documents_done: int, documents_read: int, last: bool = False) -> None:
        """``documents_read``: those read by this run, the base of the rate
        (kept partitions count as done but not in the rate)."""
        now = time.monotonic()
        elapsed = now - self.start
        every = 0.25 if self.terminal else 5.0
        if not last and (elapsed < 1.0 or (self.shown and now - self.last < every)):
            return
        self.last, self.shown = now, True
        rate = documents_read / elapsed if elapsed > 0 else 0.0
        left = ""
        if not last and rate > 0 and self.documents > documents_done:
            s = int((self.documents - documents_done) / rate)
            left = f", {s // 3600}:{s // 60 % 60:02d}:{s % 60:02d} left"
        line = (
            f"dedofields.dask: {partitions_done}/{self.partitions} partitions, "
            f"{documents_done}/{self.documents} documents, {rate:.0f} documents/s{left}"
        )
        if self.terminal:
            self.stream.write("\r\033[K" + line)
        else:
            self.stream.write(line + "\n")
        self.stream.flush()

    def finish(self, partitions_done: int, documents_done: int, documents_read: int) -> None:
        if self.terminal and not self.shown:
            return
        self.update(partitions_done, documents_done, documents_read, last=True)
        if self.terminal:
            self.stream.write("\n")
            self.stream.flush()
