"""Forwarding through the real binary to plain-http targets on loopback: the exact request the
target receives, the answer relayed back, redirects, gzip, error texts, faulty targets and a
caller that goes away."""

import gzip
import re
import socket
import struct
import time
import unittest

from harness import RecordingTarget, Relay, read_all, read_response, refused_port
from targets import ScriptTarget, post, wait_closed


def answer(body=b"ok", status=b"200 OK", extra=b""):
    return (b"HTTP/1.1 " + status + b"\r\nContent-Length: %d\r\n" % len(body) + extra + b"\r\n" +
            body)


class WireForm(unittest.TestCase):
    def setUp(self):
        self.target = RecordingTarget(answer())
        self.host = b"127.0.0.1:%d" % self.target.port

    def tearDown(self):
        self.target.close()

    def test_post_goes_to_the_target_url_with_caller_headers(self):
        with Relay(target=self.target.url) as relay:
            code, _, body = post(relay, b'{"b":2,"a":1}', path=b"/orders?id=7", headers=[
                (b"Content-Type", b"application/json"), (b"authorization", b"Bearer t"),
                (b"Cookie", b"a=1"), (b"X-Custom", b"one"), (b"X-Custom", b"two")])
        self.assertEqual((code, body), (200, b"ok"))
        req = self.target.wait_requests()[0]
        self.assertEqual(req["head"].split(b"\r\n"), [
            b"POST / HTTP/1.1", b"Host: " + self.host, b"User-Agent: jsonrelay/0.1",
            b"Transfer-Encoding: chunked", b"Authorization: Bearer t",
            # The caller asked for closing itself, so the client adds no second Connection line.
            b"Connection: close", b"Content-Type: application/json", b"Cookie: a=1",
            b"X-Custom: one", b"X-Custom: two", b"Accept-Encoding: gzip"])
        self.assertEqual(req["raw"].partition(b"\r\n\r\n")[2], b"c\r\nmap[a:1 b:2]\r\n0\r\n\r\n")

    def test_framing_by_method_and_rendering(self):
        cases = [
            # (method, template, target path, request line, framing line, raw body)
            (b"GET", "", "/p?", b"GET /p? HTTP/1.1", None, b""),
            (b"POST", "", "", b"POST / HTTP/1.1", b"Transfer-Encoding: chunked", b"0\r\n\r\n"),
            (b"post", "x", "/a%20b?q=1#frag", b"post /a%20b?q=1 HTTP/1.1",
             b"Transfer-Encoding: chunked", b"1\r\nx\r\n0\r\n\r\n"),
            (b"DELETE", "d", "", b"DELETE / HTTP/1.1", b"Transfer-Encoding: chunked",
             b"1\r\nd\r\n0\r\n\r\n"),
        ]
        for method, template, path, line, framing, raw_body in cases:
            with self.subTest(method=method, template=template):
                self.target.requests.clear()
                with Relay(template=template, target=self.target.url + path) as relay:
                    code, _, _ = post(relay, b"{}", method=method)
                self.assertEqual(code, 200)
                req = self.target.wait_requests()[0]
                lines = req["head"].split(b"\r\n")
                self.assertEqual(lines[0], line)
                self.assertEqual([l for l in lines if l.startswith((b"Transfer-Encoding",
                                                                   b"Content-Length"))],
                                 [framing] if framing else [])
                self.assertEqual(req["raw"].partition(b"\r\n\r\n")[2], raw_body)

    def test_head_keeps_its_method_and_the_answer_length(self):
        self.target.reply = b"HTTP/1.1 200 OK\r\nContent-Length: 1234\r\n\r\n"
        with Relay(target=self.target.url) as relay:
            with relay.connect() as s:
                s.sendall(b"HEAD / HTTP/1.1\r\nHost: r\r\nContent-Length: 2\r\n\r\n{}")
                status, headers, body, _ = read_response(s, head_request=True)
        self.assertIn((b"Content-Length", b"1234"), headers)
        head = self.target.wait_requests()[0]["head"]
        self.assertTrue(head.startswith(b"HEAD / HTTP/1.1\r\n"))
        self.assertNotIn(b"Accept-Encoding", head)
        self.assertIn(b"Transfer-Encoding: chunked", head)

    def test_user_information_and_redacted_errors(self):
        with Relay(target="http://us%%20er:pw@127.0.0.1:%d/" % self.target.port) as relay:
            post(relay)
        self.assertIn(b"Authorization: Basic dXMgZXI6cHc=", self.target.wait_requests()[0]["head"])
        with refused_port() as port, Relay(target="http://u:secret@127.0.0.1:%d/x" % port) as relay:
            code, _, body = post(relay)
        self.assertEqual(code, 400)
        self.assertEqual(body, b'Post "http://u:***@127.0.0.1:%d/x": dial tcp 127.0.0.1:%d: '
                               b"connect: connection refused\n" % (port, port))


