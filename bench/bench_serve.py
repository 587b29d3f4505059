"""dedo serve against dedo json, for scripts/bench-serve.sh: documents per
second on 17 kB messages from N keep-alive clients (N = 1, 4, 8; our
serve_client, and wrk beside it) against `dedo json -r -j N` on the same
files, with p50 and p99 latency; a soak of many requests with the server's
resident memory after warm-up, after the soak and after 5 s idle; bytes
per second on one large document against `dedo json` on the same file.
The server listens on 127.0.0.1 on a port it chooses and is stopped here.
Prints a Markdown section.

    bench_serve.py BENCH_PERF SERVE_CLIENT DEDO OUT_DIR FILES SECONDS SOAK LARGE_MB REPS
"""

import json
import os
import re
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "python", "bench"))
from bench_python import write_messages  # noqa: E402

WRK_SCRIPT = r"""
-- PUT each message of the list in turn, from a random start per thread.
local list, bodies, n = "%(list)s", {}, 0
for path in io.lines(list) do
  local f = io.open(path, "rb"); bodies[#bodies + 1] = f:read("*a"); f:close()
end
init = function(args) n = math.random(#bodies) end
request = function()
  n = n %% #bodies + 1
  return wrk.format("PUT", "/json", {["Content-Type"] = "application/octet-stream"}, bodies[n])
end
"""


class Server:
    def __init__(self, dedo, *options):
        self.log = tempfile.NamedTemporaryFile("w+", suffix=".log", delete=False)
        self.proc = subprocess.Popen([dedo, "serve", "--listen", "127.0.0.1:0", *options],
                                     stdout=subprocess.DEVNULL, stderr=self.log)
        deadline = time.monotonic() + 10
        while True:
            with open(self.log.name) as f:
                m = re.search(r'"address":"127\.0\.0\.1:(\d+)"', f.read())
            if m:
                self.port = int(m.group(1))
                break
            if time.monotonic() > deadline or self.proc.poll() is not None:
                raise RuntimeError("dedo serve did not start")
            time.sleep(0.02)
        self.url = f"http://127.0.0.1:{self.port}"

    def rss_mib(self, field="VmRSS"):
        with open(f"/proc/{self.proc.pid}/status") as f:
            return int(re.search(field + r":\s+(\d+)", f.read()).group(1)) / 1024

    def statuses(self):
        with open(self.log.name) as f:
            return re.findall(r'"status":(\d+|null)', f.read())

    def stop(self):
        self.proc.send_signal(signal.SIGTERM)
        self.proc.wait(60)
        os.unlink(self.log.name)


def client(serve_client, port, listing, clients, seconds):
    """(requests per second, p50 ms, p99 ms, requests, failures) from serve_client."""
    out = subprocess.run([serve_client, str(port), "/json", str(clients), str(seconds), listing],
                         capture_output=True, text=True, check=True, timeout=seconds + 120).stdout
    r = json.loads(out)
    return r["requests_per_second"], r["p50_ms"], r["p99_ms"], r["requests"], r["failed"]


def wrk(url, lua, clients, seconds):
    """(requests per second, p50 ms, p99 ms, requests, non-200s and socket errors)."""
    threads = min(clients, 4)
    out = subprocess.run(["wrk", f"-t{threads}", f"-c{clients}", f"-d{seconds}s", "--latency", "--timeout", "30s",
                          "-s", lua, url + "/json"], capture_output=True, text=True, check=True,
                         timeout=seconds + 120).stdout

    def ms(label):
        m = re.search(r"^\s*" + label + r"\s+([\d.]+)(us|ms|s)\s*$", out, re.M)
        return float(m.group(1)) * {"us": 0.001, "ms": 1, "s": 1000}[m.group(2)]

    rps = float(re.search(r"Requests/sec:\s+([\d.]+)", out).group(1))
    total = int(re.search(r"(\d+) requests in", out).group(1))
    bad = re.search(r"Non-2xx or 3xx responses: (\d+)", out)
    errors = re.search(r"Socket errors: connect (\d+), read (\d+), write (\d+), timeout (\d+)", out)
    failed = (int(bad.group(1)) if bad else 0) + (sum(map(int, errors.groups())) if errors else 0)
    return rps, ms("50%"), ms("99%"), total, failed


def lua_file(out, listing):
    path = os.path.join(out, "serve.lua")
    with open(path, "w") as f:
        f.write(WRK_SCRIPT % {"list": listing})
    return path


def best_of(reps, fn):
    return min(fn() for _ in range(reps))


def timed(cmd, **kw):
    start = time.perf_counter()
    subprocess.run(cmd, check=True, **kw)
    return time.perf_counter() - start


