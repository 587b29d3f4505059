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
import collections
import marshal
import os
import select
import signal
import struct
import sys
import time
from typing import Any, Callable, Deque, Dict, Iterator, List, Optional, Sequence, Set, Tuple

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
        import hashlib

        term = term[: _MAX_TERM - 41] + b"\0" + hashlib.sha1(path).hexdigest().encode()
    return term


_RECIPIENTS = frozenset(("MAIL_TO", "MAIL_CC", "MAIL_BCC"))


def _mailbox_texts(field: dedofields.Field) -> List[str]:
    if field.addresses:
        return [f"{a.name} <{a.address}>" if a.name else a.address for a in field.addresses]
    if field.text.strip():
        return [" ".join(field.text.split())]
    return []


def _data(pairs: Sequence[Tuple[str, str]]) -> bytes:
    # omega's document data: NAME=value lines, values on one line.
    return "".join(f"{k}={' '.join(v.split())}\n" for k, v in pairs if v).encode("utf-8", "replace")


def _sample(body: str) -> str:
    # The start of the body with its white space runs made one space.  The
    # normalised form of a prefix is a prefix of the whole one, so a large
    # body is split only as far as the sample needs.
    head = " ".join(body[: _SAMPLE * 4].split())
    if len(head) < _SAMPLE and len(body) > _SAMPLE * 4:
        head = " ".join(body.split())
    return head[:_SAMPLE]


