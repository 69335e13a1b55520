"""An answer that breaks off never reaches the caller as a complete reply: whatever stage the
target fails at, the caller sees the reply cut (no last chunk, fewer bytes than declared, the
connection ended) and the log has a "!" line with the cause; a whole answer stays whole."""

import gzip
import random
import re
import socket
import struct
import unittest

from harness import Relay, read_all
from http_wire import request, undate
from targets import ScriptTarget

TEXT = bytes(random.Random(7).choice(b"abcdefghij \n") for _ in range(40000))
PACKED = gzip.compress(TEXT)


def chunked(*pieces):
    return b"".join(b"%x\r\n%s\r\n" % (len(p), p) for p in pieces)


def sends(raw, reset=False):
    """A target script: reads the request, sends raw, then closes (with a reset if asked)."""
    def script(conn, req):
        conn.sendall(raw)
        if reset:
            conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    return script


CHUNKED_HEAD = b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
GZIP_HEAD = b"HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\n\r\n"

# (name, what the target sends, cause in the "!" line or None for a whole answer, the body
# bytes the caller gets before the cut, or the whole body)
CASES = [
    ("declared length, nothing sent", b"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n",
     b"unexpected EOF", b""),
    ("declared length, cut mid-body", b"HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n" + TEXT[:3000],
     b"unexpected EOF", TEXT[:3000]),
    ("chunked, cut between chunks", CHUNKED_HEAD + chunked(TEXT[:3000]), b"unexpected EOF", TEXT[:3000]),
    ("chunked, cut inside the first small chunk", CHUNKED_HEAD + b"100\r\nabc", b"unexpected EOF", b"abc"),
    ("bad chunk size", CHUNKED_HEAD + chunked(TEXT[:3000]) + b"zz\r\n", b"malformed chunked encoding",
     TEXT[:3000]),
    ("chunk data without its line end", CHUNKED_HEAD + b"3\r\nabcXY", b"malformed chunked encoding", b"abc"),
    ("trailer without a colon", CHUNKED_HEAD + chunked(b"ok") + b"0\r\nNoColon\r\n\r\n",
     b"malformed chunked encoding", b"ok"),
    ("trailer with NUL", CHUNKED_HEAD + chunked(b"ok") + b"0\r\nX: a\x00b\r\n\r\n",
     b"malformed chunked encoding", b"ok"),
    ("folded trailer", CHUNKED_HEAD + chunked(b"ok") + b"0\r\nX: a\r\n b\r\n\r\n",
     b"malformed chunked encoding", b"ok"),
    ("trailer ending in a bare LF", CHUNKED_HEAD + chunked(b"ok") + b"0\r\nX: a\n\r\n",
     b"malformed chunked encoding", b"ok"),
    ("corrupt gzip from the first byte", GZIP_HEAD + b"not gzip at all", b"gzip: invalid header", b""),
    ("gzip cut mid-stream", GZIP_HEAD + PACKED[:len(PACKED) // 2], b"unexpected EOF", None),
    ("gzip corrupt mid-stream", GZIP_HEAD + PACKED[:len(PACKED) // 2]
     + bytes(b ^ 0x55 for b in PACKED[len(PACKED) // 2:]), b"gzip: ", None),
    ("reset mid-body", b"HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n" + TEXT[:3000],
     b"connection reset by peer", None),
    # Whole answers, for contrast.
    ("chunked with a trailer", CHUNKED_HEAD + chunked(TEXT[:3000]) + b"0\r\nX-Sum: 1\r\n\r\n", None, TEXT[:3000]),
    ("gzip, whole", GZIP_HEAD + PACKED, None, TEXT),
    ("until the close", b"HTTP/1.1 200 OK\r\n\r\n" + TEXT[:3000], None, TEXT[:3000]),
]


def parse_reply(raw):
    """(head bytes, body bytes decoded, complete): complete when the framing says the body ended."""
    head, _, rest = raw.partition(b"\r\n\r\n")
    fields = {k.lower(): v for k, _, v in (l.partition(b": ") for l in head.split(b"\r\n")[1:])}
    if b"content-length" in fields:
        n = int(fields[b"content-length"])
        return head, rest[:n], len(rest) == n
    if fields.get(b"transfer-encoding") == b"chunked":
        body = b""
        while True:
            line, sep, rest = rest.partition(b"\r\n")
            if not sep:
                return head, body, False
            size = int(line, 16)
            if size == 0:
                return head, body, rest == b"\r\n"
            if len(rest) < size + 2:
                return head, body + rest[:size], False
            body, rest = body + rest[:size], rest[size + 2:]
    return head, rest, True  # until the close


class BrokenAnswers(unittest.TestCase):
    def test_a_cut_answer_never_looks_whole(self):
        for name, raw, cause, body in CASES:
            with self.subTest(name), ScriptTarget(sends(raw, reset=name.startswith("reset"))) as target, \
                    Relay(target=target.url) as relay:
                with relay.connect() as s:
                    s.sendall(request(b"{}", extra=[b"Connection: close"] if cause is None else []))
                    got = read_all(s)  # a cut reply ends with the connection, a whole one too
                head, decoded, complete = parse_reply(got)
                self.assertTrue(head.startswith(b"HTTP/1.1 200 OK\r\n"), got[:300])
                if body is not None:
                    self.assertEqual(decoded, body)
                if cause is None:
                    self.assertTrue(complete)
                    relay.wait_log(b" => ")
                    self.assertNotIn(b"\n! ", b"\n" + relay.log().split(b" => ", 1)[1])
                else:
                    self.assertFalse(complete, undate(got[:300]))
                    self.assertNotIn(b"Content-Length: %d\r\n" % len(decoded), head)
                    line = relay.wait_log(b'! Post "%s": ' % target.url.encode())
                    self.assertRegex(line, rb'! Post "[^"]+": [^\n]*' + re.escape(cause))

    def test_a_cut_answer_to_an_http10_caller_ends_in_a_reset(self):
        # A body running until the close cannot show the cut by its framing: the reset does.
        with ScriptTarget(sends(CHUNKED_HEAD + chunked(TEXT[:3000]))) as target, \
                Relay(target=target.url) as relay:
            with relay.connect() as s:
                s.sendall(request(b"{}", version=b"HTTP/1.0"))
                with self.assertRaises(ConnectionResetError):
                    while s.recv(65536):
                        pass
            relay.wait_log(b'! Post "%s": unexpected EOF' % target.url.encode())


if __name__ == "__main__":
    unittest.main()
