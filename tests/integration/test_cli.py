"""Start-up of the real binary: option errors, the help request, the usage text, the target URL
check, the "listening on" line and listen failures, each ending with status 2."""

import os
import re
import socket
import subprocess
import time
import unittest

from harness import BIN, Relay, free_port, listening_ports, read_response, run_relay

USAGE_BODY = (
    b"  -p int\n"
    b"    \tport (default 28080)\n"
    b"  -t string\n"
    b"    \ttemplate (default \"{{ . }}\")\n"
    b"  -y string\n"
    b"    \ttarget (default \"http://localhost:41912\")\n")
USAGE = b"Usage of " + os.fsencode(BIN) + b":\n" + USAGE_BODY

LOG_PREFIX = rb"\d{4}/\d\d/\d\d \d\d:\d\d:\d\d "


def listening_line(port):
    return LOG_PREFIX + b"listening on " + str(port).encode() + b"\n"


class FatalStopMixin:
    def assertFatal(self, result, before, text):
        """The process wrote `before`, then "panic: TEXT", an empty line and a trace; status 2."""
        self.assertEqual(result.returncode, 2, result.stderr)
        head = before + b"panic: " + text + b"\n\n"
        self.assertEqual(result.stderr[:len(head)], head)
        self.assertRegex(result.stderr[len(head):], rb"^thread \d+ \[running\]:\n#0 ")
        self.assertEqual(result.stdout, b"")


class OptionErrorTest(FatalStopMixin, unittest.TestCase):
    def test_each_option_error_writes_line_usage_and_fatal_stop(self):
        cases = [
            (["-x"], b"flag provided but not defined: -x"),
            (["--nope=1", "-p", "1"], b"flag provided but not defined: -nope"),
            (["---p"], b"bad flag syntax: ---p"),
            (["-=x"], b"bad flag syntax: -=x"),
            (["--="], b"bad flag syntax: --="),
            (["-t"], b"flag needs an argument: -t"),
            (["-p", "1", "--y"], b"flag needs an argument: -y"),
            (["-p", "08080"], b'invalid value "08080" for flag -p: parse error'),
            (["-p="], b'invalid value "" for flag -p: parse error'),
            (["-p", "_1"], b'invalid value "_1" for flag -p: parse error'),
            (["-p", "99999999999999999999"],
             b'invalid value "99999999999999999999" for flag -p: value out of range'),
        ]
        for args, text in cases:
            with self.subTest(args=args):
                self.assertFatal(run_relay(args), text + b"\n" + USAGE, text)

    def test_help_request_writes_only_usage(self):
        for args in (["-h"], ["--help"], ["-help=no", "-x"], ["-p", "1", "--h"]):
            with self.subTest(args=args):
                self.assertFatal(run_relay(args), USAGE, b"flag: help requested")

    def test_usage_header_without_invocation_name(self):
        result = subprocess.run([""] + ["-h"], executable=BIN, capture_output=True, timeout=20)
        self.assertFatal(result, b"Usage:\n" + USAGE_BODY, b"flag: help requested")

    def test_hostile_arguments_are_reported_not_crashed_on(self):
        huge = "9" * 100000
        cases = [
            (["-\x01\x1b[31m=v"], b"flag provided but not defined: -\x01\x1b[31m"),
            ([b"-\xff\xfe"], b"flag provided but not defined: -\xff\xfe"),
            ([b"-p", b"\xff\n\"\\"],
             b'invalid value "\\xff\\n\\"\\\\" for flag -p: parse error'),
            (["-p", huge],
             b'invalid value "' + huge.encode() + b'" for flag -p: value out of range'),
        ]
        for args, text in cases:
            with self.subTest(args=args[:1]):
                self.assertFatal(run_relay(args), text + b"\n" + USAGE, text)


class TargetAndTemplateTest(FatalStopMixin, unittest.TestCase):
    def test_rejected_target_urls_end_before_logging(self):
        cases = [
            (["-y=:foo"], b'parse ":foo": missing protocol scheme'),
            (["-y", "http://[::1/"], b"parse \"http://[::1/\": missing ']' in host"),
            (["-y", "http://h:x/#a"], b'parse "http://h:x/": invalid port ":x" after host'),
            (["-y", "http://a b/"], b'parse "http://a b/": invalid character " " in host name'),
            (["-y", "http://h/#%zz"], b'parse "http://h/#%zz": invalid URL escape "%zz"'),
            (["-y", "x y:z/w"], b'parse "x y:z/w": first path segment in URL cannot contain colon'),
            (["-y", "http://h/\x7f"], b'parse "http://h/\\x7f": invalid control character in URL'),
            (["-y", "http://u{@h/"], b'parse "http://u{@h/": invalid userinfo'),
        ]
        for args, text in cases:
            with self.subTest(args=args):
                self.assertFatal(run_relay(args), b"", text)

    def test_template_syntax_error_ends_before_logging(self):
        result = run_relay(["-t", "{{"])
        self.assertEqual(result.returncode, 2, result.stderr)
        self.assertTrue(result.stderr.startswith(b"panic: template: :1: "), result.stderr)
        self.assertNotIn(b"listening on", result.stderr)


