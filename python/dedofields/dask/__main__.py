"""The command: python3 -m dedofields.dask --out DIR [--scheduler ADDRESS]
[--resume] [--include GLOB] PATHS...; a run of extract() with a progress
line, on a cluster or, without --scheduler, on a local one."""

import argparse
import sys
from typing import List, Optional

from . import extract
from ._run import distributed

EPILOG = """\
Each partition of the inputs (sorted, --files-per-partition at a time)
becomes DIR/part-NNNNN.jsonl, one record a line as `dedo json` writes
them, beside DIR/part-NNNNN.manifest.json; both are written whole under
temporary names and renamed into place.  With --resume a partition whose
files are complete and agree, whose inputs have not changed (nor the read
options) and which holds no error record is kept; any other is read again.

Without --ship-bytes the workers read the documents from the paths
given, which must name the same files on every worker (shared storage),
and write DIR themselves; with it the client reads the documents, sends
their bytes and writes DIR.

Exit status: 0 every document was read; 1 some could not be (their error
records are in the output) or the run failed; 2 wrong usage.
"""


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


def parser() -> argparse.ArgumentParser:
    p = argparse.ArgumentParser(
        prog="python3 -m dedofields.dask",
        description="Extract the records of many documents on a Dask cluster into JSON Lines partitions.",
        epilog=EPILOG,
        formatter_class=argparse.RawDescriptionHelpFormatter,
    )
    p.add_argument("paths", nargs="+", metavar="PATH", help="documents, directories (walked) or globs")
    p.add_argument("--out", required=True, metavar="DIR", help="the folder of the partitions")
    p.add_argument("--scheduler", metavar="ADDRESS", help="the cluster's scheduler, e.g. tcp://HOST:8786; "
                   "without it, a local cluster of one single-threaded worker per core")
    p.add_argument("--workers", type=_positive, metavar="N", help="workers of the local cluster")
    p.add_argument("--resume", action="store_true", help="keep the partitions that are complete and unchanged")
    p.add_argument("--include", action="append", default=[], metavar="GLOB",
                   help="read only the files of walked directories that match (repeatable)")
    p.add_argument("--exclude", action="append", default=[], metavar="GLOB",
                   help="skip the files and directories of walks that match (repeatable)")
    p.add_argument("--files-per-partition", type=_positive, default=256, metavar="N")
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


def main(argv: Optional[List[str]] = None) -> int:
    args = parser().parse_args(argv)
    options = {}
    for name in ("max_text_chars", "max_body_chars", "max_field_chars", "max_fields"):
        if getattr(args, name) is not None:
            options[name] = getattr(args, name)
    if args.no_text:
        options["no_text"] = True
    if args.lib:
        options["library"] = args.lib
    progress = sys.stderr.isatty() if args.progress is None else args.progress

    client = None
    if args.scheduler:
        client = distributed().Client(args.scheduler)
    try:
        summary = extract(
            args.paths,
            args.out,
            client=client,
            files_per_partition=args.files_per_partition,
            resume=args.resume,
            include=args.include,
            exclude=args.exclude,
            ship_bytes=args.ship_bytes,
            reading_threads=args.reading_threads,
            workers=args.workers,
            progress=progress,
            **options,
        )
    except KeyboardInterrupt:
        print("dedofields.dask: interrupted; run again with --resume to go on", file=sys.stderr)
        return 130
    except (OSError, ValueError, TypeError) as e:
        print(f"dedofields.dask: {e}", file=sys.stderr)
        return 1
    except Exception as e:  # noqa: BLE001 - a task that failed for good (workers died under it)
        print(f"dedofields.dask: the run failed: {type(e).__name__}: {e}", file=sys.stderr)
        return 1
    finally:
        if client is not None:
            client.close()
    kept = f", {summary.partitions_skipped} kept" if summary.partitions_skipped else ""
    print(
        f"dedofields.dask: {summary.documents} documents, {summary.fields} fields, "
        f"{summary.bytes / 1e6:.1f} MB in {summary.partitions} partitions "
        f"({summary.partitions_written} written{kept}) in {summary.wall_time:.1f} s",
        file=sys.stderr,
    )
    if summary.errors:
        print(f"dedofields.dask: {summary.errors} of {summary.documents} documents failed", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
