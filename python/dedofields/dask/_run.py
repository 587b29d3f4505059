"""A run on a Dask cluster: the partitions submitted as tasks (a bounded
number in flight), each task writing its partition whole, or keeping it
when a resumed run finds it complete, and the summary of the result."""

import contextlib
import json
import os
import time
from dataclasses import dataclass
from typing import Any, Callable, Dict, Iterator, List, NamedTuple, Optional, Sequence

from .._reading import _default_jobs
from ._inputs import PARTITION_BYTES, Input, list_inputs, partition
from ._partition import (
    Failure,
    Line,
    Output,
    complete_manifest,
    is_temporary,
    line_of,
    manifest_name,
    output_name,
    write_partition,
)
from ._progress import Done as ProgressDone
from ._progress import Progress
from ._read import Reader, documents, error_document
from ._ship import prepare, read_shipped, write_records

# Tasks are retried this often when they raise (a full disk, a lost
# connection to the storage); a worker that dies under a task is handled
# by the scheduler itself, which runs the task again elsewhere.
TASK_RETRIES = 2

# How long a stopped run waits for the tasks it has in flight.
STOP_WAIT_SECONDS = 120


def distributed() -> Any:
    """Dask's distributed module, imported when a run needs it (its calls
    are untyped)."""
    import distributed as dist

    return dist


@dataclass
class Summary:
    """What the output holds once the run is over, kept partitions
    included: ``documents`` (records), ``fields``, ``bytes`` (of the
    documents read), ``errors`` (records with errors), and what this run
    did: ``partitions_written``, ``partitions_skipped`` (kept by
    ``resume``), ``wall_time`` in seconds."""

    out_dir: str
    partitions: int
    partitions_written: int
    partitions_skipped: int
    documents: int
    fields: int
    bytes: int
    errors: int
    wall_time: float


class Task(NamedTuple):
    part: int  # the partition's number
    inputs: List[Input]
    out_dir: str
    options: Dict[str, Any]
    resume: bool
    threads: int


class Done(NamedTuple):
    part: int
    kept: bool
    manifest: Dict[str, Any]
    failures: List[Failure]  # the errors of its records: file, code, message


def run_partition(task: Task) -> Done:
    """The task: keep the partition when resuming and it is complete, else
    read its inputs from their paths and write it."""
    if task.resume:
        manifest = complete_manifest(task.out_dir, task.part, task.inputs, task.options)
        if manifest is not None:
            return Done(task.part, True, manifest, [])

    def fill(out: Output) -> None:
        if task.threads > 1:  # documents read ahead, held until their turn
            for d in documents(task.inputs, task.options, task.threads):
                out.line(line_of(d))
            return
        # One at a time, each record streamed from the reader to the file.
        reader = Reader(task.options)
        for i in task.inputs:
            if i.error_code is not None:
                out.line(line_of(error_document(i)))
            else:
                out.record(reader, i.path)

    return Done(task.part, False, *write_partition(task.out_dir, task.part, task.inputs, task.options, fill))


def _normal_options(options: Dict[str, Any]) -> Dict[str, Any]:
    """The read options as a manifest holds them, checked here once so
    that a bad option fails before any task runs."""
    for reserved in ("jobs", "errors"):
        if reserved in options:
            raise TypeError(f"{reserved}= is chosen by the run; give reading_threads= for the threads per task")
    import dedofields

    if "library" in options and options["library"] is not None:
        options = {**options, "library": os.fsdecode(os.fspath(options["library"]))}
    dedofields.read(b"", **options)  # raises TypeError or ValueError for a bad option
    normal: Dict[str, Any] = json.loads(json.dumps(options, sort_keys=True))
    return normal


