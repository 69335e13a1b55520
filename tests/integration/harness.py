"""Shared helpers for integration tests: start the real jsonrelay binary, talk raw HTTP to it
over loopback sockets, and run small target servers that record what they receive."""

import contextlib
import os
import socket
import subprocess
import sys
import threading
import time
import weakref

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import programs  # noqa: E402

# The sanitizer build unless JR_BUILD_DIR (or JSONRELAY_BIN, JSONRELAY_RENDER_BIN) says otherwise.
SOURCE_DIR = os.environ.get("JR_SOURCE_DIR", programs.ROOT)
BUILD_DIR = programs.build_dir("debug")
BIN = programs.relay("debug")
RENDER = programs.render("debug")


def free_port():
    """A port nothing listens on just now. Another process may take it before it is bound:
    servers started on it go through Relay or listen_on_free_port, which pick again then."""
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


@contextlib.contextmanager
def refused_port():
    """A port that refuses connections inside the block: it stays bound here without listening
    (and without SO_REUSEADDR), so no server of another test can take it meanwhile."""
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        yield s.getsockname()[1]


def listening_ports(pid):
    """The TCP ports the process listens on, from its descriptors and the kernel's tables."""
    sockets, ports = set(), set()
    try:
        for fd in os.listdir("/proc/%d/fd" % pid):
            try:
                sockets.add(os.readlink("/proc/%d/fd/%s" % (pid, fd)))
            except OSError:
                pass  # closed meanwhile
        for table in ("/proc/%d/net/tcp" % pid, "/proc/%d/net/tcp6" % pid):
            with open(table) as f:
                for row in f.read().splitlines()[1:]:
                    fields = row.split()
                    if fields[3] == "0A" and "socket:[%s]" % fields[9] in sockets:
                        ports.add(int(fields[1].rsplit(":", 1)[1], 16))
    except OSError:
        pass  # the process has ended
    return ports


def wait_listening(proc, port, timeout=60):
    """Waits until the process proc itself listens on port: True then, False when it ended
    first. The kernel's tables tell, so no probe connection reaches the server, and a server
    of someone else on that port is never taken for it."""
    deadline = time.monotonic() + timeout
    while proc.poll() is None:
        if port in listening_ports(proc.pid):
            return True
        if time.monotonic() > deadline:
            raise RuntimeError("pid %d never listened on port %d" % (proc.pid, port))
        time.sleep(0.01)
    return False


def listen_on_free_port(start, what, attempts=5):
    """Starts a server with start(port) -> Popen on a free port and waits until it listens;
    returns (port, proc). A server that ends first, as one does when another process took the
    port between the pick and its bind, is started again on another port."""
    for _ in range(attempts):
        port = free_port()
        proc = start(port)
        if wait_listening(proc, port):
            return port, proc
    raise RuntimeError("%s exited %d times without listening (last status %s)"
                       % (what, attempts, proc.returncode))


def run_relay(args, timeout=20, stdin=None):
    """Runs the binary to completion (for start-up failures); returns CompletedProcess."""
    return subprocess.run([BIN] + list(args), capture_output=True, timeout=timeout, stdin=stdin)


