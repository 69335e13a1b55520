"""Runs `jsonrelay-render --serve` for tests: Playground() starts it on a free port of
127.0.0.1, waits for the line that says where it serves, and talks to it over HTTP."""

import json
import re
import subprocess
import threading
import unittest
import urllib.error
import urllib.request

import harness

RENDER = harness.RENDER
SERVING = re.compile(rb"^jsonrelay-render: serving the playground on (http://\S+/) \(([^)]*)\)\n")


class Playground:
    def __init__(self, where="0"):
        self.proc = subprocess.Popen([RENDER, "--serve", where], stdin=subprocess.DEVNULL,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        # The first line of standard error says where it serves, once the port is bound.
        self.first_line = self.proc.stderr.readline()
        m = SERVING.match(self.first_line)
        if not m:
            self.proc.kill()
            self.proc.wait()
            raise RuntimeError("playground did not start: %r %r" %
                               (self.first_line, self.proc.stderr.read()))
        self.url = m.group(1).decode()
        self.note = m.group(2).decode()
        self._rest = bytearray()
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()

    def _read(self):
        for chunk in iter(lambda: self.proc.stderr.read1(65536), b""):
            self._rest += chunk

    def close(self):
        self.proc.kill()
        self.proc.wait()
        self._reader.join(5)
        self.proc.stderr.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def request(self, path, body=None, content_type="application/json", method=None,
                timeout=60):
        """(status, headers, body bytes) of one request."""
        req = urllib.request.Request(self.url.rstrip("/") + path, data=body, method=method)
        if body is not None and content_type:
            req.add_header("Content-Type", content_type)
        try:
            with urllib.request.urlopen(req, timeout=timeout) as r:
                return r.status, r.headers, r.read()
        except urllib.error.HTTPError as e:
            return e.code, e.headers, e.read()

    def render(self, template, document, json_check=False, timeout=60):
        """The answer to POST /render, decoded."""
        body = json.dumps({"template": template, "document": document,
                           "options": {"json": json_check}}).encode()
        status, _, answer = self.request("/render", body, timeout=timeout)
        if status != 200:
            raise AssertionError("render answered %d: %r" % (status, answer))
        return json.loads(answer)


class PlaygroundTestCase(unittest.TestCase):
    """Tests that share one playground, self.p, started for the class."""

    @classmethod
    def setUpClass(cls):
        cls.p = Playground()

    @classmethod
    def tearDownClass(cls):
        cls.p.close()
