"""dedo serve over HTTP, from Python's http.client and raw sockets: the
records and texts against dedo json and dedo text, the GET endpoints, the
status of each outcome, malformed and hostile clients, a flood beyond the
queue, documents that end in each error, a stop; and after all of them the
server still answers with its memory back near its level after warm-up.

Every server listens on 127.0.0.1 on a port it chooses, is bounded in time
and is stopped by the test that started it.  Run by ctest with DEDO_TOOL,
DEDO_LIBRARY, DEDO_FAILING_FILTER and DEDO_SOURCE_DIR set."""

import glob
import http.client
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest

TOOL = os.environ["DEDO_TOOL"]
LIBRARY = os.environ["DEDO_LIBRARY"]
FAILING = os.environ["DEDO_FAILING_FILTER"]
SOURCE = os.environ["DEDO_SOURCE_DIR"]
EXAMPLES = sorted(glob.glob(os.path.join(SOURCE, "examples", "*.dedo")))
MESSAGE = os.path.join(SOURCE, "examples", "message.dedo")


def read(path):
    with open(path, "rb") as f:
        return f.read()


def dedo(*args):
    return subprocess.run([TOOL, *args, "--lib", LIBRARY] if args[0] not in ("fields",) else [TOOL, *args],
                          capture_output=True, check=False, timeout=60)


def without_file(record):
    return {k: v for k, v in record.items() if k not in ("file", "mtime")}


