"""A Xapian index of dEDO Fields Files that omega's CGI and ``quest`` search:

    python3 -m dedofields.xapian DB PATHS...

Each file is a document with omindex's term prefixes: ``S`` the subject,
``A`` the senders, ``XTO`` the recipients (To, Cc, Bcc), ``K`` the message
id, ``E`` the extension, ``P`` each directory above it, and the unique
term ``U`` with its absolute path; the subject, senders, recipients and
body are also indexed without a prefix, so that a plain search finds
them.  The mail's own time (Document.date, in UTC) gives the date terms
``D`` (YYYYMMDD), ``M`` (YYYYMM) and ``Y`` (YYYY) and value slot 0 as
YYYYMMDDHHMM, which sorts by time and which omega's date ranges read
(``START.0``/``END.0``, or ``DATEVALUE=0`` with START and END).  A document
without a date has none of these.  The document data is omega's: url,
sample, caption, type, modtime, size, author and created.

Directories are walked (links not followed) for files named ``*.dedo`` or
``*.fields`` (``--glob`` to change); files named are read whatever their
name.  The run is incremental: a file whose size and modification time
are those indexed is skipped, a changed one replaced, and a document
whose file is gone from the trees given is deleted.  The files are read
with read_many on all cores (``--jobs``).  A file that cannot be read is
reported and skipped; the run goes on, and ends with status 1.
"""

import argparse
import fnmatch
import hashlib
import os
import sys
import time
from typing import Callable, Dict, Iterator, List, Optional, Sequence, Set, Tuple

import xapian  # type: ignore[import]  # Debian's python3-xapian, without types

import dedofields

__all__ = ["DATE_SLOT", "STATE_SLOT", "index", "main", "unique_term"]

DATE_SLOT = 0  # YYYYMMDDHHMM, UTC: omega's date ranges and sorting
STATE_SLOT = 1  # "size:mtime_ns" of the file as indexed
_MAX_TERM = 240  # Xapian's limit on a term is 245 bytes
_SAMPLE = 512


def unique_term(path: bytes) -> bytes:
    """The document's unique term: U and the path; a path too long for a
    term is cut and a hash of the whole added, as omindex does."""
    term = b"U" + path
    if len(term) > _MAX_TERM:
        term = term[: _MAX_TERM - 41] + b"\0" + hashlib.sha1(path).hexdigest().encode()
    return term


def _mailboxes(doc: dedofields.Document, keywords: Sequence[str]) -> List[str]:
    out: List[str] = []
    for f in doc.fields:
        if f.keyword not in keywords:
            continue
        if f.addresses:
            out.extend(f"{a.name} <{a.address}>" if a.name else a.address for a in f.addresses)
        elif f.text.strip():
            out.append(" ".join(f.text.split()))
    return out


def _data(pairs: Sequence[Tuple[str, str]]) -> bytes:
    # omega's document data: NAME=value lines, values on one line.
    return "".join(f"{k}={' '.join(v.split())}\n" for k, v in pairs if v).encode("utf-8", "replace")


def make_document(doc: dedofields.Document, path: bytes, st: os.stat_result) -> "xapian.Document":
    """The Xapian document of one file."""
    xdoc = xapian.Document()
    gen = xapian.TermGenerator()
    gen.set_stemmer(xapian.Stem("english"))
    gen.set_document(xdoc)
    subject = doc.get("MAIL_SUBJECT") or ""
    senders = _mailboxes(doc, ("MAIL_FROM",))
    recipients = _mailboxes(doc, ("MAIL_TO", "MAIL_CC", "MAIL_BCC"))
    body = doc.body or ""
    for text, prefix in ((subject, "S"), (" ".join(senders), "A"), (" ".join(recipients), "XTO")):
        if text:
            # Positions once, with the plain words: a phrase is searched
            # there; the prefixed words are for field searches.
            gen.index_text_without_positions(text, 1, prefix)
            gen.index_text(text)
            gen.increase_termpos()
    gen.index_text(body)
    for message_id in doc.get_all("MAIL_INTERNET_MESSAGE_ID"):
        xdoc.add_boolean_term(("K" + message_id.strip().lower()).encode()[:_MAX_TERM])

    name = os.path.basename(path)
    ext = os.path.splitext(name)[1][1:].lower()
    xdoc.add_boolean_term(b"E" + ext)
    directory = os.path.dirname(path)
    while True:
        xdoc.add_boolean_term((b"P" + directory)[:_MAX_TERM])
        parent = os.path.dirname(directory)
        if parent == directory:
            break
        directory = parent
    xdoc.add_boolean_term(unique_term(path))
    xdoc.add_boolean_term(b"Ttext/x-dedo-fields")

    date = doc.date
    created = ""
    if date is not None:
        # YYYYMMDDHHMM with a four-digit year (strftime does not pad it).
        stamp = time.strftime("%Y%m%d%H%M", time.gmtime(date.timestamp)).rjust(12, "0")
        xdoc.add_boolean_term("D" + stamp[:8])
        xdoc.add_boolean_term("M" + stamp[:6])
        xdoc.add_boolean_term("Y" + stamp[:4])
        xdoc.add_value(DATE_SLOT, stamp)
        created = str(date.timestamp)
    xdoc.add_value(STATE_SLOT, f"{st.st_size}:{st.st_mtime_ns}")
    sample = " ".join(body.split())
    xdoc.set_data(
        _data(
            [
                ("url", os.fsdecode(path)),
                ("sample", sample[:_SAMPLE]),
                ("caption", subject),
                ("type", "text/x-dedo-fields"),
                ("modtime", str(int(st.st_mtime))),
                ("size", str(st.st_size)),
                ("author", ", ".join(senders)),
                ("created", created),
            ]
        )
    )
    return xdoc


