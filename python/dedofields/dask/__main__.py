"""The command: python3 -m dedofields.dask --out DIR [--scheduler ADDRESS]
[--resume] [--files-from LIST] PATHS...; a run of extract() with a
progress line and each failed file on standard error, on a cluster or,
without --scheduler, on a local one."""

import argparse
import logging
import os
import re
import sys
from typing import List, Optional

from . import extract
from ._inputs import PARTITION_BYTES, Literal
from ._run import distributed

EPILOG = """\
The inputs are taken as `dedo -r` takes them: each PATH and each name of
the --files-from list in turn, a directory walked depth first in name
order (never DIR itself), a PATH that names nothing but has glob
characters expanded by the rule of --include: its start without glob
characters walked and the rest matched from there, as `dedo -r START
--include /REST` picks (`*` within a name, dot names included; `**`
across folders; a trailing / for the files below the folders it names);
one that matches nothing is an error record, no_match.  They are cut into partitions of at most
--files-per-partition documents and --partition-bytes bytes; each
becomes DIR/part-NNNNN.jsonl, one record a line as `dedo json` writes
them, beside DIR/part-NNNNN.manifest.json, both written whole under
temporary names and renamed into place.  With --resume a partition whose
files are complete and agree, whose inputs have not changed (nor the read
options) and which holds no error record is kept; any other is read again.

Without --ship-bytes the workers read the documents from the paths
given, which must name the same files on every worker (shared storage),
and write DIR themselves; with it the client reads the documents, sends
their bytes and writes DIR.

Each error of a record is also listed on standard error, one line each
(FILE: MESSAGE), as its partition is done.

Exit status: 0 every document was read; 1 some could not be (their error
records are in the output) or the run failed; 2 wrong usage.
"""

PROG = "dedofields.dask"


def _count(text: str) -> int:
    value = int(text)
    if value < 0:
        raise argparse.ArgumentTypeError("must be 0 or more")
    return value


def _positive(text: str) -> int:
    value = int(text)
    if value < 1:
        raise argparse.ArgumentTypeError("must be at least 1")
    return value


def _seconds(text: str) -> float:
    value = float(text)
    if not value > 0:
        raise argparse.ArgumentTypeError("must be more than 0")
    return value


_UNITS = {"": 1, "K": 1 << 10, "M": 1 << 20, "G": 1 << 30}


def _size(text: str) -> int:
    """N bytes, or N with K, M or G (KiB, MiB, GiB; "64M" and "64MiB" alike)."""
    m = re.fullmatch(r"(\d+)(?:([KMG])(?:iB)?)?", text.strip(), re.IGNORECASE)
    value = int(m.group(1)) * _UNITS[(m.group(2) or "").upper()] if m else 0
    if value < 1:
        raise argparse.ArgumentTypeError(f"not a size of 1 byte or more: {text!r} (N, or with K, M or G)")
    return value


TIMEOUT_SECONDS = 10.0


