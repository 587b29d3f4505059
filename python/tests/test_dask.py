"""dedofields.dask on local clusters of worker processes on 127.0.0.1:
the partitions hold what `dedo json` writes, record for record and each
once, after a worker is killed under a task, after a stop and a resume,
with bad files, through the command and with --ship-bytes; a resume reads
again what its manifest does not describe and what holds error records;
and the GNU parallel route of docs/scale-out.md."""

import io
import json
import logging
import os
import pathlib
import random
import re
import select
import shlex
import signal
import socket
import subprocess
import sys
import threading
import time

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
from dedofields.dask._inputs import Input, partition  # noqa: E402
from dedofields.dask._partition import _check  # noqa: E402
from dedofields.dask._progress import Done, Progress  # noqa: E402
from dedofields.dask._run import local_cluster  # noqa: E402
from conftest import SOURCE_DIR  # noqa: E402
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


@pytest.mark.parametrize("no_text", [False, True], ids=["text", "no-text"])
def test_read_records_gives_the_flags_one_type_in_every_partition(four_workers, tmp_path, no_text):
    # Two partitions of documents, one of error records only (the flags
    # null), and with no_text no text_cut or body_cut at all: each flag is
    # a nullable boolean in every partition, so that the partitions
    # concatenate, and each value is the record's.
    na = pytest.importorskip("pandas").NA
    (tmp_path / "long.dedo").write_bytes(b"<p>a body longer than the limit</p>" + bytes(1))
    (tmp_path / "short.dedo").write_bytes(b"<p>ab</p>")
    sources = [tmp_path / "long.dedo", tmp_path / "short.dedo", tmp_path / "gone-1", tmp_path / "gone-2",
               tmp_path / "short.dedo"]
    out = tmp_path / "out"
    dedofields.dask.extract(sources, out, client=four_workers, files_per_partition=2, max_text_chars=5,
                            no_text=no_text)
    records = records_of(output(out))
    frame = dedofields.dask.read_records(out)
    flags = ["text_cut", "body_cut", "binary"]
    assert frame.npartitions == 3
    for i in range(frame.npartitions):
        assert [str(frame.get_partition(i).compute()[f].dtype) for f in flags] == ["boolean"] * 3
    whole = frame.compute()
    for f in flags:
        assert [None if v is na else bool(v) for v in whole[f]] == [r.get(f) for r in records]
    assert list(whole["file"]) == [r["file"] for r in records]
    assert [None if v is na else int(v) for v in whole["size"]] == [r.get("size") for r in records]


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


# The command as a user runs it: a fresh interpreter that finds the
# package under test, its own process group.
PACKAGE_DIR = os.path.dirname(os.path.dirname(os.path.abspath(dedofields.__file__)))
ENV = {**os.environ, "PYTHONPATH": os.pathsep.join(filter(None, [PACKAGE_DIR, os.environ.get("PYTHONPATH")]))}


def corpus_in(directory, count, seed):
    directory.mkdir(parents=True, exist_ok=True)
    return write_corpus(directory, count, seed=seed)


def shown_commands(doc):
    """The commands a document shows, each as its arguments: indented
    lines run by /usr/bin/python3, continued by a backslash, without the
    comment after them."""
    lines = (SOURCE_DIR / doc).read_text(encoding="utf-8").splitlines()
    commands, i = [], 0
    while i < len(lines):
        line = lines[i]
        if line.startswith("    /usr/bin/python3 "):
            while line.endswith("\\\\") or line.endswith("\\"):
                i += 1
                line = line.rstrip("\\") + " " + lines[i].strip()
            commands.append(shlex.split(line.split("  #")[0]))
        i += 1
    return commands


def shown(doc, *prefix):
    (command,) = [c for c in shown_commands(doc) if c[1:1 + len(prefix)] == list(prefix)]
    return [sys.executable, *command[1:]]


def on_two_cores():
    cores = sorted(os.sched_getaffinity(0))[:2]
    return lambda: os.sched_setaffinity(0, cores)


