#!/usr/bin/env python3
"""Times Jinja2 renders of the webhook-reshaping cases in bench/peers/render.

Usage: render_jinja2.py CASE_DIR [SECONDS] [--dump]. Each template is compiled once; the
document is decoded once. Prints one line per case: name, renders per second, output bytes.
With --dump, prints each case's output instead.
"""
import json
import os
import sys
import time

import jinja2

CASES = ("chat", "push", "metrics")


def main():
    case_dir = sys.argv[1]
    seconds = float(sys.argv[2]) if len(sys.argv) > 2 and sys.argv[2] != "--dump" else 1.0
    dump = "--dump" in sys.argv
    env = jinja2.Environment(autoescape=False, keep_trailing_newline=True)
    for name in CASES:
        with open(os.path.join(case_dir, name + ".j2"), encoding="utf-8") as f:
            tmpl = env.from_string(f.read())
        with open(os.path.join(case_dir, name + ".json"), encoding="utf-8") as f:
            doc = json.load(f)
        out = tmpl.render(doc)
        if dump:
            sys.stdout.write("== %s\n%s\n" % (name, out))
            continue
        n = 0
        batch = 64
        start = time.perf_counter()
        while True:
            for _ in range(batch):
                tmpl.render(doc)
            n += batch
            elapsed = time.perf_counter() - start
            if elapsed >= seconds:
                break
        print("%s %.1f %d" % (name, n / elapsed, len(out.encode("utf-8"))))


if __name__ == "__main__":
    main()
