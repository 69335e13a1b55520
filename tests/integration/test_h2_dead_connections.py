"""A connection-level HTTP/2 fault costs the exchanges on that connection only: they fail at
once with what killed the connection, and the next request opens a new connection and gets the
target's answer."""

import struct
import unittest

from h2_target import (ACK, DATA, END_HEADERS, END_STREAM, GOAWAY, HEADERS, PUSH_PROMISE,
                       SETTINGS, STATUS_200, RawH2TestCase, drain, frame)
from targets import post, wait_no_connections


def answer_fine(conn, stream):
    conn.sendall(frame(HEADERS, END_HEADERS, stream, STATUS_200) +
                 frame(DATA, END_STREAM, stream, b"fine"))
    drain(conn)


def data_on_stream_0(conn, stream):
    conn.sendall(frame(DATA, 0, 0, b"x"))
    drain(conn)


def push_promise(conn, stream):
    conn.sendall(frame(PUSH_PROMISE, END_HEADERS, stream, struct.pack(">I", 2) + b"\x82\x87\x84"))
    drain(conn)


def goaway_then_close(conn, stream):
    # The request was taken (last stream 1), then the connection ends without an answer.
    conn.sendall(frame(GOAWAY, 0, 0, struct.pack(">II", stream, 0)))


def close_mid_stream(conn, stream):
    conn.sendall(frame(HEADERS, END_HEADERS, stream, STATUS_200) + frame(DATA, 0, stream, b"x" * 600))


class DeadConnections(RawH2TestCase):
    def test_the_first_connection_dies_the_next_request_is_served(self):
        settings = frame(SETTINGS, 0, 0)
        cases = [
            # (name, what the first connection sends first, its script, the starts of the causes
            # the first request's 400 may give, or None when its reply is cut)
            ("DATA on stream 0", settings, data_on_stream_0, [b"http2: connection error: PROTOCOL_ERROR"]),
            ("PUSH_PROMISE", settings, push_promise, [b"http2: connection error: PROTOCOL_ERROR"]),
            ("SETTINGS ACK first", frame(SETTINGS, ACK, 0), answer_fine,
             [b"http2: connection error: PROTOCOL_ERROR"]),
            # The close may come as a reset when the target leaves bytes of the relay's unread.
            ("GOAWAY, then close", settings, goaway_then_close, [b"unexpected EOF", b"read tcp "]),
            ("close mid-stream", settings, close_mid_stream, None),
        ]
        for name, first, script, cause in cases:
            with self.subTest(name):
                connections = []

                def run(conn, stream):
                    connections.append(stream)
                    (script if len(connections) == 1 else answer_fine)(conn, stream)
                first_of = lambda n, first=first: first if n == 1 else settings  # noqa: E731
                with self.target(run, first=first_of) as (target, url):
                    with self.relay(url) as relay:
                        if cause is None:
                            with relay.connect() as s:
                                s.sendall(b"POST / HTTP/1.1\r\nHost: r\r\nContent-Length: 2\r\n\r\n{}")
                                while s.recv(65536):
                                    pass
                            relay.wait_log(b'! Post "%s": ' % url.encode())
                        else:
                            code, _, body = post(relay, timeout=10)
                            self.assertEqual(code, 400)
                            self.assertTrue(any(body.startswith(b'Post "%s": %s' % (url.encode(), c))
                                                for c in cause), body)
                        self.assertEqual(post(relay, timeout=10)[::2], (200, b"fine"))
                    self.assertTrue(wait_no_connections(target.port))


if __name__ == "__main__":
    unittest.main()
