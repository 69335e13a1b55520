"""The examples of the template cookbook (docs/templates.md) are real: each directory under
docs/examples renders through jsonrelay-render exactly to its stored output, and the guide
shows each example's files as they are."""

import os
import re
import subprocess
import unittest

import harness

RENDER = harness.RENDER
DOCS = os.path.join(harness.SOURCE_DIR, "docs")
EXAMPLES = os.path.join(DOCS, "examples")


def read(path, default=None):
    if default is not None and not os.path.exists(path):
        return default
    with open(path, "rb") as f:
        return f.read()


def examples():
    return sorted(e for e in os.listdir(EXAMPLES) if os.path.isdir(os.path.join(EXAMPLES, e)))


class CookbookTest(unittest.TestCase):
    def test_examples_render_to_their_stored_output(self):
        self.assertTrue(examples())
        for name in examples():
            with self.subTest(example=name):
                d = os.path.join(EXAMPLES, name)
                options = read(os.path.join(d, "options"), b"").decode().split("\n")
                args = [o for o in options if o] + [
                    "-f", os.path.join(d, "template.tmpl"), os.path.join(d, "input.json")]
                p = subprocess.run([RENDER] + args, capture_output=True, timeout=60)
                status = int(read(os.path.join(d, "expected-status"), b"0"))
                self.assertEqual(p.stdout, read(os.path.join(d, "expected.txt")))
                self.assertEqual(p.stderr, read(os.path.join(d, "expected-stderr.txt"), b""))
                self.assertEqual(p.returncode, status)

    def test_guide_shows_every_example_as_stored(self):
        guide = read(os.path.join(DOCS, "templates.md")).decode()
        blocks = set(re.findall(r"^```[a-z]*\n(.*?)\n```$", guide, re.S | re.M))
        for name in examples():
            with self.subTest(example=name):
                self.assertIn("`%s`" % name, guide)
                for f in ("input.json", "template.tmpl", "expected.txt", "expected-stderr.txt"):
                    path = os.path.join(EXAMPLES, name, f)
                    if os.path.exists(path):
                        text = read(path).decode().rstrip("\n")
                        self.assertIn(text, blocks, "%s/%s is not shown as it is" % (name, f))


if __name__ == "__main__":
    unittest.main()
