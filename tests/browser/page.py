"""A headless Chromium, driven by Selenium, on the playground's page: Page(playground) opens it
and waits for its first render; helpers set the editors and wait for the answer shown."""

import json
import os

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import Select, WebDriverWait

CHROMIUM = os.environ.get("JR_CHROMIUM", "/usr/bin/chromium")
CHROMEDRIVER = os.environ.get("JR_CHROMEDRIVER", "/usr/bin/chromedriver")


def start_browser():
    options = webdriver.ChromeOptions()
    options.binary_location = CHROMIUM
    for a in ("--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
              "--window-size=1400,1050", "--force-device-scale-factor=1"):
        options.add_argument(a)
    return webdriver.Chrome(service=Service(CHROMEDRIVER), options=options)


class Page:
    def __init__(self, driver, url, timeout=60):
        self.d = driver
        self.timeout = timeout
        self.d.get(url)
        self.wait_rendered()

    def wait(self, condition, what):
        return WebDriverWait(self.d, self.timeout).until(lambda _: condition(), what)

    def el(self, css):
        return self.d.find_element(By.CSS_SELECTOR, css)

    def els(self, css):
        return self.d.find_elements(By.CSS_SELECTOR, css)

    def status(self):
        return self.el("#status").get_attribute("data-state")

    def wait_rendered(self):
        """Waits until the latest request's answer is shown."""
        self.wait(lambda: self.status() == "done", "a render's answer")

    def textarea(self, editor):
        return self.el("#%s-editor textarea" % editor)

    def value(self, editor):
        return self.textarea(editor).get_property("value")

    def set_inputs(self, template=None, document=None, json_check=None):
        """Sets editors as a paste would (one input event each) and waits for the answer."""
        self.d.execute_script("document.getElementById('status').dataset.state = 'set';")
        for editor, text in (("template", template), ("document", document)):
            if text is None:
                continue
            self.d.execute_script(
                "const t = arguments[0]; t.value = arguments[1];"
                "t.dispatchEvent(new Event('input', {bubbles: true}));",
                self.textarea(editor), text)
        if json_check is not None and self.el("#json-check").is_selected() != json_check:
            self.el("#json-check").click()
        self.wait(lambda: self.status() != "set", "a render to start")
        self.wait_rendered()

    def marks(self, editor):
        """The marks shown in an editor: (kind, line, column, marked text)."""
        return [(m.get_attribute("class"), int(m.get_attribute("data-line")),
                 int(m.get_attribute("data-column")), m.get_property("textContent"))
                for m in self.els("#%s-editor .backdrop mark" % editor)]

    def marked_lines(self, editor):
        return [int(d.text) for d in self.els("#%s-editor .gutter .bad, #%s-editor .gutter .warned"
                                             % (editor, editor))]

    def shown(self, css):
        return self.el(css).is_displayed()

    def choose_example(self, name):
        self.d.execute_script("document.getElementById('status').dataset.state = 'set';")
        Select(self.el("#example")).select_by_value(name)
        self.wait(lambda: self.status() != "set", "a render to start")
        self.wait_rendered()

    def example_names(self):
        return [o.get_attribute("value") for o in self.els("#example option")
                if o.get_attribute("value")]

    def screenshot(self, path):
        self.d.save_screenshot(path)

    def answer_json(self, script):
        return json.loads(self.d.execute_script("return JSON.stringify(%s);" % script))
