"""Helpers for the server and handler tests: exact reply bytes with the Date made stable, and
targets that answer with fixed raw replies."""

import re
import socket
import threading
import time

from harness import RecordingTarget, read_response

DATE_RE = re.compile(rb"Date: (Mon|Tue|Wed|Thu|Fri|Sat|Sun), \d\d (Jan|Feb|Mar|Apr|May|Jun|Jul|"
                     rb"Aug|Sep|Oct|Nov|Dec) \d{4} \d\d:\d\d:\d\d GMT\r\n")


def undate(raw):
    """Replaces each well-formed Date field of raw with "Date: D"."""
    return DATE_RE.sub(b"Date: D\r\n", raw)


def answer(status=b"200 OK", headers=(), body=b"", length=False):
    """A raw target answer; without length the body runs to the close of the connection (the
    target closes after each answer anyway)."""
    head = b"HTTP/1.1 " + status + b"\r\n"
    for h in headers:
        head += h + b"\r\n"
    if length:
        head += b"Content-Length: %d\r\n" % len(body)
    return head + b"\r\n" + body


def request(body=b"{}", method=b"POST", extra=(), version=b"HTTP/1.1", host=True):
    head = method + b" / " + version + b"\r\n"
    if host:
        head += b"Host: relay\r\n"
    for h in extra:
        head += h + b"\r\n"
    if body is not None:
        head += b"Content-Length: %d\r\n" % len(body)
    return head + b"\r\n" + (body or b"")


def closed_by_peer(sock, timeout=60):
    """True when the peer closes sock (EOF or reset) within timeout without sending bytes."""
    sock.settimeout(timeout)
    try:
        return sock.recv(1) == b""
    except ConnectionResetError:
        return True
    except socket.timeout:
        return False


def send_in_background(sock, data):
    """Sends data from another thread (for requests larger than the socket buffers)."""
    def run():
        try:
            sock.sendall(data)
        except OSError:
            pass
    t = threading.Thread(target=run, daemon=True)
    t.start()
    return t


def one_reply(relay, raw, head_request=False, close_wait=1):
    """Sends raw on a fresh connection; returns (reply bytes undated, connection closed after).
    The close is waited for close_wait seconds: short where it must not come, long where it
    must."""
    with relay.connect() as s:
        send_in_background(s, raw)
        status, headers, body, got = read_response(s, head_request=head_request)
        return undate(got), closed_by_peer(s, timeout=close_wait)
