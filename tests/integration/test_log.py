"""A log that cannot be written never stops the relay: with standard error a pipe whose reader
has gone, a pipe nobody reads or a full device, every caller still gets its reply."""

import os
import socket
import subprocess
import unittest

from harness import BIN, RecordingTarget, listen_on_free_port
from targets import post


class Unwritable:
    """Standard error for the relay, and what the test keeps of it."""

    def __init__(self, kind):
        self.keep = []
        if kind == "/dev/full":
            self.fd = os.open("/dev/full", os.O_WRONLY)
            return
        r, self.fd = os.pipe()
        if kind == "closed pipe":
            os.close(r)
        else:  # a pipe nobody reads: it fills up and stays full
            self.keep.append(r)

    def close(self):
        for fd in [self.fd] + self.keep:
            os.close(fd)


class Port:
    """What post() needs of a relay started by hand."""

    def __init__(self, port):
        self.port = port

    def connect(self, timeout=10):
        return socket.create_connection(("127.0.0.1", self.port), timeout=timeout)


class UnwritableLog(unittest.TestCase):
    def test_callers_are_served_whatever_becomes_of_the_log(self):
        body = b'{"pad":"' + b"p" * 4000 + b'"}'  # 40 lines fill a pipe's 64 KiB
        for kind in ("closed pipe", "pipe nobody reads", "/dev/full"):
            with self.subTest(kind), RecordingTarget() as target:
                err = Unwritable(kind)
                port, proc = listen_on_free_port(lambda port: subprocess.Popen(
                    [BIN, "-p", str(port), "-t", "{{len .pad}}", "-y", target.url],
                    stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=err.fd), "jsonrelay")
                try:
                    for _ in range(60):
                        self.assertEqual(post(Port(port), body)[::2], (200, b"ok"))
                    self.assertIsNone(proc.poll())
                finally:
                    proc.kill()
                    proc.wait()
                    err.close()


if __name__ == "__main__":
    unittest.main()
