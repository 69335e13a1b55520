"""Accepting under descriptor exhaustion: the server logs each failed accept with its growing
delay and goes on accepting once descriptors are free again."""

import os
import re
import resource
import time
import unittest

from harness import BIN, Relay, read_response
from http_wire import request


def descriptors(pid):
    """The process's descriptor numbers, and whether each socket among them listens."""
    links = {}
    for fd in os.listdir("/proc/%d/fd" % pid):
        try:
            links[int(fd)] = os.readlink("/proc/%d/fd/%s" % (pid, fd))
        except OSError:
            pass  # closed meanwhile
    listening = set()
    for table in ("/proc/%d/net/tcp" % pid, "/proc/%d/net/tcp6" % pid):
        with open(table) as f:
            for row in f.read().splitlines()[1:]:
                fields = row.split()
                if fields[3] == "0A":
                    listening.add("socket:[%s]" % fields[9])
    return links, listening


def settled_lowest_free(pid, timeout=10):
    """The lowest free descriptor number once the relay holds no connection (the harness's
    readiness probe is served and closed by then): a limit at that number leaves no slot."""
    deadline = time.time() + timeout
    while time.time() < deadline:
        links, listening = descriptors(pid)
        if not any(l.startswith("socket:") and l not in listening for l in links.values()):
            return next(n for n in range(len(links) + 1) if n not in links)
        time.sleep(0.01)
    raise AssertionError("the relay kept a connection open: %r" % descriptors(pid)[0])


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
            resource.prlimit(pid, resource.RLIMIT_NOFILE, (settled_lowest_free(pid), old[1]))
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
