"""Targets for the forwarding tests: scripted loopback servers, nginx and nghttpd started in
temporary directories, throwaway TLS certificates made with the openssl command line, and a
small client for sending one request through the relay."""

import contextlib
import os
import shutil
import socket
import subprocess
import tempfile
import threading
import time

from harness import RecordingTarget, listen_on_free_port, read_request, read_response, wait_listening


def post(relay, body=b"{}", method=b"POST", path=b"/", headers=(), timeout=20):
    """Sends one request through the relay; returns (code, headers dict lower-cased, body)."""
    head = method + b" " + path + b" HTTP/1.1\r\nHost: relay\r\nConnection: close\r\n"
    if body is not None:
        head += b"Content-Length: %d\r\n" % len(body)
    for name, value in headers:
        head += name + b": " + value + b"\r\n"
    with relay.connect(timeout) as s:
        s.sendall(head + b"\r\n" + (body or b""))
        status, hdrs, data, _ = read_response(s, head_request=method == b"HEAD")
    code = int(status.split(b" ")[1])
    hmap = {}
    for k, v in hdrs:
        hmap.setdefault(k.lower(), []).append(v)
    return code, hmap, data


def wait_port(port, proc=None, timeout=60):
    """Waits until proc listens on port (or, without proc, until something accepts there)."""
    if proc is not None:
        if not wait_listening(proc, port, timeout):
            raise RuntimeError("server exited early (status %s)" % proc.returncode)
        return
    deadline = time.time() + timeout
    while time.time() < deadline:
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=1):
                return
        except OSError:
            time.sleep(0.02)
    raise RuntimeError("port %d never opened" % port)


class ScriptTarget(RecordingTarget):
    """A loopback target that reads each request (head and body) and then runs
    script(conn, request) on the connection; the connection is closed when script returns."""

    timeout = 90

    def __init__(self, script):
        self.script = script
        super().__init__(reply=None)

    def answer(self, conn, req):
        self.script(conn, req)


def wait_closed(conn, timeout=60):
    """Waits until the peer closes conn; True when it did."""
    conn.settimeout(timeout)
    try:
        while True:
            if not conn.recv(65536):
                return True
    except ConnectionResetError:
        return True
    except OSError:
        return False


@contextlib.contextmanager
def environ(**values):
    """Sets (None: removes) environment variables for the relays started inside the block."""
    old = {k: os.environ.get(k) for k in values}
    for k, v in values.items():
        if v is None:
            os.environ.pop(k, None)
        else:
            os.environ[k] = v
    try:
        yield
    finally:
        for k, v in old.items():
            if v is None:
                os.environ.pop(k, None)
            else:
                os.environ[k] = v


def _openssl(*args, cwd):
    subprocess.run(["openssl"] + list(args), cwd=cwd, check=True, capture_output=True)


class Pki:
    """A throwaway CA in a temporary directory, and server certificates signed by it."""

    def __init__(self):
        self.dir = tempfile.mkdtemp(prefix="jr-pki-")
        self.ca = os.path.join(self.dir, "ca.pem")
        _openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "ca.key", "-out",
                 "ca.pem", "-days", "2", "-subj", "/CN=jsonrelay test CA", cwd=self.dir)

    def cert(self, name, sans):
        """Makes name.key and name.pem for the subjectAltName list sans ("DNS:localhost")."""
        with open(os.path.join(self.dir, name + ".ext"), "w") as f:
            f.write("subjectAltName=" + ",".join(sans) + "\n")
        _openssl("req", "-newkey", "rsa:2048", "-nodes", "-keyout", name + ".key", "-out",
                 name + ".csr", "-subj", "/CN=" + name, cwd=self.dir)
        _openssl("x509", "-req", "-in", name + ".csr", "-CA", "ca.pem", "-CAkey", "ca.key",
                 "-CAcreateserial", "-out", name + ".pem", "-days", "2", "-extfile", name + ".ext",
                 cwd=self.dir)
        return os.path.join(self.dir, name + ".key"), os.path.join(self.dir, name + ".pem")

    def close(self):
        shutil.rmtree(self.dir, ignore_errors=True)


