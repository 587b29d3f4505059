"""One partition's files: the JSON Lines output and its manifest, each
written under a temporary name and renamed into place when whole (the
output first, the manifest last), and the check that lets a resumed run
keep a partition that is complete, whose inputs have not changed and
which holds no error record."""

import json
import os
import uuid
import zlib
from typing import Any, Callable, Dict, List, NamedTuple, Optional, Sequence, Tuple

from dedofields import _binding

from ._inputs import Input

# 2: the CRC-32 of the output in place of its SHA-256; 3: the manifest's
# own check.
MANIFEST_FORMAT = 3

# A manifest's members: what it describes, what the output holds (its
# length, CRC-32 and tallies), the read options and the inputs, and the
# CRC-32 of all of these ("check").
TALLIES = ("records", "fields", "input_bytes", "errors")
MEMBERS = ("format", "partition", "output", "output_bytes", "crc32", *TALLIES, "options", "inputs", "check")


def output_name(index: int) -> str:
    return f"part-{index:05d}.jsonl"


def output_index(name: str) -> "int | None":
    """The index of a partition's output by its name; None for another name."""
    if name.startswith("part-") and name.endswith(".jsonl"):
        number = name[len("part-") : -len(".jsonl")]
        if number.isdigit() and output_name(int(number)) == name:
            return int(number)
    return None


def manifest_name(index: int) -> str:
    return f"part-{index:05d}.manifest.json"


def is_temporary(name: str) -> bool:
    """A file a writer had not renamed into place yet (left by a worker
    that died or a run that was stopped)."""
    return name.startswith(".part-") and name.endswith(".tmp")


def _temporary(out_dir: str, name: str) -> str:
    # Unique per attempt: two attempts at one partition never share a file.
    return os.path.join(out_dir, f".{name}.{os.getpid()}-{uuid.uuid4().hex}.tmp")


def _listed(inputs: Sequence[Input]) -> List[List[Any]]:
    return [[i.path, i.size, i.mtime_ns] for i in inputs]


def _sync_directory(path: str) -> None:
    try:
        fd = os.open(path, os.O_RDONLY | os.O_DIRECTORY)
    except OSError:
        return
    try:
        os.fsync(fd)
    except OSError:
        pass
    finally:
        os.close(fd)


def _write_whole(out_dir: str, name: str, fill: Callable[[int], None]) -> None:
    """Has fill write NAME in OUT_DIR to the file descriptor it is given, a
    temporary file renamed into place once flushed to disk."""
    tmp = _temporary(out_dir, name)
    try:
        fd = os.open(tmp, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_CLOEXEC, 0o666)
        try:
            fill(fd)
            os.fsync(fd)
        finally:
            os.close(fd)
        os.replace(tmp, os.path.join(out_dir, name))
    except BaseException:
        try:
            os.unlink(tmp)
        except OSError:
            pass
        raise


def _write_all(fd: int, data: "bytes | memoryview") -> None:
    view = memoryview(data)
    while view:
        view = view[os.write(fd, view) :]


# An error of a record: the file, the code and the message.
Failure = Tuple[str, str, str]


class Line(NamedTuple):
    """A record as a line of JSON Lines, and what it counts."""

    data: bytes
    path: str
    fields: int
    input_bytes: int
    errors: Tuple[Tuple[str, str], ...]  # (code, message)


def line_of(doc: Any) -> Line:
    counts = doc.counts
    errors = tuple((e.code, e.message) for e in doc.errors)
    return Line(doc._json_line(), doc.path, counts["fields"], counts["bytes"], errors)