def _walk(roots: Sequence[bytes], globs: Sequence[str], report: Callable[[bytes, object], None]) -> Iterator[bytes]:
    patterns = [os.fsencode(g) for g in globs]
    for root in roots:
        if not os.path.isdir(root):
            yield root
            continue
        def failed(e: OSError) -> None:
            report(os.fsencode(e.filename or root), e.strerror or e)

        for top, dirs, files in os.walk(root, onerror=failed):
            dirs.sort()
            for f in sorted(files):
                if any(fnmatch.fnmatchcase(f, p) for p in patterns):
                    yield os.path.join(top, f)


class _Progress:
    def __init__(self, enabled: bool) -> None:
        self.enabled = enabled
        self.terminal = sys.stderr.isatty()
        self.start = self.last = time.monotonic()
        self.shown = False

    def update(self, done: int, nbytes: int, last: bool = False) -> None:
        now = time.monotonic()
        every = 0.25 if self.terminal else 5.0
        if not self.enabled or (not last and (now - self.start < 1.0 or now - self.last < every)):
            return
        self.last = now
        rate = nbytes / max(now - self.start, 1e-9)
        end = "" if self.terminal and not last else "\n"
        print(
            f"{chr(13) + chr(27) + '[K' if self.terminal else ''}dedofields.xapian: {done} documents, "
            f"{nbytes / 1e6:.1f} MB, {rate / 1e6:.1f} MB/s",
            end=end,
            file=sys.stderr,
            flush=True,
        )
        self.shown = not last

    def clear(self) -> None:
        if self.enabled and self.terminal and self.shown:
            print("\r\033[K", end="", file=sys.stderr, flush=True)
            self.shown = False


def _write_shard(task: Tuple[str, List[Tuple[bytes, os.stat_result]]]) -> Tuple[List[Tuple[bytes, str]], int, int]:
    """In a worker process: the documents of some files into a database of
    their own; answers the failures, the documents written and their bytes."""
    shard, items = task
    db = xapian.WritableDatabase(shard, xapian.DB_CREATE_OR_OVERWRITE | xapian.DB_NO_SYNC)
    failures: List[Tuple[bytes, str]] = []
    written = nbytes = 0
    docs = dedofields.read_many([os.fsdecode(p) for p, _ in items], jobs=1, errors="record")
    for (path, st), doc in zip(items, docs):
        failure = doc._failure()
        if failure is not None:
            failures.append((path, failure[1]))
            continue
        db.add_document(make_document(doc, path, st))
        written += 1
        nbytes += st.st_size
    db.commit()
    db.close()
    return failures, written, nbytes


# Fewer files than this are indexed in the process itself: starting workers
# and compacting their databases costs more than it saves.
_SHARD_FILES = 64


