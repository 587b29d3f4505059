"""dedofields.dask on local clusters of worker processes on 127.0.0.1:
the partitions hold what `dedo json` writes, record for record and each
once, after a worker is killed under a task, after a stop and a resume,
with bad files, through the command and with --ship-bytes; a resume reads
again what its manifest does not describe and what holds error records;
and the GNU parallel route of docs/scale-out.md."""

import json
import logging
import os
import pathlib
import random
import select
import signal
import subprocess
import sys
import threading

import pytest

distributed = pytest.importorskip("distributed")
pytestmark = [
    # Dask's own event loop set-up, on this Tornado.
    pytest.mark.filterwarnings("ignore:make_current is deprecated:DeprecationWarning"),
    # Each test, with the clusters it starts and stops: past it the run
    # stops with every thread's traceback.
    pytest.mark.timeout(240),
]

import dedofields.dask  # noqa: E402
from dedofields.dask._partition import _check  # noqa: E402
from dedofields.dask._run import local_cluster  # noqa: E402
from corpus import write_corpus  # noqa: E402


def cluster(workers):
    """A local cluster and its client, its workers up."""
    with local_cluster(workers, silence_logs=logging.CRITICAL) as c, distributed.Client(c) as client:
        client.wait_for_workers(workers, timeout=60)
        yield client


@pytest.fixture(scope="module")
def four_workers():
    """Shared by the tests that harm no worker; the one that kills a worker
    has a cluster of its own, so that no test waits for a worker to come
    back."""
    yield from cluster(4)


@pytest.fixture(scope="module")
def archive(tmp_path_factory):
    directory = tmp_path_factory.mktemp("archive")
    write_corpus(directory, 2000, seed=15)
    return directory


def dedo_json(tool, *args, stdin=None):
    done = subprocess.run([tool, "json", "-q", *args], input=stdin, capture_output=True, timeout=120)
    assert done.returncode in (0, 1), done.stderr
    return done.stdout


def records_of(jsonl: bytes):
    return [json.loads(line) for line in jsonl.splitlines()]


@pytest.fixture(scope="module")
def expected(dedo_tool, archive):
    return dedo_json(dedo_tool, "-r", str(archive))


def output(out_dir: pathlib.Path) -> bytes:
    """The partitions one after the other; the folder must hold whole
    partitions and nothing else (no file left under a temporary name)."""
    names = sorted(os.listdir(out_dir))
    parts = [n for n in names if n.endswith(".jsonl")]
    assert names == sorted(parts + [n[: -len(".jsonl")] + ".manifest.json" for n in parts])
    return b"".join((out_dir / n).read_bytes() for n in parts)


def test_dask_stays_unimported_until_used():
    code = "import sys, dedofields; sys.exit(any(m.split('.')[0] in ('dask', 'distributed') for m in sys.modules))"
    assert subprocess.run([sys.executable, "-c", code], timeout=60).returncode == 0


def holds_open(pid, path):
    """Whether the process has the file open."""
    try:
        fds = os.listdir(f"/proc/{pid}/fd")
    except OSError:
        return False
    for fd in fds:
        try:
            if os.readlink(f"/proc/{pid}/fd/{fd}") == str(path):
                return True
        except OSError:
            pass
    return False


@pytest.fixture
def two_workers():
    yield from cluster(2)


def test_a_worker_killed_under_a_task_costs_nothing(two_workers, archive, expected, tmp_path):
    # One document is held back: a FIFO, which the reader opens and waits
    # on.  The worker reading it is killed there, and the task's second
    # run, on another worker, is fed the document.
    client = two_workers
    pids = list(client.run(os.getpid).values())
    held = tmp_path / "held.dedo"
    os.mkfifo(held)
    killed = []

    def kill_the_reader_then_feed_the_rerun():
        with open(held, "wb"):  # returns once a worker has opened it to read
            reader = next(p for p in pids if holds_open(p, held))
            gone = os.pidfd_open(reader)
            os.kill(reader, signal.SIGKILL)
            # Until the process is gone, its end of the FIFO is open.
            select.select([gone], [], [], 60)
            os.close(gone)
            killed.append(reader)
        with open(held, "wb") as f:  # the task's second run, on another worker
            f.write(b'<begin_tag type="MAIL_SUBJECT"/>held back<end_tag/>')

    feeder = threading.Thread(target=kill_the_reader_then_feed_the_rerun, daemon=True)
    feeder.start()
    out = tmp_path / "out"
    summary = dedofields.dask.extract([archive, held], out, client=client, files_per_partition=64)
    feeder.join(timeout=60)
    assert killed and not feeder.is_alive()
    lines = output(out).splitlines(keepends=True)
    assert b"".join(lines[:-1]) == expected  # the held document sorts last
    last = json.loads(lines[-1])
    assert (last["file"], last["fields"][0]["text"], last["errors"]) == (str(held), "held back", [])
    assert (summary.partitions, summary.partitions_written, summary.partitions_skipped) == (32, 32, 0)
    records = records_of(expected)
    assert summary.documents == len(records) + 1 == 2001
    assert summary.fields == sum(len(r["fields"]) for r in records) + 1


