"""Interoperability with a real, independent HTTP server: nginx started in a temporary prefix
receives chunked uploads, gzips answers and redirects."""

import os
import unittest

from harness import Relay
from targets import Nginx, post

SERVERS = """
server {
  listen 127.0.0.1:{port};
  location /dav/ { dav_methods PUT; create_full_put_path on; }
  location /gz/ { gzip on; gzip_types text/plain; gzip_min_length 1; }
  location = /moved { return 302 /dav/landing.txt; }
}
"""

FIELDS = ["request", "protocol", "connection", "transfer_encoding", "content_length",
          "accept_encoding", "user_agent", "x_custom", "gzip_ratio"]


class Nginx1(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.text = b"".join(b"line %d of a text that gzips well\n" % i for i in range(2000))
        cls.nginx = Nginx(SERVERS, files={"big.txt": cls.text})
        os.makedirs(os.path.join(cls.nginx.root, "dav"))
        with open(os.path.join(cls.nginx.root, "dav", "landing.txt"), "wb") as f:
            f.write(b"landed\n")
        cls.base = "http://127.0.0.1:%d" % cls.nginx.port

    @classmethod
    def tearDownClass(cls):
        cls.nginx.close()

    def setUp(self):
        # nginx writes a request's log line after sending its answer, so tests wait for it.
        self.logged = len(self.nginx.access_log())

    def last_log(self, requests=1):
        return dict(zip(FIELDS, self.nginx.wait_log(self.logged + requests)[-1]))

    def test_chunked_put_is_stored_exactly(self):
        text = "tab\there, quote \" and ünïcode"
        with Relay(template="{{ .a }}", target=self.base + "/dav/put.txt") as relay:
            code, _, _ = post(relay, b'{"a":"tab\\there, quote \\" and \xc3\xbcn\xc3\xafcode"}',
                              method=b"PUT", headers=[(b"X-Custom", b"c1")])
        self.assertEqual(code, 201)
        self.assertEqual(self.nginx.file("dav/put.txt"), text.encode())
        log = self.last_log()
        self.assertEqual((log["request"], log["transfer_encoding"], log["content_length"],
                          log["user_agent"], log["x_custom"]),
                         ("PUT /dav/put.txt HTTP/1.1", "chunked", "-", "jsonrelay/0.1", "c1"))

    def test_gzip_answer_is_decompressed(self):
        os.makedirs(os.path.join(self.nginx.root, "gz"), exist_ok=True)
        with open(os.path.join(self.nginx.root, "gz", "big.txt"), "wb") as f:
            f.write(self.text)
        with Relay(target=self.base + "/gz/big.txt") as relay:
            code, headers, body = post(relay, method=b"GET")
        self.assertEqual((code, body), (200, self.text))
        self.assertNotIn(b"content-encoding", headers)
        log = self.last_log()
        self.assertEqual(log["accept_encoding"], "gzip")
        self.assertNotEqual(log["gzip_ratio"], "-")  # nginx did compress

    def test_redirect_is_followed_with_get(self):
        with Relay(target=self.base + "/moved") as relay:
            code, _, body = post(relay)
        self.assertEqual((code, body), (200, b"landed\n"))
        lines = self.nginx.wait_log(self.logged + 2)[-2:]
        self.assertEqual([l[0] for l in lines], ["POST /moved HTTP/1.1", "GET /dav/landing.txt HTTP/1.1"])


if __name__ == "__main__":
    unittest.main()
