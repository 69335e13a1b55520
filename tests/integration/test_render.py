"""jsonrelay-render as a user runs it: exit statuses, the exact texts on standard output and
standard error, and the same results as the relay itself for the same template and document."""

import os
import shutil
import subprocess
import tempfile
import unittest

import harness
import programs  # noqa: E402 (on the path harness sets)

RENDER = harness.RENDER
MIB = 1 << 20


def render(args, stdin=b"", timeout=60):
    return subprocess.run([RENDER] + list(args), input=stdin, capture_output=True,
                          timeout=timeout)


class RenderTest(unittest.TestCase):
    def assertRun(self, p, status, out=b"", err=b""):
        self.assertEqual((p.returncode, p.stdout, p.stderr), (status, out, err))

    def test_writes_the_rendered_text_byte_for_byte(self):
        doc = '{"b":2,"a":1,"s":"é\\u00e9<b>","n":1000000}'.encode()
        self.assertRun(render([], doc), 0, b"map[a:1 b:2 n:1e+06 s:\xc3\xa9\xc3\xa9<b>]")
        self.assertRun(render(["-t", "x{{.s}}\n\n"], doc), 0, "xéé<b>\n\n".encode())
        self.assertRun(render(["-t", ""], doc), 0)
        with tempfile.TemporaryDirectory() as d:
            doc_path = os.path.join(d, "doc.json")
            tmpl_path = os.path.join(d, "t.tmpl")
            with open(doc_path, "wb") as f:
                f.write(doc)
            with open(tmpl_path, "wb") as f:
                f.write(b"{{.a}}\n")  # the file's final line feed is template text
            self.assertRun(render(["-f", tmpl_path, doc_path]), 0, b"1\n")
            self.assertRun(render([doc_path, "--template-file=" + tmpl_path]), 0, b"1\n")
            self.assertRun(render(["-f", "-", doc_path], b"{{.b}}"), 0, b"2")
            self.assertRun(render(["-t", "{{.b}}", "-"], doc), 0, b"2")

    def test_failures_give_the_relays_texts(self):
        cases = [
            # (args, document, status, standard error)
            ([], b"", 1, b"unexpected end of JSON input\n"),
            ([], b"hello", 1, b"invalid character 'h' looking for beginning of value\n"),
            ([], b"[1,]", 1, b"invalid character ']' looking for beginning of value\n"),
            (["-t", "{{template \"x\"}}"], b"{}", 1,
             b"template: :1:11: executing \"\" at <{{template \"x\"}}>: template \"x\" not defined\n"),
            (["-t", "{{.a"], b"{}", 2, b"template: :1: unclosed action\n"),
            (["-t", "{{.a\n"], b"{}", 2, b"template: :2: unclosed action started at :1\n"),
            (["-t", "{{foo}}"], b"{}", 2, b"template: :1: function \"foo\" not defined\n"),
        ]
        for args, doc, status, err in cases:
            with self.subTest(args=args, doc=doc):
                self.assertRun(render(args, doc), status, b"", err)

    def test_same_results_as_the_relay(self):
        cases = [
            ("{{ . }}", b'{"b":2,"a":[1,null,"x"]}'),
            ('{"text": {{printf "%q" .msg}}}', b'{"msg":"say \\"hi\\"\\n"}'),
            ("{{range $k, $v := .}}{{$k}}={{$v}};{{end}}", b'{"b":2,"a":1}'),
            ("{{.a.b}}", b'{"a":"s"}'),
            ("{{.a.b}}", b'{"a":null}'),
            ("{{index .list 5}}", b'{"list":[1]}'),
            ("{{len .n}}", b'{"n":3}'),
            ("{{ . }}", b'{"a":1e400}'),
            ("{{ . }}", b"\xef\xbb\xbf{}"),
        ]
        with harness.RecordingTarget() as target:
            for template, doc in cases:
                with self.subTest(template=template, doc=doc):
                    tool = render(["-t", template], doc)
                    relay = harness.Relay(template=template, target=target.url)
                    try:
                        before = len(target.requests)
                        with relay.connect() as s:
                            s.sendall(b"POST / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n"
                                      b"Content-Length: %d\r\n\r\n" % len(doc) + doc)
                            status, _, body, _ = harness.read_response(s)
                    finally:
                        relay.close()
                    if b" 400 " in status:
                        self.assertEqual((tool.returncode, tool.stdout, tool.stderr),
                                         (1, b"", body))
                    else:
                        forwarded = target.wait_requests(before + 1)[before]["body"]
                        self.assertEqual((tool.returncode, tool.stdout, tool.stderr),
                                         (0, forwarded, b""))

    def test_parse_error_is_the_relays_fatal_stop_text(self):
        template = "a\n{{if .x}}\n{{else}}{{else}}{{end}}"
        tool = render(["--check", "-t", template])
        relay = harness.run_relay(["-p", "0", "-t", template])
        self.assertEqual(relay.returncode, 2)
        first_line = relay.stderr.split(b"\n")[0]
        self.assertEqual(tool.returncode, 2)
        self.assertEqual(b"panic: " + tool.stderr.rstrip(b"\n"), first_line)
        self.assertEqual(tool.stderr, b"template: :3: expected end; found {{else}}\n")

    def test_check_parses_only(self):
        # The document is never read: a pipe left open would block a reader.
        p = subprocess.Popen([RENDER, "--check", "-t", "{{.a}}"], stdin=subprocess.PIPE,
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        try:
            p.wait(timeout=30)
        finally:
            p.stdin.close()
        self.assertEqual((p.returncode, p.stdout.read(), p.stderr.read()), (0, b"", b""))
        p.stdout.close()
        p.stderr.close()
        self.assertRun(render(["-c", "-t", "{{$x}}"]), 2,
                       err=b"template: :1: undefined variable \"$x\"\n")
        # An execution error needs a document: --check does not find it.
        self.assertRun(render(["-c", "-t", "{{template \"nope\"}}"]), 0)

    def test_json_reports_the_first_problem(self):
        tags = b'{"tags":["a","b"]}'
        self.assertRun(render(["--json", "-t", '[{{range $i, $t := .tags}}{{if $i}},{{end}}'
                                               '"{{$t}}"{{end}}]'], tags), 0, b'["a","b"]')
        self.assertRun(
            render(["-j", "-t", '{\n  "tags": [{{range .tags}}"{{.}}",{{end}}]\n}\n'], tags), 3,
            b'{\n  "tags": ["a","b",]\n}\n',
            b"jsonrelay-render: the rendered text is not valid JSON: invalid character ']' "
            b"looking for beginning of value (offset 21, line 2)\n"
            b'    2 |   "tags": ["a","b",]\n'
            b"      |                    ^\n")
        self.assertRun(
            render(["-j", "-t", '{"msg": "{{.m}}"}'], b'{"m":"say \\"hi\\""}'), 3,
            b'{"msg": "say "hi""}',
            b"jsonrelay-render: the rendered text is not valid JSON: invalid character 'h' "
            b"after object key:value pair (offset 14, line 1)\n"
            b'    1 | {"msg": "say "hi""}\n'
            b"      |               ^\n")
        # An early end points just past the last line's text.
        self.assertRun(
            render(["-j", "-t", '{"a": [{{.a}}\n'], b'{"a":1}'), 3, b'{"a": [1\n',
            b"jsonrelay-render: the rendered text is not valid JSON: unexpected end of JSON "
            b"input (offset 9, line 1)\n"
            b'    1 | {"a": [1\n'
            b"      |         ^\n")
        # A document error comes first and is the relay's, --json or not.
        self.assertRun(render(["-j"], b"nul"), 1, b"",
                       b"invalid character ' ' in literal null (expecting 'l')\n")

    def test_explain_points_at_the_template_and_the_document(self):
        template = '{\n\t"host": "{{.alert.host.name}}"\n}'
        doc = b'{"alert":{"host":"web-01"}}'
        plain = render(["-t", template], doc)
        self.assertEqual(plain.returncode, 1)
        self.assertTrue(plain.stderr.startswith(
            b'template: :2:18: executing "" at <.alert.host.name>: can\'t evaluate field name '
            b"in type "), plain.stderr)
        self.assertRun(render(["--explain", "-t", template], doc), 1, b"",
                       plain.stderr +
                       b'    2 | \t"host": "{{.alert.host.name}}"\n'
                       b"      | \t                 ^\n")  # under ".host"
        self.assertRun(render(["-e", "-t", "ok\n{{if .a}}"], b"{}"), 2, b"",
                       b"template: :2: unexpected EOF\n"
                       b"    2 | {{if .a}}\n")
        self.assertRun(render(["-e"], b'{\n  "a": [1, 2,]\n}'), 1, b"",
                       b"invalid character ']' looking for beginning of value\n"
                       b"document line 2, offset 15:\n"
                       b'    2 |   "a": [1, 2,]\n'
                       b"      |              ^\n")
        # An empty document has no line to show.
        self.assertRun(render(["-e"], b""), 1, b"", b"unexpected end of JSON input\n")

    def test_warn_names_the_actions_that_printed_nothing(self):
        template = '{"name": "{{.alert.nmae}}",\n "all": "{{range .list}}{{.}}{{end}}",\n' \
                   ' "sum": {{printf "%q" (print .note)}}, "obj": "{{.obj}}"}'
        doc = b'{"alert":{"name":"x"},"list":[1,null,null],"note":null,"obj":{"a":null}}'
        out = (b'{"name": "<no value>",\n "all": "1<no value><no value>",\n'
               b' "sum": "<nil>", "obj": "map[a:<nil>]"}')
        warnings = (b"jsonrelay-render: warning: line 1, column 12: {{.alert.nmae}} printed "
                    b"<no value>\n"
                    b"jsonrelay-render: warning: line 2, column 26: {{.}} printed <no value> "
                    b"2 times\n"
                    b"jsonrelay-render: warning: line 3, column 10: "
                    b"{{printf \"%q\" (print .note)}} printed <nil>\n"
                    b"jsonrelay-render: warning: line 3, column 49: {{.obj}} printed <nil>\n")
        self.assertRun(render(["-t", template], doc), 0, out)
        self.assertRun(render(["--warn", "-t", template], doc), 0, out, warnings)
        self.assertRun(render(["--strict", "-t", template], doc), 4, out, warnings)
        self.assertRun(render(["-w", "-e", "-t", "a\n  {{.x}}"], b"{}"), 0, b"a\n  <no value>",
                       b"jsonrelay-render: warning: line 2, column 4: {{.x}} printed <no value>\n"
                       b"    2 |   {{.x}}\n"
                       b"      |     ^\n")
        # Clean output, or <no value> written by the template's own text: nothing to say.
        self.assertRun(render(["-s", "-t", "<no value>{{.a}}"], b'{"a":1}'), 0, b"<no value>1")
        # The JSON check still decides the status when the output is not JSON.
        p = render(["-s", "-j", "-t", "{{.x}}"], b"{}")
        self.assertEqual((p.returncode, p.stdout), (3, b"<no value>"))
        self.assertTrue(p.stderr.startswith(
            b"jsonrelay-render: warning: line 1, column 2: {{.x}} printed <no value>\n"
            b"jsonrelay-render: the rendered text is not valid JSON: "), p.stderr)

    def test_reads_at_most_one_mebibyte_as_the_relay(self):
        exact = b'"' + b"x" * (MIB - 2) + b'"'
        p = render(["-t", "{{len .}}"], exact)
        self.assertRun(p, 0, b"1048574")
        p = render(["-t", "{{len .}}"], exact[:-1] + b'x"')
        self.assertEqual(p.returncode, 1)
        self.assertEqual(p.stdout, b"")
        self.assertEqual(p.stderr,
                         b"jsonrelay-render: warning: the document is longer than 1048576 bytes;"
                         b" only the first 1048576 are used, as the relay reads them\n"
                         b"unexpected end of JSON input\n")
        # Trailing bytes beyond the limit are never looked at.
        p = render([], b"1" + b" " * (MIB - 1) + b"garbage")
        self.assertEqual((p.returncode, p.stdout), (0, b"1"))

    def test_command_line(self):
        p = render(["--help"])
        self.assertEqual((p.returncode, p.stderr), (0, b""))
        self.assertTrue(p.stdout.startswith(b"Usage: jsonrelay-render [OPTION]... [FILE]\n"))
        p = render(["-V"])
        self.assertEqual((p.returncode, p.stderr), (0, b""))
        self.assertRegex(p.stdout, rb"^jsonrelay-render \(jsonrelay\) \d+\.\d+\.\d+\n$")
        try_help = b"Try 'jsonrelay-render --help' for more information.\n"
        cases = [
            (["--bogus"], b"unrecognized option '--bogus'"),
            (["-t"], b"option requires an argument -- 't'"),
            (["a.json", "b.json"], b"extra operand 'b.json'"),
            (["-t", "x", "-f", "y"], b"options -t and -f cannot be used together"),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                self.assertRun(render(args), 64, b"",
                               b"jsonrelay-render: " + message + b"\n" + try_help)
        self.assertRun(render(["/nonexistent/doc.json"]), 66, b"",
                       b"jsonrelay-render: cannot read '/nonexistent/doc.json': "
                       b"No such file or directory\n")
        self.assertRun(render(["-f", "/nonexistent/t"]), 66, b"",
                       b"jsonrelay-render: cannot read '/nonexistent/t': "
                       b"No such file or directory\n")

    def test_output_that_cannot_be_written(self):
        with open("/dev/full", "wb") as full:
            p = subprocess.run([RENDER, "-t", "x"], input=b"{}", stdout=full,
                               stderr=subprocess.PIPE, timeout=30)
        self.assertEqual(p.returncode, 74)
        self.assertEqual(p.stderr, b"jsonrelay-render: cannot write the output: "
                                   b"No space left on device\n")

    @programs.needs(shutil.which("ldd"), "needs ldd")
    def test_links_the_engine_only(self):
        libs = subprocess.run(["ldd", RENDER], capture_output=True, check=True).stdout
        for networking in (b"libssl", b"libcrypto", b"libnghttp2", b"libboost", b"libz."):
            self.assertNotIn(networking, libs)


if __name__ == "__main__":
    unittest.main()