class Stop(Exception):
    pass


def test_a_stopped_run_resumed_keeps_what_was_finished(four_workers, dedo_tool, tmp_path):
    archive = tmp_path / "archive"
    archive.mkdir()
    paths = write_corpus(archive, 600, seed=16)
    out = tmp_path / "out"

    def stop_after_three(summary):
        if summary.partitions_written == 3:
            raise Stop

    with pytest.raises(Stop):
        dedofields.dask.extract(archive, out, client=four_workers, files_per_partition=16, progress=stop_after_three)
    finished = sorted(out.glob("part-*"))
    assert 6 <= len(finished) < 2 * 38  # three partitions or more, both files of each; not all
    # A finished partition whose input changed is done again.
    paths[5].write_bytes(b'<begin_tag type="MAIL_SUBJECT"/>changed<end_tag/>')
    changed = {out / "part-00000.jsonl", out / "part-00000.manifest.json"}
    before = {p: (p.stat().st_ino, p.stat().st_mtime_ns) for p in finished}

    summary = dedofields.dask.extract(archive, out, client=four_workers, files_per_partition=16, resume=True)
    assert summary.partitions_skipped == len(finished) // 2 - 1
    assert summary.partitions_written == 38 - summary.partitions_skipped
    for p, identity in before.items():
        assert ((p.stat().st_ino, p.stat().st_mtime_ns) == identity) == (p not in changed), p
    assert output(out) == dedo_json(dedo_tool, "-r", str(archive))
    assert records_of(output(out))[5]["fields"][0]["text"] == "changed"


def forged(manifest, **members):
    """The manifest with these members, and a check that matches them."""
    manifest = {**manifest, **members}
    manifest["check"] = _check({k: v for k, v in manifest.items() if k != "check"})
    return manifest


def edit_manifest(change):
    def edit(out):
        path = out / "part-00001.manifest.json"
        path.write_text(json.dumps(change(json.loads(path.read_text()))))
    return edit


@pytest.mark.parametrize(
    "edit",
    [
        edit_manifest(lambda m: forged(m, records=900)),  # the output has fewer lines
        edit_manifest(lambda m: {**m, "fields": m["fields"] + 1}),  # the check does not match
        edit_manifest(lambda m: {("record_count" if k == "records" else k): v for k, v in m.items()}),
        edit_manifest(lambda m: {k: v for k, v in m.items() if k != "check"}),
        edit_manifest(lambda m: forged(m, errors="0")),
        edit_manifest(lambda m: forged(m, partition=2)),
        lambda out: (out / "part-00001.jsonl").write_bytes((out / "part-00001.jsonl").read_bytes()[:-1]),
    ],
    ids=["records", "a tally", "a member renamed", "no check", "a string for a count", "another partition",
         "the output cut"],
)
def test_a_partition_its_manifest_does_not_describe_is_read_again(four_workers, dedo_tool, tmp_path, edit):
    archive = tmp_path / "archive"
    archive.mkdir()
    write_corpus(archive, 6, seed=17)
    out = tmp_path / "out"
    dedofields.dask.extract(archive, out, client=four_workers, files_per_partition=2)
    edit(out)
    summary = dedofields.dask.extract(archive, out, client=four_workers, files_per_partition=2, resume=True)
    assert (summary.partitions_written, summary.partitions_skipped, summary.documents) == (1, 2, 6)
    assert output(out) == dedo_json(dedo_tool, "-r", str(archive))


def test_a_partition_with_error_records_is_read_again(as_other_user):
    # A permission put right changes no modification time; as root no
    # permission is refused, so the run is another user's.
    done = as_other_user("""
        import json, logging, os
        import distributed
        import dedofields.dask
        from dedofields.dask._run import local_cluster

        os.mkdir("in")
        for name in "abcd":
            with open(f"in/{name}.dedo", "wb") as f:
                f.write(b'<begin_tag type="MAIL_TO"/>%s<end_tag/>' % name.encode())
        os.chmod("in/c.dedo", 0)
        with local_cluster(1, silence_logs=logging.CRITICAL) as cluster, distributed.Client(cluster) as client:
            first = dedofields.dask.extract("in", "out", client=client, files_per_partition=2)
            os.chmod("in/c.dedo", 0o644)
            again = dedofields.dask.extract("in", "out", client=client, files_per_partition=2, resume=True)
        with open("out/part-00001.jsonl") as f:
            texts = [[field["text"] for field in json.loads(line).get("fields", [])] for line in f]
        print(json.dumps([first.errors, again.errors, again.partitions_written, again.partitions_skipped, texts]))
    """)
    assert done.returncode == 0, done.stderr
    assert json.loads(done.stdout.splitlines()[-1]) == [1, 0, 1, 1, [["c"], ["d"]]]


