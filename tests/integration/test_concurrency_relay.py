"""Many callers at once through one relay: simultaneous keep-alive connections to an HTTP/1.1
target, and concurrent exchanges that share HTTP/2 connections to an https target. Every reply
must be the one for its own request. Run under ThreadSanitizer by `make tsan`, where a race
report ends the relay (halt_on_error) and fails the test."""

import threading
import unittest

from harness import RecordingTarget, Relay, read_response
from targets import Nginx, Pki, environ


def echo(req):
    body = req.get("body", b"")
    # No "Connection: close": the relay would pass it on and end the caller's keep-alive.
    return b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\n\r\n%s" % (len(body), body)


def run_callers(relay, callers, requests, request_for, want_for):
    """Opens `callers` connections, waits until all are open, then sends `requests` keep-alive
    requests on each; returns the list of mismatches (empty when every reply was its own)."""
    ready = threading.Barrier(callers)
    wrong = []
    lock = threading.Lock()

    def caller(i):
        try:
            with relay.connect(timeout=120) as s:
                ready.wait(timeout=60)
                for j in range(requests):
                    s.sendall(request_for(i, j))
                    status, _, body, _ = read_response(s)
                    if not status.startswith(b"HTTP/1.1 200 ") or body != want_for(i, j):
                        raise AssertionError((i, j, status, body[:200]))
        except Exception as e:  # noqa: BLE001 - every failure is reported with its caller
            with lock:
                wrong.append(repr(e))

    threads = [threading.Thread(target=caller, args=(i,)) for i in range(callers)]
    for t in threads:
        t.start()
    for t in threads:
        t.join(timeout=300)
    return wrong


class ConcurrentCallers(unittest.TestCase):
    def assert_clean(self, relay):
        self.assertIsNone(relay.proc.poll(), relay.log()[-3000:])
        self.assertNotIn(b"ThreadSanitizer", relay.log())
        self.assertNotIn(b"Sanitizer", relay.log())

    def test_simultaneous_keep_alive_connections(self):
        def request(i, j):
            body = b'{"id":"caller %d request %d","pad":[1,2,3]}' % (i, j)
            return b"POST /x HTTP/1.1\r\nHost: r\r\nContent-Length: %d\r\n\r\n%s" % (len(body), body)

        with RecordingTarget(reply=echo) as target, \
                Relay(template="{{.id}}:{{len .pad}}", target=target.url) as relay:
            wrong = run_callers(relay, 128, 4, request, lambda i, j: b"caller %d request %d:3" % (i, j))
            self.assertEqual(wrong, [])
            self.assert_clean(relay)

    def test_concurrent_http2_exchanges(self):
        pki = Pki()
        try:
            key, cert = pki.cert("localhost", ["DNS:localhost"])
            nginx = Nginx("""
server {
  listen 127.0.0.1:{port} ssl http2;
  ssl_certificate %s;
  ssl_certificate_key %s;
  location / { return 200 "id=$http_x_id body=$http_content_type\\n"; }
}
""" % (cert, key))
            try:
                def request(i, j):
                    return (b"POST / HTTP/1.1\r\nHost: r\r\nX-Id: %d.%d\r\nContent-Type: t%d\r\n"
                            b"Content-Length: 9\r\n\r\n{\"a\":[1]}" % (i, j, i))

                with environ(SSL_CERT_FILE=pki.ca), \
                        Relay(target="https://localhost:%d/" % nginx.port) as relay:
                    wrong = run_callers(relay, 24, 4, request,
                                        lambda i, j: b"id=%d.%d body=t%d\n" % (i, j, i))
                    self.assertEqual(wrong, [])
                    self.assert_clean(relay)
                self.assertEqual({line[1] for line in nginx.access_log()}, {"HTTP/2.0"})
            finally:
                nginx.close()
        finally:
            pki.close()


if __name__ == "__main__":
    unittest.main()