def _tidy(out_dir: str, partitions: int) -> None:
    """Removes what a stopped writer left, and the partitions of an
    earlier run past this run's last, so that the output is exactly this
    run's partitions."""
    for name in os.listdir(out_dir):
        stale = is_temporary(name)
        if not stale and name.startswith("part-"):
            number = name[len("part-") :].split(".", 1)[0]
            stale = number.isdigit() and int(number) >= partitions and name in (
                output_name(int(number)),
                manifest_name(int(number)),
            )
        if stale:
            with contextlib.suppress(FileNotFoundError):
                os.unlink(os.path.join(out_dir, name))


@contextlib.contextmanager
def _client_for(client: Any, workers: Optional[int]) -> Iterator[Any]:
    if client is not None:
        yield client
        return
    with local_cluster(workers or _default_jobs()) as cluster, distributed().Client(cluster) as c:
        yield c


# The C library's allocator in the workers gives memory back to the system
# once this much is free at the heap's top.  Dask's default, 64 KiB, is less
# than the buffers a document takes (a few hundred KiB), so each document
# grew the heap and shrank it again: a third more time on small messages.
WORKER_TRIM_THRESHOLD = 4 << 20


def local_cluster(workers: int, **options: Any) -> Any:
    """A LocalCluster of single-threaded worker processes whose every
    server (the scheduler, the workers, their HTTP servers) listens on
    127.0.0.1 only, and whose workers leave Ctrl-C to the client."""
    import dask

    # distributed adds its section to Dask's configuration when first
    # imported; imported inside the block below, the section would be
    # dropped with the block's changes when it ends.
    dist = distributed()
    # Set in the environment a worker process starts with (and restarts
    # with, when its nanny starts it again): the allocator's threshold, and
    # Dask's logging at warnings, which the process sets up as it imports
    # distributed (its notes of each start would reach the command's
    # standard error).
    environ = {"MALLOC_TRIM_THRESHOLD_": WORKER_TRIM_THRESHOLD, "DASK_LOGGING__DISTRIBUTED": "warning"}
    with dask.config.set({f"distributed.nanny.pre-spawn-environ.{k}": v for k, v in environ.items()}):
        return dist.LocalCluster(
            n_workers=workers,
            threads_per_worker=1,
            processes=True,
            host="127.0.0.1",
            dashboard_address="127.0.0.1:0",
            worker_dashboard_address="127.0.0.1:0",
            preload=["dedofields.dask._local_worker"],
            **options,
        )


