#!/usr/bin/env python3
"""Fault test: while a steady stream of good requests runs through the relay (every reply
checked), misbehaving targets, departing callers, malformed and smuggling-shaped requests,
deep recursion and deep JSON, and many large bodies at once. Each fault must get the reply it
is due (or none where none is due). Afterwards: no good request failed, the relay still runs,
its descriptors and threads are back at their baseline, and (with the sanitizer build)
LeakSanitizer finds no leak in the running process.

Usage: tests/load/faults.py [--smoke]   (JSONRELAY_BIN selects the binary; the sanitizer
build, build/debug/jsonrelay, is the default so memory errors abort the run)"""

import argparse
import os
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "../integration"))
sys.path.insert(0, os.path.join(HERE, ".."))
import programs  # noqa: E402
sys.path.insert(0, os.path.join(HERE, "../../bench/relay"))
from harness import (BIN, Relay, listen_on_free_port, read_all, read_request, read_response,  # noqa: E402
                     refused_port)
from loadkit import fd_count, raise_nofile, thread_count  # noqa: E402

# Deep requests recurse until the depth limit; every other request renders its mode name.
TEMPLATE = '{{define "r"}}{{if .deep}}{{template "r" .}}{{end}}{{end}}{{template "r" .}}{{.mode}}'
HEAD_LIMIT = 1048576 + 4096


def rst_close(conn):
    conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    conn.close()


