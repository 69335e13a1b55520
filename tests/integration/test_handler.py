"""The relay's handler end to end: what is rendered, logged and forwarded for each request, the
error replies, and how the target's answer reaches the caller."""

import re
import socket
import threading
import time
import unittest

from harness import Relay, RecordingTarget, read_response
from http_wire import answer, closed_by_peer, one_reply, request, send_in_background, undate

LOG_PREFIX = rb"\d{4}/\d\d/\d\d \d\d:\d\d:\d\d "

ERROR_HEAD = (b"HTTP/1.1 400 Bad Request\r\nContent-Type: text/plain; charset=utf-8\r\n"
              b"X-Content-Type-Options: nosniff\r\nDate: D\r\n")


def error_reply(text):
    return ERROR_HEAD + b"Content-Length: %d\r\n\r\n" % (len(text) + 1) + text + b"\n"


class Handler(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.target = RecordingTarget(answer(headers=[b"Content-Type: t/t"], body=b"done", length=True))
        cls.relay = Relay(target=cls.target.url)

    @classmethod
    def tearDownClass(cls):
        cls.relay.close()
        cls.target.close()

    def forwarded(self, raw):
        n = len(self.target.requests)
        got, _ = one_reply(self.relay, raw)
        return got, self.target.wait_requests(n + 1)[n]

    def test_default_template_renders_logs_and_forwards(self):
        got, req = self.forwarded(request(b'{"b":2,"a":1}', extra=[b"X-Multi: 1", b"X-Multi: 2"]))
        self.assertEqual(got, b"HTTP/1.1 200 OK\r\nContent-Length: 4\r\nContent-Type: t/t\r\n"
                              b"Date: D\r\n\r\ndone")
        self.assertEqual(req["body"], b"map[a:1 b:2]")
        self.assertEqual(req["request_line"], b"POST / HTTP/1.1")
        self.assertIn(b"X-Multi: 1\r\nX-Multi: 2\r\n", req["raw"])
        self.assertNotIn(b"content-length", req["headers"])
        self.assertRegex(self.relay.wait_log(b"map[a:1 b:2]\n"),
                         LOG_PREFIX + rb'\{"b":2,"a":1\} => map\[a:1 b:2\]\n')

    def test_path_query_and_content_type_change_nothing(self):
        _, a = self.forwarded(b"GET /a?x=1 HTTP/1.1\r\nHost: h\r\nContent-Length: 5\r\n\r\n[1,2]")
        _, b = self.forwarded(b"PUT /b HTTP/1.1\r\nHost: h\r\nContent-Type: text/xml\r\n"
                              b"Content-Length: 5\r\n\r\n[1,2]")
        self.assertEqual((a["request_line"], a["body"]), (b"GET / HTTP/1.1", b"[1 2]"))
        self.assertEqual((b["request_line"], b["body"]), (b"PUT / HTTP/1.1", b"[1 2]"))

    def test_null_forwards_no_value(self):
        _, req = self.forwarded(request(b"null"))
        self.assertEqual(req["body"], b"<no value>")

    def test_decode_failures_get_the_error_reply_and_are_not_forwarded(self):
        cases = [
            (b"", b"unexpected end of JSON input"),
            (b"hello", b"invalid character 'h' looking for beginning of value"),
        ]
        before = len(self.target.requests)
        for body, text in cases:
            with self.subTest(body=body):
                got, closed = one_reply(self.relay, request(body))
                self.assertEqual(got, error_reply(text))
                self.assertFalse(closed)
                self.assertRegex(self.relay.wait_log(b"! " + text + b"\n"),
                                 LOG_PREFIX + b"! " + re.escape(text) + b"\n")
        # The next request to come through is the only one the target sees after them.
        _, req = self.forwarded(request(b'"next"'))
        self.assertEqual((len(self.target.requests), req["body"]), (before + 1, b"next"))

    def test_chunked_request_body_is_decoded(self):
        _, req = self.forwarded(b"POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n"
                                b"Trailer: X-T\r\n\r\n3\r\n[7,\r\n2\r\n8]\r\n0\r\nX-T: 1\r\n\r\n")
        self.assertEqual(req["body"], b"[7 8]")
        self.assertNotIn(b"trailer", req["headers"])

    def test_body_limit_is_exactly_1mib(self):
        limit = 1 << 20
        fits = b'"' + b"a" * (limit - 2) + b'"'
        _, req = self.forwarded(request(fits))
        self.assertEqual(req["body"], b"a" * (limit - 2))
        got, _ = one_reply(self.relay, request(fits + b" "))
        self.assertIn(b"\r\n\r\n", got)  # one byte over: the trailing space is never read
        got, _ = one_reply(self.relay, request(b" " + fits))
        self.assertEqual(got, error_reply(b"unexpected end of JSON input"))


class Answers(unittest.TestCase):
    """The target's answer as the caller gets it."""

    def through(self, reply, raw=None, head_request=False, template=None):
        with RecordingTarget(reply) as target, Relay(target=target.url, template=template) as relay:
            got = one_reply(relay, raw or request(), head_request)
            return got, target, relay

    def test_set_cookie_fields_keep_their_order(self):
        (got, _), _, _ = self.through(answer(headers=[b"Set-Cookie: b=2", b"Set-Cookie: a=1",
                                                      b"Content-Type: t/t"], body=b"x", length=True))
        self.assertEqual(got, b"HTTP/1.1 200 OK\r\nContent-Length: 1\r\nContent-Type: t/t\r\n"
                              b"Set-Cookie: b=2\r\nSet-Cookie: a=1\r\nDate: D\r\n\r\nx")

    def test_status_and_body_of_a_plain_answer(self):
        (got, closed), _, _ = self.through(answer(b"404 Not Found", body=b"hello"))
        self.assertEqual(got, b"HTTP/1.1 404 Not Found\r\nDate: D\r\nContent-Length: 5\r\n"
                              b"Content-Type: text/plain; charset=utf-8\r\n\r\nhello")
        self.assertFalse(closed)

    def test_head_is_forwarded_as_head(self):
        (got, _), target, _ = self.through(
            answer(headers=[b"Content-Length: 10", b"Content-Type: t/t"]),
            request(method=b"HEAD"), head_request=True)
        self.assertEqual(target.requests[0]["request_line"], b"HEAD / HTTP/1.1")
        self.assertEqual(got, b"HTTP/1.1 200 OK\r\nContent-Length: 10\r\nContent-Type: t/t\r\n"
                              b"Date: D\r\n\r\n")

    def test_execution_error_is_logged_without_the_render_line(self):
        (got, _), target, relay = self.through(answer(body=b"x"), request(b"{}"),
                                               template='{{template "x"}}')
        text = b'template: :1:11: executing "" at <{{template "x"}}>: template "x" not defined'
        self.assertEqual(got, error_reply(text))
        log = relay.wait_log(b"not defined\n")
        self.assertNotIn(b"=>", log)
        self.assertEqual(target.requests, [])

    def test_forward_failure_logs_both_lines_in_order(self):
        with Relay(target="http://127.0.0.1:1/") as relay:
            got, _ = one_reply(relay, request(b"[1]"))
            text = b'Post "http://127.0.0.1:1/": dial tcp 127.0.0.1:1: connect: connection refused'
            self.assertEqual(got, error_reply(text))
            self.assertRegex(relay.wait_log(b"refused\n"),
                             LOG_PREFIX + rb"\[1\] => \[1\]\n" + LOG_PREFIX + b"! " +
                             re.escape(text) + b"\n")

    def test_caller_leaving_cancels_the_forwarding(self):
        release = threading.Event()
        def slow(req):
            release.wait(20)
            return answer(body=b"late")
        with RecordingTarget(slow) as target, Relay(target=target.url) as relay:
            with relay.connect() as s:
                s.sendall(request(b"{}"))
                target.wait_requests(1)
            relay.wait_log(b"context canceled\n")
            release.set()
            self.assertIn(b'! Post "%s": context canceled\n' % target.url.encode(), relay.log())
            # The relay goes on serving.
            got, _ = one_reply(relay, request(b"{}"))
            self.assertTrue(got.startswith(b"HTTP/1.1 200 OK"))

    def test_caller_leaving_after_a_body_up_to_the_limit_cancels_it(self):
        # A body of exactly the limit has been read to its end, so it is watched like a
        # shorter one; under either framing.
        release = threading.Event()
        with RecordingTarget(lambda req: release.wait(30) and None) as target, \
                Relay(template="{{len .}}", target=target.url) as relay:
            try:
                for n, chunked in ((1048575, False), (1048576, False), (1048576, True)):
                    body = b'"' + b"a" * (n - 2) + b'"'
                    if chunked:
                        raw = (b"POST / HTTP/1.1\r\nHost: r\r\nTransfer-Encoding: chunked\r\n\r\n"
                               b"%x\r\n" % n + body + b"\r\n0\r\n\r\n")
                    else:
                        raw = request(body)
                    before = relay.log().count(b"context canceled\n")
                    forwarded = len(target.requests)
                    with relay.connect() as s:
                        send_in_background(s, raw).join()
                        target.wait_requests(forwarded + 1)
                    deadline = time.time() + 10
                    while relay.log().count(b"context canceled\n") == before and time.time() < deadline:
                        time.sleep(0.01)
                    self.assertEqual(relay.log().count(b"context canceled\n"), before + 1, (n, chunked))
            finally:
                release.set()


if __name__ == "__main__":
    unittest.main()