class Relay:
    """A running relay on a free port: Relay(template='{{.}}', target='http://...'); with cpus,
    pinned to those CPUs from its start (it sizes its event loops by them). It is ready once
    its process listens and has served a probe connection; on a port another process took
    first, it starts again on another."""

    def __init__(self, template=None, target=None, extra=(), port=None, cpus=None):
        args = []
        if template is not None:
            args += ["-t", template]
        if target is not None:
            args += ["-y", target]
        args += list(extra)
        for _ in range(1 if port else 5):
            self.port = port or free_port()
            self._start(["-p", str(self.port)] + args, cpus)
            if wait_listening(self.proc, self.port):
                self._probe()
                return
            self._reader.join(timeout=10)
            if port or b"bind: address already in use" not in self.log():
                break
            self.close()
        raise RuntimeError("relay exited: %r" % self.log())

    def _start(self, args, cpus):
        pin = (lambda: os.sched_setaffinity(0, cpus)) if cpus else None
        self.proc = subprocess.Popen([BIN] + args, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, preexec_fn=pin)
        self._log = bytearray()
        self._log_lock = threading.Lock()
        self._reader = threading.Thread(target=self._read_log, daemon=True)
        self._reader.start()

    def _probe(self):
        """One connection that sends nothing and half-closes: once the relay has closed it too,
        its accept loops run (every descriptor of the listening set-up exists) and it holds no
        connection, so descriptor counts taken now are its idle ones."""
        with socket.create_connection(("127.0.0.1", self.port), timeout=60) as s:
            s.shutdown(socket.SHUT_WR)
            try:
                while s.recv(65536):
                    pass
            except ConnectionResetError:
                pass

    def _read_log(self):
        for chunk in iter(lambda: self.proc.stderr.read1(65536), b""):
            with self._log_lock:
                self._log += chunk

    def log(self):
        with self._log_lock:
            return bytes(self._log)

    def wait_log(self, needle, timeout=60):
        deadline = time.time() + timeout
        while time.time() < deadline:
            if needle in self.log():
                return self.log()
            time.sleep(0.01)
        raise AssertionError("log never contained %r: %r" % (needle, self.log()))

    def connect(self, timeout=60):
        s = socket.create_connection(("127.0.0.1", self.port), timeout=timeout)
        s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        return s

    def exchange(self, raw, timeout=60):
        """Sends raw bytes, half-closes nothing, reads until the relay closes; returns bytes."""
        with self.connect(timeout) as s:
            s.sendall(raw)
            return read_all(s)

    def close(self):
        if self.proc.poll() is None:
            self.proc.kill()
        self.proc.wait(timeout=10)
        self._reader.join(timeout=5)
        self.proc.stdout.close()
        self.proc.stderr.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


def read_all(sock):
    out = bytearray()
    while True:
        try:
            chunk = sock.recv(65536)
        except ConnectionResetError:
            break
        if not chunk:
            break
        out += chunk
    return bytes(out)


# Bytes read past the end of one response (the start of the next, pipelined one), per socket.
_leftover = weakref.WeakKeyDictionary()


def read_response(sock, head_request=False):
    """Reads one HTTP/1.x response from sock: returns (status_line, headers list, body bytes,
    raw bytes). Handles Content-Length, chunked and read-to-close bodies. Bytes of a following
    response that arrive in the same read are kept for the next call on the same socket."""
    buf = bytearray(_leftover.pop(sock, b""))
    while b"\r\n\r\n" not in buf:
        chunk = sock.recv(65536)
        if not chunk:
            raise EOFError("connection closed in head: %r" % bytes(buf))
        buf += chunk
    head, _, rest = bytes(buf).partition(b"\r\n\r\n")
    lines = head.split(b"\r\n")
    status = lines[0]
    headers = [tuple(l.split(b": ", 1)) for l in lines[1:]]
    hmap = {k.lower(): v for k, v in headers}
    code = int(status.split(b" ")[1])
    body = bytearray(rest)
    if head_request or code in (204, 304) or 100 <= code < 200:
        if rest:
            _leftover[sock] = rest
        return status, headers, b"", head + b"\r\n\r\n"
    if b"content-length" in hmap:
        n = int(hmap[b"content-length"])
        while len(body) < n:
            chunk = sock.recv(65536)
            if not chunk:
                break
            body += chunk
        if len(body) > n:
            _leftover[sock] = bytes(body[n:])
        return status, headers, bytes(body[:n]), head + b"\r\n\r\n" + bytes(body[:n])
    if hmap.get(b"transfer-encoding", b"").lower() == b"chunked":
        raw = bytearray(body)
        decoded = bytearray()
        pos = 0
        while True:
            while b"\r\n" not in raw[pos:]:
                chunk = sock.recv(65536)
                if not chunk:
                    raise EOFError("connection closed in chunked body")
                raw += chunk
            line_end = raw.index(b"\r\n", pos)
            size = int(raw[pos:line_end].split(b";")[0], 16)
            pos = line_end + 2
            if size == 0:
                while not raw[pos:].startswith(b"\r\n") and b"\r\n\r\n" not in raw[pos - 2:]:
                    chunk = sock.recv(65536)
                    if not chunk:
                        break
                    raw += chunk
                end = raw.index(b"\r\n\r\n", pos - 2) + 4
                if len(raw) > end:
                    _leftover[sock] = bytes(raw[end:])
                return status, headers, bytes(decoded), head + b"\r\n\r\n" + bytes(raw[:end])
            while len(raw) < pos + size + 2:
                chunk = sock.recv(65536)
                if not chunk:
                    raise EOFError("connection closed in chunk")
                raw += chunk
            decoded += raw[pos:pos + size]
            pos += size + 2
    body += read_all(sock)
    return status, headers, bytes(body), head + b"\r\n\r\n" + bytes(body)


