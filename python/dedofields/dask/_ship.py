"""--ship-bytes: the client reads a partition's documents and scatters
their bytes to a worker, the worker reads them and keeps the records, and
the client takes the records from the worker piece by piece and writes the
partition; so the client holds one partition's bytes and one piece at a
time, whatever the partition's size."""

from typing import Any, Dict, Iterator, List, NamedTuple, Optional, Sequence, Tuple

from .._sources import MAX_SIZE
from ._inputs import Input
from ._partition import Line, Output, line_of
from ._read import documents

# The records a worker keeps are taken in pieces of this many bytes.
PIECE_BYTES = 8 << 20


class Shipment(NamedTuple):
    """A partition as the client prepares it: the inputs and bytes it
    sends, and the lines it made itself (of inputs it could not send), by
    position in the partition."""

    sent: List[Input]
    data: List[bytes]
    made: Dict[int, Line]


def prepare(inputs: Sequence[Input], options: Dict[str, Any]) -> Shipment:
    """Reads the bytes of each input the client can send; the others (a
    walk's error, a file that can't be opened or that the filter could
    not address) get their records here, as a worker would have made
    them."""
    shipment = Shipment([], [], {})
    for n, i in enumerate(inputs):
        if i.error_code is None and i.size is not None and i.size <= MAX_SIZE:
            try:
                with open(i.path, "rb") as f:
                    # As many bytes as the walk saw, and the rest of a file
                    # that has grown since (a read of MAX_SIZE + 1 would
                    # make room for 4 GiB each time).
                    data = f.read(i.size + 1)
                    if len(data) > i.size:
                        data += f.read(MAX_SIZE + 1 - len(data))
                if len(data) <= MAX_SIZE:
                    shipment.sent.append(i)
                    shipment.data.append(data)
                    continue
            except OSError:
                pass
        shipment.made[n] = line_of(next(documents([i], options, 1)))
    return shipment


class Records(NamedTuple):
    """What the task keeps on its worker: for each document sent, its
    record's length and tallies (fields, bytes read, its errors), and the
    records one after the other, cut into pieces of PIECE_BYTES."""

    lines: List[Tuple[int, int, int, Tuple[Tuple[str, str], ...]]]
    pieces: List[bytes]


def read_shipped(inputs: List[Input], options: Dict[str, Any], threads: int, sent: List[bytes]) -> Records:
    """The task: the records of the documents whose bytes the client sent
    (``inputs`` are theirs)."""
    lines: List[Tuple[int, int, int, Tuple[Tuple[str, str], ...]]] = []
    pieces: List[bytes] = []
    pending = bytearray()
    for d in documents(inputs, options, threads, list(sent)):
        line = line_of(d)
        lines.append((len(line.data), line.fields, line.input_bytes, line.errors))
        pending += line.data
        while len(pending) >= PIECE_BYTES:
            pieces.append(bytes(pending[:PIECE_BYTES]))
            del pending[:PIECE_BYTES]
    if pending:
        pieces.append(bytes(pending))
    return Records(lines, pieces)


def records_part(key: str, n: int, dask_worker: Any) -> Any:
    """Run on the worker that holds the task's result (in its event loop,
    not in a task slot, so that it does not wait behind the worker's next
    task): the lines' tallies when n is -1, else the nth piece."""
    records: Records = dask_worker.data[key]
    return records.lines if n < 0 else records.pieces[n]


class _Pieces:
    """The records of a finished task, taken from its worker as needed."""

    def __init__(self, client: Any, future: Any) -> None:
        holders = client.who_has([future]).get(future.key) or []
        if not holders:
            raise LookupError(f"no worker holds the records of {future.key}")
        self.client, self.key, self.holder = client, future.key, holders[0]
        self.piece: Optional[memoryview] = None
        self.next = 0

    def part(self, n: int) -> Any:
        return self.client.run(records_part, self.key, n, workers=[self.holder])[self.holder]

    def take(self, size: int) -> Iterator[memoryview]:
        """The next ``size`` bytes of the records, as they come."""
        while size > 0:
            if not self.piece:
                self.piece = memoryview(self.part(self.next))
                self.next += 1
                if not self.piece:
                    raise LookupError(f"the records of {self.key} end early")
            chunk = self.piece[:size]
            self.piece = self.piece[len(chunk) :]
            size -= len(chunk)
            yield chunk


def write_records(client: Any, future: Any, inputs: Sequence[Input], made: Dict[int, Line], out: Output) -> None:
    """Writes the partition's records in input order: those the client
    made and those the finished task holds."""
    pieces = _Pieces(client, future)
    sent = iter(pieces.part(-1))
    for n, i in enumerate(inputs):
        if n in made:
            out.line(made[n])
            continue
        size, fields, input_bytes, errors = next(sent)
        for chunk in pieces.take(size):
            out.write(chunk)
        out.counted(i.path, fields, input_bytes, errors)
