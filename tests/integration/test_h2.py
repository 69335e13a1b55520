"""https targets that choose HTTP/2: nghttpd echoing uploads (its frame log shows what it
received) and nginx with http2, gzip and a slow location for two exchanges on one connection."""

import os
import socket
import threading
import time
import unittest

from harness import Relay, read_response
from targets import Nghttpd, Nginx, Pki, environ, post, wait_no_connections

FIELDS = ["request", "protocol", "connection", "transfer_encoding", "content_length",
          "accept_encoding", "user_agent", "x_custom", "gzip_ratio"]


def send(relay, headers, body=b"{}"):
    """One POST with exactly these caller headers; returns (code, headers, body)."""
    head = b"POST /in?q=1 HTTP/1.1\r\nHost: relay\r\nContent-Length: %d\r\n" % len(body)
    head += b"".join(k + b": " + v + b"\r\n" for k, v in headers)
    with relay.connect() as s:
        s.sendall(head + b"\r\n" + body)
        status, hdrs, data, _ = read_response(s)
    return int(status.split(b" ")[1]), hdrs, data


class Nghttpd2(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.pki = Pki()
        key, cert = cls.pki.cert("localhost", ["DNS:localhost", "IP:127.0.0.1"])
        cls.server = Nghttpd(key, cert)
        cls.target = "https://localhost:%d/echo?x=1" % cls.server.port

    @classmethod
    def tearDownClass(cls):
        cls.server.close()
        cls.pki.close()

    def test_body_and_headers_as_the_target_received_them(self):
        with environ(SSL_CERT_FILE=self.pki.ca), Relay(target=self.target) as relay:
            code, headers, body = send(relay, [
                (b"X-Custom", b"one"), (b"X-Custom", b"two"), (b"Connection", b"keep-alive"),
                (b"Keep-Alive", b"timeout=5"), (b"Te", b"gzip"), (b"Content-Type", b"text/x")],
                body=b'{"k":"v"}')
            self.assertEqual((code, body), (200, b"map[k:v]"))
            self.assertIn((b"Nghttpd-Response", b"echo"), headers)
            log = self.server.log()
        stream = int(log.rsplit("recv (stream_id=", 1)[1].split(")")[0])
        got = self.server.received_headers(stream)
        self.assertEqual(got[:4], [(":method", "POST"), (":scheme", "https"),
                                   (":authority", "localhost:%d" % self.server.port),
                                   (":path", "/echo?x=1")])
        self.assertEqual(sorted(got[4:]), sorted([
            ("user-agent", "jsonrelay/0.1"), ("content-type", "text/x"), ("x-custom", "one"),
            ("x-custom", "two"), ("accept-encoding", "gzip")]))

    def test_large_body_both_ways(self):
        text = "".join("%06d," % i for i in range(130000))  # about 900 KB, past every window
        with environ(SSL_CERT_FILE=self.pki.ca), Relay(template="{{ .t }}", target=self.target) as relay:
            code, _, body = send(relay, [], body=b'{"t":"%s"}' % text.encode())
        self.assertEqual((code, body), (200, text.encode()))

    def test_upgrade_and_connection_checks(self):
        url = self.target.encode()
        cases = [
            ([(b"Upgrade", b"websocket")], b'http2: invalid Upgrade request header: ["websocket"]'),
            ([(b"Connection", b"Upgrade")], b'http2: invalid Connection request header: ["Upgrade"]'),
            ([(b"Connection", b"close"), (b"Connection", b"x")],
             b'http2: invalid Connection request header: ["close" "x"]'),
        ]
        with environ(SSL_CERT_FILE=self.pki.ca), Relay(target=self.target) as relay:
            for headers, cause in cases:
                with self.subTest(headers=headers):
                    code, _, body = send(relay, headers)
                    self.assertEqual((code, body), (400, b'Post "' + url + b'": ' + cause + b"\n"))
            self.assertEqual(send(relay, [(b"Connection", b"Keep-Alive")])[0], 200)
        self.assertTrue(wait_no_connections(self.server.port))


class Nginx2(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.pki = Pki()
        key, cert = cls.pki.cert("localhost", ["DNS:localhost"])
        cls.text = b"".join(b"h2 line %d\n" % i for i in range(3000))
        cls.slow = os.urandom(600 * 1024)
        cls.nginx = Nginx("""
server {
  listen 127.0.0.1:{port} ssl http2;
  ssl_certificate %s;
  ssl_certificate_key %s;
  location /gz/ { gzip on; gzip_types text/plain; gzip_min_length 1; }
  location /slow/ { limit_rate 300k; }
  location = /moved { return 302 /gz/t.txt; }
}
""" % (cert, key))
        for name, data in (("gz/t.txt", cls.text), ("slow/s.bin", cls.slow)):
            os.makedirs(os.path.dirname(os.path.join(cls.nginx.root, name)), exist_ok=True)
            with open(os.path.join(cls.nginx.root, name), "wb") as f:
                f.write(data)
        cls.base = "https://localhost:%d" % cls.nginx.port

    @classmethod
    def tearDownClass(cls):
        cls.nginx.close()
        cls.pki.close()

    def test_gzip(self):
        with environ(SSL_CERT_FILE=self.pki.ca), Relay(target=self.base + "/gz/t.txt") as relay:
            code, headers, body = post(relay, method=b"GET")
        self.assertEqual((code, body), (200, self.text))
        self.assertNotIn(b"content-encoding", headers)
        log = dict(zip(FIELDS, self.nginx.access_log()[-1]))
        self.assertEqual(log["protocol"], "HTTP/2.0")
        self.assertNotEqual(log["gzip_ratio"], "-")

    def test_redirect_over_h2(self):
        with environ(SSL_CERT_FILE=self.pki.ca), Relay(target=self.base + "/moved") as relay:
            code, _, body = post(relay)
        self.assertEqual((code, body), (200, self.text))
        lines = self.nginx.access_log()[-2:]
        self.assertEqual([(l[0], l[1]) for l in lines],
                         [("POST /moved HTTP/2.0", "HTTP/2.0"), ("GET /gz/t.txt HTTP/2.0", "HTTP/2.0")])

    def test_concurrent_exchanges_share_one_connection(self):
        before = len(self.nginx.access_log())
        results = []
        with environ(SSL_CERT_FILE=self.pki.ca), Relay(target=self.base + "/slow/s.bin") as relay:
            def one():
                results.append(post(relay, method=b"GET", timeout=30))
            # The first answer takes about two seconds: once its first bytes have reached the
            # caller, its connection is up and registered for the second to share.
            with relay.connect(timeout=30) as s:
                s.sendall(b"GET / HTTP/1.1\r\nHost: relay\r\nConnection: close\r\nContent-Length: 2\r\n\r\n{}")
                s.recv(1, socket.MSG_PEEK)
                second = threading.Thread(target=one)
                second.start()
                status, _, body, _ = read_response(s)
                results.append((int(status.split(b" ")[1]), {}, body))
            second.join()
            self.assertEqual([(r[0], r[2] == self.slow) for r in results], [(200, True)] * 2)
            self.assertTrue(wait_no_connections(self.nginx.port))
        lines = self.nginx.wait_log(before + 2)[before:]
        self.assertEqual([l[1] for l in lines], ["HTTP/2.0"] * 2)
        self.assertEqual(lines[0][2], lines[1][2])  # the same connection serial number


if __name__ == "__main__":
    unittest.main()