def extract(
    sources: Any,
    out_dir: "str | os.PathLike[str]",
    *,
    client: Any = None,
    files_per_partition: int = 256,
    partition_bytes: int = PARTITION_BYTES,
    resume: bool = False,
    include: Sequence[str] = (),
    exclude: Sequence[str] = (),
    follow: bool = False,
    ship_bytes: bool = False,
    reading_threads: int = 1,
    workers: Optional[int] = None,
    progress: "bool | Callable[[Summary], None] | None" = None,
    on_error: Optional[Callable[[str, str, str], None]] = None,
    **read_options: Any,
) -> Summary:
    """Reads every document of ``sources`` on the cluster and writes their
    records to ``out_dir`` as JSON Lines, one file per partition; answers a
    :class:`Summary`.

    ``sources``: a path or an iterable of paths: files, directories (walked
    by :func:`dedofields.walk`, as ``dedo -r`` walks them: depth first in
    name order, what can't be read reported as an error record) and globs
    (matched by the walk's rule, as ``dedo -r START --include /REST``
    picks; one that matches nothing is an error
    record, ``no_match``), in that order, and cut into partitions of
    at most ``files_per_partition`` documents and ``partition_bytes`` bytes
    (a larger document alone), the same on every run over the same inputs.
    ``include``/``exclude``/``follow``: the walk's, as ``dedo
    --include/--exclude/--follow``.  The walks do not enter ``out_dir``.

    Each partition is ``part-NNNNN.jsonl`` (records as ``dedo json`` writes
    them, in input order) and ``part-NNNNN.manifest.json`` (its inputs with
    their sizes and modification times, the read options, the record and
    byte counts and the CRC-32 of the output), each written under a
    temporary name and renamed into place when whole.  ``resume=True`` keeps
    a partition whose output and manifest are complete and agree, whose
    manifest names the same inputs, unchanged, and the same options, and
    which holds no error record; any other is read again.  Partitions of an
    earlier run past this run's last are removed, so that the folder holds
    exactly this run's result.

    Where the workers read the paths themselves, relative paths are taken
    from the client's current folder (the records name the files by their
    absolute paths), as is ``out_dir`` always.

    ``client``: a ``distributed.Client``; without it, a ``LocalCluster`` on
    127.0.0.1 of ``workers`` single-threaded worker processes (default: one
    per core) for the length of the call.  Each task reads with
    ``reading_threads`` threads (default 1), so a worker of T threads reads T
    documents at once.  By default the workers read the documents from their
    paths and write ``out_dir`` themselves (storage they all share);
    ``ship_bytes=True`` has the client read each document, send its bytes and
    write the partitions.

    Bad documents are error records, never failed tasks.  A task whose worker
    dies runs again elsewhere, and since partitions are renamed into place
    whole, each document is in the output exactly once.  ``progress=True``
    draws a progress line on standard error; a callable is called with the
    :class:`Summary` so far after each partition.  ``on_error`` is called
    with the file, the code and the message of each error of a record, as
    its partition is done.  ``**read_options`` are
    those of :func:`dedofields.read` (``max_body_chars``, ``max_field_chars``,
    ``max_fields``, ``no_text``, ``chunk``, ``library``)."""
    start = time.monotonic()
    if reading_threads < 1:
        raise ValueError("reading_threads must be at least 1")
    options = _normal_options(read_options)
    # The workers' working folders are not the client's.
    out = os.path.abspath(os.fsdecode(os.fspath(out_dir)))
    os.makedirs(out, exist_ok=True)  # before the walk, which is not to enter it
    inputs = list_inputs(sources, include, exclude, absolute=not ship_bytes, follow=follow, skip=[out])
    parts = partition(inputs, files_per_partition, partition_bytes)
    _tidy(out, len(parts))

    total_bytes = sum(i.size for i in inputs if i.size is not None and i.error_code is None)
    line: Optional[Progress] = None
    callback = progress if callable(progress) else None
    summary = Summary(out, len(parts), 0, 0, 0, 0, 0, 0, 0.0)
    read = {"documents": 0, "bytes": 0}  # by this run, the base of the rates

    def done() -> ProgressDone:
        return ProgressDone(
            summary.partitions_written + summary.partitions_skipped, summary.documents, summary.bytes,
            read["documents"], read["bytes"],
        )

    def count(d: Done) -> None:
        m = d.manifest
        summary.documents += m["records"]
        summary.fields += m["fields"]
        summary.bytes += m["input_bytes"]
        summary.errors += m["errors"]
        if d.kept:
            summary.partitions_skipped += 1
        else:
            summary.partitions_written += 1
            read["documents"] += m["records"]
            read["bytes"] += m["input_bytes"]
        summary.wall_time = time.monotonic() - start
        if on_error is not None and d.failures:
            if line is not None:
                line.clear()
            for failure in d.failures:
                on_error(*failure)
        if line is not None:
            line.update(done())
        if callback is not None:
            callback(summary)

    with _client_for(client, workers) as c:
        if progress is True:  # the rate from the first task on, the cluster up
            line = Progress(len(parts), len(inputs), total_bytes)
        _run_tasks(c, parts, out, options, resume, ship_bytes, reading_threads, count)
    _tidy(out, len(parts))
    summary.wall_time = time.monotonic() - start
    if line is not None:
        line.finish(done())
    return summary


