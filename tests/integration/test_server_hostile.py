"""Hostile and broken callers: random bytes, mutated requests and callers that vanish at every
point leave the relay serving, with no descriptor left behind."""

import os
import random
import socket
import threading
import time
import unittest

from harness import Relay, RecordingTarget, read_response
from http_wire import answer, request
from targets import wait_no_accepted

GOOD = (b"POST /p HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\nX-A: 1\r\n\r\n"
        b"5\r\n[1,2]\r\n0\r\n\r\n")


def mutate(rng, data):
    data = bytearray(data)
    for _ in range(rng.randint(1, 6)):
        op = rng.randint(0, 2)
        at = rng.randrange(len(data) + 1)
        if op == 0 and data:
            del data[at:at + rng.randint(1, 4)]
        elif op == 1:
            data[at:at] = bytes(rng.randrange(256) for _ in range(rng.randint(1, 4)))
        elif data:
            data[min(at, len(data) - 1)] = rng.choice(b"\r\n :\x00\x7f;0")
    return bytes(data)


class Hostile(unittest.TestCase):
    def test_random_and_truncated_requests_cost_nothing(self):
        with RecordingTarget(answer(body=b"ok", length=True)) as target, \
                Relay(target=target.url) as relay:
            fds = lambda: len(os.listdir("/proc/%d/fd" % relay.proc.pid))
            # The baseline once the relay has closed the start-up probe's connection.
            self.assertTrue(wait_no_accepted(relay.port))
            baseline = fds()
            rng = random.Random(1234)
            inputs = [mutate(rng, GOOD) for _ in range(150)]
            inputs += [bytes(rng.randrange(256) for _ in range(rng.randint(1, 300)))
                       for _ in range(50)]
            inputs += [GOOD[:n] for n in range(0, len(GOOD), 3)]

            def attack(chunk):
                for data in chunk:
                    try:
                        with relay.connect(timeout=5) as s:
                            s.sendall(data)
                            if rng.random() < 0.5:
                                s.shutdown(socket.SHUT_WR)
                            s.settimeout(0.3)  # an unfinished request gets no answer
                            s.recv(65536)
                    except OSError:
                        pass

            threads = [threading.Thread(target=attack, args=(inputs[i::8],)) for i in range(8)]
            for t in threads:
                t.start()
            for t in threads:
                t.join(60)
            self.assertIsNone(relay.proc.poll())
            with relay.connect() as s:
                s.sendall(GOOD)
                self.assertEqual(read_response(s)[2], b"ok")
            deadline = time.time() + 60
            while fds() > baseline and time.time() < deadline:
                time.sleep(0.05)
            self.assertLessEqual(fds(), baseline)
            self.assertNotIn(b"runtime error", relay.log())
            self.assertNotIn(b"panic", relay.log())


if __name__ == "__main__":
    unittest.main()