def main():
    bench_perf, serve_client, dedo, out = sys.argv[1:5]
    files, seconds, soak, large_mb, reps = map(int, sys.argv[5:10])
    tree = os.path.join(out, f"serve-messages-{files}")
    write_messages(bench_perf, tree, max(2, files * 17 // 1024), files)  # about 17 kB each
    names = sorted(os.path.join(tree, n) for n in os.listdir(tree))
    listing = os.path.join(out, "serve-messages.list")
    with open(listing, "w") as f:
        f.write("\n".join(names) + "\n")
    total = sum(os.path.getsize(n) for n in names)
    mean_kb = total / len(names) / 1000

    # Per N: dedo json, serve_client and wrk in turns, REPS times; the best
    # of each counts, and every failure.
    rows = []
    lua = lua_file(out, listing)
    for n in (1, 4, 8):
        def tool():
            with open(os.devnull, "wb") as null:
                return timed([dedo, "json", "-q", "-r", "-j", str(n), tree], stdout=null)
        server = Server(dedo, "--jobs", str(n))
        client(serve_client, server.port, listing, n, 1)  # warm-up
        tool_s, ours, theirs = [], [], []
        for _ in range(reps):
            tool_s.append(tool())
            ours.append(client(serve_client, server.port, listing, n, seconds))
            theirs.append(wrk(server.url, lua, n, seconds))
        server.stop()
        rps, p50, p99, _, _ = max(ours)
        failed = sum(r[4] for r in ours + theirs)
        rows.append((n, len(names) / min(tool_s), rps, p50, p99, failed, max(theirs)[0]))

    # The soak: a warm-up, then at least SOAK requests from 8 clients (for
    # as long as the rate measured above takes), then 5 s idle.
    server = Server(dedo, "--jobs", "8")
    _, _, _, warmed, _ = client(serve_client, server.port, listing, 8, 2)
    time.sleep(1)
    rss_warm = server.rss_mib()
    done = soak_failed = 0
    start = time.perf_counter()
    while done < soak:
        rate = max(rows[-1][2], 1000)
        _, _, _, n, bad = client(serve_client, server.port, listing, 8, max(2, int((soak - done) / rate * 1.2) + 1))
        done += n
        soak_failed += bad
    soak_rps = done / (time.perf_counter() - start)
    rss_soak = server.rss_mib()
    time.sleep(5)
    rss_idle = server.rss_mib()
    hwm = max(server.rss_mib("VmHWM"), rss_soak)  # the kernel updates the peak lazily
    statuses = server.statuses()
    server.stop()
    not_200 = sum(1 for s in statuses if s != "200")

    # One large document, through the server and through dedo json.
    big = os.path.join(out, "serve-large.dedo")
    if not os.path.exists(big) or os.path.getsize(big) < large_mb << 20:
        with open(big, "wb") as f:
            subprocess.run([bench_perf, "--write=text", f"--mb={large_mb}"], stdout=f, check=True)
    size = os.path.getsize(big)
    with open(os.devnull, "wb") as null:
        tool_s = best_of(reps, lambda: timed([dedo, "json", big], stdout=null))
    server = Server(dedo, "--jobs", "2", "--max-body", str(2**32 - 1))
    served_s = best_of(reps, lambda: timed(["curl", "-sS", "--fail", "-o", "/dev/null", "-H", "Expect:", "-T", big,
                                            server.url + "/json"]))
    large_hwm = server.rss_mib("VmHWM")
    server.stop()
    os.unlink(big)

    print(f"`dedo serve` on 127.0.0.1: {len(names)} messages ({total / 1e6:.0f} MB, {mean_kb:.0f} kB on average, "
          f"text-heavy and field-heavy) PUT to `/json` from N keep-alive clients of `bench/serve_client`")
    print(f"(a thread and a blocking socket each, the requests made beforehand), against `dedo json -r -j N` on the "
          f"same files; `wrk` beside it, with the same messages from its Lua script (at most 4 threads). The server "
          f"has `--jobs N`; the clients share the cores with it. Best of {reps} runs of {seconds} s (dedo json: of "
          f"{reps} runs), taken in turns; p50 and p99 are serve_client's; failed counts both clients' non-200 "
          f"answers and socket errors:")
    print()
    print("| N | dedo json -j N (documents/s) | dedo serve (documents/s) | serve / json | p50 (ms) | p99 (ms) | failed "
          "| wrk (documents/s) | wrk / json |")
    print("|---:|---:|---:|---:|---:|---:|---:|---:|---:|")
    for n, tool_rate, rps, p50, p99, failed, wrk_rps in rows:
        print(f"| {n} | {tool_rate:.0f} | {rps:.0f} | {rps / tool_rate:.2f} | {p50:.2f} | {p99:.2f} | {failed} "
              f"| {wrk_rps:.0f} | {wrk_rps / tool_rate:.2f} |")
    print()
    print(f"A soak of {done} requests from 8 clients of serve_client ({soak_rps:.0f} a second): resident memory "
          f"{rss_warm:.1f} MiB after a warm-up of {warmed} requests, {rss_soak:.1f} MiB at the soak's end, "
          f"{rss_idle:.1f} MiB after 5 s idle (peak {hwm:.1f} MiB); the clients counted {soak_failed} failures "
          f"(non-200 answers and socket errors), the server logged {not_200} responses other than 200.")
    print()
    print(f"One document of {size / 2**20:.0f} MiB (text-heavy): `dedo json` {size / tool_s / 1e6:.0f} MB/s, "
          f"`curl -T` to `/json` {size / served_s / 1e6:.0f} MB/s ({tool_s / served_s:.2f} of it; the server's "
          f"peak resident memory {large_hwm:.1f} MiB).")


if __name__ == "__main__":
    main()
