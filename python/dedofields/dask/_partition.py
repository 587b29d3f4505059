"""One partition's files: the JSON Lines output and its manifest, each
written under a temporary name and renamed into place when whole (the
output first, the manifest last), and the check that lets a resumed run
keep a partition that is complete and whose inputs have not changed."""

import json
import os
import uuid
import zlib
from typing import Any, Dict, Iterable, Iterator, List, NamedTuple, Optional, Sequence

from ._inputs import Input

MANIFEST_FORMAT = 2  # 2: the CRC-32 of the output in place of its SHA-256


def output_name(index: int) -> str:
    return f"part-{index:05d}.jsonl"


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


def _write_whole(out_dir: str, name: str, chunks: Iterable[bytes]) -> "tuple[int, int]":
    """Writes the chunks to NAME in OUT_DIR through a temporary file
    renamed into place once flushed to disk; answers the byte count and
    the CRC-32 of the bytes."""
    tmp = _temporary(out_dir, name)
    size = crc = 0
    try:
        with open(tmp, "xb") as f:
            for chunk in chunks:
                f.write(chunk)
                size += len(chunk)
                crc = zlib.crc32(chunk, crc)
            f.flush()
            os.fsync(f.fileno())
        os.replace(tmp, os.path.join(out_dir, name))
    except BaseException:
        try:
            os.unlink(tmp)
        except OSError:
            pass
        raise
    return size, crc


class Line(NamedTuple):
    """A record as a line of JSON Lines, and what it counts."""

    data: bytes
    fields: int
    input_bytes: int
    failed: bool  # the document could not be read whole


def line_of(doc: Any) -> Line:
    counts = doc.counts
    return Line(doc._json_line(), counts["fields"], counts["bytes"], bool(doc.errors))


def write_partition(
    out_dir: str, index: int, inputs: Sequence[Input], options: Dict[str, Any], lines: Iterable[Line]
) -> Dict[str, Any]:
    """Writes the partition's output, then its manifest; answers the
    manifest."""
    tally = {"records": 0, "fields": 0, "input_bytes": 0, "errors": 0}

    def data() -> Iterator[bytes]:
        for line in lines:
            tally["records"] += 1
            tally["fields"] += line.fields
            tally["input_bytes"] += line.input_bytes
            tally["errors"] += line.failed
            yield line.data

    size, crc = _write_whole(out_dir, output_name(index), data())
    manifest = {
        "format": MANIFEST_FORMAT,
        "partition": index,
        "output": output_name(index),
        "output_bytes": size,
        "crc32": crc,
        **tally,
        "options": options,
        "inputs": _listed(inputs),
    }
    _write_whole(out_dir, manifest_name(index), [json.dumps(manifest, separators=(",", ":")).encode("utf-8") + b"\n"])
    _sync_directory(out_dir)
    return manifest


def complete_manifest(
    out_dir: str, index: int, inputs: Sequence[Input], options: Dict[str, Any]
) -> Optional[Dict[str, Any]]:
    """The partition's manifest when the partition can be kept: the
    manifest is whole, names these inputs with the sizes and modification
    times they have now and these read options, and the output has the
    manifest's length and checksum.  None otherwise."""
    try:
        with open(os.path.join(out_dir, manifest_name(index)), "rb") as f:
            manifest = json.loads(f.read())
    except (OSError, ValueError):
        return None
    if not isinstance(manifest, dict) or manifest.get("format") != MANIFEST_FORMAT:
        return None
    if manifest.get("partition") != index or manifest.get("options") != options:
        return None
    if manifest.get("inputs") != _listed(inputs):
        return None
    size = crc = 0
    try:
        with open(os.path.join(out_dir, output_name(index)), "rb") as f:
            while True:
                block = f.read(1 << 20)
                if not block:
                    break
                size += len(block)
                crc = zlib.crc32(block, crc)
    except OSError:
        return None
    if size != manifest.get("output_bytes") or crc != manifest.get("crc32"):
        return None
    return manifest
