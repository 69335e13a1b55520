"""Takes the playground screenshot that docs/templates.md shows: a push event whose
head_commit is null, under a template that reads .head_commit.message without `with`.

    JSONRELAY_RENDER_BIN=build/debug/jsonrelay-render PYTHONPATH=tests/integration \\
        /usr/bin/python3 tests/browser/screenshot.py docs/playground.png
"""

import sys

from page import Page, start_browser
from playground import Playground

TEMPLATE = """{
  "summary": {{printf "%q" (print "Review " .repository.full_name)}},
  "description": {{printf "%q" .head_commit.message}},
  "labels": ["push", {{printf "%q" (print "by-" .pusher.name)}}]
}
"""

DOCUMENT = """{
  "ref": "refs/heads/old-feature",
  "deleted": true,
  "repository": {"full_name": "acme/shop"},
  "pusher": {"name": "dana"},
  "head_commit": null,
  "commits": []
}
"""


def main(out):
    with Playground() as playground:
        driver = start_browser()
        try:
            page = Page(driver, playground.url)
            page.set_inputs(TEMPLATE, DOCUMENT)
            driver.set_window_size(1280, 820)
            page.screenshot(out)
        finally:
            driver.quit()


if __name__ == "__main__":
    main(sys.argv[1])