class ListenTest(FatalStopMixin, unittest.TestCase):
    def test_port_out_of_range_logs_then_fails(self):
        for port in ("70000", "-1", "65536"):
            with self.subTest(port=port):
                result = run_relay(["-p", port])
                self.assertEqual(result.returncode, 2, result.stderr)
                line, _, rest = result.stderr.partition(b"\n")
                self.assertRegex(line + b"\n", b"^" + listening_line(port) + b"$")
                self.assertFatal(
                    subprocess.CompletedProcess(result.args, 2, b"", rest), b"",
                    b"listen tcp: address " + port.encode() + b": invalid port")

    def test_second_instance_on_a_port_in_use(self):
        with Relay() as first:
            result = run_relay(["-p", str(first.port)])
            line, _, rest = result.stderr.partition(b"\n")
            self.assertRegex(line + b"\n", b"^" + listening_line(first.port) + b"$")
            self.assertFatal(
                subprocess.CompletedProcess(result.args, result.returncode, b"", rest), b"",
                b"listen tcp :%d: bind: address already in use" % first.port)
            self.assertIsNone(first.proc.poll())  # the first instance still serves

    def test_port_in_hex_and_last_value_wins(self):
        port = free_port()
        with Relay(port=port, extra=["-p=0x%X" % port]) as relay:
            relay.wait_log(b"listening on %d\n" % port)
            self.assertRegex(relay.log(), b"^" + listening_line(port))

    def test_port_zero_listens_on_a_port_the_system_picks(self):
        proc = subprocess.Popen([BIN, "-p", "0"], stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        try:
            deadline = time.monotonic() + 30
            while not listening_ports(proc.pid):
                self.assertIsNone(proc.poll(), "the relay ended instead of listening")
                self.assertLess(time.monotonic(), deadline, "the relay never listened")
                time.sleep(0.02)
            self.assertNotIn(0, listening_ports(proc.pid))
        finally:
            proc.kill()
            _, err = proc.communicate(timeout=10)
        self.assertRegex(err, b"^" + listening_line(0) + b"$")

    def test_arguments_after_the_options_are_ignored(self):
        for extra in (["extra", "words", "-x"], ["-", "-x"], ["--", "-x"]):
            with self.subTest(extra=extra):
                with Relay(extra=extra) as relay:
                    relay.wait_log(b"listening on %d\n" % relay.port)

    def test_empty_target_is_accepted_and_fails_per_request(self):
        with Relay(target="") as relay:
            with relay.connect() as s:
                s.sendall(b"POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\n\r\n{}")
                status, _, body, _ = read_response(s)
            self.assertEqual(status, b"HTTP/1.1 400 Bad Request")
            self.assertTrue(body.startswith(b'Post "": '), body)

    def test_no_arguments_listens_on_28080(self):
        proc = subprocess.Popen([BIN], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE)
        try:
            deadline = time.monotonic() + 30
            while proc.poll() is None and 28080 not in listening_ports(proc.pid):
                self.assertLess(time.monotonic(), deadline, "the relay never listened")
                time.sleep(0.02)
            err = proc.communicate()[1] if proc.poll() is not None else None
            if err is not None:
                # Port 28080 was taken by someone else: the failure must still be the exact one.
                self.assertRegex(err, b"^" + listening_line(28080) +
                                 b"panic: listen tcp :28080: bind: address already in use\n\n")
                self.skipTest("port 28080 in use")
            with socket.create_connection(("127.0.0.1", 28080), timeout=10) as s:
                s.sendall(b"POST /orders?id=7 HTTP/1.1\r\nHost: x\r\nContent-Length: 7\r\n\r\n"
                          b"[1,\"a\"]")
                status, _, body, _ = read_response(s)
            # The default target is http://localhost:41912; nothing listens there in tests.
            self.assertEqual(status, b"HTTP/1.1 400 Bad Request")
            self.assertTrue(body.startswith(b'Post "http://localhost:41912": '), body)
            proc.kill()
            _, err = proc.communicate(timeout=10)
            # The default template prints the whole document.
            self.assertRegex(err, b"^" + listening_line(28080) + LOG_PREFIX +
                             rb'\[1,"a"\] => \[1 a\]\n')
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.communicate(timeout=10)


if __name__ == "__main__":
    unittest.main()
