"""The Python package against the dedo tool, for scripts/bench.sh:

- read() on the text-heavy and field-heavy documents from memory, against
  the tool's own reader writing its JSON record in-process on the same
  bytes (tool_rate, a Release build), in MB/s of CPU time, fastest of N
  taken in turns;
- read_many(jobs=N) over 2,000 files against `dedo json -r -j N` on the
  same directory, in MB/s of wall time, fastest of N, for N = 1, 4 and the
  core count;
- stream() against read() on a 1 GiB document of each kind, each run in a
  process of its own: MB/s of wall time, fastest of 3 taken in turns, and
  the peak resident memory.

Prints a Markdown table.  Usage (from scripts/bench.sh):
    bench_python.py BENCH_BUILD OUT_DIR MIB REPS
"""

import os
import subprocess
import sys
import time


def in_turns(reps, *runs):
    """The least seconds of each run over reps rounds of all, taken in
    turns so that each sees the machine as the others do (its speed moves
    with the other work on it); each run answers its seconds."""
    kept = [[] for _ in runs]
    for _ in range(reps):
        for run, times in zip(runs, kept):
            times.append(run())
    return [min(times) for times in kept]


def timed(clock, fn):
    """A run of fn that answers the seconds it took by clock."""
    def run():
        t = clock()
        fn()
        return clock() - t
    return run


def split_documents(data, marker, count):
    """data cut into count pieces, each starting at a message (marker)."""
    pieces, start, step = [], 0, max(1, len(data) // count)
    for i in range(1, count):
        at = data.find(marker, max(start + 1, i * step))
        if at < 0:
            break
        pieces.append(data[start:at])
        start = at
    pieces.append(data[start:])
    return pieces


def write_messages(bench_perf, tree, mib, files, per_folder=None):
    """FILES messages cut from generated text-heavy and field-heavy mail,
    half each, in folders of per_folder (all in tree itself without it);
    written once under a temporary name, so a tree that exists is whole."""
    if os.path.isdir(tree):
        return
    pieces = []
    for kind, marker in (("text", b'<begin_tag type="MAIL_FROM"/>'), ("field", b'<begin_tag type="MAIL_TO"/>')):
        data = subprocess.run([bench_perf, f"--write={kind}", f"--mb={mib // 2}"], capture_output=True,
                              check=True).stdout
        pieces += split_documents(data, marker, files // 2)
    os.makedirs(tree + ".part")
    for i, p in enumerate(pieces):
        folder = tree + ".part"
        if per_folder:
            folder = os.path.join(folder, f"{i // per_folder:03d}")
            os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, f"{i:06d}.dedo"), "wb") as f:
            f.write(p)
    os.rename(tree + ".part", tree)


# One run of stream() or read() on a file, in a process of its own so that
# its peak resident memory is its own: prints seconds and MiB.
ONE_RUN = """
import sys, time
sys.path.insert(0, sys.argv[1])
import dedofields
how, path = sys.argv[2], sys.argv[3]
t = time.perf_counter()
if how == "stream":
    for item in dedofields.stream(path):
        pass
else:
    dedofields.read(path)
# VmHWM, not ru_maxrss, which holds the parent's peak from before the exec
print(time.perf_counter() - t, next(int(l.split()[1]) for l in open("/proc/self/status") if l.startswith("VmHWM")) / 1024)
"""


def stream_table(build, bench_perf, out):
    print("`stream()` against `read()` on one document of 1 GiB (MB/s of wall time, fastest of 3 taken in")
    print("turns, each run in a process of its own; peak resident memory of the process):")
    print()
    print("| document | read() | read(): peak RSS (MiB) | stream() | stream(): peak RSS (MiB) | stream() / read() |")
    print("|---|---:|---:|---:|---:|---:|")
    for kind in ("text", "field"):
        path = os.path.join(out, f"py-{kind}-1024.dedo")
        if not os.path.exists(path):
            with open(path + ".part", "wb") as f:
                subprocess.run([bench_perf, f"--write={kind}", "--mb=1024"], stdout=f, check=True)
            os.rename(path + ".part", path)
        mb = os.path.getsize(path) / 1e6
        best = {}
        for _ in range(3):
            for how in ("read", "stream"):
                done = subprocess.run([sys.executable, "-c", ONE_RUN, os.path.join(build, "python"), how, path],
                                      capture_output=True, text=True, check=True)
                seconds, peak = map(float, done.stdout.split())
                best[how] = (min(seconds, best.get(how, (seconds, 0))[0]), max(peak, best.get(how, (0, 0))[1]))
        (tr, pr), (ts, ps) = best["read"], best["stream"]
        print(f"| {kind} | {mb / tr:.0f} | {pr:.0f} | {mb / ts:.0f} | {ps:.0f} | {tr / ts:.2f} |")
    print()


