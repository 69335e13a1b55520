"""A raw HTTP/2-over-TLS target for fault tests: it negotiates h2, waits for the first request's
HEADERS frame and then runs a script that writes frames as told (resets, GOAWAY, floods)."""

import contextlib
import socket
import ssl
import struct
import threading
import unittest

from harness import Relay
from targets import Pki, environ

# Frame types and flags used by the scripts.
DATA, HEADERS, RST_STREAM, SETTINGS, PUSH_PROMISE, PING, GOAWAY = 0, 1, 3, 4, 5, 6, 7
END_STREAM, ACK, END_HEADERS = 1, 1, 4
STATUS_200 = b"\x88"  # HPACK: indexed field 8, ":status: 200"


def frame(kind, flags, stream, payload=b""):
    return struct.pack(">I", len(payload))[1:] + bytes([kind, flags]) + struct.pack(">I", stream) + payload


def read_frame(conn):
    head = _read(conn, 9)
    length = int.from_bytes(head[:3], "big")
    return head[3], head[4], int.from_bytes(head[5:9], "big") & 0x7FFFFFFF, _read(conn, length)


def _read(conn, n):
    out = b""
    while len(out) < n:
        chunk = conn.recv(n - len(out))
        if not chunk:
            raise EOFError
        out += chunk
    return out


def drain(conn):
    """Reads until the peer closes the connection."""
    try:
        while conn.recv(65536):
            pass
    except OSError:
        pass


class RawH2Target:
    """script(conn, stream) runs once the first request's HEADERS frame is in; first is what
    the target sends before reading (its SETTINGS), or a function of the connection's number
    (1 for the first) giving it."""

    def __init__(self, key, cert, script, first=frame(SETTINGS, 0, 0)):
        self.script = script
        self.first = first
        self.connections = 0
        self.ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        self.ctx.load_cert_chain(cert, key)
        self.ctx.set_alpn_protocols(["h2"])
        self.sock = socket.socket()
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(16)
        self.port = self.sock.getsockname()[1]
        threading.Thread(target=self._serve, daemon=True).start()

    def _serve(self):
        while True:
            try:
                raw, _ = self.sock.accept()
            except OSError:
                return
            threading.Thread(target=self._handle, args=(raw,), daemon=True).start()

    def _handle(self, raw):
        self.connections += 1
        try:
            with self.ctx.wrap_socket(raw, server_side=True) as conn:
                _read(conn, 24)  # the client preface
                conn.sendall(self.first(self.connections) if callable(self.first) else self.first)
                while True:
                    kind, flags, stream, _ = read_frame(conn)
                    if kind == SETTINGS and not flags & ACK:
                        conn.sendall(frame(SETTINGS, ACK, 0))
                    if kind == HEADERS:
                        break
                self.script(conn, stream)
        except (OSError, EOFError, ssl.SSLError):
            pass

    def close(self):
        self.sock.close()


class RawH2TestCase(unittest.TestCase):
    """Tests of a relay in front of RawH2Targets, with one throwaway CA and a certificate for
    localhost for the whole class."""

    @classmethod
    def setUpClass(cls):
        cls.pki = Pki()
        cls.key, cls.cert = cls.pki.cert("localhost", ["DNS:localhost"])

    @classmethod
    def tearDownClass(cls):
        cls.pki.close()

    @contextlib.contextmanager
    def target(self, script, **options):
        """A RawH2Target running script (options as RawH2Target takes them) and its URL; the
        target stops listening on leaving."""
        target = RawH2Target(self.key, self.cert, script, **options)
        try:
            yield target, "https://localhost:%d/" % target.port
        finally:
            target.close()

    @contextlib.contextmanager
    def relay(self, url):
        """A relay forwarding to url that trusts the class's CA."""
        with environ(SSL_CERT_FILE=self.pki.ca), Relay(target=url) as relay:
            yield relay


CONTINUATION = 9


def hpack_int(value, prefix_bits, first=0):
    """An HPACK integer with a prefix of prefix_bits in a first byte holding first."""
    limit = (1 << prefix_bits) - 1
    if value < limit:
        return bytes([first | value])
    out = bytearray([first | limit])
    value -= limit
    while value >= 128:
        out.append(value % 128 + 128)
        value //= 128
    out.append(value)
    return bytes(out)


def hpack_literal(name, value):
    """A header field as a literal without indexing and with a new name, no Huffman coding."""
    return b"\x00" + hpack_int(len(name), 7) + name + hpack_int(len(value), 7) + value


def header_block_frames(stream, block, end_stream=False, piece=16384):
    """HEADERS and as many CONTINUATION frames as block needs in pieces of piece bytes."""
    parts = [block[i:i + piece] for i in range(0, len(block), piece)] or [b""]
    out = b""
    for i, part in enumerate(parts):
        flags = END_HEADERS if i == len(parts) - 1 else 0
        if i == 0:
            out += frame(HEADERS, flags | (END_STREAM if end_stream else 0), stream, part)
        else:
            out += frame(CONTINUATION, flags, stream, part)
    return out