class RecordingTarget:
    """A tiny HTTP/1.1 target on loopback. Records each raw request it receives (head and
    de-chunked body) and answers with `reply` (raw bytes, or a function of the request). It
    listens on a free port unless given one."""

    def __init__(self, reply=b"HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok",
                 port=0):
        self.reply = reply
        self.requests = []  # list of dicts: raw, head, body
        self.lock = threading.Lock()
        self.sock = socket.socket()
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.sock.bind(("127.0.0.1", port))
        self.sock.listen(128)
        self.port = self.sock.getsockname()[1]
        self.url = "http://127.0.0.1:%d" % self.port
        self._stop = False
        self.active = 0  # connections accepted and not yet done with
        self.thread = threading.Thread(target=self._serve, daemon=True)
        self.thread.start()

    def _serve(self):
        while not self._stop:
            try:
                conn, _ = self.sock.accept()
            except OSError:
                return
            with self.lock:
                self.active += 1
            threading.Thread(target=self._handle, args=(conn,), daemon=True).start()

    timeout = 30  # seconds a connection may stay silent

    def _handle(self, conn):
        try:
            self._exchange(conn)
        finally:
            with self.lock:
                self.active -= 1

    def _exchange(self, conn):
        with conn:
            conn.settimeout(self.timeout)
            try:
                req = read_request(conn)
            except Exception as e:  # noqa: BLE001 - a broken request is recorded as such
                req = {"error": repr(e)}
            with self.lock:
                self.requests.append(req)
            try:
                self.answer(conn, req)
            except OSError:
                pass

    def answer(self, conn, req):
        """Sends the reply for req on conn; subclasses may script the connection instead."""
        reply = self.reply(req) if callable(self.reply) else self.reply
        if reply is not None:
            conn.sendall(reply)

    def wait_requests(self, n=1, timeout=60):
        deadline = time.time() + timeout
        while time.time() < deadline:
            with self.lock:
                if len(self.requests) >= n:
                    return list(self.requests)
            time.sleep(0.01)
        raise AssertionError("target got %d requests, wanted %d" % (len(self.requests), n))

    def wait_idle(self, timeout=60):
        """Waits until every accepted connection has been read, answered and closed."""
        deadline = time.time() + timeout
        while time.time() < deadline:
            with self.lock:
                if self.active == 0:
                    return
            time.sleep(0.01)
        raise AssertionError("target still has %d connections open" % self.active)

    def close(self):
        self._stop = True
        self.sock.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


def read_request(conn):
    """Reads one request: returns dict(raw=bytes, head=bytes, body=bytes, chunked=bool)."""
    buf = bytearray()
    while b"\r\n\r\n" not in buf:
        chunk = conn.recv(65536)
        if not chunk:
            raise EOFError("closed in head")
        buf += chunk
    head, _, rest = bytes(buf).partition(b"\r\n\r\n")
    lines = head.split(b"\r\n")
    hmap = {}
    for l in lines[1:]:
        k, _, v = l.partition(b":")
        hmap.setdefault(k.strip().lower(), v.strip())
    raw = bytearray(buf)
    body = bytearray()
    chunked = hmap.get(b"transfer-encoding", b"").lower() == b"chunked"
    if chunked:
        data = bytearray(rest)
        pos = 0
        while True:
            while b"\r\n" not in data[pos:]:
                c = conn.recv(65536)
                if not c:
                    raise EOFError("closed in chunk size")
                data += c
                raw += c
            le = data.index(b"\r\n", pos)
            size = int(data[pos:le].split(b";")[0], 16)
            pos = le + 2
            if size == 0:
                while b"\r\n" not in data[pos:]:
                    c = conn.recv(65536)
                    if not c:
                        break
                    data += c
                    raw += c
                break
            while len(data) < pos + size + 2:
                c = conn.recv(65536)
                if not c:
                    raise EOFError("closed in chunk")
                data += c
                raw += c
            body += data[pos:pos + size]
            pos += size + 2
    elif b"content-length" in hmap:
        n = int(hmap[b"content-length"])
        body = bytearray(rest)
        while len(body) < n:
            c = conn.recv(65536)
            if not c:
                break
            body += c
            raw += c
    return {"raw": bytes(raw), "head": head, "body": bytes(body), "chunked": chunked,
            "headers": hmap, "request_line": lines[0]}