def test_the_one_machine_command_of_the_readme(dedo_tool, tmp_path):
    # Exactly as the README shows it, in a fresh interpreter (which had not
    # imported distributed first), on two cores: two local workers.
    command = shown("README.md", "-m", "dedofields.dask", "--out")
    assert command[2:] == ["dedofields.dask", "--out", "records", "mail/"]
    corpus_in(tmp_path / "mail", 40, seed=21)
    done = subprocess.run(command, cwd=tmp_path, env=ENV, capture_output=True, timeout=180, preexec_fn=on_two_cores())
    assert done.returncode == 0, done.stderr.decode()
    assert output(tmp_path / "records") == dedo_json(dedo_tool, "-r", str(tmp_path / "mail") + "/")
    lines = done.stderr.decode().splitlines()
    assert len(lines) == 1 and lines[0].startswith("dedofields.dask: 40 documents"), lines  # no notes of Dask's


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def on_localhost(command, port):
    """A command of scale-out.md on this machine: its addresses 127.0.0.1,
    the scheduler on a free port, the HTTP servers on any, two workers."""
    text = shlex.join(command).replace("10.0.0.1:8787", "127.0.0.1:0").replace("10.0.0.2:0", "127.0.0.1:0")
    text = text.replace("8786", str(port)).replace("10.0.0.1", "127.0.0.1").replace("10.0.0.2", "127.0.0.1")
    return shlex.split(text.replace("--nworkers 16", "--nworkers 2"))


@pytest.fixture
def docs_cluster(tmp_path):
    """The scheduler and the workers of scale-out.md, started with its
    commands on 127.0.0.1; its address.  Stopped at the end."""
    port = free_port()
    started = []
    try:
        for which in ("scheduler", "worker"):
            command = on_localhost(shown("docs/scale-out.md", "-m", "dask", which), port)
            started.append(subprocess.Popen(command, env=ENV, cwd=tmp_path, stdout=subprocess.DEVNULL,
                                            stderr=subprocess.DEVNULL, start_new_session=True))
        address = f"tcp://127.0.0.1:{port}"
        with distributed.Client(address, timeout=60) as client:
            client.wait_for_workers(2, timeout=60)
        yield address, started[0]
    finally:
        for p in started:
            with contextlib_suppress():
                os.killpg(p.pid, signal.SIGKILL)
            p.wait(timeout=60)


class contextlib_suppress:
    def __enter__(self):
        return self

    def __exit__(self, *exc):
        return exc[0] is ProcessLookupError


def test_the_commands_of_scale_out_md(docs_cluster, dedo_tool, tmp_path):
    address, _ = docs_cluster
    mail = tmp_path / "srv" / "mail"
    corpus_in(mail, 30, seed=22)
    run = shown("docs/scale-out.md", "-m", "dedofields.dask", "--scheduler", "tcp://10.0.0.1:8786", "--out",
                "/srv/records")
    run = [a.replace("tcp://10.0.0.1:8786", address).replace("/srv", str(tmp_path / "srv")) for a in run]
    done = subprocess.run(run, env=ENV, capture_output=True, timeout=180)
    assert done.returncode == 0, done.stderr.decode()
    assert output(tmp_path / "srv" / "records") == dedo_json(dedo_tool, "-r", str(mail))


def test_a_lost_scheduler_ends_the_run_in_one_line(docs_cluster, tmp_path):
    address, scheduler = docs_cluster
    held = tmp_path / "held.dedo"
    os.mkfifo(held)  # a worker waits on it: the run is under way
    run = subprocess.Popen([sys.executable, "-m", "dedofields.dask", "--scheduler", address, "--timeout", "2",
                            "--out", str(tmp_path / "out"), str(held)], env=ENV, stderr=subprocess.PIPE)
    try:
        deadline = time.monotonic() + 60
        while not any(holds_open(int(p), held) for p in os.listdir("/proc") if p.isdigit()):
            assert time.monotonic() < deadline and run.poll() is None
            time.sleep(0.05)
        os.killpg(scheduler.pid, signal.SIGKILL)
        _, err = run.communicate(timeout=120)
    finally:
        run.kill()
    lines = err.decode().splitlines()
    assert run.returncode == 1
    assert not any(" - INFO - " in line or line.startswith("Traceback") for line in lines), lines
    assert lines[-1].startswith("dedofields.dask: ") and len(lines) <= 2, lines  # Dask's own error at most