def main():
    build, out, mib, reps = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
    sys.path.insert(0, os.path.join(build, "python"))
    import dedofields

    bench_perf = os.path.join(build, "bench", "bench_perf")
    tool_rate = os.path.join(build, "python", "tool_rate")
    dedo = os.path.join(build, "tool", "dedo", "dedo")
    if not os.path.exists(dedo):
        dedo = os.path.join(build, "host", "dedo")
    cores = len(os.sched_getaffinity(0))

    rows = []
    docs = {}
    for kind in ("text", "field"):
        path = os.path.join(out, f"py-{kind}-{mib}.dedo")
        with open(path, "wb") as f:
            subprocess.run([bench_perf, f"--write={kind}", f"--mb={mib}"], stdout=f, check=True)
        with open(path, "rb") as f:
            data = f.read()
        docs[kind] = data
        mb = len(data) / 1e6

        def tool_run():
            rate = subprocess.run([tool_rate, path, "1"], capture_output=True, text=True, check=True).stdout
            return mb / float(rate.split()[0])

        def read_all():
            d = dedofields.read(data)
            d.fields, d.text, d.body

        t_tool, t_read, t_all, t_dict = in_turns(
            reps, tool_run, timed(time.process_time, lambda: dedofields.read(data)),
            timed(time.process_time, read_all), timed(time.process_time, lambda: dedofields.read(data).to_dict()))
        rows.append((kind, mb / t_tool, mb / t_read, mb / t_all, mb / t_dict))

    print(f"`read()` from memory against the tool's reader writing its JSON record in-process on the")
    print(f"same bytes (MB/s of CPU time, fastest of {reps} taken in turns, {mib} MiB documents); the members are made")
    print("on first use, so the columns after the first add making them:")
    print()
    print("| document | tool in-process | read() | read() / tool | read() + fields, text, body | read() + to_dict() |")
    print("|---|---:|---:|---:|---:|---:|")
    for kind, tool, r, a, d in rows:
        print(f"| {kind} | {tool:.0f} | {r:.0f} | {r / tool:.2f} | {a:.0f} | {d:.0f} |")
    print()

    stream_table(build, bench_perf, out)

    # 2,000 files: half text-heavy, half field-heavy messages.
    tree = os.path.join(out, "py-files")
    if not os.path.isdir(tree):
        os.makedirs(tree)
        pieces = (split_documents(docs["text"], b'<begin_tag type="MAIL_FROM"/>', 1000)
                  + split_documents(docs["field"], b'<begin_tag type="MAIL_TO"/>', 1000))
        for i, p in enumerate(pieces):
            with open(os.path.join(tree, f"{i:04d}.dedo"), "wb") as f:
                f.write(p)
    files = sorted(os.path.join(tree, n) for n in os.listdir(tree))
    total = sum(os.path.getsize(p) for p in files) / 1e6

    print(f"`read_many(jobs=N)` over {len(files)} files ({total:.0f} MB) against `dedo json -r -j N` on the same")
    print(f"directory (MB/s of wall time, fastest of {reps} taken in turns; the tool writes its records to /dev/null):")
    print()
    print("| N | dedo json -r -j N | read_many | read_many / dedo | read_many + to_dict() |")
    print("|---:|---:|---:|---:|---:|")
    for n in sorted({1, 4, cores}):
        def tool_run():
            with open(os.devnull, "wb") as null:
                subprocess.run([dedo, "json", "-q", "-r", "-j", str(n), tree], stdout=null, check=True)

        def many():
            for _ in dedofields.read_many(files, jobs=n):
                pass

        def many_dicts():
            for d in dedofields.read_many(files, jobs=n):
                d.to_dict()

        t_tool, t_many, t_dicts = in_turns(reps, *(timed(time.perf_counter, f) for f in (tool_run, many, many_dicts)))
        print(f"| {n} | {total / t_tool:.0f} | {total / t_many:.0f} | {t_tool / t_many:.2f} | {total / t_dicts:.0f} |")


if __name__ == "__main__":
    main()