# A label longer than the 63 octets a DNS name allows: the resolver refuses the name itself,
# without asking a name server, so the answer is the same on a machine without DNS.
NO_HOST = b"x" * 64 + b".invalid"


class ErrorTexts(unittest.TestCase):
    def test_causes(self):
        with refused_port() as port:
            self.check_causes(port)

    def check_causes(self, port):
        cases = [
            ("http://127.0.0.1:%d" % port, b"PUT",
             b'Put "http://127.0.0.1:%d": dial tcp 127.0.0.1:%d: connect: connection refused' % (port, port)),
            ("http://%s:81/" % NO_HOST.decode(), b"M-SEARCH",
             b'M-search "http://%s:81/": dial tcp: lookup %s: no such host' % (NO_HOST, NO_HOST)),
            ("ftp://example.com/", b"get", b'get "ftp://example.com/": unsupported protocol scheme "ftp"'),
            ("", b"POST", b'Post "": unsupported protocol scheme ""'),
            ("http://:81/x", b"POST", b'Post "http://:81/x": http: no Host in request URL'),
        ]
        for target, method, want in cases:
            with self.subTest(target=target):
                with Relay(target=target) as relay:
                    code, headers, body = post(relay, method=method)
                    self.assertEqual((code, body), (400, want + b"\n"))
                    relay.wait_log(b"! " + want + b"\n")

    def test_faulty_targets_cost_one_request(self):
        cases = [
            (b"garbage\r\n\r\n", b'malformed HTTP response "garbage"'),
            (b"HTTP/1.1 200 OK\r\nX: " + b"a" * (10 * 1024 * 1024 + 10), b"http: server response "
             b"headers exceeded 10485760 bytes; aborted"),
            (b"", b"EOF"),
        ]
        for reply, cause in cases:
            with self.subTest(cause=cause), RecordingTarget(reply) as target:
                with Relay(target=target.url) as relay:
                    code, _, body = post(relay)
                    self.assertEqual((code, body), (400, b'Post "%s": %s\n' % (target.url.encode(), cause)))
                    # The relay carries on.
                    target.reply = answer(b"fine")
                    self.assertEqual(post(relay)[2], b"fine")

    def test_reset_connection(self):
        def reset(conn, req):
            conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            conn.close()
        with ScriptTarget(reset) as target, Relay(target=target.url) as relay:
            code, _, body = post(relay)
        self.assertEqual(code, 400)
        self.assertRegex(body, rb'^Post "%s": read tcp 127\.0\.0\.1:\d+->127\.0\.0\.1:%d: read: '
                               rb"connection reset by peer\n$" % (re.escape(target.url.encode()), target.port))

    def test_short_and_corrupt_bodies_shorten_the_reply(self):
        short = b"HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n" + b"x" * 50000
        with RecordingTarget(short) as target, Relay(target=target.url) as relay:
            with relay.connect() as s:
                s.sendall(b"POST / HTTP/1.1\r\nHost: r\r\nContent-Length: 2\r\n\r\n{}")
                status, headers, body, _ = read_response(s)
                self.assertIn((b"Content-Length", b"100000"), headers)
                self.assertEqual(body, b"x" * 50000)  # then the relay closes the connection
        # A body that is corrupt from its first byte: the head goes out, the body never ends.
        corrupt = b"HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\n\r\nnot gzip"
        with RecordingTarget(corrupt) as target, Relay(target=target.url) as relay:
            with relay.connect() as s:
                s.sendall(b"POST / HTTP/1.1\r\nHost: r\r\nContent-Length: 2\r\n\r\n{}")
                got = read_all(s)
            self.assertRegex(got, rb"^HTTP/1\.1 200 OK\r\nDate: [^\r]+\r\nTransfer-Encoding: chunked\r\n\r\n$")
            relay.wait_log(b'! Post "%s": gzip: invalid header\n' % target.url.encode())