@pytest.mark.parametrize(
    "args, status, message",
    [
        (["--scheduler", "tcp://127.0.0.1:1", "--workers", "2", "x"], 2, "--workers is for the local cluster"),
        (["--timeout", "1", "x"], 2, "--timeout goes with --scheduler"),
        (["-0", "x"], 2, "-0 needs --files-from"),
        ([], 2, "no PATH given"),
        (["--partition-bytes", "0", "x"], 2, "not a size"),
        (["--scheduler", "tcp://127.0.0.1:PORT", "--timeout", "1", "x"], 1,
         r"^dedofields.dask: cannot reach the scheduler at tcp://127.0.0.1:\d+: .*\n$"),
    ],
    ids=["workers with scheduler", "timeout without", "-0 without list", "no path", "a size of 0", "unreachable"],
)
def test_the_commands_usage_and_a_scheduler_out_of_reach(tmp_path, args, status, message):
    args = [a.replace("PORT", str(free_port())) for a in args]
    done = subprocess.run([sys.executable, "-m", "dedofields.dask", "--out", str(tmp_path / "out"), *args],
                          env=ENV, capture_output=True, text=True, timeout=60)
    assert done.returncode == status and re.search(message, done.stderr), done.stderr


def test_the_command_on_a_par_with_dedo(four_workers, dedo_tool, tmp_path):
    # The same list, walk options and errors: the same records, and the
    # same lines on standard error; and a glob that matches nothing.
    root = tmp_path / "mail"
    corpus_in(root / "in", 12, 23)
    corpus_in(root / "spam", 3, 24)
    corpus_in(tmp_path / "elsewhere", 2, 25)
    os.symlink(tmp_path / "elsewhere", root / "in" / "link")  # followed
    os.symlink("nowhere", root / "in" / "dangling.dedo")
    os.mkfifo(root / "in" / "pipe")
    odd = root / "a name with\nline feeds.dedo"
    odd.write_bytes(b'<begin_tag type="MAIL_CC"/>Carol<end_tag/>')
    names = b"".join(os.fsencode(p) + b"\0" for p in [odd, root, tmp_path / "missing.dedo"])
    walk = ["--files-from", "-", "-0", "--follow", "--exclude", "spam"]
    tool = subprocess.run([dedo_tool, "json", "-r", *walk], input=names, capture_output=True, timeout=60)
    nothing = str(tmp_path / "nothing-*.dedo")
    done = subprocess.run(
        [sys.executable, "-m", "dedofields.dask", "--scheduler", four_workers.scheduler.address, *walk,
         "--files-per-partition", "4", "--out", str(tmp_path / "out"), nothing],
        input=names, env=ENV, capture_output=True, timeout=180)
    assert done.returncode == tool.returncode == 1, done.stderr
    records = output(tmp_path / "out").splitlines(keepends=True)
    assert json.loads(records[0])["errors"] == [{"code": "no_match", "message": "no file matches the pattern"}]
    assert b"".join(records[1:]) == tool.stdout
    listed = sorted(line.replace(b"dedo: ", b"dedofields.dask: ", 1) for line in tool.stderr.splitlines()
                    if not line.startswith(b"dedo: ") or b" failed" not in line)
    ours = [line for line in done.stderr.splitlines() if b" documents" not in line]
    assert sorted(ours) == sorted([*listed, os.fsencode(f"dedofields.dask: {nothing}: no file matches the pattern")])


# Globs, each against a tree where Python's own glob picks otherwise:
# names and folders that start with a dot, a folder a glob names (the
# files below it only with a trailing /).
GLOBS = ["*.dedo", "*/*.dedo", "**/*.dedo", "s?b/**", "[!s]*/x.dedo", "sub*/", "sub*", "none-*"]


