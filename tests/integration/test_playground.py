"""jsonrelay-render --serve over real sockets: where it listens and what it says at start-up,
the render API's answers (output, errors placed in the template or the document, the JSON
check, warnings), every cap, and a server that keeps answering after each."""

import json
import os
import socket
import subprocess
import threading
import unittest

import harness
from playground import RENDER, Playground, PlaygroundTestCase

MIB = 1 << 20
EXAMPLES = os.path.join(harness.SOURCE_DIR, "docs", "examples")


def refused(host, port):
    try:
        with socket.create_connection((host, port), timeout=5):
            return False
    except ConnectionRefusedError:
        return True


class ListeningTest(unittest.TestCase):
    def test_loopback_unless_an_address_is_given(self):
        with Playground() as p:
            self.assertTrue(p.url.startswith("http://127.0.0.1:"), p.url)
            self.assertEqual(p.note, "this machine only; --serve ADDRESS:PORT listens elsewhere")
            port = int(p.url.rsplit(":", 1)[1].rstrip("/"))
            self.assertTrue(refused("127.0.0.2", port))
            self.assertEqual(p.request("/")[0], 200)
        with Playground("127.0.0.2:0") as p:
            self.assertTrue(p.url.startswith("http://127.0.0.2:"), p.url)
            self.assertEqual(p.request("/")[0], 200)
        with Playground("0.0.0.0:0") as p:
            self.assertEqual(p.note,
                             "reachable from other machines: anyone who reaches it can run renders")

    def test_bad_addresses_and_ports_in_use(self):
        for where in ("", "x", "1.2.3.4:", "::1:80", "80000", "localhost:80"):
            with self.subTest(where=where):
                p = subprocess.run([RENDER, "--serve", where], capture_output=True, timeout=30)
                if where == "localhost:80":
                    self.assertEqual(p.returncode, 69)
                    self.assertEqual(p.stderr, b"jsonrelay-render: listen tcp localhost:80: "
                                               b"not an IP address\n")
                    continue
                self.assertEqual(p.returncode, 64)
                self.assertEqual(p.stderr, b"jsonrelay-render: --serve: '%s' is not "
                                           b"[ADDRESS:]PORT\n" % where.encode())
        with Playground() as first:
            port = first.url.rsplit(":", 1)[1].rstrip("/")
            p = subprocess.run([RENDER, "--serve", port], capture_output=True, timeout=30)
            self.assertEqual(p.returncode, 69)
            self.assertEqual(p.stderr, b"jsonrelay-render: listen tcp 127.0.0.1:%s: bind: "
                                       b"address already in use\n" % port.encode())
        p = subprocess.run([RENDER, "--serve", "0", "-t", "x"], capture_output=True, timeout=30)
        self.assertEqual(p.returncode, 64)
        self.assertTrue(p.stderr.startswith(
            b"jsonrelay-render: --serve takes no other option and no operand\n"), p.stderr)


class ApiTest(PlaygroundTestCase):
    def test_answers_place_errors_and_warnings(self):
        cases = [
            # (template, document, json check, expected answer members)
            ('{"text": "{{.alert.name}}"}', '{"alert":{"name":"HighCPU"}}', True,
             {"output": '{"text": "HighCPU"}', "error": None, "json": None, "warnings": []}),
            # A misspelled field, and a <nil> inside print.
            ('{{.alert.nmae}}\n{{print .x}}', '{"alert":{}}', False,
             {"output": "<no value>\n<nil>", "error": None, "warnings": [
                 {"printed": "<no value>", "action": "{{.alert.nmae}}", "offset": 2,
                  "line": 1, "column": 2, "output_offset": 0, "count": 1},
                 {"printed": "<nil>", "action": "{{print .x}}", "offset": 18, "line": 2,
                  "column": 2, "output_offset": 11, "count": 1}]}),
            # A null in the middle of a path.
            ('{\n  "msg": {{printf "%q" .head_commit.message}}\n}', '{"head_commit": null}',
             False,
             {"output": "", "warnings": [], "error": {
                 "text": 'template: :2:35: executing "" at <.head_commit.message>: nil '
                         'pointer evaluating any.message',
                 "in": "template", "offset": 37, "line": 2, "column": 35}}),
            # A parse error, placed at its token (the text names its line only).
            ("ok\n  {{foo .a}}", "{}", False,
             {"error": {"text": 'template: :2: function "foo" not defined', "in": "template",
                        "offset": 7, "line": 2, "column": 4}}),
            # A document that does not decode, placed at its byte; é takes two.
            ("{{.}}", '{"é": [1,\n 2,]}', False,
             {"error": {"text": "invalid character ']' looking for beginning of value",
                        "in": "document", "offset": 14, "line": 2, "column": 3}}),
            ("{{.}}", "", False,
             {"error": {"text": "unexpected end of JSON input", "in": "document",
                        "offset": 0, "line": 1, "column": 0}}),
            # The JSON check, placed in the output.
            ('{"tags": [{{range .}}"{{.}}",{{end}}]}', '["a","b"]', True,
             {"output": '{"tags": ["a","b",]}', "error": None,
              "json": {"text": "invalid character ']' looking for beginning of value",
                       "offset": 18, "line": 1, "column": 18}}),
            # Bytes of the output that are not UTF-8 come as U+FFFD.
            ('{{"\\xff"}}é', "{}", False, {"output": "\ufffdé", "error": None}),
        ]
        for template, document, json_check, expected in cases:
            with self.subTest(template=template, document=document):
                answer = self.p.render(template, document, json_check)
                self.assertIsNone(answer["cap"])
                for key, value in expected.items():
                    self.assertEqual(answer[key], value, key)

    def test_requests_that_are_not_renders(self):
        cases = [
            ("/render", b'{"template": "x"}', "application/json", 400,
             {"problem": 'the request has no "document" string'}),
            ("/render", b"[", "application/json", 400,
             {"problem": "the request is not JSON: unexpected end of JSON input"}),
            ("/render", b'{"template": "x", "document": "{}"}', "text/plain", 415,
             {"problem": "a render request is sent as application/json"}),
            ("/render", b'"' + b"x" * (13 * MIB) + b'"', "application/json", 413,
             {"problem": "the request is longer than 13631488 bytes"}),
        ]
        for path, body, content_type, status, answer in cases:
            with self.subTest(body=body[:40], content_type=content_type):
                got = self.p.request(path, body, content_type)
                self.assertEqual((got[0], json.loads(got[2])), (status, answer))
        self.assertEqual(self.p.request("/render")[0], 405)
        self.assertEqual(self.p.request("/nothing")[0], 404)

    def test_page_needs_nothing_from_elsewhere(self):
        status, headers, page = self.p.request("/")
        self.assertEqual(status, 200)
        self.assertEqual(headers["Content-Type"], "text/html; charset=utf-8")
        self.assertIn("default-src 'self'", headers["Content-Security-Policy"])
        for path, kind in (("/page.js", "text/javascript"), ("/page.css", "text/css")):
            status, headers, body = self.p.request(path)
            self.assertEqual((status, headers["Content-Type"]), (200, kind + "; charset=utf-8"))
            page += body
        self.assertNotIn(b"http:", page)
        self.assertNotIn(b"https:", page)
        self.assertNotIn(b"//cdn", page)

    def test_examples_are_the_cookbooks(self):
        status, _, body = self.p.request("/examples")
        self.assertEqual(status, 200)
        examples = {e["name"]: e for e in json.loads(body)}
        self.assertEqual(sorted(examples), sorted(os.listdir(EXAMPLES)))
        for name, e in examples.items():
            d = os.path.join(EXAMPLES, name)
            with self.subTest(example=name):
                for key, f in (("template", "template.tmpl"), ("document", "input.json"),
                               ("expected", "expected.txt")):
                    with open(os.path.join(d, f), encoding="utf-8") as fh:
                        self.assertEqual(e[key], fh.read(), f)
                self.assertEqual(e["json"], os.path.exists(os.path.join(d, "options")))
                answer = self.p.render(e["template"], e["document"], e["json"])
                self.assertEqual(answer["output"], e["expected"])


