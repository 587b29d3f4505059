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
and indexed on all cores (``--jobs``): by worker processes into databases
of their own, compacted with the database into one that takes its place,
or, for a few files, in place.  A file that cannot be read is
reported and skipped; the run goes on, and ends with status 1.
"""

import argparse
import marshal
import os
import select
import signal
import struct
import sys
import time
from typing import Any, Callable, Dict, Iterator, List, Optional, Sequence, Set, Tuple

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


# A batch on the task pipe: where its files are in the file of batches.
_TOKEN = struct.Struct("<QI")


def _worker(shard: str, tasks: int, batches: int, out: int) -> None:
    """In a worker process: takes batches of files from the pipe tasks
    until it is closed and empty, indexes them into the database shard of
    its own, and sends on out its progress and failures, then that it is
    done."""
    builder = _Builder()
    db: Optional["xapian.WritableDatabase"] = None
    # Read here, one file after the other, as read() does: the process has
    # a core of its own, and a reading thread would cost more than it saves.
    library = dedofields._loading.load(None)
    options = dedofields._reading._options()
    read = dedofields._binding.read

    def batches_taken() -> Iterator[List[_Todo]]:
        while True:
            token = os.read(tasks, _TOKEN.size)
            if len(token) < _TOKEN.size:
                return
            offset, length = _TOKEN.unpack(token)
            yield marshal.loads(os.pread(batches, length, offset))

    done = nbytes = written = 0
    failures: List[Tuple[bytes, str]] = []
    last = time.monotonic()
    for items in batches_taken():
        for path, size, mtime_ns, _ in items:
            doc = read(library, options, dedofields._sources.PATH, os.fsdecode(path), path)
            failure = doc._failure()
            if failure is None:
                if db is None:
                    # Temporary: only the database compacted from it is synced.
                    db = xapian.WritableDatabase(shard, xapian.DB_CREATE_OR_OVERWRITE | xapian.DB_NO_SYNC)
                db.add_document(builder.document(doc, path, size, mtime_ns))
                nbytes += size
                written += 1
            else:
                failures.append((path, failure[1]))
            done += 1
        now = time.monotonic()
        if failures or now - last >= 0.1:
            _send(out, ("progress", done, nbytes, failures))
            done = nbytes = 0
            failures = []
            last = now
    if db is not None:
        db.commit()
        db.close()
    _send(out, ("done", done, nbytes, failures, written))


class _Workers:
    """Worker processes, forked as batches of files come, up to a number:
    each takes the next batch when it is ready for one (so that a worker on
    a busy core takes fewer) and indexes into a database of its own under
    work.  The batches go to a file in work, and their places down a pipe
    that the workers share."""

    BATCH = 16  # files

    def __init__(
        self,
        work: str,
        limit: int,
        report: Callable[[bytes, object], None],
        progress: Callable[[int, int], None],
    ) -> None:
        self._work = work
        self._limit = limit
        self._report = report
        self._progress = progress
        self._batches = os.open(os.path.join(work, "batches"), os.O_RDWR | os.O_CREAT | os.O_EXCL, 0o600)
        self._end = 0
        self._tasks, self._feed = os.pipe()
        self._sent = 0
        # By result pipe: [pid, shard, bytes not yet taken, documents written or None]
        self._children: Dict[int, List[Any]] = {}
        self._poller = select.poll()
        self._errors: List[str] = []
        self._ended: List[List[Any]] = []
        self.failed: Set[bytes] = set()
        self._done = self._nbytes = 0

    def put(self, items: Sequence[_Todo]) -> None:
        """Hands a batch of files to the workers."""
        data = marshal.dumps(list(items))
        written = 0
        while written < len(data):
            written += os.pwrite(self._batches, data[written:], self._end + written)
        token = _TOKEN.pack(self._end, len(data))
        self._end += len(data)
        self._sent += 1
        if len(self._children) < min(self._limit, self._sent):
            self._fork()
        # The pipe may be full while the workers are busy: take their
        # messages meanwhile, so that none waits on this process.
        while not self._pump(-1, self._feed):
            pass
        os.write(self._feed, token)

    def _fork(self) -> None:
        shard = os.path.join(self._work, f"shard-{len(self._children)}")
        answers, out = os.pipe()
        pid = os.fork()
        if pid == 0:  # pragma: no cover (a child process)
            status = 1
            try:
                os.close(self._feed)
                _worker(shard, self._tasks, self._batches, out)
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
        self._children[answers] = [pid, shard, b"", None]
        self._poller.register(answers, select.POLLIN)

    def _pump(self, timeout: int, writable: int = -1) -> bool:
        # Takes the messages the workers have sent, waiting up to timeout
        # ms (-1: until there is one) for one or for writable to take a
        # write; answers whether it can.
        if writable >= 0:
            self._poller.register(writable, select.POLLOUT)
        try:
            events = self._poller.poll(timeout)
        finally:
            if writable >= 0:
                self._poller.unregister(writable)
        can_write = False
        for fd, _ in events:
            if fd == writable:
                can_write = True
                continue
            child = self._children[fd]
            data = os.read(fd, 1 << 16)
            if not data:
                self._poller.unregister(fd)
                os.close(fd)
                del self._children[fd]
                _, status = os.waitpid(child[0], 0)
                if child[3] is None and not self._errors:
                    self._errors.append(f"a worker process ended without its result (status {status})")
                self._ended.append(child)
                continue
            buf = child[2] + data
            while len(buf) >= 4:
                (n,) = struct.unpack_from("<I", buf)
                if len(buf) < 4 + n:
                    break
                message = marshal.loads(buf[4 : 4 + n])
                buf = buf[4 + n :]
                if message[0] == "error":
                    self._errors.append(message[1])
                    continue
                for path, why in message[3]:
                    self.failed.add(path)
                    self._report(path, why)
                self._done += message[1]
                self._nbytes += message[2]
                self._progress(self._done, self._nbytes)
                if message[0] == "done":
                    child[3] = message[4]
            child[2] = buf
        return can_write

    def finish(self) -> List[str]:
        """Waits for the workers to index what they were given; answers
        their databases.  RuntimeError when one of them failed."""
        os.close(self._feed)
        self._feed = -1
        os.close(self._tasks)
        self._tasks = -1
        while self._children:
            self._pump(-1)
        if self._errors:
            raise RuntimeError("indexing failed in a worker process: " + self._errors[0].rstrip().splitlines()[-1])
        return sorted(child[1] for child in self._ended if child[3])

    def close(self) -> None:
        """Ends the workers that are still there (after an error in this
        process) and closes what is open."""
        for fd in (self._feed, self._tasks, self._batches):
            if fd >= 0:
                os.close(fd)
        self._feed = self._tasks = self._batches = -1
        for fd, child in list(self._children.items()):
            try:
                os.kill(child[0], signal.SIGTERM)
                os.waitpid(child[0], 0)
            except OSError:
                pass
            os.close(fd)
        self._children.clear()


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
    import shutil
    import tempfile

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
    # Past this many files to read, the workers start, and take them as
    # the walk finds them.
    threshold = _SHARD_FILES + indexed // _SHARD_PER_DOCUMENT if workers > 1 else None
    pool: Optional[_Workers] = None
    work = ""
    try:
        # The files to read: those whose size and time differ from the index's.
        todo: List[_Todo] = []
        batch: List[_Todo] = []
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
                if docid is not None and db.get_document(docid).get_value(STATE_SLOT) == (
                    _state(size, mtime_ns).encode()
                ):
                    counts["unchanged"] += 1
                    continue
            item = (path, size, mtime_ns, docid)
            todo.append(item)
            if pool is not None:
                batch.append(item)
            elif threshold is not None and len(todo) >= threshold:
                parent = os.path.dirname(os.path.abspath(db_path)) or "."
                work = tempfile.mkdtemp(prefix=".dedofields-xapian-", dir=parent)
                pool = _Workers(work, workers, report, show.update)
                batch = list(todo)
            while len(batch) >= _Workers.BATCH:
                pool.put(batch[: _Workers.BATCH])  # type: ignore[union-attr]
                del batch[: _Workers.BATCH]
        if pool is not None and batch:
            pool.put(batch)

        # Documents of files that are gone from the trees given.
        for term_item in db.allterms(b"U") if indexed else ():
            term = term_item.term
            path = term[1:]
            if b"\0" in path or path in seen:
                continue
            if not any(path == r or path.startswith(r.rstrip(b"/") + b"/") for r in roots):
                continue
            if not os.path.exists(path):
                db.delete_document(term)
                counts["deleted"] += 1

        done = nbytes = 0
        if pool is None:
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
            shards = pool.finish()
            done = len(todo)
            # A file that failed keeps what was indexed of it before.
            replaced = []
            for path, _, _, docid in todo:
                if path in pool.failed:
                    continue
                if docid is None:
                    counts["indexed"] += 1
                else:
                    replaced.append(path)
                    counts["replaced"] += 1
            db.commit()
            keep = db.get_doccount() > 0
            db.close()
            sources = ([db_path] if keep else []) + shards
            if sources:
                merged = xapian.Database()
                for source in sources:
                    merged.add_database(xapian.Database(source))
                fresh, old = os.path.join(work, "merged"), os.path.join(work, "old")
                merged.compact(fresh)
                merged.close()
                if replaced:
                    # The database's documents come first in the new one: of
                    # the two with a replaced file's path, the old is the first.
                    # Until the rename the database is as it was.
                    new = xapian.WritableDatabase(fresh, xapian.DB_OPEN)
                    for path in replaced:
                        for posting in new.postlist(unique_term(path)):
                            new.delete_document(posting.docid)
                            break
                    new.commit()
                    new.close()
                os.rename(db_path, old)
                os.rename(fresh, db_path)
    finally:
        if pool is not None:
            pool.close()
        if work:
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
    parser.add_argument("-j", "--jobs", type=int, default=None, help="read and index N files at a time (default: all cores)")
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