def index(
    db_path: str,
    paths: Sequence[str],
    *,
    jobs: Optional[int] = None,
    globs: Sequence[str] = ("*.dedo", "*.fields"),
    progress: bool = False,
) -> Dict[str, int]:
    """Brings the database at db_path up to date with the files under
    paths; answers the counts: indexed (new), replaced, unchanged, deleted
    and failed.

    Many files are read and indexed by one worker process per core, each
    into a database of its own, which are then compacted with the
    database into a new one that takes its place (a reader that has it open
    goes on with the old one); a few are indexed in place."""
    counts = {"indexed": 0, "replaced": 0, "unchanged": 0, "deleted": 0, "failed": 0}
    roots = [os.path.abspath(os.fsencode(p)) for p in paths]
    workers = jobs if jobs is not None else dedofields._reading._default_jobs()
    show = _Progress(progress)
    seen: Set[bytes] = set()

    def report(path: bytes, why: object) -> None:
        show.clear()
        print(f"dedofields.xapian: {os.fsdecode(path)}: {why}", file=sys.stderr)
        counts["failed"] += 1

    db = xapian.WritableDatabase(db_path, xapian.DB_CREATE_OR_OPEN)
    # The files to read: those whose size and time differ from the index's.
    todo: List[Tuple[bytes, os.stat_result, Optional[int]]] = []
    for path in _walk(roots, globs, report):
        seen.add(path)
        try:
            st = os.stat(path)
        except OSError as e:
            report(path, e.strerror or e)
            continue
        docid: Optional[int] = None
        for posting in db.postlist(unique_term(path)):
            docid = posting.docid
            break
        if docid is not None and db.get_document(docid).get_value(STATE_SLOT) == (
            f"{st.st_size}:{st.st_mtime_ns}".encode()
        ):
            counts["unchanged"] += 1
            continue
        todo.append((path, st, docid))

    # Documents of files that are gone from the trees given.
    for item in db.allterms(b"U"):
        term = item.term
        path = term[1:]
        if b"\0" in path or path in seen:
            continue
        if not any(path == r or path.startswith(r.rstrip(b"/") + b"/") for r in roots):
            continue
        if not os.path.exists(path):
            db.delete_document(term)
            counts["deleted"] += 1

    done = nbytes = 0
    if workers <= 1 or len(todo) < _SHARD_FILES:
        docs = dedofields.read_many([os.fsdecode(p) for p, _, _ in todo], jobs=workers, errors="record")
        for (path, st, docid), doc in zip(todo, docs):
            failure = doc._failure()
            if failure is not None:
                report(path, failure[1])
            else:
                xdoc = make_document(doc, path, st)
                if docid is None:
                    db.add_document(xdoc)
                    counts["indexed"] += 1
                else:
                    db.replace_document(docid, xdoc)
                    counts["replaced"] += 1
                nbytes += st.st_size
            done += 1
            show.update(done, nbytes)
        db.commit()
        db.close()
    else:
        import multiprocessing
        import shutil
        import tempfile

        # Shards of consecutive files, two per worker so that the workers
        # finish together; few, since each is a source to compact.
        size = max(_SHARD_FILES // 2, -(-len(todo) // (workers * 2)))
        parent = os.path.dirname(os.path.abspath(db_path)) or "."
        work = tempfile.mkdtemp(prefix=".dedofields-xapian-", dir=parent)
        try:
            tasks = [
                (os.path.join(work, f"shard-{n}"), [(p, st) for p, st, _ in todo[i : i + size]])
                for n, i in enumerate(range(0, len(todo), size))
            ]
            failed: Set[bytes] = set()
            with multiprocessing.get_context("fork").Pool(workers) as pool:
                for (shard, items), (failures, written, shard_bytes) in zip(
                    tasks, pool.imap(_write_shard, tasks)
                ):
                    for path, why in failures:
                        failed.add(path)
                        report(path, why)
                    done += len(items)
                    nbytes += shard_bytes
                    show.update(done, nbytes)
            # A file that failed keeps what was indexed of it before.
            for path, _, docid in todo:
                if path in failed:
                    continue
                if docid is None:
                    counts["indexed"] += 1
                else:
                    db.delete_document(docid)
                    counts["replaced"] += 1
            db.commit()
            keep = db.get_doccount() > 0
            db.close()
            merged = xapian.Database()
            for source in ([db_path] if keep else []) + [shard for shard, _ in tasks]:
                merged.add_database(xapian.Database(source))
            fresh, old = os.path.join(work, "merged"), os.path.join(work, "old")
            merged.compact(fresh)
            merged.close()
            os.rename(db_path, old)
            os.rename(fresh, db_path)
        finally:
            shutil.rmtree(work, ignore_errors=True)
    show.update(done, nbytes, last=True)
    return counts


def main(argv: Optional[Sequence[str]] = None) -> int:
    parser = argparse.ArgumentParser(
        prog="python3 -m dedofields.xapian",
        description="Index dEDO Fields Files into a Xapian database that omega and quest search "
        "(omindex's prefixes, the mail's date as date terms and value slot 0).",
    )
    parser.add_argument("db", metavar="DB", help="the Xapian database, made if it is not there")
    parser.add_argument("paths", metavar="PATH", nargs="+", help="files, and directories to walk")
    parser.add_argument("-j", "--jobs", type=int, default=None, help="read N files at a time (default: all cores)")
    parser.add_argument(
        "--glob",
        action="append",
        default=None,
        help="in directories, index the files whose name matches GLOB (repeatable; default *.dedo and *.fields)",
    )
    parser.add_argument("--progress", action="store_true", default=None, help="show a progress line")
    parser.add_argument("-q", "--quiet", action="store_true", help="no progress line and no summary")
    args = parser.parse_args(argv)
    if args.jobs is not None and args.jobs < 1:
        parser.error("--jobs must be 1 or more")
    progress = not args.quiet and (args.progress or (args.progress is None and sys.stderr.isatty()))
    try:
        counts = index(args.db, args.paths, jobs=args.jobs, globs=args.glob or ("*.dedo", "*.fields"),
                       progress=progress)
    except xapian.Error as e:
        print(f"dedofields.xapian: {args.db}: {e.get_msg()}", file=sys.stderr)
        return 1
    if not args.quiet:
        print(
            "dedofields.xapian: {indexed} indexed, {replaced} replaced, {unchanged} unchanged, "
            "{deleted} deleted, {failed} failed".format(**counts),
            file=sys.stderr,
        )
    return 1 if counts["failed"] else 0


if __name__ == "__main__":
    sys.exit(main())
