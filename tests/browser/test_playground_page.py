"""The playground's page in a real headless Chromium: typing renders, errors and warnings are
marked at their line and column with the exact texts, every cookbook example renders to the
cookbook's output, every cap is named, and "copy as command" quotes for a real POSIX shell."""

import os
import re
import subprocess
import tempfile
import unittest

from selenium.webdriver.common.keys import Keys

import harness
from page import Page, start_browser
from playground import Playground

EXAMPLES = os.path.join(harness.SOURCE_DIR, "docs", "examples")
MIB = 1 << 20


def read(path):
    with open(path, encoding="utf-8") as f:
        return f.read()


class PageTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.playground = Playground()
        cls.driver = start_browser()

    @classmethod
    def tearDownClass(cls):
        cls.driver.quit()
        cls.playground.close()

    def setUp(self):
        self.page = Page(self.driver, self.playground.url)

    def test_typing_a_template_shows_its_output(self):
        p = self.page
        self.assertEqual(p.value("output"), '{"text": "HighCPU is firing"}')
        t = p.textarea("template")
        t.send_keys(Keys.CONTROL, "a")
        t.send_keys(Keys.DELETE)
        t.send_keys("{{.alert.name}} on {{.alert.state}}!")
        p.wait(lambda: p.value("output") == "HighCPU on firing!", "the typed template's output")
        p.wait_rendered()
        self.assertFalse(p.shown("#error"))
        self.assertEqual(p.marks("template"), [])

    def test_errors_are_marked_at_their_line_and_column(self):
        p = self.page
        cases = [
            # (template, document, editor, line, column, marked text, exact error text)
            ('{\n  "msg": {{printf "%q" .head_commit.message}}\n}', '{"head_commit": null}',
             "template", 2, 35, ".message",
             'template: :2:35: executing "" at <.head_commit.message>: nil pointer evaluating '
             "any.message"),
            ("ok\n  {{foo .a}}", "{}", "template", 2, 4, "foo",
             'template: :2: function "foo" not defined'),
            ('{{template "x"}}', "{}", "template", 1, 11, '"',
             'template: :1:11: executing "" at <{{template "x"}}>: template "x" not defined'),
            ("{{.}}", '{"é": [1,\n 2,]}', "document", 2, 3, "]",
             "invalid character ']' looking for beginning of value"),
            ("{{.}}", '{"a": tru', "document", 1, 9, " ",
             "invalid character ' ' in literal true (expecting 'e')"),
        ]
        for template, document, editor, line, column, marked, text in cases:
            with self.subTest(template=template, document=document):
                p.set_inputs(template, document)
                self.assertTrue(p.shown("#error"))
                self.assertEqual(p.el("#error-text").text, text)
                self.assertEqual(p.marks(editor), [("error", line, column, marked)])
                self.assertEqual(p.marked_lines(editor), [line])
                other = "document" if editor == "template" else "template"
                self.assertEqual(p.marks(other), [])
                self.assertEqual(p.value("output"), "")

    def test_warnings_point_at_the_action_that_printed(self):
        p = self.page
        p.set_inputs('{"name": "{{.alert.nmae}}",\n "note": {{printf "%q" (print .note)}}}',
                     '{"alert": {"name": "HighCPU"}}')
        self.assertEqual(p.value("output"), '{"name": "<no value>",\n "note": "<nil>"}')
        items = p.els("#warnings li")
        self.assertEqual([(i.get_attribute("data-line"), i.get_attribute("data-column"))
                          for i in items], [("1", "12"), ("2", "11")])
        self.assertTrue(items[0].text.startswith(
            "Line 1, column 12: {{.alert.nmae}} printed <no value>"), items[0].text)
        self.assertTrue(items[1].text.startswith(
            'Line 2, column 11: {{printf "%q" (print .note)}} printed <nil>'), items[1].text)
        self.assertEqual(p.marks("template"), [("warning", 1, 12, ".alert.nmae"),
                                               ("warning", 2, 11, 'printf "%q" (print .note)')])
        self.assertEqual([m[3] for m in p.marks("output")], ["<no value>", "<nil>"])
        self.assertEqual(p.marked_lines("template"), [1, 2])

    def test_json_check_marks_the_first_problem_in_the_output(self):
        p = self.page
        p.set_inputs('{"tags": [{{range .}}"{{.}}",{{end}}]}', '["a", "b"]', json_check=False)
        self.assertFalse(p.shown("#json-problem"))
        p.set_inputs(json_check=True)
        self.assertTrue(p.shown("#json-problem"))
        self.assertEqual(p.el("#json-text").text,
                         "invalid character ']' looking for beginning of value")
        self.assertEqual(p.marks("output"), [("error", 1, 18, "]")])

    def test_cookbook_examples_render_to_the_cookbooks_output(self):
        p = self.page
        names = p.example_names()
        self.assertEqual(sorted(names), sorted(os.listdir(EXAMPLES)))
        for name in names:
            with self.subTest(example=name):
                d = os.path.join(EXAMPLES, name)
                p.choose_example(name)
                self.assertEqual(p.value("template"), read(os.path.join(d, "template.tmpl")))
                self.assertEqual(p.value("document"), read(os.path.join(d, "input.json")))
                self.assertEqual(p.value("output"), read(os.path.join(d, "expected.txt")))
                self.assertEqual(p.el("#example-check").text,
                                 "✓ the cookbook's output, byte for byte")
                stderr = os.path.join(d, "expected-stderr.txt")
                if os.path.exists(stderr):
                    problem = re.search(r"not valid JSON: (.*) \(offset (\d+), line (\d+)\)",
                                        read(stderr))
                    self.assertTrue(p.shown("#json-problem"))
                    self.assertEqual(p.el("#json-text").text, problem.group(1))
                    self.assertIn("(byte %s)" % problem.group(2), p.el("#json-where").text)
                    self.assertEqual([m[1] for m in p.marks("output")], [int(problem.group(3))])
                else:
                    self.assertFalse(p.shown("#json-problem"))
                    self.assertFalse(p.shown("#error"))

    def test_each_cap_is_named_and_the_next_render_works(self):
        p = self.page
        thousand = "[" + ",".join(["0"] * 1000) + "]"
        cases = [
            ("cpu", "{{range .}}{{range $}}{{range $}}{{end}}{{end}}{{end}}", thousand),
            ("memory", '{{$s := "0123456789abcdef"}}{{range .}}{{$s = print $s $s}}{{end}}',
             "[" + ",".join(["0"] * 40) + "]"),
            ("output", '{{range .}}{{range $}}{{printf "%0100d" 1}}{{end}}{{end}}', thousand),
            ("template", "x" * (MIB + 1), "{}"),
            ("document", "{{len .}}", '"' + "x" * MIB + '"'),
        ]
        for cap, template, document in cases:
            with self.subTest(cap=cap):
                p.set_inputs(template, document)
                self.assertTrue(p.shown("#cap"))
                self.assertEqual(p.el("#cap").get_attribute("data-cap"), cap)
                self.assertTrue(p.el("#cap").text.startswith("Cap reached (%s): " % cap))
                p.set_inputs("{{.a}}", '{"a": "fine"}')
                self.assertFalse(p.shown("#cap"))
                self.assertEqual(p.value("output"), "fine")

    def test_copy_as_command_quotes_for_a_posix_shell(self):
        p = self.page
        template = "it's \"$HOME\" `x` \\n {{.a}}\n\t!*?[a] $(true)\n"
        p.set_inputs(template, "{}")
        p.el("#copy-command").click()
        p.wait(lambda: p.shown("#command"), "the command panel")
        line = p.el("#command-line").get_property("value")
        self.assertTrue(line.startswith("jsonrelay -t '"), line)
        # The shell gives the relay the template as one argument, byte for byte.
        got = subprocess.run(["sh", "-c", 'jsonrelay() { printf %s "$2"; }\n' + line],
                             capture_output=True, check=True).stdout.decode()
        self.assertEqual(got, template)
        name = p.el("#tmpl-name")
        name.clear()
        name.send_keys("alerts")
        self.assertEqual(p.el("#tmpl-path").text, "/etc/jsonrelay/alerts.tmpl")
        self.assertEqual(p.el("#tmpl-content").get_property("value"), template)
        command = p.el("#tmpl-command").get_property("value")
        with tempfile.TemporaryDirectory() as d:
            target = os.path.join(d, "alerts.tmpl")
            command = command.replace("'/etc/jsonrelay/alerts.tmpl'", "'%s'" % target)
            subprocess.run(["sh", "-c", command], check=True)
            with open(target, "rb") as f:
                self.assertEqual(f.read(), template.encode())


if __name__ == "__main__":
    unittest.main()