class FaultTarget:
    """A target whose behaviour is chosen by the rendered body (the mode name)."""

    def __init__(self):
        self.sock = socket.socket()
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(4096)
        self.port = self.sock.getsockname()[1]
        self.url = "http://127.0.0.1:%d/" % self.port
        self.stop = threading.Event()
        self.lock = threading.Lock()
        self.stalled = []        # connections of "stall" requests, open until the relay lets go
        self.stalls_ended = 0    # how many of them the relay closed
        self.streams_cut = 0     # long answers the relay stopped reading
        self.other_modes = []    # rendered bodies naming no mode
        threading.Thread(target=self.serve, daemon=True).start()

    def serve(self):
        while not self.stop.is_set():
            try:
                conn, _ = self.sock.accept()
            except OSError:
                return
            threading.Thread(target=self.handle, args=(conn,), daemon=True).start()

    def handle(self, conn):
        try:
            conn.settimeout(120)
            req = read_request(conn)
            mode = req["body"].decode(errors="replace")
            if mode == "ok":
                conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok")
            elif mode == "reset_after_head":
                conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n")
                time.sleep(0.2)
                rst_close(conn)
                return
            elif mode == "reset_mid_body":
                conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n" + b"x" * 5000)
                time.sleep(0.2)
                rst_close(conn)
                return
            elif mode == "stall":
                with self.lock:
                    self.stalled.append(conn)
                while conn.recv(65536):  # until the relay closes its side
                    pass
                with self.lock:
                    self.stalls_ended += 1
            elif mode == "trickle":
                conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 40\r\n\r\n")
                for _ in range(40):
                    conn.sendall(b"t")
                    time.sleep(0.05)
            elif mode in ("stream", "stream_chunked"):
                # 8 MB in 8 KiB pieces, until the relay stops reading.
                piece = b"s" * 8192
                if mode == "stream":
                    conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\n\r\n" % (1024 * len(piece)))
                else:
                    conn.sendall(b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n")
                    piece = b"2000\r\n" + piece + b"\r\n"
                try:
                    for _ in range(1024):
                        conn.sendall(piece)
                        time.sleep(0.002)
                except OSError:
                    with self.lock:
                        self.streams_cut += 1
                    return
            elif mode == "garbage":
                conn.sendall(b"SPLAT\x00\xff garbage\r\n\r\n")
            elif mode == "huge_headers":
                conn.sendall(b"HTTP/1.1 200 OK\r\n")
                line = b"X-Big: " + b"a" * 8000 + b"\r\n"
                for _ in range((11 << 20) // len(line)):
                    conn.sendall(line)
            elif mode == "corrupt_gzip":
                conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: 20\r\n\r\n"
                             + b"\x1f\x8b\x08\x00garbagegarbage!!")
            elif mode == "lying_length":
                conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\nshort")
            else:
                with self.lock:
                    self.other_modes.append(mode)
                conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n")
            conn.close()
        except OSError:
            pass

    def close(self):
        self.stop.set()
        self.sock.close()
        with self.lock:
            for c in self.stalled:
                c.close()


def post(body, extra=b""):
    return (b"POST / HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n" + extra
            + b"Content-Length: %d\r\n\r\n" % len(body) + body)


def exchange(relay, raw, timeout=90):
    """Sends raw, reads one reply; returns (status line, {lower name: value}, body, closed)
    where closed tells whether the relay ended the connection right after the reply. A reply
    cut short by a reset or an early close comes back with what arrived."""
    with relay.connect(timeout=timeout) as s:
        try:
            s.sendall(raw)
        except OSError:
            pass
        try:
            status, headers, body, _ = read_response(s)
        except (EOFError, OSError):
            return None, {}, b"", True
        hmap = {k.lower(): v for k, v in headers}
        s.settimeout(1.0)
        try:
            closed = s.recv(1) == b""
        except socket.timeout:
            closed = False
        except OSError:
            closed = True
        return status, hmap, body, closed


def expect(cond, what):
    if not cond:
        raise AssertionError(what)


def check_reply(got, status, body=None, contains=None, closed=None):
    st, _, b, c = got
    # A status ending in CRLF is the whole status line; otherwise a prefix of it.
    same = st == status[:-2] if status.endswith(b"\r\n") else st is not None and st.startswith(status)
    expect(same, ("status", status, st, b[:200]))
    if body is not None:
        expect(b == body, ("body", body[:200], b[:200]))
    if contains is not None:
        expect(contains in b, ("body lacks", contains, b[:300]))
    if closed is not None:
        expect(c == closed, ("connection closed after the reply", closed, c))


class GoodLoad:
    """Threads sending good requests on keep-alive connections, checking every reply."""

    def __init__(self, port, threads=8):
        self.port = port
        self.stop = threading.Event()
        self.ok = 0
        self.failures = []
        self.lock = threading.Lock()
        self.threads = [threading.Thread(target=self.run, daemon=True) for _ in range(threads)]
        for t in self.threads:
            t.start()

    def run(self):
        sock = None
        while not self.stop.is_set():
            try:
                if sock is None:
                    sock = socket.create_connection(("127.0.0.1", self.port), timeout=30)
                sock.sendall(post(b'{"mode":"ok"}'))
                status, headers, body, _ = read_response(sock)
                if not status.startswith(b"HTTP/1.1 200") or body != b"ok":
                    raise AssertionError("bad reply %r %r" % (status, body))
                if any(k.lower() == b"connection" for k, _ in headers):
                    raise AssertionError("good reply closes the connection: %r" % (headers,))
                with self.lock:
                    self.ok += 1
            except Exception as e:  # noqa: BLE001 - every failure is a finding
                with self.lock:
                    self.failures.append(repr(e))
                if sock:
                    sock.close()
                sock = None
        if sock:
            sock.close()

    def finish(self):
        self.stop.set()
        for t in self.threads:
            t.join(timeout=60)


def target_faults(relay, target):
    def mode(m):
        return exchange(relay, post(b'{"mode":"%s"}' % m.encode()))

    op = b'Post "%s": ' % target.url.encode()
    # A reset right after the head may reach the client before it read the head.
    got = mode("reset_after_head")
    if got[0] is not None and got[0].startswith(b"HTTP/1.1 400"):
        check_reply(got, b"HTTP/1.1 400 ", contains=b"connection reset by peer")
    else:
        check_reply(got, b"HTTP/1.1 200 ", closed=True)
        expect(got[1].get(b"content-length") == b"100" and len(got[2]) < 100, got)
    got = mode("reset_mid_body")
    check_reply(got, b"HTTP/1.1 200 ", closed=True)
    expect(got[1].get(b"content-length") == b"100000" and 0 < len(got[2]) < 100000, got[:2])
    check_reply(mode("trickle"), b"HTTP/1.1 200 ", body=b"t" * 40, closed=False)
    got = mode("garbage")
    check_reply(got, b"HTTP/1.1 400 ", closed=False)
    expect(got[2].startswith(op), got[2])
    got = mode("huge_headers")
    check_reply(got, b"HTTP/1.1 400 ", contains=b"10485760", closed=False)
    expect(got[2].startswith(op), got[2])
    # A corrupt gzip body is found only after the reply head went out: the reply is cut (no
    # last chunk) and the connection ended, so the caller can tell it is not complete.
    with relay.connect(timeout=90) as s:
        s.sendall(post(b'{"mode":"corrupt_gzip"}'))
        raw = read_all(s)
    head, _, rest = raw.partition(b"\r\n\r\n")
    expect(head.startswith(b"HTTP/1.1 200 ") and b"chunked" in head.lower(), raw[:300])
    expect(b"content-encoding" not in head.lower() and b"garbage" not in rest, raw[:300])
    expect(not rest.endswith(b"0\r\n\r\n"), raw[-100:])
    got = mode("lying_length")
    check_reply(got, b"HTTP/1.1 200 ", body=b"short", closed=True)
    expect(got[1].get(b"content-length") == b"1000", got[1])


class LoopbackTarget:
    """A target on loopback: every connection it accepts goes to handle(conn) in a thread."""

    def __init__(self):
        self.sock = socket.socket()
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(4096)
        self.url = "http://127.0.0.1:%d/" % self.sock.getsockname()[1]
        threading.Thread(target=self.serve, daemon=True).start()

    def serve(self):
        while True:
            try:
                conn, _ = self.sock.accept()
            except OSError:
                return
            threading.Thread(target=self.handle, args=(conn,), daemon=True).start()

    def close(self):
        self.sock.close()


def start_relay(binary, template, target_url, limit=None):
    """Starts binary on a free port (under an address-space limit when given) and waits until
    it accepts connections; returns (process, port). Standard error is a pipe."""
    def start(port):
        args = [binary, "-p", str(port), "-t", template, "-y", target_url]
        if limit:
            args = ["prlimit", "--as=" + limit] + args
        return subprocess.Popen(args, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                stderr=subprocess.PIPE)
    port, proc = listen_on_free_port(start, binary)
    return proc, port


class CountingSink(LoopbackTarget):
    """A target that reads a chunked request to its end without keeping it and answers 200
    with the number of bytes it received, so a caller can tell a whole forwarding."""

    def __init__(self):
        self.answered = 0
        self.lock = threading.Lock()
        super().__init__()

    def handle(self, conn):
        with conn:
            total, tail = 0, b""
            while not tail.endswith(b"\r\n0\r\n\r\n"):
                data = conn.recv(1 << 20)
                if not data:
                    return
                total += len(data)
                tail = (tail + data)[-16:]
            count = b"%d" % total
            conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\n\r\n" % len(count) + count)
            with self.lock:
                self.answered += 1


def allocation_failures(release_bin):
    """Under an address-space limit (the release build: the sanitizers need their own address
    space), running out of memory never answers 2xx: an amplifying template, and many 1 MiB
    heads of tiny fields at once. A reply is the target's only when the target answered it;
    every other reply is the 400 naming what ran out, with its "!" line; none is left out."""
    expect(os.path.exists(release_bin), "needs the release build (make build): %s" % release_bin)
    amplify = "{{range .items}}{{$.big}}{{end}}"
    for limit, template, requests in (
            ("4294967296", amplify, [(n, 1) for n in (1000, 6000)]),
            ("2147483648", "{{.}}", [(0, 150)])):
        sink = CountingSink()
        proc, port = start_relay(release_bin, template, sink.url, limit)
        log = bytearray()
        reader = threading.Thread(target=lambda: [log.extend(c) for c in iter(lambda: proc.stderr.read1(1 << 20), b"")],
                                  daemon=True)
        reader.start()
        replies = []
        lock = threading.Lock()
        try:
            for items, at_once in requests:
                if items:
                    body = b'{"big":"' + b"b" * (512 * 1024) + b'","items":[' + b",".join([b"0"] * items) + b"]}"
                    raw = post(body)
                else:  # a head of 1 MiB in "A: b" lines
                    raw = (b"POST / HTTP/1.1\r\nHost: x\r\n" + b"A: b\r\n" * ((1 << 20) // 6 - 10)
                           + b"Content-Length: 2\r\n\r\n{}")
                start = threading.Barrier(at_once)

                def one():
                    with socket.create_connection(("127.0.0.1", port), timeout=300) as s:
                        start.wait(timeout=60)
                        try:
                            s.sendall(raw)
                            status, _, body, _ = read_response(s)
                        except (OSError, EOFError) as e:
                            status, body = None, repr(e).encode()
                    with lock:
                        replies.append((status, body))
                threads = [threading.Thread(target=one) for _ in range(at_once)]
                for t in threads:
                    t.start()
                for t in threads:
                    t.join(timeout=600)
            expect(proc.poll() is None, ("relay died", bytes(log[-2000:])))
        finally:
            proc.kill()
            proc.wait()
            reader.join(timeout=10)
            sink.close()
        ok = [r for r in replies if r[0] is not None and r[0].startswith(b"HTTP/1.1 200 ")]
        refused = [r for r in replies if r[0] is not None and r[0].startswith(b"HTTP/1.1 400 ")]
        expect(len(ok) + len(refused) == len(replies), ("replies neither forwarded nor refused",
                                                        [r for r in replies if r not in ok + refused][:3]))
        expect(len(ok) == sink.answered and all(r[1].isdigit() or r[1] == b"ok" for r in ok),
               ("a 200 the target never answered", len(ok), sink.answered))
        expect(all(b"out of memory" in r[1] or b"std::bad_alloc" in r[1] for r in refused), refused[:3])
        bangs = log.count(b"\n") and sum(1 for line in bytes(log).split(b"\n") if line[20:22] == b"! ")
        expect(bangs == len(refused), ("'!' lines", bangs, "for refusals", len(refused)))
        print("  address space %s: %d forwarded whole, %d refused for want of memory"
              % (limit, len(ok), len(refused)))


def status_kb(pid, field):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    return 0


class GatedTarget(LoopbackTarget):
    """Holds every request until `gate` have arrived (so they are all in flight at once), then
    answers each with answer(request bytes)."""

    def __init__(self, gate, answer):
        self.gate = threading.Barrier(gate)
        self.answer = answer
        super().__init__()

    def handle(self, conn):
        with conn:
            try:
                conn.settimeout(120)
                req = read_request(conn)
                self.gate.wait(timeout=120)
                conn.sendall(self.answer(req))
                while conn.recv(65536):
                    pass
            except (OSError, threading.BrokenBarrierError):
                pass


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def memory_budgets(release_bin, callers):
    """Peak memory per request against the bytes it received (caller and target together), and
    memory given back after the load: each row sends `callers` requests at once, all in flight
    together; the peak is the relay's RSS high-water mark over its idle RSS. A held request
    sends its head with "Expect: 100-continue" and its body only once every caller has had its
    "100 Continue" (the head is read and the request waits for its body). Afterwards RSS must be
    within 64 MB of idle within 10 seconds. Prints the figures and the relay's CPU per request;
    fails past 4x or 64 MB."""
    expect(os.path.exists(release_bin), "needs the release build (make build): %s" % release_bin)
    small_answer = lambda req: b"HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok"
    big_head = b"X: y\r\n" * (((10 << 20) - 4096) // 6)

    def head_of(line, held=False):
        lines = line * ((1 << 20) // len(line) - 10)
        return (b"POST / HTTP/1.1\r\nHost: x\r\n" + lines +
                (b"Expect: 100-continue\r\n" if held else b"") + b"Content-Length: 2\r\n\r\n")
    rows = [
        # (what, request head and body, body sent once all are held, target's answer, bytes
        # received per request)
        ("1 MiB JSON bodies", post(b'"' + b"a" * ((1 << 20) - 2) + b'"'), None, small_answer, 1 << 20),
        ("1 MiB head of \"A: b\" lines, forwarded", head_of(b"A: b\r\n") + b"{}", None, small_answer, 1 << 20),
        ("1 MiB head of \"A:\" lines, forwarded", head_of(b"A:\r\n") + b"{}", None, small_answer, 1 << 20),
        ("1 MiB head of \"A: b\" lines, body withheld", head_of(b"A: b\r\n", held=True), b"{}", small_answer,
         1 << 20),
        ("an answer head just under 10 MiB", post(b"{}"), None,
         lambda req: b"HTTP/1.1 200 OK\r\n" + big_head + b"Content-Length: 2\r\nConnection: close\r\n\r\nok",
         10 << 20),
    ]
    failures = []
    for what, raw, held_body, answer, received in rows:
        n = callers if received <= (1 << 20) else max(4, callers // 10)
        target = GatedTarget(n, answer)
        proc, port = start_relay(release_bin, "{{.}}", target.url)
        threading.Thread(target=lambda: [None for _ in iter(lambda: proc.stderr.read1(1 << 20), b"")],
                         daemon=True).start()  # the log, read and dropped
        try:
            idle = status_kb(proc.pid, "VmRSS")
            cpu = cpu_seconds(proc.pid)
            start = threading.Barrier(n)
            held = threading.Barrier(n)
            statuses = []

            def one():
                with socket.create_connection(("127.0.0.1", port), timeout=300) as s:
                    start.wait(timeout=60)
                    s.sendall(raw)
                    if held_body is not None:
                        interim = read_response(s)[0]
                        if not interim.startswith(b"HTTP/1.1 100 "):
                            statuses.append(interim)
                            held.abort()
                            return
                        held.wait(timeout=300)
                        s.sendall(held_body)
                    statuses.append(read_response(s)[0])
            threads = [threading.Thread(target=one) for _ in range(n)]
            for t in threads:
                t.start()
            for t in threads:
                t.join(timeout=600)
            peak = status_kb(proc.pid, "VmHWM")
            used = cpu_seconds(proc.pid) - cpu
            left = time.time()
            after = status_kb(proc.pid, "VmRSS")
            while after > idle + 64 * 1024 and time.time() - left < 10:
                time.sleep(0.2)
                after = status_kb(proc.pid, "VmRSS")
            per = (peak - idle) * 1024 / n
            print("  %-46s %3d at once: %5.1f MiB per request (%.1fx received), %5.1f CPU-ms per request, "
                  "RSS idle %.0f MB, peak %.0f MB, after %.1fs %.0f MB"
                  % (what, n, per / (1 << 20), per / received, used * 1000 / n, idle / 1024, peak / 1024,
                     time.time() - left, after / 1024))
            if sum(1 for st in statuses if st.startswith(b"HTTP/1.1 200 ")) != n:
                failures.append((what, "replies", statuses[:3]))
            if per > 4 * received:
                failures.append((what, "per request", per))
            if after > idle + 64 * 1024:
                failures.append((what, "memory not given back", after - idle))
        finally:
            proc.kill()
            proc.wait()
            target.close()
    expect(not failures, failures)


def target_refuses():
    with refused_port() as port, Relay(template=TEMPLATE, target="http://127.0.0.1:%d/" % port) as other:
        for _ in range(10):
            got = exchange(other, post(b'{"mode":"ok"}'))
            check_reply(got, b"HTTP/1.1 400 ", closed=False)
            expect(got[2].startswith(b'Post "http://127.0.0.1:%d/": ' % port)
                   and got[2].endswith(b"connection refused\n"), got[2])
        expect(other.proc.poll() is None, "relay to a closed port died")


def descriptors_run_out(target):
    """A relay limited to 64 descriptors: with the limit reached, accepting backs off and logs,
    a forwarding that cannot open its connection gets the error reply, and once descriptors
    are free again new callers are served."""
    import resource

    # Every event loop holds a few descriptors of its own (its poller, its waker, its timer, its
    # copy of the listening socket), so the limit leaves the idle relay about 40 spare.
    cap = 40 + 5 * len(os.sched_getaffinity(0))

    def limit():
        resource.setrlimit(resource.RLIMIT_NOFILE, (cap, cap))

    port, proc = listen_on_free_port(lambda port: subprocess.Popen(
        [BIN, "-p", str(port), "-t", TEMPLATE, "-y", target.url], stdin=subprocess.DEVNULL,
        stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, preexec_fn=limit), BIN)
    log = bytearray()
    reader = threading.Thread(target=lambda: [log.extend(c) for c in iter(lambda: proc.stderr.read1(65536), b"")],
                              daemon=True)
    reader.start()
    socks = []
    try:
        class Handle:  # what exchange() needs of a relay
            def connect(self, timeout=10):
                return socket.create_connection(("127.0.0.1", port), timeout=timeout)
        relay = Handle()
        # One ordinary request first: the sanitizer build's type checks need a spare
        # descriptor the first time they meet a type, which they will not have below.
        check_reply(exchange(relay, post(b'{"mode":"ok"}')), b"HTTP/1.1 200 ", body=b"ok")
        socks = [relay.connect(timeout=10) for _ in range(cap + 16)]
        deadline = time.time() + 60  # until accepting has met the limit
        while b"http: Accept error: " not in log and time.time() < deadline:
            time.sleep(0.02)
        socks[0].sendall(post(b'{"mode":"ok"}'))
        status, _, body, _ = read_response(socks[0])
        expect(status.startswith(b"HTTP/1.1 400 ") and b"too many open files" in body, (status, body))
        for s in socks:
            s.close()
        socks = []
        time.sleep(1.5)  # the longest back-off is one second
        check_reply(exchange(relay, post(b'{"mode":"ok"}')), b"HTTP/1.1 200 ", body=b"ok")
        expect(b"http: Accept error: " in log and b"; retrying in 5ms" in log, bytes(log[-2000:]))
        expect(proc.poll() is None and b"Sanitizer" not in log, bytes(log[-3000:]))
    finally:
        for s in socks:
            s.close()
        proc.kill()
        proc.wait()
        reader.join(timeout=5)


def stall_until_timeout(relay, out):
    t0 = time.time()
    out["reply"] = exchange(relay, post(b'{"mode":"stall"}'), timeout=120)
    out["seconds"] = time.time() - t0


def departing_callers(relay, target):
    # While the target works: the outbound exchange is abandoned and its connection closed.
    with target.lock:
        before = target.stalls_ended
    for _ in range(8):
        s = relay.connect()
        s.sendall(post(b'{"mode":"stall"}'))
        time.sleep(0.3)
        rst_close(s)
    deadline = time.time() + 60
    while time.time() < deadline:
        with target.lock:
            if target.stalls_ended - before >= 8:
                break
        time.sleep(0.1)
    with target.lock:
        expect(target.stalls_ended - before >= 8, ("stalled exchanges left open", 8 - (target.stalls_ended - before)))
    relay.wait_log(b"context canceled")
    # While the answer streams: the relay's writes fail, it stops reading the answer, and the
    # target's connection is closed. Also before anything was sent (the 512-byte hold-back).
    for _ in range(4):
        s = relay.connect()
        s.sendall(post(b'{"mode":"trickle"}'))
        time.sleep(0.5)
        rst_close(s)
    with target.lock:
        before = target.streams_cut
    for m in (b"stream", b"stream_chunked") * 4:
        s = relay.connect()
        s.sendall(post(b'{"mode":"%s"}' % m))
        got = 0
        while got < 100000:
            got += len(s.recv(65536))
        rst_close(s)
    deadline = time.time() + 60
    while time.time() < deadline:
        with target.lock:
            if target.streams_cut - before >= 8:
                break
        time.sleep(0.1)
    with target.lock:
        expect(target.streams_cut - before >= 8, ("answers still read after the caller left",
                                                  8 - (target.streams_cut - before)))
    for cut in (10, 60, 200):
        s = relay.connect()
        s.sendall(post(b'{"mode":"ok","pad":"' + b"p" * 1000 + b'"}')[:cut])
        time.sleep(0.1)
        rst_close(s)
    s = relay.connect()
    s.sendall(b"POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 100000\r\n\r\n{\"mode\":")
    time.sleep(0.2)
    s.close()


BAD = b"400 Bad Request"


def detail(code, reason, text):
    line = b"%d %s: %s" % (code, reason, text)
    return (b"HTTP/1.1 " + line + b"\r\n", line)


# (name, raw request, status line prefix, exact body or None, closed after the reply)
MALFORMED = [
    ("no Host", b"GET / HTTP/1.1\r\n\r\n", *detail(400, b"Bad Request", b"missing required Host header"), True),
    ("malformed Host", b"GET / HTTP/1.1\r\nHost: a b\r\n\r\n",
     *detail(400, b"Bad Request", b"malformed Host header"), True),
    ("two Host fields", b"GET / HTTP/1.1\r\nHost: x\r\nHost: y\r\n\r\n", b"HTTP/1.1 400 Bad Request\r\n", BAD, True),
    ("space in header name", b"GET / HTTP/1.1\r\nHost: x\r\nBad Name: v\r\n\r\n",
     *detail(400, b"Bad Request", b"invalid header name"), True),
    ("space before colon", b"POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding : chunked\r\n\r\n0\r\n\r\n",
     *detail(400, b"Bad Request", b"invalid header name"), True),
    ("control byte in value", b"GET / HTTP/1.1\r\nHost: x\r\nX: a\x01b\r\n\r\n",
     *detail(400, b"Bad Request", b"invalid header value"), True),
    ("NUL in value", b"GET / HTTP/1.1\r\nHost: x\r\nX: a\x00b\r\n\r\n",
     *detail(400, b"Bad Request", b"invalid header value"), True),
    ("NUL in target", b"GET /\x00 HTTP/1.1\r\nHost: x\r\n\r\n", b"HTTP/1.1 400 Bad Request\r\n", BAD, True),
    ("folded header line", b"GET / HTTP/1.1\r\nHost: x\r\nX: a\r\n b\r\n\r\n", b"HTTP/1.1 400 Bad Request\r\n", BAD, True),
    ("leading space before a field", b"POST / HTTP/1.1\r\nHost: x\r\n Transfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
     b"HTTP/1.1 400 Bad Request\r\n", BAD, True),
    ("HTTP/2.0 request line", b"GET / HTTP/2.0\r\nHost: x\r\n\r\n",
     *detail(505, b"HTTP Version Not Supported", b"unsupported protocol version"), True),
    ("HTTP/3.0 request line", b"GET / HTTP/3.0\r\nHost: x\r\n\r\n",
     *detail(505, b"HTTP Version Not Supported", b"unsupported protocol version"), True),
    ("transfer coding gzip", b"POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip\r\n\r\n",
     b"HTTP/1.1 501 Not Implemented\r\n", b"Unsupported transfer encoding", True),
    ("chunked twice", b"POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked, chunked\r\n\r\n0\r\n\r\n",
     b"HTTP/1.1 501 Not Implemented\r\n", b"Unsupported transfer encoding", True),
    ("two Transfer-Encoding fields",
     b"POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
     b"HTTP/1.1 501 Not Implemented\r\n", b"Unsupported transfer encoding", True),
    ("two different Content-Length",
     b"POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\nContent-Length: 3\r\n\r\n{}",
     b"HTTP/1.1 400 Bad Request\r\n", BAD, True),
    ("Content-Length list", b"POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 2, 3\r\n\r\n{}",
     b"HTTP/1.1 400 Bad Request\r\n", BAD, True),
    ("negative Content-Length", b"POST / HTTP/1.1\r\nHost: x\r\nContent-Length: -1\r\n\r\n",
     b"HTTP/1.1 400 Bad Request\r\n", BAD, True),
    ("signed Content-Length", b"POST / HTTP/1.1\r\nHost: x\r\nContent-Length: +2\r\n\r\n{}",
     b"HTTP/1.1 400 Bad Request\r\n", BAD, True),
    ("hex Content-Length", b"POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 0x2\r\n\r\n{}",
     b"HTTP/1.1 400 Bad Request\r\n", BAD, True),
    ("huge Content-Length", b"POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 99999999999999999999\r\n\r\n{}",
     b"HTTP/1.1 400 Bad Request\r\n", BAD, True),
    # A chunked body that cannot be read ends the body there: the empty body is decoded.
    ("chunk size not hex", b"POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n",
     b"HTTP/1.1 400 Bad Request\r\n", b"unexpected end of JSON input\n", True),
    ("negative chunk size", b"POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n-1\r\n",
     b"HTTP/1.1 400 Bad Request\r\n", b"unexpected end of JSON input\n", True),
    ("overflowing chunk size",
     b"POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\nffffffffffffffffff\r\n",
     b"HTTP/1.1 400 Bad Request\r\n", b"unexpected end of JSON input\n", True),
    ("bare LF in chunked framing", b"POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n2\n{}\n0\n\n",
     b"HTTP/1.1 400 Bad Request\r\n", b"unexpected end of JSON input\n", True),
    # A head with bare LF line ends is read like one with CRLF; the empty body fails to decode.
    ("bare LF head", b"GET / HTTP/1.1\nHost: x\n\n", b"HTTP/1.1 400 Bad Request\r\n",
     b"unexpected end of JSON input\n", False),
    ("unknown expectation", b"GET / HTTP/1.1\r\nHost: x\r\nExpect: 200-ok\r\n\r\n",
     b"HTTP/1.1 417 Expectation Failed\r\n", b"", True),
    ("not HTTP", b"\xff\xfe garbage\r\n\r\n", b"HTTP/1.1 400 Bad Request\r\n", BAD, True),
    ("OPTIONS *", b"OPTIONS * HTTP/1.1\r\nHost: x\r\n\r\n", b"HTTP/1.1 200 OK\r\n", b"", False),
]


def malformed(relay, target):
    for name, raw, status, body, closed in MALFORMED:
        got = exchange(relay, raw, timeout=30)
        try:
            check_reply(got, status, body=body, closed=closed)
        except AssertionError as e:
            raise AssertionError((name,) + e.args) from None
    # Content-Length with Transfer-Encoding: the body is read chunked, and the connection ends
    # after the reply, so the request hidden behind the chunked body is never read.
    for first, second in ((b"Transfer-Encoding: chunked", b"Content-Length: 3"),
                          (b"Content-Length: 3", b"Transfer-Encoding: chunked")):
        raw = (b"POST / HTTP/1.1\r\nHost: x\r\n" + first + b"\r\n" + second + b"\r\n\r\n"
               b"f\r\n{\"mode\":\"ok\"}  \r\n0\r\n\r\n" + post(b'{"mode":"smuggled"}'))
        with relay.connect(timeout=30) as s:
            s.sendall(raw)
            out = read_all(s)  # everything up to the relay's close
        head, _, body = out.partition(b"\r\n\r\n")
        expect(head.startswith(b"HTTP/1.1 200 ") and b"\r\nConnection: close" in head and body == b"ok",
               ("one reply, then the close", first, out[:400]))
    # Bodies over 1 MiB whose unread rest holds a request: the rest is discarded (a short one,
    # and the connection then serves the next request) or the connection ends after the reply
    # (262,144 bytes or more left); the hidden request never reaches the target.
    hidden = post(b'{"mode":"smuggled"}')
    first = b'"' + b"a" * ((1 << 20) - 2) + b'"'
    for rest, framing in ((1000, "length"), (1000, "chunked"), (300000, "length"), (300000, "chunked")):
        body = first + b" " * (rest - len(hidden)) + hidden
        if framing == "length":
            raw = b"POST / HTTP/1.1\r\nHost: x\r\nContent-Length: %d\r\n\r\n" % len(body) + body
        else:
            raw = b"POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n" + b"".join(
                b"%x\r\n" % len(body[i:i + 65536]) + body[i:i + 65536] + b"\r\n"
                for i in range(0, len(body), 65536)) + b"0\r\n\r\n"
        with relay.connect(timeout=30) as s:
            s.sendall(raw + post(b'{"mode":"ok"}'))
            out = read_all(s) if rest >= 262144 else b""
            if rest < 262144:
                status, _, reply, _ = read_response(s)
                expect(status.startswith(b"HTTP/1.1 400 "), (rest, framing, status, reply))
                status, _, reply, _ = read_response(s)
                expect(status.startswith(b"HTTP/1.1 200 ") and reply == b"ok", (rest, framing, status, reply))
            else:
                expect(out.startswith(b"HTTP/1.1 400 ") and out.count(b"HTTP/1.1 ") == 1
                       and b"\r\nConnection: close\r\n" in out, (rest, framing, out[:300]))
    with target.lock:
        expect("smuggled" not in target.other_modes, "a request hidden in a body reached the target")
    # A head longer than the limit: the fixed 431 reply, unless the close that follows it
    # resets the connection before the reply is read (the rest of the head is still unsent).
    got = exchange(relay, b"GET / HTTP/1.1\r\nHost: x\r\nX: " + b"a" * HEAD_LIMIT + b"\r\n\r\n", timeout=30)
    if got[0] is not None:
        check_reply(got, b"HTTP/1.1 431 Request Header Fields Too Large\r\n",
                    body=b"431 Request Header Fields Too Large", closed=True)
    # Just under the limit is an ordinary request.
    pad = HEAD_LIMIT - 4096 - 200
    got = exchange(relay, post(b'{"mode":"ok"}', extra=b"X-Pad: " + b"a" * pad + b"\r\n"))
    check_reply(got, b"HTTP/1.1 200 ", body=b"ok")


def idle_callers(relay, n):
    """n connections that send nothing, half a head, or a head and part of a body, held open
    while a request on a fresh connection must still be answered; then all closed."""
    socks = []
    try:
        for i in range(n):
            s = relay.connect(timeout=30)
            s.sendall((b"", b"POST / HTTP/1.1\r\nHost: x\r\nContent-Le",
                       b"POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\n{\"mo")[i % 3])
            socks.append(s)
        check_reply(exchange(relay, post(b'{"mode":"ok"}')), b"HTTP/1.1 200 ", body=b"ok")
    finally:
        for s in socks:
            s.close()


def run_parallel(n, fn):
    errors = []
    lock = threading.Lock()
    start = threading.Barrier(n)

    def wrap():
        try:
            start.wait(timeout=120)
            fn()
        except Exception as e:  # noqa: BLE001
            with lock:
                errors.append(repr(e))

    threads = [threading.Thread(target=wrap) for _ in range(n)]
    for t in threads:
        t.start()
    for t in threads:
        t.join(timeout=900)
    expect(not errors, (len(errors), errors[:3]))


def expect_400(relay, body, needle):
    check_reply(exchange(relay, body if body.startswith(b"POST ") else post(body), timeout=600),
                b"HTTP/1.1 400 ", contains=needle)


def build_probe(tmp):
    """Compiles the leak-check probe; returns the LD_PRELOAD value, or None when the binary
    is not built with AddressSanitizer."""
    libs = subprocess.run(["ldd", BIN], capture_output=True, text=True).stdout
    asan = [line.split("=>")[1].split()[0] for line in libs.splitlines() if "libasan" in line and "=>" in line]
    if not asan:
        return None
    so = os.path.join(tmp, "lsan_probe.so")
    subprocess.run(["gcc", "-shared", "-fPIC", "-O1", "-o", so, os.path.join(HERE, "lsan_probe.c"), "-lpthread"],
                   check=True)
    return asan[0] + ":" + so


def settle(proc, base, timeout=60):
    """Waits until the relay's descriptors and threads are back to about base (its connections
    closed); returns (alive, (descriptors, threads)) as they are then."""
    deadline = time.time() + timeout
    while proc.poll() is None:
        now = (fd_count(proc.pid), thread_count(proc.pid))
        if (now[0] <= base[0] + 2 and now[1] <= base[1]) or time.time() > deadline:
            return True, now
        time.sleep(0.1)
    return False, (-1, -1)


def leak_check(relay):
    """True when the probe reports no leak, False on leaks, None when it does not answer."""
    seen = len(relay.log())
    os.kill(relay.proc.pid, 12)  # SIGUSR2
    deadline = time.time() + 120
    while time.time() < deadline:
        new = relay.log()[seen:]
        if b"lsan-probe: clean" in new:
            return True
        if b"lsan-probe: leaks" in new:
            return False
        time.sleep(0.2)
    return None


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--smoke", action="store_true", help="100 large bodies at once instead of 1,000")
    args = ap.parse_args()
    programs.require(BIN, "debug")
    raise_nofile()
    tmp = tempfile.mkdtemp(prefix="jr-faults-")
    preload = build_probe(tmp)
    target = FaultTarget()
    if preload:
        os.environ["LD_PRELOAD"] = preload
        os.environ.setdefault("ASAN_OPTIONS", "detect_leaks=1")
    try:
        relay = Relay(template=TEMPLATE, target=target.url)
    finally:
        os.environ.pop("LD_PRELOAD", None)
    results = []
    try:
        time.sleep(0.5)
        base = (fd_count(relay.proc.pid), thread_count(relay.proc.pid))
        if preload:
            expect(leak_check(relay) is True, ("leak check before any request", relay.log()[-3000:]))
        load = GoodLoad(relay.port)
        stall = {}
        staller = threading.Thread(target=stall_until_timeout, args=(relay, stall), daemon=True)
        staller.start()
        big = 100 if args.smoke else 1000
        idle = 300 if args.smoke else 3000
        # One request of 1 MiB and a byte, shared by all senders: the first 1 MiB is a JSON
        # string, the byte after it is never read.
        big_request = post(b'"' + b"a" * ((1 << 20) - 2) + b'"x')
        steps = [
            ("target misbehaves", lambda: target_faults(relay, target)),
            ("target refuses", target_refuses),
            ("memory runs out", lambda: allocation_failures(os.path.join(programs.ROOT, "build/release/jsonrelay"))),
            ("memory per request and given back", lambda: memory_budgets(
                os.path.join(programs.ROOT, "build/release/jsonrelay"), 20 if args.smoke else 100)),
            ("descriptors run out", lambda: descriptors_run_out(target)),
            ("callers depart", lambda: departing_callers(relay, target)),
            ("malformed and smuggling requests", lambda: malformed(relay, target)),
            ("%d idle and half-sent connections" % idle, lambda: idle_callers(relay, idle)),
            ("100,000-deep recursion from 16 connections", lambda: run_parallel(
                16, lambda: expect_400(relay, b'{"deep":true,"mode":"x"}',
                                       b"exceeded maximum template depth (100000)"))),
            ("10,001-deep JSON", lambda: expect_400(relay, b"[" * 10001 + b"]" * 10001, b"exceeded max depth")),
            ("10,000-deep JSON decodes", lambda: expect_400(relay, b"[" * 10000 + b"]" * 10000,
                                                           b"can't evaluate field deep")),
            ("%d bodies of 1 MiB at once" % big, lambda: run_parallel(
                big, lambda: expect_400(relay, big_request, b"can't evaluate field deep"))),
        ]
        for name, step in steps:
            t0 = time.time()
            try:
                step()
                results.append((name, "ok", time.time() - t0))
            except Exception as e:  # noqa: BLE001
                results.append((name, "FAILED: %r" % (e,), time.time() - t0))
        t0 = time.time()
        staller.join(timeout=120)
        try:
            check_reply(stall.get("reply", (None, {}, b"", True)), b"HTTP/1.1 400 ",
                        contains=b"(Client.Timeout exceeded while awaiting headers)", closed=False)
            expect(55 <= stall["seconds"] <= 75, ("time limit after", stall["seconds"]))
            results.append(("target stalls: time limit (%.0fs)" % stall["seconds"], "ok", time.time() - t0))
        except Exception as e:  # noqa: BLE001
            results.append(("target stalls", "FAILED: %r" % (e,), time.time() - t0))
        load.finish()
        target.close()
        alive, after = settle(relay.proc, base)
        leaks = leak_check(relay) if preload and alive else None
        for name, res, dt in results:
            print("%-48s %s (%.1fs)" % (name, res, dt))
        print("good requests: %d ok, %d failed %s" % (load.ok, len(load.failures), load.failures[:3]))
        print("relay alive: %s; descriptors %d (baseline %d), threads %d (baseline %d)"
              % (alive, after[0], base[0], after[1], base[1]))
        if preload:
            print("leak check after the run: %s" % {True: "clean", False: "LEAKS", None: "no answer"}[leaks])
        sanitizer = b"Sanitizer" in relay.log().replace(b"LeakSanitizer", b"")
        ok = (alive and not load.failures and load.ok > 0 and all(r == "ok" for _, r, _ in results)
              and after[0] <= base[0] + 2 and after[1] <= base[1] and not sanitizer
              and (leaks is True or not preload))
        print("PASS" if ok else "FAIL")
        if not ok:
            log = relay.log()
            at = log.find(b"Sanitizer")
            print(log[max(0, at - 200):at + 6000].decode(errors="replace") if at >= 0
                  else log[-4000:].decode(errors="replace"))
        return 0 if ok else 1
    finally:
        relay.close()


if __name__ == "__main__":
    sys.exit(main())