class _Builder:
    """Makes the Xapian documents of one process: one term generator and
    stemmer for all of them, and the directory terms of each directory
    once."""

    def __init__(self) -> None:
        self._gen = xapian.TermGenerator()
        self._gen.set_stemmer(xapian.Stem("english"))
        self._directories: Dict[bytes, Tuple[bytes, ...]] = {}

    def _directory_terms(self, directory: bytes) -> Tuple[bytes, ...]:
        terms = self._directories.get(directory)
        if terms is None:
            out = []
            d = directory
            while True:
                out.append((b"P" + d)[:_MAX_TERM])
                parent = os.path.dirname(d)
                if parent == d:
                    break
                d = parent
            terms = self._directories[directory] = tuple(out)
        return terms

    def document(self, doc: dedofields.Document, path: bytes, size: int, mtime_ns: int) -> "xapian.Document":
        """The Xapian document of the file at path, read as doc, whose
        size and modification time were those given."""
        subject: Optional[str] = None
        senders: List[str] = []
        recipients: List[str] = []
        message_ids: List[str] = []
        for f in doc.fields:
            keyword = f.keyword
            if keyword == "MAIL_FROM":
                senders.extend(_mailbox_texts(f))
            elif keyword in _RECIPIENTS:
                recipients.extend(_mailbox_texts(f))
            elif keyword == "MAIL_SUBJECT":
                if subject is None:
                    subject = f.text
            elif keyword == "MAIL_INTERNET_MESSAGE_ID":
                message_ids.append(f.text)
        subject = subject or ""
        body = doc.body or ""

        xdoc = xapian.Document()
        gen = self._gen
        gen.set_document(xdoc)
        for text, prefix in ((subject, "S"), (" ".join(senders), "A"), (" ".join(recipients), "XTO")):
            if text:
                # Positions once, with the plain words: a phrase is searched
                # there; the prefixed words are for field searches.
                gen.index_text_without_positions(text, 1, prefix)
                gen.index_text(text)
                gen.increase_termpos()
        gen.index_text(body)
        add = xdoc.add_boolean_term
        for message_id in message_ids:
            add(("K" + message_id.strip().lower()).encode()[:_MAX_TERM])

        directory, name = os.path.split(path)
        add(b"E" + os.path.splitext(name)[1][1:].lower())
        for term in self._directory_terms(directory):
            add(term)
        add(unique_term(path))
        add(b"Ttext/x-dedo-fields")

        date = doc.date
        created = ""
        if date is not None:
            # YYYYMMDDHHMM with a four-digit year (strftime does not pad it).
            stamp = time.strftime("%Y%m%d%H%M", time.gmtime(date.timestamp)).rjust(12, "0")
            add("D" + stamp[:8])
            add("M" + stamp[:6])
            add("Y" + stamp[:4])
            xdoc.add_value(DATE_SLOT, stamp)
            created = str(date.timestamp)
        xdoc.add_value(STATE_SLOT, _state(size, mtime_ns))
        xdoc.set_data(
            _data(
                [
                    ("url", os.fsdecode(path)),
                    ("sample", _sample(body)),
                    ("caption", subject),
                    ("type", "text/x-dedo-fields"),
                    ("modtime", str(mtime_ns // 1_000_000_000)),
                    ("size", str(size)),
                    ("author", ", ".join(senders)),
                    ("created", created),
                ]
            )
        )
        return xdoc


def _state(size: int, mtime_ns: int) -> str:
    # What STATE_SLOT holds: the file as indexed.
    return f"{size}:{mtime_ns}"


def make_document(doc: dedofields.Document, path: bytes, st: os.stat_result) -> "xapian.Document":
    """The Xapian document of one file, read as doc, with its os.stat()."""
    return _Builder().document(doc, path, st.st_size, st.st_mtime_ns)


# A file to index: its path, size and modification time (ns), and the
# document that holds what was indexed of it before (None for a new file).
_Todo = Tuple[bytes, int, int, Optional[int]]


def _walk(roots: Sequence[bytes], globs: Sequence[str]) -> Iterator[Tuple[bytes, Optional[int], Optional[int], str]]:
    # The files under roots as `dedo -r` walks them (links to directories
    # not followed), with the size and time the walk listed, or why the walk
    # could not take a place; a path given that is not a directory is taken
    # whatever its name, and looked at by the caller.
    walk = dedofields._binding.Walk(list(roots), [os.fsencode(g) for g in globs], [], False, [])
    for _kind, path, _rel, size, mtime_ns, code, message in walk:
        yield path, size, mtime_ns, (message or code or "") if code is not None else ""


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


def _send(fd: int, message: Tuple[Any, ...]) -> None:
    data = marshal.dumps(message)
    data = struct.pack("<I", len(data)) + data
    while data:
        data = data[os.write(fd, data) :]


def _worker(shard: str, todo: Sequence[_Todo], size: int, tasks: int, out: int) -> None:
    """In a worker process: takes batches of files by number from the pipe
    tasks (batch n is todo[n * size : (n + 1) * size]) until it is empty,
    indexes them into the database shard of its own, and sends on out its
    progress and failures, then that it is done."""
    builder = _Builder()
    # The shard is temporary: only the database compacted from it is synced.
    db = xapian.WritableDatabase(shard, xapian.DB_CREATE_OR_OVERWRITE | xapian.DB_NO_SYNC)
    taken: Deque[_Todo] = collections.deque()

    def sources() -> Iterator[str]:
        while True:
            token = os.read(tasks, 4)
            if len(token) < 4:
                return
            (n,) = struct.unpack("<I", token)
            for item in todo[n * size : (n + 1) * size]:
                taken.append(item)
                yield os.fsdecode(item[0])

    done = nbytes = 0
    failures: List[Tuple[bytes, str]] = []
    last = time.monotonic()
    for doc in dedofields.read_many(sources(), jobs=1, errors="record"):
        path, fsize, mtime_ns, _ = taken.popleft()
        failure = doc._failure()
        if failure is None:
            db.add_document(builder.document(doc, path, fsize, mtime_ns))
            nbytes += fsize
        else:
            failures.append((path, failure[1]))
        done += 1
        now = time.monotonic()
        if failures or now - last >= 0.1:
            _send(out, ("progress", done, nbytes, failures))
            done = nbytes = 0
            failures = []
            last = now
    db.commit()
    db.close()
    _send(out, ("done", done, nbytes, failures))


def _in_workers(
    todo: Sequence[_Todo],
    workers: int,
    work: str,
    report: Callable[[bytes, object], None],
    progress: Callable[[int, int], None],
) -> Tuple[List[str], Set[bytes]]:
    """Indexes todo in worker processes, each into a database of its own
    under work; answers those databases and the files that failed."""
    # Batches handed out as the workers ask for them, so that a worker on a
    # busy core takes fewer; at most 8192, whose numbers fit in the pipe.
    size = max(1, min(32, len(todo) // (workers * 8)), -(-len(todo) // 8192))
    batches = -(-len(todo) // size)
    tasks, feed = os.pipe()
    os.write(feed, b"".join(struct.pack("<I", n) for n in range(batches)))
    os.close(feed)
    children: Dict[int, List[object]] = {}  # result pipe: pid, shard, bytes so far, done
    try:
        for k in range(min(workers, batches)):
            shard = os.path.join(work, f"shard-{k}")
            answers, out = os.pipe()
            pid = os.fork()
            if pid == 0:  # pragma: no cover (a child process)
                status = 1
                try:
                    _worker(shard, todo, size, tasks, out)
                    status = 0
                except BaseException:
                    try:
                        import traceback

                        _send(out, ("error", traceback.format_exc()))
                    except BaseException:
                        pass
                finally:
                    os._exit(status)
            os.close(out)
            children[answers] = [pid, shard, b"", False]
        os.close(tasks)
        tasks = -1

        failed: Set[bytes] = set()
        errors: List[str] = []
        done = nbytes = 0
        poller = select.poll()
        for fd in children:
            poller.register(fd, select.POLLIN)
        open_fds = len(children)
        while open_fds:
            for fd, _ in poller.poll():
                child = children[fd]
                data = os.read(fd, 1 << 16)
                if not data:
                    poller.unregister(fd)
                    open_fds -= 1
                    continue
                buf = child[2] + data  # type: ignore[operator]
                while len(buf) >= 4:
                    (n,) = struct.unpack_from("<I", buf)
                    if len(buf) < 4 + n:
                        break
                    message = marshal.loads(buf[4 : 4 + n])
                    buf = buf[4 + n :]
                    if message[0] == "error":
                        errors.append(message[1])
                        continue
                    kind, d, b, failures = message
                    for path, why in failures:
                        failed.add(path)
                        report(path, why)
                    done += d
                    nbytes += b
                    progress(done, nbytes)
                    if kind == "done":
                        child[3] = True
                child[2] = buf
        for fd, child in list(children.items()):
            _, status = os.waitpid(child[0], 0)  # type: ignore[arg-type]
            del children[fd]
            os.close(fd)
            if not child[3] and not errors:
                errors.append(f"a worker process ended without its result (status {status})")
        if errors:
            raise RuntimeError("indexing failed in a worker process: " + errors[0].rstrip().splitlines()[-1])
        return [f"{work}/shard-{k}" for k in range(min(workers, batches))], failed
    finally:
        if tasks >= 0:
            os.close(tasks)
        for fd, child in children.items():  # only on an error in this process
            try:
                os.kill(child[0], signal.SIGTERM)  # type: ignore[arg-type]
                os.waitpid(child[0], 0)  # type: ignore[arg-type]
            except OSError:
                pass
            os.close(fd)


# Fewer files than this, and than one for 20 documents already indexed, are
# indexed in the process itself: starting workers and compacting their
# databases with the database would cost more than it saves.
_SHARD_FILES = 64
_SHARD_PER_DOCUMENT = 20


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
    goes on with the old one); a few are indexed in place.  RuntimeError
    when a worker process fails (the database is left as it was)."""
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
    indexed = db.get_doccount()
    # The files to read: those whose size and time differ from the index's.
    todo: List[_Todo] = []
    for path, size, mtime_ns, error in _walk(roots, globs):
        seen.add(path)
        if error:
            report(path, error)
            continue
        if size is None or mtime_ns is None:
            try:
                st = os.stat(path)
            except OSError as e:
                report(path, e.strerror or e)
                continue
            size, mtime_ns = st.st_size, st.st_mtime_ns
        docid: Optional[int] = None
        if indexed:
            for posting in db.postlist(unique_term(path)):
                docid = posting.docid
                break
            if docid is not None and db.get_document(docid).get_value(STATE_SLOT) == _state(size, mtime_ns).encode():
                counts["unchanged"] += 1
                continue
        todo.append((path, size, mtime_ns, docid))

    # Documents of files that are gone from the trees given.
    for item in db.allterms(b"U") if indexed else ():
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
    if workers <= 1 or len(todo) < _SHARD_FILES + indexed // _SHARD_PER_DOCUMENT:
        builder = _Builder()
        docs = dedofields.read_many([os.fsdecode(t[0]) for t in todo], jobs=workers, errors="record")
        for (path, size, mtime_ns, docid), doc in zip(todo, docs):
            failure = doc._failure()
            if failure is not None:
                report(path, failure[1])
            else:
                xdoc = builder.document(doc, path, size, mtime_ns)
                if docid is None:
                    db.add_document(xdoc)
                    counts["indexed"] += 1
                else:
                    db.replace_document(docid, xdoc)
                    counts["replaced"] += 1
                nbytes += size
            done += 1
            show.update(done, nbytes)
        db.commit()
        db.close()
    else:
        import shutil
        import tempfile

        parent = os.path.dirname(os.path.abspath(db_path)) or "."
        work = tempfile.mkdtemp(prefix=".dedofields-xapian-", dir=parent)
        try:
            shards, failed = _in_workers(todo, workers, work, report, show.update)
            done = len(todo)
            # A file that failed keeps what was indexed of it before.
            for path, _, _, docid in todo:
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
            for source in ([db_path] if keep else []) + shards:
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
    except RuntimeError as e:
        print(f"dedofields.xapian: {args.db}: {e}", file=sys.stderr)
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