def _run_tasks(
    client: Any,
    parts: List[List[Input]],
    out: str,
    options: Dict[str, Any],
    resume: bool,
    ship_bytes: bool,
    threads: int,
    count: Callable[[Done], None],
) -> None:
    dist = distributed()
    token = os.urandom(6).hex()
    todo = iter(enumerate(parts))
    running = dist.as_completed()
    # By key: what a task in flight is for.
    tasks: Dict[str, _InFlight] = {}
    attempts: Dict[int, int] = {}  # --ship-bytes: the partitions sent again, and how often

    def ship(index: int, inputs: List[Input]) -> None:
        shipment = prepare(inputs, options)
        attempt = attempts.get(index, 0)
        # The bytes wait on a worker, not in the scheduler (which is in
        # this process for a local cluster); the task runs where they are.
        # A worker lost as they go is tried no more once the scheduler
        # knows it is gone.
        for tried in range(TASK_RETRIES + 1):
            try:
                [data] = client.scatter([shipment.data], hash=False, direct=True)
                break
            except OSError:  # CommClosedError among them
                if tried == TASK_RETRIES:
                    raise
                time.sleep(0.5)
        future = client.submit(
            read_shipped, shipment.sent, options, threads, data,
            key=f"dedo-ship-{token}-{index}-{attempt}", retries=TASK_RETRIES,
        )
        tasks[future.key] = _InFlight(index, inputs, future, data, shipment.made)
        running.add(future)

    def submit() -> bool:
        for index, inputs in todo:
            if not ship_bytes:
                task = Task(index, inputs, out, options, resume, threads)
                future = client.submit(run_partition, task, key=f"dedo-part-{token}-{index}", retries=TASK_RETRIES)
                tasks[future.key] = _InFlight(index, inputs, future)
                running.add(future)
                return True
            if resume:
                kept = complete_manifest(out, index, inputs, options)
                if kept is not None:
                    count(Done(index, True, kept, []))
                    continue
            ship(index, inputs)
            return True
        return False

    def write_shipped(t: _InFlight) -> None:
        assert t.made is not None
        try:
            # Not result(), which would bring the records here at once.
            failed = t.future.exception()  # raises CancelledError when its bytes were lost with a worker
            if failed is not None:
                raise failed
            t.data.release()  # read: the worker may let them go
            written = write_partition(
                out, t.part, t.inputs, options,
                lambda output: write_records(client, t.future, t.inputs, t.made or {}, output),
            )
        except Exception:  # noqa: BLE001 - a worker lost, with the bytes or the records: sent again
            if attempts.get(t.part, 0) >= TASK_RETRIES or t.future.status == "error":
                raise
            attempts[t.part] = attempts.get(t.part, 0) + 1
            ship(t.part, t.inputs)
            return
        finally:
            t.data.release()
            t.future.release()
        count(Done(t.part, False, *written))

    threads_seen = {"threads": 0, "at": -1e9}  # the cluster's threads, and when they were counted

    def window() -> int:
        # Enough to keep every thread busy, few enough that the workers
        # hold little (the bytes of --ship-bytes in particular).  Workers
        # may come and go; they are counted again each second.
        now = time.monotonic()
        if now - threads_seen["at"] > 1.0:
            threads_seen.update(threads=sum(client.nthreads().values()), at=now)
        return max(4, 2 * int(threads_seen["threads"]))

    try:
        while len(tasks) < window() and submit():
            pass
        for future in running:
            t = tasks.pop(future.key)
            if t.made is not None:
                write_shipped(t)
            else:
                count(future.result())
                future.release()
            while len(tasks) < window() and submit():
                pass
    except BaseException:
        # Stopped (Ctrl-C, a callback, a failed task): the tasks in flight
        # may end first, so that no writer outlives the run, but a lost
        # cluster is not waited for.
        futures = [t.future for t in tasks.values()]
        try:
            dist.wait(futures, timeout=STOP_WAIT_SECONDS)
        except BaseException:  # noqa: BLE001 - the first exception is the one raised
            pass
        client.cancel(futures)
        raise


class _InFlight(NamedTuple):
    part: int  # the partition's number
    inputs: List[Input]
    future: Any
    data: Any = None  # --ship-bytes: the future of the bytes sent
    made: Optional[Dict[int, Line]] = None  # --ship-bytes: the lines the client made