class Output:
    """A partition's output as it is written: records go to the file as
    lines made here or straight from the reader, and are counted, with
    the size and the CRC-32 of the bytes, as they go; the errors of the
    records are kept."""

    def __init__(self, fd: int) -> None:
        self.fd = fd
        self.size = self.crc = 0
        self.tally = {"records": 0, "fields": 0, "input_bytes": 0, "errors": 0}
        self.failures: List[Failure] = []

    def write(self, data: "bytes | memoryview") -> None:
        """Bytes of records, counted by counted() once a record is whole."""
        _write_all(self.fd, data)
        self.size += len(data)
        self.crc = zlib.crc32(data, self.crc)

    def counted(self, path: str, fields: int, input_bytes: int, errors: Sequence[Sequence[str]]) -> None:
        self.tally["records"] += 1
        self.tally["fields"] += fields
        self.tally["input_bytes"] += input_bytes
        self.tally["errors"] += bool(errors)
        self.failures.extend((path, code, message) for code, message in errors)

    def line(self, line: Line) -> None:
        self.write(line.data)
        self.counted(line.path, line.fields, line.input_bytes, line.errors)

    def record(self, reader: Any, path: str) -> None:
        """The record of the file at path, streamed by the reader (bounded
        memory for a document of any size)."""
        written, self.crc, fields, input_bytes, errors = _binding.write_record(
            reader.library, reader.options, os.fsencode(path), self.fd, self.crc
        )
        self.size += written
        self.counted(path, fields, input_bytes, errors)


class Written(NamedTuple):
    manifest: Dict[str, Any]
    failures: List[Failure]


def write_partition(
    out_dir: str, index: int, inputs: Sequence[Input], options: Dict[str, Any], fill: Callable[[Output], None]
) -> Written:
    """Writes the partition's output (fill puts the records in), then its
    manifest; answers the manifest and the records' errors."""
    outputs: List[Output] = []

    def output(fd: int) -> None:
        outputs.append(Output(fd))
        fill(outputs[0])

    _write_whole(out_dir, output_name(index), output)
    out = outputs[0]
    manifest: Dict[str, Any] = {
        "format": MANIFEST_FORMAT,
        "partition": index,
        "output": output_name(index),
        "output_bytes": out.size,
        "crc32": out.crc,
        **out.tally,
        "options": options,
        "inputs": _listed(inputs),
    }
    manifest["check"] = _check(manifest)
    text = json.dumps(manifest, separators=(",", ":")).encode("utf-8") + b"\n"
    _write_whole(out_dir, manifest_name(index), lambda fd: _write_all(fd, text))
    _sync_directory(out_dir)
    return Written(manifest, out.failures)


def _check(manifest: Dict[str, Any]) -> int:
    """The CRC-32 of the manifest's members but "check", whatever their
    order: a tally or a member edited by hand does not match it."""
    members = {k: v for k, v in manifest.items() if k != "check"}
    return zlib.crc32(json.dumps(members, sort_keys=True, separators=(",", ":")).encode("utf-8"))


def _is_count(value: Any) -> bool:
    return type(value) is int and value >= 0


def _scan(path: str) -> Optional[Tuple[int, int, int]]:
    """The file's length, CRC-32 and lines; None when it can't be read."""
    size = crc = lines = 0
    try:
        with open(path, "rb") as f:
            while True:
                block = f.read(1 << 20)
                if not block:
                    break
                size += len(block)
                crc = zlib.crc32(block, crc)
                lines += block.count(b"\n")
    except OSError:
        return None
    return size, crc, lines


def complete_manifest(
    out_dir: str, index: int, inputs: Sequence[Input], options: Dict[str, Any]
) -> Optional[Dict[str, Any]]:
    """The partition's manifest when the partition can be kept, else None
    (the partition is read again).  Kept: the manifest has every member and
    no other, matches its check, describes this partition, these inputs
    with the sizes and modification times they have now and these read
    options; the output has the manifest's length, checksum and count of
    records (lines); and it holds no error record (what failed may read
    now: a permission put right changes no modification time)."""
    try:
        with open(os.path.join(out_dir, manifest_name(index)), "rb") as f:
            manifest = json.loads(f.read())
    except (OSError, ValueError):
        return None
    if not isinstance(manifest, dict) or sorted(manifest) != sorted(MEMBERS) or manifest["check"] != _check(manifest):
        return None
    if not all(_is_count(manifest[k]) for k in ("partition", "output_bytes", "crc32", *TALLIES)):
        return None
    if (manifest["format"], manifest["partition"], manifest["output"]) != (MANIFEST_FORMAT, index, output_name(index)):
        return None
    if manifest["options"] != options or manifest["inputs"] != _listed(inputs) or manifest["errors"] != 0:
        return None
    found = _scan(os.path.join(out_dir, output_name(index)))
    if found != (manifest["output_bytes"], manifest["crc32"], manifest["records"]):
        return None
    return manifest
