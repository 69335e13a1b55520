"""https targets over HTTP/1.1: nginx and openssl s_server with a throwaway CA that the relay
trusts through SSL_CERT_FILE; verification failures and old protocol versions are refused."""

import os
import unittest

from harness import Relay
from targets import Nginx, Pki, SServer, environ, post, wait_no_connections

FIELDS = ["request", "protocol", "connection", "transfer_encoding", "content_length",
          "accept_encoding", "user_agent", "x_custom", "gzip_ratio", "reused", "server_name", "uri", "ssl_protocol"]


class Tls(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.pki = Pki()
        cls.key, cls.cert = cls.pki.cert("localhost", ["DNS:localhost", "IP:127.0.0.1"])
        cls.other_key, cls.other_cert = cls.pki.cert("other", ["DNS:other.example"])
        cls.text = b"".join(b"tls line %d\n" % i for i in range(3000))
        cls.nginx = Nginx("""
server {
  listen 127.0.0.1:{port} ssl;
  ssl_certificate %s;
  ssl_certificate_key %s;
  ssl_protocols TLSv1.2 TLSv1.3;
  location /hop/ { return 302 https://127.0.0.1:{port}/end; }
  location /end { return 200 "end"; }
  location /dav/ { dav_methods PUT; create_full_put_path on; }
  location /gz/ { gzip on; gzip_types text/plain; gzip_min_length 1; }
}
""" % (cls.cert, cls.key))
        os.makedirs(os.path.join(cls.nginx.root, "gz"))
        with open(os.path.join(cls.nginx.root, "gz", "t.txt"), "wb") as f:
            f.write(cls.text)

    @classmethod
    def tearDownClass(cls):
        cls.nginx.close()
        cls.pki.close()

    def log(self):
        return dict(zip(FIELDS, self.nginx.access_log()[-1]))

    def test_put_over_http1(self):
        for host in ("localhost", "127.0.0.1"):
            with self.subTest(host=host):
                target = "https://%s:%d/dav/%s.txt" % (host, self.nginx.port, host)
                with environ(SSL_CERT_FILE=self.pki.ca), Relay(template="{{ .t }}", target=target) as relay:
                    code, _, _ = post(relay, b'{"t":"over tls"}', method=b"PUT",
                                      headers=[(b"X-Custom", b"v")])
                self.assertEqual(code, 201)
                self.assertEqual(self.nginx.file("dav/%s.txt" % host), b"over tls")
                log = self.log()
                self.assertEqual((log["protocol"], log["transfer_encoding"], log["x_custom"]),
                                 ("HTTP/1.1", "chunked", "v"))
                self.assertTrue(wait_no_connections(self.nginx.port))

    def test_gzip_over_http1(self):
        target = "https://localhost:%d/gz/t.txt" % self.nginx.port
        with environ(SSL_CERT_FILE=self.pki.ca), Relay(target=target) as relay:
            code, headers, body = post(relay, method=b"GET")
        self.assertEqual((code, body), (200, self.text))
        self.assertNotIn(b"content-encoding", headers)
        self.assertNotEqual(self.log()["gzip_ratio"], "-")

    def test_sessions_resume_per_target(self):
        # The first request makes a full handshake with each host of its redirect; the second
        # resumes both. A session never serves another host: 127.0.0.1 gets a full handshake
        # although localhost's session is held by then. TLS 1.3 resumes with a ticket, TLS 1.2
        # with a ticket or, from a target that issues none, with the session's id.
        tls12 = """
server {
  listen 127.0.0.1:{port} ssl;
  ssl_certificate %s;
  ssl_certificate_key %s;
  ssl_protocols TLSv1.2;
  ssl_session_cache shared:ids:1m;
  ssl_session_tickets %s;
  location /hop/ { return 302 https://127.0.0.1:{port}/end; }
  location /end { return 200 "end"; }
}"""
        ticket12 = Nginx(tls12 % (self.cert, self.key, "on"))
        id12 = Nginx(tls12 % (self.cert, self.key, "off"))
        try:
            for name, nginx, protocol in [("TLS 1.3 ticket", self.nginx, "TLSv1.3"),
                                          ("TLS 1.2 ticket", ticket12, "TLSv1.2"),
                                          ("TLS 1.2 session id", id12, "TLSv1.2")]:
                with self.subTest(name):
                    target = "https://localhost:%d/hop/" % nginx.port
                    seen = len(nginx.access_log())
                    with environ(SSL_CERT_FILE=self.pki.ca), Relay(target=target) as relay:
                        for _ in range(2):
                            code, _, body = post(relay)
                            self.assertEqual((code, body), (200, b"end"))
                    lines = [dict(zip(FIELDS, line)) for line in nginx.wait_log(seen + 4)[seen:]]
                    self.assertEqual([(l["uri"], l["server_name"], l["reused"]) for l in lines],
                                     [("/hop/", "localhost", "."), ("/end", "-", "."),
                                      ("/hop/", "localhost", "r"), ("/end", "-", "r")])
                    self.assertEqual({l["ssl_protocol"] for l in lines}, {protocol})
        finally:
            ticket12.close()
            id12.close()

    def test_refusals(self):
        mismatch = SServer(self.other_key, self.other_cert)
        old = SServer(self.key, self.cert, "-tls1_1", "-cipher", "DEFAULT@SECLEVEL=0")
        try:
            cases = [
                # The system's own trust store does not hold the test CA.
                ("https://localhost:%d/" % self.nginx.port, None,
                 "tls: failed to verify certificate: x509: unable to get local issuer certificate"),
                ("https://localhost:%d/" % mismatch.port, self.pki.ca,
                 "tls: failed to verify certificate: x509: hostname mismatch"),
                ("https://127.0.0.1:%d/" % mismatch.port, self.pki.ca,
                 "tls: failed to verify certificate: x509: IP address mismatch"),
                ("https://localhost:%d/" % old.port, self.pki.ca,
                 "tls: handshake failure: tlsv1 alert protocol version"),
            ]
            for target, ca, cause in cases:
                with self.subTest(target=target):
                    with environ(SSL_CERT_FILE=ca), Relay(target=target) as relay:
                        code, _, body = post(relay)
                    self.assertEqual((code, body), (400, b'Post "%s": %s\n' % (target.encode(), cause.encode())))
        finally:
            mismatch.close()
            old.close()


if __name__ == "__main__":
    unittest.main()