def parser() -> argparse.ArgumentParser:
    p = argparse.ArgumentParser(
        prog="python3 -m dedofields.dask",
        description="Extract the records of many documents on a Dask cluster into JSON Lines partitions.",
        epilog=EPILOG,
        formatter_class=argparse.RawDescriptionHelpFormatter,
    )
    p.add_argument("paths", nargs="*", metavar="PATH", help="documents, directories (walked) or globs")
    p.add_argument("--out", required=True, metavar="DIR", help="the folder of the partitions")
    p.add_argument("--files-from", metavar="LIST",
                   help="also the paths in LIST, one a line (- is standard input), taken as they are")
    p.add_argument("-0", "--null", action="store_true",
                   help="the names in the --files-from list end in NUL (as find -print0 writes them)")
    p.add_argument("--scheduler", metavar="ADDRESS", help="the cluster's scheduler, e.g. tcp://HOST:8786; "
                   "without it, a local cluster of one single-threaded worker per core")
    p.add_argument("--timeout", type=_seconds, metavar="SECONDS",
                   help=f"with --scheduler: how long to wait for it, at the start and when the connection is "
                        f"lost (default {TIMEOUT_SECONDS:g})")
    p.add_argument("--workers", type=_positive, metavar="N", help="without --scheduler: workers of the local cluster")
    p.add_argument("--resume", action="store_true", help="keep the partitions that are complete and unchanged")
    p.add_argument("--include", action="append", default=[], metavar="GLOB",
                   help="read only the files of walked directories that match (repeatable; as for dedo)")
    p.add_argument("--exclude", action="append", default=[], metavar="GLOB",
                   help="skip the files and directories of walks that match (repeatable; as for dedo)")
    p.add_argument("--follow", action="store_true",
                   help="follow symbolic links to directories in walks, each directory and file once")
    p.add_argument("--files-per-partition", type=_positive, default=256, metavar="N",
                   help="at most N documents per partition (default 256)")
    p.add_argument("--partition-bytes", type=_size, default=PARTITION_BYTES, metavar="SIZE",
                   help="at most SIZE bytes of documents per partition, a larger document alone "
                        "(N, or with K, M or G for KiB, MiB, GiB; default 64M)")
    p.add_argument("--ship-bytes", action="store_true",
                   help="send the documents' bytes from here (workers without the shared storage)")
    p.add_argument("--reading-threads", type=_positive, default=1, metavar="N",
                   help="reading threads per task (default 1: a worker of T threads reads T documents at once)")
    for limit in ("--max-text-chars", "--max-body-chars", "--max-field-chars", "--max-fields"):
        p.add_argument(limit, type=_count, metavar="N", help="as for dedo json (default: no limit)")
    p.add_argument("--no-text", action="store_true", help="fields and counts only")
    p.add_argument("--lib", metavar="PATH", help="the filter library the workers load")
    shown = p.add_mutually_exclusive_group()
    shown.add_argument("--progress", dest="progress", action="store_true", default=None,
                       help="the progress line (the default when standard error is a terminal)")
    shown.add_argument("-q", "--quiet", dest="progress", action="store_false", help="no progress line")
    return p


def _checked(p: argparse.ArgumentParser, argv: Optional[List[str]]) -> argparse.Namespace:
    """The arguments, each rule between them checked once (exit 2)."""
    args = p.parse_args(argv)
    if not args.paths and args.files_from is None:
        p.error("no PATH given, and no --files-from")
    if args.null and args.files_from is None:
        p.error("-0 needs --files-from")
    if args.scheduler is not None and args.workers is not None:
        p.error("--workers is for the local cluster; the cluster of --scheduler has its own workers")
    if args.scheduler is None and args.timeout is not None:
        p.error("--timeout goes with --scheduler")
    return args


def _listed(name: str, null: bool) -> List[str]:
    """The names in the list (a file, or - for standard input): one a line
    (a carriage return before the line feed dropped) or ending in NUL;
    empty names skipped.  Raises OSError."""
    if name == "-":
        data = sys.stdin.buffer.read()
    else:
        with open(name, "rb") as f:
            data = f.read()
    names = data.split(b"\0" if null else b"\n")
    if not null:
        names = [n[:-1] if n.endswith(b"\r") else n for n in names]
    return [Literal(os.fsdecode(n)) for n in names if n]


def _shown(path: str, terminal: bool) -> bytes:
    """A file name for standard error: its bytes; on a terminal valid
    UTF-8 with control characters as ^X (^? for DEL) and those of C1 as
    U+FFFD, so that a name cannot drive the terminal."""
    raw = os.fsencode(path)
    if not terminal:
        return raw
    out = []
    for c in raw.decode("utf-8", "replace"):
        o = ord(c)
        if o < 0x20 or o == 0x7F:
            out.append("^" + ("?" if o == 0x7F else chr(o + 0x40)))
        elif 0x80 <= o <= 0x9F:
            out.append("\ufffd")
        else:
            out.append(c)
    return "".join(out).encode("utf-8")


