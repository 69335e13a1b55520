#!/usr/bin/env python3
"""Fault test: while a steady stream of good requests runs through the relay (every reply
checked), misbehaving targets, departing callers, malformed and smuggling-shaped requests,
deep recursion and deep JSON, and many large bodies at once. Afterwards: no good request
failed, the relay still runs, and its descriptors are back at their baseline.

Usage: tests/load/faults.py [--smoke]   (JSONRELAY_BIN selects the binary; the sanitizer
build, build/debug, is the default so memory errors abort the run)"""

import argparse
import os
import socket
import struct
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "../integration"))
sys.path.insert(0, os.path.join(HERE, "../../bench/relay"))
from harness import Relay, read_all, read_request, read_response  # noqa: E402
from loadkit import fd_count, raise_nofile  # noqa: E402

ROOT = os.path.abspath(os.path.join(HERE, "../.."))
os.environ.setdefault("JSONRELAY_BIN", os.path.join(ROOT, "build/debug/src/relay/jsonrelay"))

# Deep requests recurse until the depth limit; every other request renders its mode name.
TEMPLATE = '{{define "r"}}{{if .deep}}{{template "r" .}}{{end}}{{end}}{{template "r" .}}{{.mode}}'


def rst_close(conn):
    conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    conn.close()


class FaultTarget:
    """A target whose behaviour is chosen by the rendered body (the mode name)."""

    def __init__(self):
        self.sock = socket.socket()
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(1024)
        self.port = self.sock.getsockname()[1]
        self.stop = threading.Event()
        self.stalled = []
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
                conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok")
                conn.close()
            elif mode == "reset_after_head":
                conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n")
                rst_close(conn)
            elif mode == "reset_mid_body":
                conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n" + b"x" * 5000)
                time.sleep(0.05)
                rst_close(conn)
            elif mode == "stall":
                self.stalled.append(conn)  # closed when the test ends
            elif mode == "trickle":
                conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 40\r\n\r\n")
                for _ in range(40):
                    conn.sendall(b"t")
                    time.sleep(0.05)
                conn.close()
            elif mode == "garbage":
                conn.sendall(b"SPLAT\x00\xff garbage\r\n\r\n")
                conn.close()
            elif mode == "huge_headers":
                conn.sendall(b"HTTP/1.1 200 OK\r\n")
                line = b"X-Big: " + b"a" * 8000 + b"\r\n"
                for _ in range((11 << 20) // len(line)):
                    conn.sendall(line)
                conn.close()
            elif mode == "corrupt_gzip":
                conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: 20\r\n\r\n"
                             + b"\x1f\x8b\x08\x00garbagegarbage!!")
                conn.close()
            elif mode == "lying_length":
                conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\nshort")
                conn.close()
            else:
                conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")
                conn.close()
        except OSError:
            pass

    def close(self):
        self.stop.set()
        self.sock.close()
        for c in self.stalled:
            c.close()


def post(body, extra=b""):
    return (b"POST / HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n" + extra
            + b"Content-Length: %d\r\n\r\n" % len(body) + body)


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
                with self.lock:
                    self.ok += 1
                if any(k.lower() == b"connection" and v.lower() == b"close" for k, v in headers):
                    sock.close()
                    sock = None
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


def expect_400(relay, body, needle):
    with relay.connect(timeout=60) as s:
        s.sendall(post(body))
        status, _, reply, _ = read_response(s)
    assert status.startswith(b"HTTP/1.1 400"), (status, reply)
    assert needle in reply, (needle, reply)


def target_fault(relay, mode, want_status=None):
    with relay.connect(timeout=90) as s:
        s.sendall(post(b'{"mode":"%s"}' % mode.encode()))
        try:
            status, _, body, _ = read_response(s)
        except (EOFError, OSError):
            return "closed"
    if want_status is not None:
        assert status.startswith(b"HTTP/1.1 %d" % want_status), (mode, status, body[:200])
    return status


def caller_departs(relay, mode, after):
    s = relay.connect()
    s.sendall(post(b'{"mode":"%s"}' % mode.encode()))
    time.sleep(after)
    rst_close(s)