class Answers(unittest.TestCase):
    def test_gzip_both_ways(self):
        text = b"hello gzip " * 1000
        packed = gzip.compress(text)
        reply = answer(packed, extra=b"Content-Encoding: gzip\r\nContent-Type: text/plain\r\n")
        with RecordingTarget(reply) as target, Relay(target=target.url) as relay:
            code, headers, body = post(relay)
            self.assertEqual(body, text)
            self.assertNotIn(b"content-encoding", headers)
            self.assertNotIn(b"content-length", headers)
            code, headers, body = post(relay, headers=[(b"Accept-Encoding", b"gzip")])
            self.assertEqual(body, packed)
            self.assertEqual(headers[b"content-encoding"], [b"gzip"])
            self.assertEqual(headers[b"content-length"], [b"%d" % len(packed)])
            self.assertIn(b"Accept-Encoding: gzip\r\n", target.wait_requests(2)[1]["head"])

    def test_chunked_answer_and_repeated_fields(self):
        reply = (b"HTTP/1.1 201 Created\r\nTransfer-Encoding: chunked\r\nSet-Cookie: a=1\r\n"
                 b"Set-Cookie: b=2\r\nTrailer: X\r\n\r\n3\r\nabc\r\n0\r\nX: y\r\n\r\n")
        with RecordingTarget(reply) as target, Relay(target=target.url) as relay:
            code, headers, body = post(relay)
        self.assertEqual((code, body), (201, b"abc"))
        self.assertEqual(headers[b"set-cookie"], [b"a=1", b"b=2"])
        self.assertNotIn(b"trailer", headers)


class Redirects(unittest.TestCase):
    def test_302_turns_a_post_into_a_get(self):
        def reply(req):
            if req["request_line"].startswith(b"POST"):
                return answer(b"moved", b"302 Found", b"Location: /next?x=1\r\n")
            return answer(b"landed")
        with RecordingTarget(reply) as target, Relay(target=target.url + "/start") as relay:
            code, _, body = post(relay, headers=[(b"Cookie", b"c=1")])
            self.assertEqual((code, body), (200, b"landed"))
            second = target.wait_requests(2)[1]
        lines = second["head"].split(b"\r\n")
        self.assertEqual(lines[0], b"GET /next?x=1 HTTP/1.1")
        self.assertIn(b"Referer: " + target.url.encode() + b"/start", lines)
        self.assertIn(b"Cookie: c=1", lines)
        self.assertFalse(any(l.startswith(b"Transfer-Encoding") for l in lines))
        self.assertEqual(second["body"], b"")

    def test_307_and_308_are_relayed(self):
        for status in (b"307 Temporary Redirect", b"308 Permanent Redirect"):
            with self.subTest(status=status):
                reply = answer(b"r", status, b"Location: /elsewhere\r\n")
                with RecordingTarget(reply) as target, Relay(target=target.url) as relay:
                    code, headers, body = post(relay)
                    self.assertEqual((code, headers[b"location"], body),
                                     (int(status[:3]), [b"/elsewhere"], b"r"))
                    # A followed redirect would have been sent before this reply came.
                    self.assertEqual(len(target.requests), 1)

    def test_endless_redirects_stop_after_ten_requests(self):
        reply = answer(b"", b"302 Found", b"Location: /loop\r\n")
        with RecordingTarget(reply) as target, Relay(target=target.url) as relay:
            code, _, body = post(relay)
            self.assertEqual((code, body), (400, b'Post "/loop": stopped after 10 redirects\n'))
            self.assertEqual(len(target.wait_requests(10)), 10)

    def test_unparsable_location(self):
        reply = answer(b"", b"301 Moved", b"Location: http://[::1\r\n")
        with RecordingTarget(reply) as target, Relay(target=target.url) as relay:
            code, _, body = post(relay)
        self.assertEqual(body, b'Post "%s": failed to parse Location header "http://[::1": '
                               b'parse "http://[::1": missing \']\' in host\n' % target.url.encode())


class DepartingCaller(unittest.TestCase):
    def test_closing_the_caller_connection_cancels_the_exchange(self):
        seen_close = []

        def hold(conn, req):
            seen_close.append(wait_closed(conn, timeout=20))

        with ScriptTarget(hold) as target, Relay(target=target.url) as relay:
            s = relay.connect()
            s.sendall(b"POST / HTTP/1.1\r\nHost: r\r\nContent-Length: 2\r\n\r\n{}")
            target.wait_requests(1)
            s.close()
            relay.wait_log(b'! Post "%s": context canceled\n' % target.url.encode())
            deadline = time.time() + 10
            while not seen_close and time.time() < deadline:
                time.sleep(0.01)
            self.assertEqual(seen_close, [True])


if __name__ == "__main__":
    unittest.main()