class Nginx:
    """nginx in a temporary prefix with the given server blocks ({port} is filled in); its
    access log lines are in access_log()."""

    def __init__(self, servers, files=None):
        self.dir = tempfile.mkdtemp(prefix="jr-nginx-")
        self.root = os.path.join(self.dir, "html")
        os.makedirs(self.root)
        for name, data in (files or {}).items():
            with open(os.path.join(self.root, name), "wb") as f:
                f.write(data)
        self.port, self.proc = listen_on_free_port(lambda port: self._start(servers, port), "nginx")

    def _start(self, servers, port):
        conf = """
{user}
daemon off;
worker_processes 1;
pid {dir}/nginx.pid;
error_log {dir}/error.log info;
events {{ worker_connections 64; }}
http {{
  log_format fmt '$request|$server_protocol|$connection|$http_transfer_encoding|$http_content_length|$http_accept_encoding|$http_user_agent|$http_x_custom|$gzip_ratio|$ssl_session_reused|$ssl_server_name|$uri|$ssl_protocol';
  access_log {dir}/access.log fmt;
  client_body_temp_path {dir}/body;
  proxy_temp_path {dir}/proxy;
  fastcgi_temp_path {dir}/fastcgi;
  uwsgi_temp_path {dir}/uwsgi;
  scgi_temp_path {dir}/scgi;
  default_type text/plain;
  root {root};
  {servers}
}}
""".format(user="user root;" if os.geteuid() == 0 else "", dir=self.dir, root=self.root, servers=servers.replace("{port}", str(port)))
        path = os.path.join(self.dir, "nginx.conf")
        with open(path, "w") as f:
            f.write(conf)
        return subprocess.Popen(["nginx", "-e", os.path.join(self.dir, "error.log"), "-p",
                                 self.dir, "-c", path],
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def access_log(self):
        try:
            with open(os.path.join(self.dir, "access.log")) as f:
                return [line.rstrip("\n").split("|") for line in f]
        except FileNotFoundError:
            return []

    def wait_log(self, n, timeout=60):
        deadline = time.time() + timeout
        while time.time() < deadline:
            lines = self.access_log()
            if len(lines) >= n:
                return lines
            time.sleep(0.02)
        raise AssertionError("nginx logged %d requests, wanted %d" % (len(self.access_log()), n))

    def file(self, name):
        with open(os.path.join(self.root, name), "rb") as f:
            return f.read()

    def close(self):
        self.proc.terminate()
        try:
            self.proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        shutil.rmtree(self.dir, ignore_errors=True)


class Nghttpd:
    """nghttpd (HTTP/2 over TLS) echoing uploads, with its verbose frame log."""

    def __init__(self, key, cert):
        self.dir = tempfile.mkdtemp(prefix="jr-nghttpd-")
        self.log_path = os.path.join(self.dir, "nghttpd.log")
        self._log = open(self.log_path, "wb")
        self.port, self.proc = listen_on_free_port(lambda port: subprocess.Popen(
            ["nghttpd", "-v", "--echo-upload", "--htdocs", self.dir, str(port), key, cert],
            stdout=self._log, stderr=subprocess.STDOUT), "nghttpd")

    def log(self):
        with open(self.log_path, "rb") as f:
            return f.read().decode("utf-8", "replace")

    def received_headers(self, stream_id):
        """The header fields nghttpd received on the stream, in order, as (name, value)."""
        out = []
        marker = "recv (stream_id=%d) " % stream_id
        for line in self.log().splitlines():
            at = line.find(marker)
            if at >= 0:
                name, _, value = line[at + len(marker):].partition(": ")
                out.append((name, value))
        return out

    def close(self):
        self.proc.terminate()
        try:
            self.proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        self._log.close()
        shutil.rmtree(self.dir, ignore_errors=True)


class SServer:
    """openssl s_server answering with -www, for handshakes nginx will not do."""

    def __init__(self, key, cert, *extra):
        self.port, self.proc = listen_on_free_port(lambda port: subprocess.Popen(
            ["openssl", "s_server", "-accept", "127.0.0.1:%d" % port, "-key", key, "-cert",
             cert, "-www", "-quiet"] + list(extra),
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL),
            "openssl s_server")

    def close(self):
        self.proc.terminate()
        self.proc.wait(timeout=10)


def tcp_connections():
    """(local port, remote port, state) of every TCP connection on this machine, the state in
    the kernel's hex form ("01" established, "08" closed by the peer, "0A" listening)."""
    for table in ("/proc/net/tcp", "/proc/net/tcp6"):
        try:
            with open(table) as f:
                rows = f.read().splitlines()[1:]
        except FileNotFoundError:
            continue
        for row in rows:
            fields = row.split()
            yield int(fields[1].rsplit(":", 1)[1], 16), int(fields[2].rsplit(":", 1)[1], 16), fields[3]


def established_to(port):
    """How many established TCP connections on this machine have the remote port `port`."""
    return sum(1 for _, remote, state in tcp_connections() if state == "01" and remote == port)


def wait_no_connections(port, timeout=60):
    deadline = time.time() + timeout
    while time.time() < deadline:
        if established_to(port) == 0:
            return True
        time.sleep(0.02)
    return False


def wait_no_accepted(port, timeout=60):
    """Waits until no connection accepted on the local port `port` is open on the server's side
    (established, or closed by the peer and not yet by the server); True when none is."""
    deadline = time.time() + timeout
    while time.time() < deadline:
        if not any(state in ("01", "08") and local == port for local, _, state in tcp_connections()):
            return True
        time.sleep(0.02)
    return False