class CapsTest(PlaygroundTestCase):
    """Each cap ends the render with an answer that names it; the next request is served."""

    def assertServes(self):
        self.assertEqual(self.p.render("{{.a}}", '{"a": 1}')["output"], "1")

    def test_caps(self):
        thousand = "[" + ",".join(["0"] * 1000) + "]"
        forty = "[" + ",".join(["0"] * 40) + "]"
        cases = [
            # (cap, template, document)
            ("cpu", "{{range .}}{{range $}}{{range $}}{{end}}{{end}}{{end}}", thousand),
            ("memory", '{{$s := "0123456789abcdef"}}{{range .}}{{$s = print $s $s}}{{end}}',
             forty),
            ("output", '{{range .}}{{range $}}{{printf "%0100d" 1}}{{end}}{{end}}', thousand),
            # Text alone, between print actions.
            ("output", "{{range .}}{{range $}}" + "x" * 100 + "{{end}}{{end}}", thousand),
            ("template", "x" * (MIB + 1), "{}"),
        ]
        for cap, template, document in cases:
            with self.subTest(cap=cap, template=template[:60]):
                answer = self.p.render(template, document)
                self.assertEqual(answer["cap"]["name"], cap, answer["cap"])
                self.assertEqual(answer["output"], "")
                self.assertServes()

    def test_document_cap_renders_what_the_relay_reads(self):
        exact = '"' + "x" * (MIB - 2) + '"'
        answer = self.p.render("{{len .}}", exact)
        self.assertEqual((answer["output"], answer["cap"]), ("1048574", None))
        answer = self.p.render("{{len .}}", exact + " ")
        self.assertEqual(answer["cap"]["name"], "document")
        self.assertEqual(answer["cap"]["text"], "the document is longer than 1048576 bytes; only "
                                                "the first 1048576 are used, as the relay reads them")
        self.assertEqual(answer["output"], "1048574")
        answer = self.p.render("{{len .}}", exact[:-1] + 'xx"')
        self.assertEqual(answer["error"]["text"], "unexpected end of JSON input")
        self.assertEqual(answer["error"]["offset"], MIB)

    def test_hostile_renders_at_once_leave_the_server_answering(self):
        thousand = "[" + ",".join(["0"] * 1000) + "]"
        deep = "[" * 10000 + "]" * 10000
        hostile = [
            ("{{range .}}{{range $}}{{range $}}{{end}}{{end}}{{end}}", thousand),
            ('{{define "r"}}{{template "r" .}}{{end}}{{template "r" .}}', "{}"),
            ("{{.}}" * 1000, deep),
            ("(" * 5000 + "{{" + "(" * 100000 + ".a" + ")" * 100000 + "}}", "{}"),
        ] * 2
        answers = []

        def run(t, d):
            answers.append(self.p.render(t, d, timeout=120))

        threads = [threading.Thread(target=run, args=case) for case in hostile]
        for t in threads:
            t.start()
        for t in threads:
            t.join(180)
        self.assertEqual(len(answers), len(hostile))
        self.assertServes()


if __name__ == "__main__":
    unittest.main()