def test_a_glob_picks_what_dedo_include_picks(four_workers, dedo_tool, tmp_path):
    root = tmp_path / "tree"
    for rel in ["a.dedo", ".hidden.dedo", "sub/x.dedo", "sub/deep/y.dedo", ".dot/x.dedo", "tub/x.dedo",
                "tub/x.txt", "subtle.dedo"]:
        (root / rel).parent.mkdir(parents=True, exist_ok=True)
        (root / rel).write_bytes(b"<p>" + rel.encode() + b"</p>")
    os.mkfifo(root / "tub" / "pipe.dedo")  # not a file: an error record where picked
    # The glob is the walk's --include from the tree, anchored there:
    # dedo -r picks the same files, and reads the same records.
    expected = []
    for glob in GLOBS:
        done = subprocess.run([dedo_tool, "json", "-q", "-r", str(root), "--include", "/" + glob],
                              capture_output=True, timeout=60)
        picked = [r["file"] for r in records_of(done.stdout)]
        assert picked == [d.path for d in dedofields.read_many([root], recursive=True, include="/" + glob)]
        expected.append(picked or [f"{root}/{glob}"])  # no_match
    assert expected[0] == [f"{root}/.hidden.dedo", f"{root}/a.dedo", f"{root}/subtle.dedo"]
    assert expected[-3] == [f"{root}/sub/deep/y.dedo", f"{root}/sub/x.dedo"]
    done = subprocess.run(
        [sys.executable, "-m", "dedofields.dask", "--scheduler", four_workers.scheduler.address, "--out",
         str(tmp_path / "out"), *[f"{root}/{g}" for g in GLOBS]],
        env=ENV, capture_output=True, timeout=180)
    assert done.returncode == 1, done.stderr  # the FIFO, and the pattern that matches nothing
    assert [r["file"] for r in records_of(output(tmp_path / "out"))] == [f for e in expected for f in e]


@pytest.mark.parametrize(
    "glob, loops",
    [("**/*.dedo", ["sub/deep/up", "tub/up"]), ("s?b/**", ["sub/deep/up"]), ("t*/up/x.dedo", ["tub/up"]),
     ("*/*.dedo", []), ("[!s]*/x.dedo", [])],
)
def test_a_glob_keeps_the_walk_errors_of_what_it_could_reach(tmp_path, glob, loops):
    # Under --follow, links back up are loops: an error record where the
    # glob could go on through them, none where it could not.
    for d in ["sub/deep", "tub"]:
        (tmp_path / d).mkdir(parents=True)
        (tmp_path / d / "x.dedo").write_bytes(b"<p>x</p>")
    os.symlink("..", tmp_path / "sub/deep/up")
    os.symlink("..", tmp_path / "tub/up")
    inputs = dedofields.dask._inputs.expand(f"{tmp_path}/{glob}", follow=True)
    assert [i.path for i in inputs if i.error_code == "loop"] == [f"{tmp_path}/{p}" for p in loops]


@pytest.mark.parametrize(
    "sizes, files, partition_bytes, cut",
    [
        ([1, 1, 1, 6, 1, 1], 256, 4, [3, 1, 2]),  # by bytes, a larger document alone
        ([1, 1, 1, 1, 1], 2, 100, [2, 2, 1]),     # by count
        ([None, 2, None, None, 2], 256, 4, [5]),   # what is not read weighs nothing
        ([6, 6], 256, 4, [1, 1]),
    ],
)
def test_partitions_are_cut_by_count_and_by_bytes(sizes, files, partition_bytes, cut):
    inputs = [Input(f"f{i}", size, 0) if size is not None else Input(f"f{i}", error_code="not_found")
              for i, size in enumerate(sizes)]
    assert [len(p) for p in partition(inputs, files, partition_bytes)] == cut


def test_ship_bytes_takes_records_larger_than_its_pieces(four_workers, dedo_tool, tmp_path):
    # A record of 12 MB crosses pieces of 8 MiB; partitions of 4 MiB.
    archive = tmp_path / "archive"
    corpus_in(archive, 6, 26)
    big = ("<p>" + "Grüße, 日本語 and more " * 250_000 + "</p>").encode()
    (archive / "doc0002.dedo").write_bytes(big)
    summary = dedofields.dask.extract(archive, tmp_path / "out", client=four_workers, ship_bytes=True,
                                      partition_bytes=4 << 20)
    assert summary.partitions == 3 and summary.bytes == sum(p.stat().st_size for p in archive.iterdir())
    assert output(tmp_path / "out") == dedo_json(dedo_tool, "-r", str(archive))