def malformed(relay):
    cases = [
        b"GET / HTTP/1.1\r\n\r\n",                                          # no Host
        b"GET / HTTP/1.1\r\nHost: a b\r\n\r\n",                             # malformed Host
        b"GET / HTTP/1.1\r\nHost: x\r\nBad Name: v\r\n\r\n",                # invalid header name
        b"GET / HTTP/1.1\r\nHost: x\r\nX: a\x01b\r\n\r\n",                   # invalid header value
        b"GET / HTTP/2.0\r\nHost: x\r\n\r\n",                                # version
        b"POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip\r\n\r\n",   # 501
        b"POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\nContent-Length: 3\r\n\r\n"
        b"3\r\n{}\n\r\n0\r\n\r\nGET / HTTP/1.1\r\nHost: x\r\n\r\n",        # smuggling shape
        b"POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\nContent-Length: 3\r\n\r\n{}",
        b"POST / HTTP/1.1\r\nHost: x\r\nContent-Length: -1\r\n\r\n",
        b"POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n",
        b"GET / HTTP/1.1\nHost: x\n\n",                                      # bare LF
        b"GET /\x00 HTTP/1.1\r\nHost: x\r\n\r\n",                            # NUL
        b"GET / HTTP/1.1\r\nHost: x\r\nExpect: 200-ok\r\n\r\n",
        b"\xff\xfe garbage\r\n\r\n",
        b"GET / HTTP/1.1\r\nHost: x\r\nX: " + b"a" * (1 << 20) + b"\r\n\r\n",  # 431
    ]
    for raw in cases:
        with relay.connect(timeout=30) as s:
            try:
                s.sendall(raw)
                s.shutdown(socket.SHUT_WR)
            except OSError:
                pass
            out = read_all(s)
        assert out == b"" or out.startswith(b"HTTP/1.1 "), (raw[:60], out[:100])


def run_parallel(n, fn):
    errors = []

    def wrap():
        try:
            fn()
        except Exception as e:  # noqa: BLE001
            errors.append(repr(e))

    threads = [threading.Thread(target=wrap) for _ in range(n)]
    for t in threads:
        t.start()
    for t in threads:
        t.join(timeout=600)
    assert not errors, errors[:3]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--smoke", action="store_true", help="fewer large bodies")
    args = ap.parse_args()
    raise_nofile()
    target = FaultTarget()
    relay = Relay(template=TEMPLATE, target="http://127.0.0.1:%d/" % target.port)
    results = []
    try:
        time.sleep(0.5)
        base_fds = fd_count(relay.proc.pid)
        load = GoodLoad(relay.port)
        steps = [
            ("target modes", lambda: [target_fault(relay, m) for m in (
                "reset_after_head", "reset_mid_body", "trickle", "garbage", "huge_headers",
                "corrupt_gzip", "lying_length")]),
            ("caller departs while target stalls", lambda: caller_departs(relay, "stall", 1.0)),
            ("caller departs while the answer streams", lambda: caller_departs(relay, "trickle", 0.5)),
            ("caller departs while sending", lambda: departs_mid_body(relay)),
            ("malformed and smuggling requests", lambda: malformed(relay)),
            ("100,000-deep recursion from 16 connections", lambda: run_parallel(
                16, lambda: expect_400(relay, b'{"deep":true,"mode":"x"}', b"exceeded maximum template depth"))),
            ("10,001-deep JSON", lambda: expect_400(relay, b"[" * 10001 + b"]" * 10001, b"exceeded max depth")),
            ("1 MiB bodies at once", lambda: run_parallel(
                100 if args.smoke else 1000,
                lambda: expect_400(relay, b'"' + b"a" * ((1 << 20) - 2) + b'"x', b"can't evaluate field"))),
        ]
        for name, step in steps:
            t0 = time.time()
            try:
                step()
                results.append((name, "ok", time.time() - t0))
            except Exception as e:  # noqa: BLE001
                results.append((name, "FAILED: %r" % (e,), time.time() - t0))
        load.finish()
        time.sleep(3)
        target.close()
        time.sleep(2)
        alive = relay.proc.poll() is None
        fds = fd_count(relay.proc.pid) if alive else -1
        for name, res, dt in results:
            print("%-45s %s (%.1fs)" % (name, res, dt))
        print("good requests: %d ok, %d failed %s" % (load.ok, len(load.failures), load.failures[:3]))
        print("relay alive: %s; descriptors %d (baseline %d)" % (alive, fds, base_fds))
        ok = alive and not load.failures and all(r == "ok" for _, r, _ in results) and fds <= base_fds + 2
        print("PASS" if ok else "FAIL")
        if not alive:
            print(relay.log()[-4000:].decode(errors="replace"))
        return 0 if ok else 1
    finally:
        relay.close()


def departs_mid_body(relay):
    s = relay.connect()
    s.sendall(b"POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 100000\r\n\r\n{\"mode\":")
    time.sleep(0.2)
    rst_close(s)


if __name__ == "__main__":
    sys.exit(main())
