"""Accepting under descriptor exhaustion: the server logs each failed accept with its growing
delay and goes on accepting once descriptors are free again."""

import os
import re
import resource
import time
import unittest

from harness import BIN, Relay, read_response
from http_wire import request


class AcceptBackOff(unittest.TestCase):
    def setUp(self):
        # An undefined-behaviour-sanitized build checks virtual calls by probing memory through
        # a pipe; with no descriptor left that probe fails and reads as a corrupt object, so
        # such a build cannot run out of descriptors. The test needs a build without it.
        with open(BIN, "rb") as f:
            if b"__ubsan_handle_dynamic_type_cache_miss" in f.read():
                self.skipTest("built with the vptr sanitizer")

    def test_out_of_descriptors_backs_off_then_recovers(self):
        with Relay(target="http://127.0.0.1:1/") as relay:
            pid = relay.proc.pid
            old = resource.prlimit(pid, resource.RLIMIT_NOFILE)
            in_use = len(os.listdir("/proc/%d/fd" % pid))
            resource.prlimit(pid, resource.RLIMIT_NOFILE, (in_use, old[1]))
            conns = [relay.connect() for _ in range(3)]
            try:
                log = relay.wait_log(b"retrying in 40ms\n")
                lines = re.findall(rb"http: Accept error: (.*); retrying in (\w+)\n", log)
                self.assertEqual(lines[0][0],
                                 b"accept tcp [::]:%d: accept4: too many open files" % relay.port)
                self.assertEqual([d for _, d in lines[:4]], [b"5ms", b"10ms", b"20ms", b"40ms"])
            finally:
                resource.prlimit(pid, resource.RLIMIT_NOFILE, old)
            for s in conns:
                s.sendall(request(b"", extra=[b"Connection: close"]))
                status, _, body, _ = read_response(s)
                self.assertEqual(body, b"unexpected end of JSON input\n")
                s.close()
            self.assertIsNone(relay.proc.poll())


if __name__ == "__main__":
    unittest.main()
