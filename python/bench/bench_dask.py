"""dedofields.dask on this machine, for scripts/bench.sh: extract()
on a local cluster of N single-threaded workers (N = 1, 2, 4, 8, up to
the core count) over one generated archive, against `dedo json -r -j N`
on the same files, both writing their records to files in memory (tmpfs,
where there is room) so that the figures are of the reading and not of
this machine's disk; wall time, fastest of REPS taken in turns, with the
cluster started and warmed up before the clock starts.  Prints a Markdown
table, and the peak memory of the client of `--ship-bytes` on 200 files of
10 MB, the command run in a process of its own.

    bench_dask.py BENCH_BUILD DEDO OUT_DIR MIB FILES REPS
"""

import logging
import os
import shutil
import subprocess
import sys
import textwrap
import time

from bench_python import in_turns, timed, write_messages


def pin(pid, cores):
    """Every thread of the process on these cores (threads made later
    inherit it)."""
    for tid in os.listdir(f"/proc/{pid}/task"):
        os.sched_setaffinity(int(tid), cores)


# The command in this process, then its peak resident memory on standard
# output (the local cluster's workers are processes of their own).
SHIP_RUN = """
import runpy, sys
sys.path.insert(0, sys.argv[1])
sys.argv = ["dedofields.dask"] + sys.argv[2:]
try:
    runpy.run_module("dedofields.dask", run_name="__main__")
except SystemExit as e:
    assert not e.code, e.code
print(next(int(l.split()[1]) for l in open("/proc/self/status") if l.startswith("VmHWM")) / 1024)
"""


def ship_memory(build, bench_perf, out):
    """The client's peak under --ship-bytes on 200 files of 10 MB of
    text-heavy mail, with partitions of 64 MiB and of 256 MiB."""
    tree = os.path.join(out, "dask-ship-200x10MB")
    if not os.path.isdir(tree):
        data = subprocess.run([bench_perf, "--write=text", "--mb=10"], capture_output=True, check=True).stdout
        os.makedirs(tree + ".part")
        for i in range(200):
            with open(os.path.join(tree + ".part", f"{i:03d}.dedo"), "wb") as f:
                f.write(data[:10_000_000])
        os.rename(tree + ".part", tree)
    records = os.path.join(out, f"dedo-ship-records-{os.getpid()}")
    peaks = []
    for mib in (64, 256):
        shutil.rmtree(records, ignore_errors=True)
        done = subprocess.run(
            [sys.executable, "-c", SHIP_RUN, os.path.join(build, "python"), "--workers", "4", "--ship-bytes",
             "--partition-bytes", f"{mib}M", "-q", "--out", records, tree],
            capture_output=True, text=True, check=True)
        peaks.append((mib, float(done.stdout.split()[-1])))
    shutil.rmtree(records, ignore_errors=True)
    print()
    print(textwrap.fill(
        "With `--ship-bytes` on 200 files of 10 MB (a local cluster of 4 workers, whose scheduler is in the"
        " client's process), the client peaked at "
        + " and ".join(f"{peak:.0f} MiB with partitions of {mib} MiB (held to {4 * mib + 256} MiB)"
                       for mib, peak in peaks) + ".", 76))


def main():
    build, dedo, out, mib, files, reps = sys.argv[1], sys.argv[2], sys.argv[3], *map(int, sys.argv[4:7])
    sys.path.insert(0, os.path.join(build, "python"))
    import distributed

    import dedofields.dask
    from dedofields.dask._run import local_cluster

    tree = os.path.join(out, f"dask-archive-{mib}-{files}")
    write_messages(os.path.join(build, "bench", "bench_perf"), tree, mib, files, per_folder=1000)
    count = sum(len(names) for _, _, names in os.walk(tree))
    total = sum(os.path.getsize(os.path.join(d, n)) for d, _, names in os.walk(tree) for n in names) / 1e6
    memory = "/dev/shm"
    room = os.statvfs(memory) if os.path.isdir(memory) else None
    in_memory = room is not None and room.f_bavail * room.f_frsize > 6 * total * 1e6
    records = os.path.join(memory if in_memory else out, f"dedo-bench-records-{os.getpid()}")

    rows = []
    allowed = sorted(os.sched_getaffinity(0))
    home = {allowed[0]}  # the client and the scheduler: a core of their own, as on a cluster
    for n in [w for w in (1, 2, 4, 8) if w < len(allowed)]:
        cores = set(allowed[-n:])  # the workers', and dedo -j N's

        def tool():
            with open(records + ".jsonl", "wb") as f:
                subprocess.run([dedo, "json", "-q", "-r", "-j", str(n), tree], stdout=f, check=True,
                               preexec_fn=lambda: os.sched_setaffinity(0, cores))

        with local_cluster(n, silence_logs=logging.ERROR) as cluster, distributed.Client(cluster) as client:
            client.wait_for_workers(n)
            for pid in client.run(os.getpid).values():
                pin(pid, cores)
            pin(os.getpid(), home)

            def dask():
                shutil.rmtree(records, ignore_errors=True)
                summary = dedofields.dask.extract(tree, records, client=client)
                assert summary.documents == count and summary.errors == 0, summary

            dask()  # the workers import the package and load the filter
            # Turn about, so that both see the machine as it is at the time
            # (the workers wait, on their cores, while dedo runs).
            t_dask, t_tool = in_turns(reps, timed(time.perf_counter, dask), timed(time.perf_counter, tool))
            pin(os.getpid(), set(allowed))
        rows.append((n, t_dask, t_tool))
    shutil.rmtree(records, ignore_errors=True)
    os.remove(records + ".jsonl")

    one = rows[0][1]
    where = ("to files in memory (tmpfs), so that the figures are of the reading and not of this machine's disk"
             if in_memory else "to files on one disk")
    print(textwrap.fill(
        f"`dedofields.dask.extract()` on local clusters of N single-threaded worker processes over {count}"
        f" messages ({total:.0f} MB, text-heavy and field-heavy, {total * 1000 / count:.0f} kB on average) in"
        f" partitions of 256, against `dedo json -r -j N` on the same folder. Both write their records (about"
        f" twice the bytes read) {where}. The workers and `dedo` are held to the same N cores, the client and"
        f" the scheduler to another, as on a cluster where they have machines of their own. Wall time, fastest"
        f" of {reps} taken in turns, each cluster started and warmed up first:", 76))
    print()
    print("| workers N | extract (s) | documents/s | MB/s | scaling (× 1 worker) | scaling / N"
          " | dedo json -j N (s) | its scaling / N | extract / dedo |")
    print("|---:|---:|---:|---:|---:|---:|---:|---:|---:|")
    tool_one = rows[0][2]
    for n, t_dask, t_tool in rows:
        print(f"| {n} | {t_dask:.2f} | {count / t_dask:.0f} | {total / t_dask:.0f} | {one / t_dask:.2f} |"
              f" {one / t_dask / n:.2f} | {t_tool:.2f} | {tool_one / t_tool / n:.2f} | {t_dask / t_tool:.2f} |")
    n, t_dask, _ = rows[-1]
    print()
    print(textwrap.fill(
        f"Per core, {count / t_dask / n:.0f} documents/s ({total / t_dask / n:.0f} MB/s) with {n} workers: a"
        f" cluster of C cores reads about {count / t_dask / n:.0f} × C such messages a second, as long as its"
        " storage serves that many bytes and takes the records.", 76))
    ship_memory(build, os.path.join(build, "bench", "bench_perf"), out)


if __name__ == "__main__":
    main()