def test_a_worker_lost_under_ship_bytes_costs_nothing(dedo_tool, tmp_path):
    # Killed once a partition is done, with the bytes of the partitions
    # sent to it: those are sent again.
    archive = tmp_path / "archive"
    corpus_in(archive, 300, 27)
    out = tmp_path / "out"
    with local_cluster(2, silence_logs=logging.CRITICAL) as c, distributed.Client(c) as client:
        client.wait_for_workers(2, timeout=60)
        killed = []

        def kill_one(summary):
            if not killed:
                pid = next(iter(client.run(os.getpid).values()))
                os.kill(pid, signal.SIGKILL)
                killed.append(pid)

        summary = dedofields.dask.extract(archive, out, client=client, ship_bytes=True, files_per_partition=10,
                                          progress=kill_one)
    assert killed and summary.documents == 300
    assert output(out) == dedo_json(dedo_tool, "-r", str(archive))


def test_ctrl_c_on_the_local_cluster_stops_the_run_in_one_line(tmp_path):
    # Ctrl-C reaches the whole process group: the workers leave it to the
    # command, which lets the task in flight end.
    held = tmp_path / "held.dedo"
    os.mkfifo(held)
    run = subprocess.Popen([sys.executable, "-m", "dedofields.dask", "--workers", "1", "--out", str(tmp_path / "out"),
                            str(held)], env=ENV, stderr=subprocess.PIPE, start_new_session=True,
                           # Ctrl-C as on a terminal, even under a shell that
                           # started the suite with SIGINT ignored.
                           preexec_fn=lambda: signal.signal(signal.SIGINT, signal.SIG_DFL))
    try:
        deadline = time.monotonic() + 120
        while not any(holds_open(int(p), held) for p in os.listdir("/proc") if p.isdigit()):
            assert time.monotonic() < deadline and run.poll() is None
            time.sleep(0.05)
        os.killpg(run.pid, signal.SIGINT)
        with open(held, "wb") as f:  # the task ends
            f.write(b"<p>late</p>")
        _, err = run.communicate(timeout=120)
    finally:
        with contextlib_suppress():
            os.killpg(run.pid, signal.SIGKILL)
    assert run.returncode == 130
    assert err.decode().splitlines() == ["dedofields.dask: interrupted; run again with --resume to go on"]


def test_the_output_folder_is_not_read_back(four_workers, tmp_path):
    archive = tmp_path / "archive"
    corpus_in(archive, 5, 28)
    out = archive / "records"
    for _ in range(2):
        summary = dedofields.dask.extract(archive, out, client=four_workers)
        assert summary.documents == 5
    assert all("/records/" not in r["file"] for r in records_of(output(out)))


class Clock:
    def __init__(self):
        self.now = 1000.0

    def __call__(self):
        return self.now


@pytest.mark.parametrize(
    "elapsed, done, expected",
    [
        (3.0, Done(0, 1, 1_000_000, 1, 1_000_000), "1/4 documents, 1.0/4.0 MB, 0.33 documents/s, 0.3 MB/s, 0:00:09 left"),
        (2.0, Done(1, 3, 3_999_999, 3, 3_999_999), "1.50 documents/s, 2.0 MB/s, 0:00:01 left"),
        (1.0, Done(1, 4, 4_000_000, 2, 2_000_000), "2.00 documents/s, 2.0 MB/s"),  # kept ones not in the rate
    ],
    ids=["slow documents", "a second to go, not 0", "with kept partitions"],
)
def test_the_progress_line(monkeypatch, elapsed, done, expected):
    clock = Clock()
    monkeypatch.setattr(time, "monotonic", clock)
    stream = io.StringIO()
    line = Progress(2, 4, 4_000_000, stream)
    clock.now += elapsed
    line.update(done)
    assert stream.getvalue().startswith(f"dedofields.dask: {done.partitions}/2 partitions, {done.documents}/4 ")
    assert expected in stream.getvalue()