def big_document(size):
    """A message of about size bytes: many paragraphs of plain text."""
    head = read(MESSAGE)
    line = b"<p>" + b"All work and no play makes a long message. " * 20 + b"</p>\n"
    return head + line * (size // len(line) + 1)


class Server:
    """dedo serve on 127.0.0.1:0, its log in a file, stopped at the end."""

    def __init__(self, *options, lib=LIBRARY, env=None):
        self.log = tempfile.NamedTemporaryFile("w+", suffix=".log", delete=False)
        self.proc = subprocess.Popen([TOOL, "serve", "--listen", "127.0.0.1:0", "--lib", lib, *options],
                                     stdout=subprocess.DEVNULL, stderr=self.log,
                                     env={**os.environ, **(env or {})})
        deadline = time.monotonic() + 10
        self.port = None
        while self.port is None:
            if time.monotonic() > deadline or self.proc.poll() is not None:
                self.stop()
                raise RuntimeError("dedo serve did not start: " + self.text())
            m = re.search(r'"event":"listening","address":"127\.0\.0\.1:(\d+)"', self.text())
            if m:
                self.port = int(m.group(1))
            else:
                time.sleep(0.02)

    def text(self):
        with open(self.log.name, encoding="utf-8", errors="replace") as f:
            return f.read()

    def lines(self):
        return [json.loads(line) for line in self.text().splitlines() if line.startswith("{")]

    def requests_logged(self, match, count=1, timeout=10):
        """The request lines that match, once there are count of them: a
        worker writes its line after the response is out, so a client can
        read the response before the line is there."""
        deadline = time.monotonic() + timeout
        while True:
            found = [e for e in self.lines() if e.get("event") == "request" and match(e)]
            if len(found) >= count or time.monotonic() > deadline:
                return found
            time.sleep(0.02)

    def connect(self, timeout=20):
        return http.client.HTTPConnection("127.0.0.1", self.port, timeout=timeout)

    def request(self, method, path, body=None, headers=None, timeout=20):
        c = self.connect(timeout)
        try:
            c.request(method, path, body=body, headers=headers or {})
            r = c.getresponse()
            return r.status, dict(r.getheaders()), r.read()
        finally:
            c.close()

    def raw(self, data, timeout=10):
        """Sends bytes as they stand and reads until the server closes."""
        with socket.create_connection(("127.0.0.1", self.port), timeout=timeout) as s:
            s.sendall(data)
            out = b""
            try:
                while chunk := s.recv(65536):
                    out += chunk
            except (ConnectionResetError, socket.timeout):
                pass
            return out

    def metric(self, name):
        _, _, body = self.request("GET", "/metrics")
        m = re.search(r"^" + re.escape(name) + r" (\d+)$", body.decode(), re.M)
        return int(m.group(1)) if m else None

    def rss_kib(self):
        with open(f"/proc/{self.proc.pid}/status") as f:
            return int(re.search(r"VmRSS:\s+(\d+)", f.read()).group(1))

    def stop(self, sig=signal.SIGTERM, timeout=20):
        if self.proc.poll() is None:
            self.proc.send_signal(sig)
            try:
                self.proc.wait(timeout)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.log.close()
        return self.proc.returncode

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()
        os.unlink(self.log.name)


def status_of(response):
    m = re.match(rb"HTTP/1\.[01] (\d{3})", response)
    return int(m.group(1)) if m else None


class Served(unittest.TestCase):
    """One server through every test, in name order; the last checks that
    it still answers and that its memory came back after 5 s idle."""

    @classmethod
    def setUpClass(cls):
        cls.server = Server("--jobs", "2", "--queue", "2", "--max-body", "4MiB", "--header-timeout", "2",
                            "--min-body-rate", "256KiB", "--idle-timeout", "5")
        doc = read(MESSAGE)
        for _ in range(300):  # warm-up
            status, _, _ = cls.server.request("PUT", "/json", doc)
            assert status == 200
        for _ in range(20):
            cls.server.request("PUT", "/text", big_document(1 << 20))
            cls.server.request("PUT", "/json", big_document(1 << 20))
        time.sleep(2)
        cls.warm_kib = cls.server.rss_kib()

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()
        os.unlink(cls.server.log.name)

    def test_a_records_and_texts_are_dedo_json_and_dedo_text(self):
        for path in EXAMPLES:
            doc = read(path)
            for method in ("PUT", "POST"):
                status, headers, body = self.server.request(method, "/json", doc)
                self.assertEqual(status, 200, path)
                self.assertEqual(headers["Content-Type"], "application/json")
                want = json.loads(dedo("json", path).stdout)
                got = json.loads(body)
                self.assertEqual(got, without_file(want), path)
                self.assertNotIn("file", got)
                self.assertNotIn("mtime", got)
            status, _, body = self.server.request("PUT", "/text", doc)
            self.assertEqual((status, body), (200, dedo("text", path).stdout), path)

    def test_a_query_options_are_the_command_line_options(self):
        doc = read(MESSAGE)
        cases = [
            ("/json?max_body_chars=5&no_text=0", ["json", "--max-body-chars", "5"]),
            ("/json?no_text=1&max_fields=2", ["json", "--no-text", "--max-fields", "2"]),
            ("/json?max_chars=7&max_field_chars=3", ["json", "--max-chars", "7", "--max-field-chars", "3"]),
            ("/json?chunk=every", ["json", "--chunk", "every"]),
            ("/json?chunk=chars%3A10&max_text_chars=40", ["json", "--chunk", "chars:10", "--max-text-chars", "40"]),
            ("/text?max_chars=12", ["text", "--max-chars", "12"]),
        ]
        for target, args in cases:
            status, _, body = self.server.request("PUT", target, doc)
            self.assertEqual(status, 200, target)
            want = dedo(*args, MESSAGE).stdout
            if target.startswith("/json"):
                self.assertEqual(json.loads(body), without_file(json.loads(want)), target)
            else:
                self.assertEqual(body, want, target)

    def test_a_large_document_streams_whole(self):
        doc = big_document(3 << 20)
        with tempfile.NamedTemporaryFile(suffix=".dedo") as f:
            f.write(doc)
            f.flush()
            want = json.loads(dedo("json", f.name).stdout)
        status, headers, body = self.server.request("PUT", "/json", doc)
        self.assertEqual(status, 200)
        self.assertEqual(headers.get("Transfer-Encoding"), "chunked")
        self.assertEqual(json.loads(body), without_file(want))
        # ... also to a client that takes it slowly, so that the server
        # finds no room for it and keeps what waits.
        c = self.server.connect()
        c.sock = socket.socket()
        c.sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        c.sock.settimeout(20)
        c.sock.connect(("127.0.0.1", self.server.port))
        c.request("PUT", "/json", body=doc)
        time.sleep(0.5)
        r = c.getresponse()
        self.assertEqual(r.status, 200)
        self.assertEqual(json.loads(r.read()), without_file(want))
        c.close()

    def test_b_get_endpoints(self):
        status, _, body = self.server.request("GET", "/fields")
        self.assertEqual(status, 200)
        rows = [json.loads(line) for line in dedo("fields", "--json").stdout.splitlines()]
        self.assertEqual(json.loads(body), rows)

        status, _, body = self.server.request("GET", "/info")
        self.assertEqual(status, 200)
        info = json.loads(dedo("info", "--json").stdout)
        del info["library"]
        self.assertEqual(json.loads(body), info)
        self.assertNotIn(os.path.dirname(LIBRARY).encode(), body)
        self.assertNotIn(b"/tmp", body)

        status, _, body = self.server.request("GET", "/health")
        self.assertEqual((status, json.loads(body)), (200, {"status": "ready"}))

        def is_metrics(e):
            return e["target"] == "/metrics"
        metrics_before = len(self.server.requests_logged(is_metrics, count=0))
        status, headers, body = self.server.request("GET", "/metrics")
        self.assertEqual(status, 200)
        self.assertTrue(headers["Content-Type"].startswith("text/plain; version=0.0.4"))
        text = body.decode()
        sample = re.compile(r'^[a-z_]+(\{[a-z_]+="[^"]*"(,[a-z_]+="[^"]*")*\})? [0-9.e+-]+$')
        for line in text.splitlines():
            self.assertTrue(line.startswith("# HELP ") or line.startswith("# TYPE ") or sample.match(line), line)
        for name in ("dedo_serve_requests_total", "dedo_serve_record_errors_total", "dedo_serve_documents_total",
                     "dedo_serve_received_bytes_total", "dedo_serve_in_flight", "dedo_serve_queue_length",
                     "dedo_serve_request_duration_seconds"):
            self.assertIn("# TYPE " + name, text)
        self.assertRegex(text, r'dedo_serve_requests_total\{endpoint="/json",status="200"\} [1-9]')
        self.assertRegex(text, r'dedo_serve_request_duration_seconds_bucket\{endpoint="/json",le="\+Inf"\} [1-9]')

        # One JSON line per request on standard error.
        # Workers write their lines as their responses end, so lines of
        # requests on different connections may come in either order.
        logged = self.server.requests_logged(is_metrics, count=metrics_before + 1)
        self.assertEqual(len(logged), metrics_before + 1)
        self.assertEqual((logged[-1]["method"], logged[-1]["status"]), ("GET", 200))

    def test_c_statuses_of_requests_refused(self):
        doc = read(MESSAGE)
        cases = [
            ("GET", "/nope", None, 404, "not_found", None),
            ("PUT", "/json/", doc, 404, "not_found", None),
            ("GET", "/json", None, 405, "method_not_allowed", None),
            ("DELETE", "/text", None, 405, "method_not_allowed", None),
            ("PUT", "/health", doc, 405, "method_not_allowed", None),
            ("PUT", "/json?max_body_chars=many", doc, 400, "bad_option", "max_body_chars"),
            ("PUT", "/json?max_fields=-1", doc, 400, "bad_option", "max_fields"),
            ("PUT", "/json?colour=red", doc, 400, "bad_option", "colour"),
            ("PUT", "/json?no_text=maybe", doc, 400, "bad_option", "no_text"),
            ("PUT", "/json?chunk=sometimes", doc, 400, "bad_option", "chunk"),
            ("PUT", "/json?max_chars=1&max_chars=2", doc, 400, "bad_option", "max_chars"),
            ("PUT", "/text?max_body_chars=1", doc, 400, "bad_option", "max_body_chars"),
            ("PUT", "/json?max_text_chars=%zz", doc, 400, "bad_option", None),
            ("GET", "/metrics?x=1", None, 400, "bad_option", "x"),
            ("PUT", "/json", b"x" * (4 * 1024 * 1024 + 1), 413, "too_large", None),
        ]
        for method, target, body, status, code, parameter in cases:
            got, headers, answer = self.server.request(method, target, body)
            self.assertEqual(got, status, (method, target))
            error = json.loads(answer)["error"]
            self.assertEqual(error["code"], code, (method, target))
            if parameter:
                self.assertEqual(error["parameter"], parameter, target)
                self.assertIn(parameter, error["message"])
            if status == 405:
                self.assertIn("Allow", headers)

        # 413 before the body is read: the answer comes to a head alone.
        with socket.create_connection(("127.0.0.1", self.server.port), timeout=10) as s:
            s.sendall(b"PUT /json HTTP/1.1\r\nHost: x\r\nContent-Length: 999999999\r\n\r\n")
            self.assertEqual(status_of(s.recv(4096)), 413)
        # ... and with Expect: 100-continue no body is asked for.
        with socket.create_connection(("127.0.0.1", self.server.port), timeout=10) as s:
            s.sendall(b"PUT /json HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: 99999999\r\n\r\n")
            self.assertEqual(status_of(s.recv(4096)), 413)
        # A chunked body over the limit is cut off where it passes it.
        c = self.server.connect()
        c.putrequest("PUT", "/json")
        c.putheader("Transfer-Encoding", "chunked")
        c.endheaders()
        try:
            for _ in range(5):
                c.send(b"100000\r\n" + b"y" * 0x100000 + b"\r\n")
        except (BrokenPipeError, ConnectionResetError):
            pass
        self.assertEqual(c.getresponse().status, 413)
        c.close()

    def test_d_malformed_requests(self):
        cases = [
            (b"GARBAGE\r\n\r\n", 400),
            (b"PUT /json HTTP/9.9\r\nHost: x\r\n\r\n", 400),
            (b"PUT /json HTTP/1.1\r\nHost x\r\n\r\n", 400),
            (b"PUT /json HTTP/1.1\r\nHo\x00st: x\r\n\r\n", 400),
            (b"PUT /json HTTP/1.1\r\nContent-Length: ten\r\n\r\n", 400),
            (b"PUT /json HTTP/1.1\r\nContent-Length: 5\r\nContent-Length: 6\r\n\r\nhello", 400),
            (b"PUT /json HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nhello\r\n0\r\n\r\n", 400),
            (b"PUT /json HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhelloXX0\r\n\r\n", 400),
            (b"PUT /json HTTP/1.1\r\nX: " + b"a" * 20000 + b"\r\n\r\n", 431),
            # Content-Length past the bytes sent: the body never completes.
            (b"PUT /json HTTP/1.1\r\nContent-Length: 5000\r\n\r\nshort", 408),
        ]
        for request, status in cases:
            self.assertEqual(status_of(self.server.raw(request)), status, request[:60])
        # Content-Length short of the body: the rest is the next request, which is malformed.
        answer = self.server.raw(b"PUT /text HTTP/1.1\r\nContent-Length: 3\r\n\r\nabcdefgh\r\n\r\n")
        self.assertEqual([int(s) for s in re.findall(rb"HTTP/1\.1 (\d{3})", answer)], [200, 400])

    def test_e_slow_clients_are_closed_and_others_served(self):
        results = {}

        def slow(name, head, then=b""):
            start = time.monotonic()
            with socket.create_connection(("127.0.0.1", self.server.port), timeout=15) as s:
                s.sendall(head)
                answer = b""
                try:
                    for b in then + b"x" * 30:
                        s.sendall(bytes([b]))
                        time.sleep(0.2)
                        s.setblocking(False)
                        try:
                            answer += s.recv(4096)
                        except BlockingIOError:
                            pass
                        s.setblocking(True)
                        if answer:
                            break
                except (BrokenPipeError, ConnectionResetError):
                    pass
                s.settimeout(5)
                try:
                    answer += s.recv(4096)
                except (ConnectionResetError, socket.timeout):
                    pass
            results[name] = (status_of(answer), time.monotonic() - start)

        threads = [
            threading.Thread(target=slow, args=("head", b"PUT /json HTTP/1.1\r\n", b"Host: x\r\n")),
            threading.Thread(target=slow, args=("body", b"PUT /json HTTP/1.1\r\nContent-Length: 100000\r\n\r\n")),
        ]
        for t in threads:
            t.start()
        doc = read(MESSAGE)
        served = 0
        while any(t.is_alive() for t in threads):
            status, _, _ = self.server.request("PUT", "/json", doc, timeout=5)
            self.assertEqual(status, 200)
            served += 1
        for t in threads:
            t.join()
        self.assertGreater(served, 5)
        for name, (status, seconds) in results.items():
            self.assertEqual(status, 408, name)
            self.assertLess(seconds, 5, name)

    def test_f_clients_that_go_away(self):
        # Mid-body.
        with socket.create_connection(("127.0.0.1", self.server.port), timeout=10) as s:
            s.sendall(b"PUT /json HTTP/1.1\r\nContent-Length: 1000000\r\n\r\n" + b"a" * 5000)
            time.sleep(0.2)
        # Mid-response: a large text, a few bytes of it read.
        doc = big_document(3 << 20)
        for _ in range(3):
            with socket.socket() as s:
                s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)  # so that the response waits on us
                s.settimeout(10)
                s.connect(("127.0.0.1", self.server.port))
                s.sendall(b"PUT /text HTTP/1.1\r\nContent-Length: %d\r\n\r\n" % len(doc) + doc)
                s.recv(100)
                s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, b"\x01\x00\x00\x00\x00\x00\x00\x00")
        deadline = time.monotonic() + 10
        while self.server.metric("dedo_serve_in_flight") != 0 and time.monotonic() < deadline:
            time.sleep(0.1)
        self.assertEqual(self.server.metric("dedo_serve_in_flight"), 0)
        self.assertEqual(self.server.request("PUT", "/json", read(MESSAGE))[0], 200)
        closed = self.server.requests_logged(lambda e: e["status"] is None, count=4)
        self.assertGreaterEqual(len(closed), 4)

    def test_g_a_flood_beyond_the_queue_gets_503_then_service_comes_back(self):
        # Four slots (2 readers, 2 queued): four slow uploads take them all.
        holders = []
        for _ in range(4):
            s = socket.create_connection(("127.0.0.1", self.server.port), timeout=10)
            s.sendall(b"PUT /json HTTP/1.1\r\nContent-Length: 20\r\n\r\n0123456789")
            holders.append(s)
        time.sleep(0.3)
        status, headers, body = self.server.request("PUT", "/json", read(MESSAGE))
        self.assertEqual((status, json.loads(body)["error"]["code"]), (503, "queue_full"))
        self.assertIn("Retry-After", headers)
        status, _, body = self.server.request("GET", "/health")
        self.assertEqual((status, json.loads(body)["status"]), (503, "not_ready"))
        for s in holders:
            s.sendall(b"0123456789")
        for s in holders:
            self.assertEqual(status_of(s.recv(4096)), 200)
            s.close()

        # Many clients at once: each gets a record or a 503, nothing else.
        doc = big_document(256 << 10)
        statuses = []

        def client():
            for _ in range(5):
                try:
                    statuses.append(self.server.request("PUT", "/json", doc, timeout=20)[0])
                except (ConnectionResetError, BrokenPipeError):
                    statuses.append("reset")

        threads = [threading.Thread(target=client) for _ in range(24)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        self.assertEqual(set(statuses) - {200, 503}, set())
        self.assertIn(503, statuses)
        self.assertIn(200, statuses)
        self.assertEqual(self.server.request("PUT", "/json", read(MESSAGE))[0], 200)
        self.assertEqual(self.server.request("GET", "/health")[0], 200)

    def test_h_keep_alive_and_pipelining(self):
        doc = read(MESSAGE)
        c = self.server.connect()
        for path in ("/json", "/text", "/json?no_text=1"):
            c.request("PUT", path, body=doc)
            r = c.getresponse()
            r.read()
            self.assertEqual(r.status, 200)
        c.request("PUT", "/json?colour=red")  # a refusal on the head alone keeps the connection
        r = c.getresponse()
        r.read()
        self.assertEqual(r.status, 400)
        c.request("GET", "/nope")
        r = c.getresponse()
        r.read()
        self.assertEqual(r.status, 404)
        c.request("GET", "/health")
        self.assertEqual(c.getresponse().status, 200)
        c.close()
        one = b"PUT /text HTTP/1.1\r\nContent-Length: %d\r\n\r\n" % len(doc) + doc
        answer = self.server.raw(one * 3 + b"GET /health HTTP/1.1\r\nConnection: close\r\n\r\n")
        self.assertEqual([int(s) for s in re.findall(rb"HTTP/1\.1 (\d{3})", answer)], [200, 200, 200, 200])
        # HTTP/1.0: the response has a length, and the connection ends.
        answer = self.server.raw(b"PUT /json HTTP/1.0\r\nContent-Length: %d\r\n\r\n" % len(doc) + doc)
        head, _, body = answer.partition(b"\r\n\r\n")
        self.assertIn(b"Content-Length: %d" % len(body), head)
        self.assertNotIn(b"chunked", head)

    def test_z_after_all_it_answers_and_its_memory_came_back(self):
        self.assertEqual(self.server.request("PUT", "/json", read(MESSAGE))[0], 200)
        time.sleep(5)
        rss = self.server.rss_kib()
        print(f"resident memory: {self.warm_kib} KiB after warm-up, {rss} KiB after the faults and 5 s idle",
              file=sys.stderr)
        # Under AddressSanitizer freed memory stays in its quarantine: no measure there.
        if "ASAN_OPTIONS" not in os.environ:
            self.assertLess(rss - self.warm_kib, 8 * 1024, (self.warm_kib, rss))
        self.assertEqual(self.server.request("GET", "/health")[0], 200)


class Outcomes(unittest.TestCase):
    """Documents that end in each error, and the stop."""

    def test_filter_error_is_a_record_with_status_200(self):
        with tempfile.TemporaryDirectory() as d:
            flag = os.path.join(d, "fail")
            with Server("--jobs", "1", lib=FAILING,
                        env={"DEDO_REAL_FILTER": LIBRARY, "DEDO_FAIL_FLAG": flag}) as server:
                open(flag, "w").close()
                status, headers, body = server.request("PUT", "/json", read(MESSAGE))
                self.assertEqual(status, 200)
                self.assertEqual([e["code"] for e in json.loads(body)["errors"]], ["filter_error"])
                self.assertEqual(headers.get("Dedo-Errors"), "filter_error")
                status, headers, _ = server.request("PUT", "/text", read(MESSAGE))
                self.assertEqual((status, headers.get("Dedo-Errors")), (200, "filter_error"))
                os.unlink(flag)
                status, headers, body = server.request("PUT", "/json", read(MESSAGE))
                self.assertEqual((status, json.loads(body)["errors"]), (200, []))
                self.assertRegex(server.request("GET", "/metrics")[2].decode(),
                                 r'dedo_serve_record_errors_total\{endpoint="/json",code="filter_error"\} 1')

    def test_spool_error_is_500(self):
        with tempfile.TemporaryDirectory() as d:
            spool = os.path.join(d, "spool")
            os.mkdir(spool)
            with Server("--jobs", "1", "--queue", "1", "--spool-dir", spool) as server:
                os.rmdir(spool)  # bodies and records past memory have nowhere to go
                status, _, body = server.request("PUT", "/json", big_document(3 << 20))
                self.assertEqual(status, 500)
                self.assertEqual(json.loads(body)["error"]["code"], "spool_error")
                self.assertEqual(server.request("GET", "/health")[0], 503)
                # Small documents still fit in memory.
                self.assertEqual(server.request("PUT", "/json", read(MESSAGE))[0], 200)

    def test_sigterm_finishes_what_is_in_flight_and_sighup_is_ignored(self):
        with Server("--jobs", "1", "--grace", "10") as server:
            server.proc.send_signal(signal.SIGHUP)
            time.sleep(0.2)
            self.assertEqual(server.request("GET", "/health")[0], 200)
            doc = read(MESSAGE)
            s = socket.create_connection(("127.0.0.1", server.port), timeout=10)
            s.sendall(b"PUT /json HTTP/1.1\r\nContent-Length: %d\r\n\r\n" % len(doc) + doc[:100])
            time.sleep(0.3)
            server.proc.send_signal(signal.SIGTERM)
            time.sleep(0.3)
            with self.assertRaises(OSError):
                server.request("GET", "/health", timeout=2)
            s.sendall(doc[100:])
            answer = b""
            while chunk := s.recv(65536):
                answer += chunk
            s.close()
            head, _, body = answer.partition(b"\r\n\r\n")
            self.assertEqual(status_of(head), 200)
            self.assertIn(b"Connection: close", head)
            self.assertEqual(json.loads(body), without_file(json.loads(dedo("json", MESSAGE).stdout)))
            self.assertEqual(server.proc.wait(10), 0)
            events = [e["event"] for e in server.lines()]
            self.assertEqual(events[-1], "stopped")

    def test_a_record_cut_after_its_status_line_loses_its_last_chunk(self):
        # The grace ends while a large record streams: the document ends
        # interrupted, and the client sees the response end before its last
        # chunk, never a whole-looking record.
        with Server("--jobs", "1", "--grace", "0.2", "--max-body", "128MiB") as server:
            c = server.connect()
            c.request("PUT", "/json", body=big_document(96 << 20))
            r = c.getresponse()
            self.assertEqual((r.status, r.getheader("Transfer-Encoding")), (200, "chunked"))
            server.proc.send_signal(signal.SIGTERM)
            with self.assertRaises(http.client.IncompleteRead):
                r.read()
            c.close()
            self.assertEqual(server.proc.wait(10), 0)
            cut = [e for e in server.lines() if e.get("event") == "request"][-1]
            self.assertEqual((cut["status"], cut["errors"]), (None, ["interrupted"]))

    @unittest.skipUnless(shutil.which("systemd-socket-activate"), "needs systemd-socket-activate")
    def test_socket_activation_takes_the_socket_it_is_handed(self):
        with socket.socket() as probe:
            probe.bind(("127.0.0.1", 0))
            port = probe.getsockname()[1]
        with tempfile.NamedTemporaryFile("w+") as log:
            proc = subprocess.Popen(["systemd-socket-activate", "-l", f"127.0.0.1:{port}", TOOL, "serve", "--lib",
                                     LIBRARY, "--listen", "127.0.0.1:1"], stderr=log)
            try:
                deadline = time.monotonic() + 10
                while True:
                    try:
                        c = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
                        c.request("GET", "/health")
                        self.assertEqual(c.getresponse().status, 200)
                        c.close()
                        break
                    except ConnectionRefusedError:
                        self.assertLess(time.monotonic(), deadline)
                        time.sleep(0.05)
                proc.send_signal(signal.SIGTERM)
                self.assertEqual(proc.wait(10), 0)
            finally:
                if proc.poll() is None:
                    proc.kill()
                    proc.wait()
            with open(log.name) as f:
                self.assertIn(f'"address":"127.0.0.1:{port}"', f.read())

    def test_the_grace_ends_in_a_cut(self):
        with Server("--jobs", "1", "--grace", "0.5", "--min-body-rate", "1") as server:
            s = socket.create_connection(("127.0.0.1", server.port), timeout=10)
            s.sendall(b"PUT /json HTTP/1.1\r\nContent-Length: 1000\r\n\r\nabc")
            time.sleep(0.2)
            start = time.monotonic()
            server.proc.send_signal(signal.SIGTERM)
            self.assertEqual(server.proc.wait(10), 0)
            self.assertLess(time.monotonic() - start, 5)
            try:
                self.assertEqual(s.recv(4096), b"")
            except ConnectionResetError:
                pass
            s.close()


if __name__ == "__main__":
    unittest.main(verbosity=2)
