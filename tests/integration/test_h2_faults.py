"""Faulty HTTP/2 and TLS targets cost their own request only: failed handshakes, reset streams,
GOAWAY and frame floods end in a 400 (or a shortened body) and the relay carries on."""

import socket
import struct
import threading
import time
import unittest

from h2_target import (DATA, END_HEADERS, END_STREAM, GOAWAY, HEADERS, PING, RST_STREAM,
                       STATUS_200, RawH2TestCase, drain, frame, header_block_frames,
                       hpack_literal)
from harness import read_all
from targets import post, wait_no_connections


def reset(conn, stream):
    conn.sendall(frame(RST_STREAM, 0, stream, struct.pack(">I", 1)))  # PROTOCOL_ERROR
    drain(conn)


def goaway(conn, stream):
    conn.sendall(frame(GOAWAY, 0, 0, struct.pack(">II", 0, 0)))
    drain(conn)


def partial(conn, stream):
    conn.sendall(frame(HEADERS, END_HEADERS, stream, STATUS_200) +
                 frame(DATA, 0, stream, b"partial") +
                 frame(RST_STREAM, 0, stream, struct.pack(">I", 2)))  # INTERNAL_ERROR
    drain(conn)


def flood(conn, stream):
    ping = frame(PING, 0, 0, b"12345678")
    for _ in range(200000):
        conn.sendall(ping * 64)


class H2Faults(RawH2TestCase):
    def test_faults_end_in_a_400(self):
        cases = [
            # (script, cause, connections the relay opened: a refused stream goes out again)
            (reset, "stream error: stream ID 1; PROTOCOL_ERROR", 1),
            (goaway, "stream error: stream ID 1; REFUSED_STREAM", 3),
            (flood, "http2: Flooding was detected in this HTTP/2 session, and it must be closed", 1),
        ]
        for script, cause, connections in cases:
            with self.subTest(script=script.__name__):
                with self.target(script) as (target, url):
                    with self.relay(url) as relay:
                        code, _, body = post(relay)
                        self.assertEqual((code, body), (400, b'Post "%s": %s\n' % (url.encode(), cause.encode())))
                        self.assertIsNone(relay.proc.poll())
                    self.assertTrue(wait_no_connections(target.port))
                    self.assertEqual(target.connections, connections)

    def test_header_blocks_in_continuation_frames(self):
        # Blocks in 16 KiB frames up to the head limit are read; a flood of tiny CONTINUATION
        # frames ends its connection.
        big = STATUS_200 + b"".join(hpack_literal(b"x-h%d" % i, b"v" * 8000) for i in range(200))
        cases = [
            ("1.6 MB block in 98 frames", header_block_frames(1, big), 200),
            ("a flood of tiny frames",
             header_block_frames(1, STATUS_200 + hpack_literal(b"x-f", b"v" * 20000), piece=16), 400),
        ]
        for name, frames, status in cases:
            with self.subTest(name):
                def script(conn, stream, frames=frames):
                    conn.sendall(frames + frame(DATA, END_STREAM, stream, b"body"))
                    drain(conn)
                with self.target(script) as (_, url):
                    with self.relay(url) as relay:
                        code, headers, body = post(relay)
                    self.assertEqual(code, status, body[:200])
                    if status == 200:
                        self.assertEqual((len(headers[b"x-h199"][0]), body), (8000, b"body"))

    def test_reset_after_the_head_cuts_the_reply(self):
        with self.target(partial) as (_, url), self.relay(url) as relay:
            with relay.connect() as s:
                s.sendall(b"POST / HTTP/1.1\r\nHost: r\r\nContent-Length: 2\r\n\r\n{}")
                got = read_all(s)
            # What came is relayed, but the last chunk never comes.
            self.assertTrue(got.startswith(b"HTTP/1.1 200 OK\r\n"), got)
            self.assertTrue(got.endswith(b"\r\n\r\n7\r\npartial\r\n"), got)
            relay.wait_log(b'! Post "%s": stream error: stream ID 1; INTERNAL_ERROR\n' % url.encode())

    def test_flow_control_overrun_cuts_the_reply(self):
        # The first connection's target sends DATA without end, ignoring every window; the
        # caller reads nothing, so the relay stops taking the body and the stream's window runs
        # out whatever the machine's buffer sizes. The next request gets a new connection.
        connections = []

        def run(conn, stream):
            connections.append(stream)
            if len(connections) > 1:
                conn.sendall(frame(HEADERS, END_HEADERS, stream, STATUS_200) +
                             frame(DATA, END_STREAM, stream, b"fine"))
                drain(conn)
                return
            conn.sendall(frame(HEADERS, END_HEADERS, stream, STATUS_200))
            piece = frame(DATA, 0, stream, b"x" * 16384)
            while True:
                conn.sendall(piece)  # until the relay closes the connection
        with self.target(run) as (_, url), self.relay(url) as relay:
            s = socket.socket()
            s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
            s.connect(("127.0.0.1", relay.port))
            with s:
                s.sendall(b"POST / HTTP/1.1\r\nHost: r\r\nContent-Length: 2\r\n\r\n{}")
                # The stream's window, or the connection's when the frames after the stream's
                # reset come first.
                line = relay.wait_log(b'! Post "%s": ' % url.encode(), timeout=60).split(b"! ")[1]
                self.assertRegex(line, rb"^Post \S+: (stream error: stream ID 1;|http2: connection "
                                       rb"error:) FLOW_CONTROL_ERROR\n")
                got = read_all(s)
            # What came is relayed in whole chunks, but the last chunk never comes.
            head, _, body = got.partition(b"\r\n\r\n")
            self.assertTrue(head.startswith(b"HTTP/1.1 200 OK\r\n"), head)
            while body:
                size, _, rest = body.partition(b"\r\n")
                n = int(size, 16)
                self.assertNotEqual(n, 0, "a final chunk")
                self.assertEqual(rest[n:n + 2], b"\r\n")
                body = rest[n + 2:]
            self.assertEqual(post(relay)[::2], (200, b"fine"))
        self.assertEqual(len(connections), 2)

    def test_departing_caller_cancels_the_stream(self):
        submitted = threading.Event()

        def hold(conn, stream):
            submitted.set()
            drain(conn)
        with self.target(hold) as (target, url), self.relay(url) as relay:
            s = relay.connect()
            s.sendall(b"POST / HTTP/1.1\r\nHost: r\r\nContent-Length: 2\r\n\r\n{}")
            self.assertTrue(submitted.wait(20))  # the stream is open at the target
            s.close()
            relay.wait_log(b'! Post "%s": context canceled\n' % url.encode())
            # The stream was its connection's only one: the connection goes with it.
            self.assertTrue(wait_no_connections(target.port))

    def test_failed_handshake(self):
        server = socket.socket()
        server.bind(("127.0.0.1", 0))
        server.listen(4)
        port = server.getsockname()[1]

        def answer_in_plain_http():
            conn, _ = server.accept()
            with conn:
                conn.recv(65536)
                conn.sendall(b"HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n")
        threading.Thread(target=answer_in_plain_http, daemon=True).start()
        url = "https://localhost:%d/" % port
        try:
            with self.relay(url) as relay:
                code, _, body = post(relay)
            self.assertEqual(code, 400)
            self.assertTrue(body.startswith(b'Post "%s": tls: handshake failure: ' % url.encode()), body)
        finally:
            server.close()


if __name__ == "__main__":
    unittest.main()