@pytest.fixture(scope="module")
def bad_files(tmp_path_factory):
    """Documents beside files that can't be read or are not documents."""
    d = tmp_path_factory.mktemp("bad")
    rng = random.Random(15)
    (d / "a-good.dedo").write_bytes(b'<begin_tag type="MAIL_TO"/>Bob<end_tag/>\n<p>Hi</p>')
    (d / "b-empty.dedo").write_bytes(b"")
    (d / "c-random.bin").write_bytes(bytes(rng.randrange(256) for _ in range(20000)))
    (d / "d-zeros.bin").write_bytes(bytes(5000))
    (d / "e-cut.dedo").write_bytes(b'<begin_tag type="MAIL_SUBJECT"/>\xff\xfe<begin_tag type="MAIL_')
    (d / "f-dangling.dedo").symlink_to(d / "nowhere")
    os.mkfifo(d / "g-fifo")
    unreadable = d / "h-unreadable.dedo"
    unreadable.write_bytes(b"<p>secret</p>")
    unreadable.chmod(0)  # as root it is read like any other, by dedo too
    with open(d / "i-huge.dedo", "wb") as f:
        f.truncate(5 << 30)  # sparse: past what the filter can address
    (d / "j-tree").mkdir()
    (d / "j-tree" / "k-inside.dedo").write_bytes(b"<p>inside</p>")
    (d / "l-link-to-tree").symlink_to(d / "j-tree")  # not followed
    (d / "m-good.dedo").write_bytes(b'<begin_tag type="MAIL_FROM"/>Alice<end_tag/>')
    return d


@pytest.mark.parametrize(
    "how", [{}, {"reading_threads": 2}, {"ship_bytes": True}], ids=["streamed", "read-ahead", "ship-bytes"]
)
def test_bad_files_are_error_records_and_the_run_goes_on(four_workers, dedo_tool, bad_files, tmp_path, how):
    expected = dedo_json(dedo_tool, "-r", str(bad_files))
    out = tmp_path / "out"
    summary = dedofields.dask.extract(bad_files, out, client=four_workers, files_per_partition=4, **how)
    assert output(out) == expected
    codes = {e["code"] for r in records_of(expected) for e in r["errors"]}
    assert {"not_found", "not_regular", "too_large"} <= codes
    assert summary.errors == sum(1 for r in records_of(expected) if r["errors"])


def test_the_command_on_a_scheduler(four_workers, dedo_tool, bad_files, tmp_path):
    out = tmp_path / "out"
    done = subprocess.run(
        [sys.executable, "-m", "dedofields.dask", "--scheduler", four_workers.scheduler.address,
         "--out", str(out), "--files-per-partition", "3", "--progress", str(bad_files)],
        capture_output=True, text=True, timeout=180,
    )
    expected = dedo_json(dedo_tool, "-r", str(bad_files))
    records = records_of(expected)
    failed = sum(1 for r in records if r["errors"])
    assert done.returncode == 1, done.stderr
    assert f"{failed} of {len(records)} documents failed" in done.stderr
    assert f"/{(len(records) + 2) // 3} partitions" in done.stderr  # the progress line
    assert output(out) == expected


def test_to_bag_gives_the_records(four_workers, dedo_tool, bad_files):
    bag = dedofields.dask.to_bag(bad_files, files_per_partition=4)
    assert bag.npartitions > 1
    assert bag.compute() == records_of(dedo_json(dedo_tool, "-r", str(bad_files)))


def test_the_gnu_parallel_route_equals_one_dedo(dedo_tool, archive, tmp_path):
    odd = tmp_path / "a name with\nlines and blanks.dedo"
    odd.write_bytes(b'<begin_tag type="MAIL_CC"/>Carol<end_tag/>')
    names = b"".join(os.fsencode(p) + b"\0" for p in [odd, *sorted(archive.iterdir())])
    recipe = ["parallel", "--will-cite", "--pipe", "--recend", "\\0", "--block", "20k", "-k",
              "--sshlogin", "2/:", dedo_tool, "json", "--files-from", "-", "-0", "-j", "2", "-q"]
    done = subprocess.run(recipe, input=names, capture_output=True, timeout=180)
    assert done.returncode == 0, done.stderr
    assert done.stdout == dedo_json(dedo_tool, "--files-from", "-", "-0", "-j", "1", stdin=names)
    assert len(done.stdout.splitlines()) == 2001
