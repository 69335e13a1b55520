"""The inbound server over real loopback sockets: the requests it answers itself, framing of
replies, keep-alive and close, Expect, oversized bodies and broken framing, content types."""

import socket
import subprocess
import time
import unittest

from harness import Relay, RecordingTarget, read_all, read_response
from http_wire import answer, closed_by_peer, one_reply, request, send_in_background, undate

FIXED = b"\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\n\r\n"


def fixed(code_reason, detail=None):
    text = code_reason if detail is None else code_reason + b": " + detail
    return b"HTTP/1.1 " + text + FIXED + text


class ServerAnswersItself(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.target = RecordingTarget(answer(body=b"relayed", length=True))
        cls.relay = Relay(target=cls.target.url)

    @classmethod
    def tearDownClass(cls):
        cls.relay.close()
        cls.target.close()

    def test_refused_heads_get_fixed_replies_and_close(self):
        cases = [
            (b"GET / HTTP/1.1\r\n\r\n", fixed(b"400 Bad Request", b"missing required Host header")),
            (b"GET / HTTP/1.1\r\nHost: a b\r\n\r\n", fixed(b"400 Bad Request", b"malformed Host header")),
            (b"GET / HTTP/1.1\r\nHost: a\r\nBad Name: 1\r\n\r\n",
             fixed(b"400 Bad Request", b"invalid header name")),
            (b"GET / HTTP/1.1\r\nHost: a\r\nX: \x01\r\n\r\n",
             fixed(b"400 Bad Request", b"invalid header value")),
            (b"GET / HTTP/2.0\r\nHost: a\r\n\r\n",
             fixed(b"505 HTTP Version Not Supported", b"unsupported protocol version")),
            (b"POST / HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: gzip\r\n\r\n",
             b"HTTP/1.1 501 Not Implemented" + FIXED + b"Unsupported transfer encoding"),
            (b"GARBAGE\r\n\r\n", fixed(b"400 Bad Request")),
            (b"GET / HTTP/1.1\r\nHost: a\r\nContent-Length: x\r\n\r\n", fixed(b"400 Bad Request")),
            (b"GET / HTTP/1.1\r\nHost: a\r\nExpect: something\r\n\r\n",
             b"HTTP/1.1 417 Expectation Failed\r\nContent-Length: 0\r\nDate: D\r\n"
             b"Connection: close\r\n\r\n"),
        ]
        before = len(self.target.requests)
        for raw, want in cases:
            with self.subTest(raw=raw):
                self.assertEqual(undate(self.relay.exchange(raw)), want)
        self.assertEqual(len(self.target.requests), before)

    def test_head_over_the_limit_gets_431(self):
        limit = 1048576 + 4096
        raw = b"GET / HTTP/1.1\r\nHost: a\r\nX: " + b"v" * limit + b"\r\n\r\n"
        with self.relay.connect() as s:
            send_in_background(s, raw)
            self.assertEqual(read_all(s), fixed(b"431 Request Header Fields Too Large"))

    def test_head_just_under_the_limit_is_served(self):
        head = b"POST / HTTP/1.1\r\nHost: a\r\nContent-Length: 2\r\nX: "
        raw = head + b"v" * (1048576 + 4096 - len(head) - 4) + b"\r\n\r\n{}"
        got, _ = one_reply(self.relay, raw)
        self.assertTrue(got.startswith(b"HTTP/1.1 200 OK\r\n"), got[:100])

    def test_options_star_is_answered_and_keeps_the_connection(self):
        with self.relay.connect() as s:
            s.sendall(b"OPTIONS * HTTP/1.1\r\nHost: a\r\n\r\n")
            _, _, _, got = read_response(s)
            self.assertEqual(undate(got), b"HTTP/1.1 200 OK\r\nContent-Length: 0\r\nDate: D\r\n\r\n")
            s.sendall(request(b"{}"))
            status, _, body, _ = read_response(s)
            self.assertEqual((status, body), (b"HTTP/1.1 200 OK", b"relayed"))

    def test_preface_line_goes_to_the_handler(self):
        with self.relay.connect() as s:
            s.sendall(b"PRI * HTTP/2.0\r\n\r\n")
            _, _, body, _ = read_response(s)
            self.assertEqual(body, b"unexpected end of JSON input\n")

    def test_caller_that_drops_mid_head_gets_nothing_and_costs_nothing(self):
        for partial in (b"", b"GET / HT", b"POST / HTTP/1.1\r\nHost: a\r\n"):
            with self.relay.connect() as s:
                s.sendall(partial)
        # A caller stuck in its head does not hold up others.
        stuck = self.relay.connect()
        stuck.sendall(b"POST / HTTP/1.1\r\nHost: a\r\nContent-Length: 10\r\n\r\n{")
        try:
            got, _ = one_reply(self.relay, request(b"{}", extra=[b"Connection: close"]))
            self.assertTrue(got.startswith(b"HTTP/1.1 200 OK"))
        finally:
            stuck.close()
        self.assertNotIn(b"panic", self.relay.log())


class Framing(unittest.TestCase):
    """Replies relayed from a target and error replies, framed for each kind of caller."""

    def relay_with(self, reply, raw, head_request=False, close_wait=1):
        with RecordingTarget(reply) as target, Relay(target=target.url) as relay:
            return one_reply(relay, raw, head_request, close_wait)

    def test_relayed_body_under_512_gets_length_longer_goes_chunked(self):
        got, closed = self.relay_with(answer(headers=[b"Content-Type: a/b"], body=b"x" * 511),
                                      request())
        self.assertEqual(got, b"HTTP/1.1 200 OK\r\nContent-Type: a/b\r\nDate: D\r\n"
                              b"Content-Length: 511\r\n\r\n" + b"x" * 511)
        self.assertFalse(closed)
        got, closed = self.relay_with(answer(headers=[b"Content-Type: a/b"], body=b"x" * 512),
                                      request())
        self.assertEqual(got, b"HTTP/1.1 200 OK\r\nContent-Type: a/b\r\nDate: D\r\n"
                              b"Transfer-Encoding: chunked\r\n\r\n200\r\n" + b"x" * 512 +
                              b"\r\n0\r\n\r\n")
        self.assertFalse(closed)

    def test_ten_thousand_bytes_chunked_to_http11_unframed_to_http10(self):
        body = bytes(range(32, 127)) * 106
        got, closed = self.relay_with(answer(body=body), request())
        self.assertIn(b"Transfer-Encoding: chunked\r\n", got)
        self.assertFalse(closed)
        with RecordingTarget(answer(body=body)) as target, Relay(target=target.url) as relay:
            raw = relay.exchange(request(version=b"HTTP/1.0",
                                         extra=[b"Connection: keep-alive"]))
        self.assertEqual(undate(raw), b"HTTP/1.1 200 OK\r\nDate: D\r\n"
                                      b"Content-Type: text/plain; charset=utf-8\r\n\r\n" + body)

    def test_http10_keep_alive_with_known_length(self):
        with RecordingTarget(answer(body=b"hello")) as target, Relay(target=target.url) as relay:
            with relay.connect() as s:
                for _ in range(2):
                    s.sendall(request(version=b"HTTP/1.0", extra=[b"Connection: keep-alive"]))
                    _, _, _, got = read_response(s)
                    self.assertEqual(undate(got),
                                     b"HTTP/1.1 200 OK\r\nDate: D\r\nContent-Length: 5\r\n"
                                     b"Content-Type: text/plain; charset=utf-8\r\n"
                                     b"Connection: keep-alive\r\n\r\nhello")
            got, closed = one_reply(relay, request(version=b"HTTP/1.0"), close_wait=60)
            self.assertNotIn(b"Connection", got)
            self.assertTrue(closed)

    def test_error_text_up_to_2047_bytes_has_length_longer_is_chunked(self):
        # The forwarding error quotes the target URL, so its length sets the text's length.
        def error_reply(path_len):
            url = "http://127.0.0.1:1/" + "p" * path_len
            with Relay(target=url) as relay:
                return one_reply(relay, request())[0]
        base = len('Post "http://127.0.0.1:1/": dial tcp 127.0.0.1:1: connect: connection refused')
        short = error_reply(2047 - base)
        self.assertIn(b"Content-Length: 2048\r\n", short)
        self.assertTrue(short.startswith(
            b"HTTP/1.1 400 Bad Request\r\nContent-Type: text/plain; charset=utf-8\r\n"
            b"X-Content-Type-Options: nosniff\r\nDate: D\r\nContent-Length: 2048\r\n\r\nPost "))
        long = error_reply(2048 - base)
        self.assertIn(b"Transfer-Encoding: chunked\r\n\r\n801\r\nPost ", long)
        self.assertTrue(long.endswith(b"refused\n\r\n0\r\n\r\n"))

    def test_statuses_without_body_and_head(self):
        got, closed = self.relay_with(
            answer(b"204 No Content", [b"Content-Length: 0", b"X-A: 1"]), request())
        self.assertEqual(got, b"HTTP/1.1 204 No Content\r\nX-A: 1\r\nDate: D\r\n\r\n")
        self.assertFalse(closed)
        got, _ = self.relay_with(
            answer(b"304 Not Modified", [b"Content-Type: t/t", b"Etag: \"e\""]), request())
        self.assertEqual(got, b"HTTP/1.1 304 Not Modified\r\nEtag: \"e\"\r\nDate: D\r\n\r\n")
        got, closed = self.relay_with(answer(headers=[b"Content-Length: 1234"]),
                                      request(method=b"HEAD"), head_request=True)
        self.assertEqual(got, b"HTTP/1.1 200 OK\r\nContent-Length: 1234\r\nDate: D\r\n\r\n")
        self.assertFalse(closed)

    def test_declared_length_unmet_closes_the_caller(self):
        got, closed = self.relay_with(b"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n"
                                      b"Content-Type: t/t\r\n\r\n" + b"y" * 50, request(),
                                      close_wait=60)
        self.assertEqual(got, b"HTTP/1.1 200 OK\r\nContent-Length: 100\r\nContent-Type: t/t\r\n"
                              b"Date: D\r\n\r\n" + b"y" * 50)
        self.assertTrue(closed)

    def test_relayed_connection_close_and_own_date(self):
        got, closed = self.relay_with(answer(headers=[b"Connection: close", b"Date: yesterday"],
                                             body=b"k"), request(), close_wait=60)
        # The target's own "Connection: close" is relayed and obeyed.
        self.assertEqual(got, b"HTTP/1.1 200 OK\r\nConnection: close\r\nDate: yesterday\r\n"
                              b"Content-Length: 1\r\nContent-Type: text/plain; charset=utf-8"
                              b"\r\n\r\nk")
        self.assertTrue(closed)
        got, closed = self.relay_with(b"HTTP/1.1 200 OK\r\nConnection: Close\r\n"
                                      b"Content-Length: 1\r\n\r\nk", request())
        self.assertIn(b"Connection: Close\r\n", got)
        self.assertFalse(closed)

    def test_content_type_detection(self):
        cases = [
            (b"\x89PNG\r\n\x1a\n" + b"\x00" * 8, b"image/png"),
            (b"  <html><body>hi", b"text/html; charset=utf-8"),
            (b"%PDF-1.4 x", b"application/pdf"),
            (b"GIF89a\x01\x00", b"image/gif"),
            (b"\x00\x01\x02", b"application/octet-stream"),
            (b"hello", b"text/plain; charset=utf-8"),
        ]
        def reply(req):
            return answer(body=req["body"][1:-1].decode("unicode_escape").encode("latin1"))
        with RecordingTarget(reply) as target, Relay(target=target.url,
                                                     template="{{ printf \"%q\" . }}") as relay:
            for body, want in cases:
                with self.subTest(want=want):
                    import json
                    doc = json.dumps(body.decode("latin1")).encode()
                    got, _ = one_reply(relay, request(doc))
                    self.assertIn(b"Content-Type: " + want + b"\r\n", got)
                    self.assertTrue(got.endswith(b"\r\n\r\n" + body), got)


class Connections(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.target = RecordingTarget(answer(body=b"ok", length=True))
        cls.relay = Relay(target=cls.target.url)

    @classmethod
    def tearDownClass(cls):
        cls.relay.close()
        cls.target.close()

    def test_keep_alive_and_pipelining_then_close_on_request(self):
        with self.relay.connect() as s:
            s.sendall(request(b"[1]") + request(b"[2]") + request(b"[3]", extra=[b"Connection: close"]))
            for i in range(3):
                status, headers, body, _ = read_response(s)
                self.assertEqual((status, body), (b"HTTP/1.1 200 OK", b"ok"))
            self.assertIn((b"Connection", b"close"), headers)
            self.assertTrue(closed_by_peer(s))
        self.assertIn(b"[3] => [3]", self.relay.wait_log(b"[3] => [3]"))

    def test_expect_100_continue(self):
        with self.relay.connect() as s:
            s.sendall(b"POST / HTTP/1.1\r\nHost: a\r\nExpect: 100-continue\r\nContent-Length: 2\r\n\r\n")
            s.settimeout(60)
            interim = b""
            while not interim.endswith(b"\r\n\r\n"):
                interim += s.recv(1)
            self.assertEqual(interim, b"HTTP/1.1 100 Continue\r\n\r\n")
            s.sendall(b"{}")
            status, _, body, _ = read_response(s)
            self.assertEqual((status, body), (b"HTTP/1.1 200 OK", b"ok"))

    def test_body_over_1mib_rest_rule_on_both_sides_of_256kib(self):
        limit = 1 << 20
        cases = [
            (b"Content-Length", 262143, False),
            (b"Content-Length", 262144, True),
            (b"chunked", 262144, False),
            (b"chunked", 262145, True),
        ]
        for framing, rest, want_close in cases:
            with self.subTest(framing=framing, rest=rest):
                doc = b'"' + b"a" * (limit + rest - 1)
                if framing == b"chunked":
                    raw = (b"POST / HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n" +
                           b"%x\r\n" % len(doc) + doc + b"\r\n0\r\n\r\n")
                else:
                    raw = request(doc)
                with self.relay.connect() as s:
                    send_in_background(s, raw)
                    status, headers, body, _ = read_response(s)
                    self.assertEqual(body, b"unexpected end of JSON input\n")
                    self.assertEqual((b"Connection", b"close") in headers, want_close)
                    if not want_close:
                        s.sendall(request(b"{}", extra=[b"Connection: close"]))
                        self.assertEqual(read_response(s)[2], b"ok")
                    self.assertTrue(closed_by_peer(s))

    def test_broken_chunked_body_is_decoded_up_to_the_fault_then_closed(self):
        raw = (b"POST / HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n"
               b"4\r\n[1,2\r\n1\r\n]XX\r\n0\r\n\r\n")
        with self.relay.connect() as s:
            s.sendall(raw)
            status, headers, body, _ = read_response(s)
            self.assertEqual(body, b"ok")
            self.assertIn((b"Connection", b"close"), headers)
            self.assertTrue(closed_by_peer(s))
        self.relay.wait_log(b"[1,2] => [1 2]")

    def test_chunked_with_content_length_is_chunked_and_closed(self):
        # A front proxy that framed by Content-Length would see "GET /smuggled" as a request.
        raw = (b"POST / HTTP/1.1\r\nHost: a\r\nContent-Length: 4\r\nTransfer-Encoding: chunked\r\n\r\n"
               b"2\r\n{}\r\n0\r\n\r\nGET /smuggled HTTP/1.1\r\nHost: a\r\n\r\n")
        with self.relay.connect() as s:
            s.sendall(raw)
            status, headers, body, _ = read_response(s)
            self.assertEqual(body, b"ok")
            self.assertIn((b"Connection", b"close"), headers)
            self.assertEqual(read_all(s), b"")
        last = self.target.requests[-1]
        self.assertNotIn(b"content-length", last["headers"])

    def test_curl_as_a_client(self):
        out = subprocess.run(
            ["curl", "-sS", "-i", "--data-binary", '{"b":2,"a":1}', "-H", "Content-Type: application/json",
             "http://127.0.0.1:%d/any/path?q=1" % self.relay.port],
            capture_output=True, timeout=30)
        self.assertEqual(out.returncode, 0, out.stderr)
        self.assertEqual(undate(out.stdout),
                         b"HTTP/1.1 200 OK\r\nContent-Length: 2\r\nDate: D\r\n"
                         b"Content-Type: text/plain; charset=utf-8\r\n\r\nok")
        self.relay.wait_log(b'{"b":2,"a":1} => map[a:1 b:2]\n')


if __name__ == "__main__":
    unittest.main()