def _say(*parts: "str | bytes") -> None:
    sys.stderr.flush()
    sys.stderr.buffer.write(b"".join(p if isinstance(p, bytes) else p.encode("utf-8", "replace") for p in parts))
    sys.stderr.buffer.write(b"\n")
    sys.stderr.buffer.flush()


def main(argv: Optional[List[str]] = None) -> int:
    args = _checked(parser(), argv)
    options = {}
    for name in ("max_text_chars", "max_body_chars", "max_field_chars", "max_fields"):
        if getattr(args, name) is not None:
            options[name] = getattr(args, name)
    if args.no_text:
        options["no_text"] = True
    if args.lib:
        options["library"] = args.lib
    terminal = sys.stderr.isatty()
    progress = terminal if args.progress is None else args.progress

    def failed(path: str, code: str, message: str) -> None:
        _say(f"{PROG}: ", _shown(path, terminal), f": {message}")

    sources: List[str] = list(args.paths)
    try:
        if args.files_from is not None:
            sources += _listed(args.files_from, args.null)
    except OSError as e:
        _say(f"{PROG}: ", _shown(args.files_from, terminal), f": cannot read the list of files: {e.strerror}")
        return 1
    except KeyboardInterrupt:
        _say(f"{PROG}: interrupted")
        return 130

    # Dask's own notes (connections made and lost, workers started) are not
    # the command's; its warnings and errors still come through, until the
    # command has said why the run ended (Dask's echo of a lost scheduler
    # is pages of tracebacks).
    logging.getLogger("distributed").setLevel(logging.WARNING)

    def quiet() -> None:
        for name in ("distributed", "distributed.client", "asyncio", "tornado"):  # as Dask's configuration names them
            logging.getLogger(name).setLevel(logging.CRITICAL)

    client = None
    try:
        if args.scheduler is not None:
            timeout = args.timeout if args.timeout is not None else TIMEOUT_SECONDS
            try:
                client = distributed().Client(args.scheduler, timeout=timeout)
            except (OSError, ValueError, TypeError) as e:
                _say(f"{PROG}: cannot reach the scheduler at {args.scheduler}: {e}")
                return 1
        summary = extract(
            sources,
            args.out,
            client=client,
            files_per_partition=args.files_per_partition,
            partition_bytes=args.partition_bytes,
            resume=args.resume,
            include=args.include,
            exclude=args.exclude,
            follow=args.follow,
            ship_bytes=args.ship_bytes,
            reading_threads=args.reading_threads,
            workers=args.workers,
            progress=progress,
            on_error=failed,
            **options,
        )
    except KeyboardInterrupt:
        quiet()
        _say(f"{PROG}: interrupted; run again with --resume to go on")
        return 130
    except (OSError, ValueError, TypeError) as e:
        quiet()
        if client is not None and client.status != "running":
            _say(f"{PROG}: lost the scheduler at {args.scheduler}: {e}")
        else:
            _say(f"{PROG}: {e}")
        return 1
    except Exception as e:  # noqa: BLE001 - a task that failed for good (workers died under it)
        quiet()
        _say(f"{PROG}: the run failed: {type(e).__name__}: {e}")
        return 1
    finally:
        if client is not None:
            client.close()
    kept = f", {summary.partitions_skipped} kept" if summary.partitions_skipped else ""
    _say(
        f"{PROG}: {summary.documents} documents, {summary.fields} fields, "
        f"{summary.bytes / 1e6:.1f} MB in {summary.partitions} partitions "
        f"({summary.partitions_written} written{kept}) in {summary.wall_time:.1f} s"
    )
    if summary.errors:
        _say(f"{PROG}: {summary.errors} of {summary.documents} documents failed")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
