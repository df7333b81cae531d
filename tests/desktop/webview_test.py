#!/usr/bin/python3
"""The desktop layer against real WebKit: the test host under a private Xvfb, driven by
WebKitWebDriver through selenium.

Usage: webview_test.py HOST_BINARY ARTIFACT_DIR
Exits 77 (skipped) when WebKitWebDriver, Xvfb or selenium is missing.
"""

import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest

SKIP = 77

try:
    from selenium import webdriver
    from selenium.common.exceptions import StaleElementReferenceException
    from selenium.webdriver.common.action_chains import ActionChains
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support.ui import Select, WebDriverWait
    from selenium.webdriver.webkitgtk.options import Options
except ImportError:
    print("selenium is missing: skipped")
    sys.exit(SKIP)

HOST = None
ARTIFACTS = None


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def start_xvfb():
    """A private X server on a display it picks itself."""
    read_fd, write_fd = os.pipe()
    proc = subprocess.Popen(
        ["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "1280x800x24", "-nolisten", "tcp"],
        pass_fds=[write_fd], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_fd)
    number = b""
    with os.fdopen(read_fd, "rb") as pipe:
        while not number.endswith(b"\n"):
            chunk = pipe.read(1)
            if not chunk:
                break
            number += chunk
    if not number.strip():
        proc.kill()
        raise RuntimeError("Xvfb did not start")
    return proc, ":" + number.decode().strip()


def stop(proc, group=False):
    try:
        if group:
            os.killpg(proc.pid, signal.SIGTERM)
        else:
            proc.terminate()
        proc.wait(timeout=10)
    except ProcessLookupError:
        pass
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()


def quietly(f):
    # Ending the session closes the host's only window, which the driver may report as an error.
    try:
        f()
    except Exception:
        pass


def wait_for_port(port, deadline):
    while time.monotonic() < deadline:
        with socket.socket() as s:
            if s.connect_ex(("127.0.0.1", port)) == 0:
                return
        time.sleep(0.05)
    raise RuntimeError("WebKitWebDriver did not listen")


class WebViewTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        # Every process is stopped by the class cleanups, also when a later step fails.
        cls.tmp = tempfile.mkdtemp(prefix="tavlo-webview-")
        cls.addClassCleanup(shutil.rmtree, cls.tmp, True)
        xvfb, display = start_xvfb()
        cls.addClassCleanup(stop, xvfb)
        env = dict(os.environ, DISPLAY=display, XDG_RUNTIME_DIR=cls.tmp, HOME=cls.tmp,
                   LC_ALL="C.UTF-8", TZ="UTC")
        env.pop("WAYLAND_DISPLAY", None)
        cls.log_dir = os.path.join(ARTIFACTS, "host-logs")
        shutil.rmtree(cls.log_dir, ignore_errors=True)
        os.makedirs(cls.log_dir)
        env["TAVLO_HOST_LOG_DIR"] = cls.log_dir
        # A window manager, when there is one, makes the window move path real.
        if shutil.which("openbox"):
            wm = subprocess.Popen(["openbox"], env=env, stdout=subprocess.DEVNULL,
                                  stderr=subprocess.DEVNULL)
            cls.addClassCleanup(stop, wm)
        port = free_port()
        log = open(os.path.join(ARTIFACTS, "webdriver.log"), "w")
        cls.addClassCleanup(log.close)
        # Its own process group: the host it starts goes down with it.
        driver_proc = subprocess.Popen(
            ["WebKitWebDriver", "--host=127.0.0.1", "--port=%d" % port], env=env,
            stdout=log, stderr=subprocess.STDOUT, start_new_session=True)
        cls.addClassCleanup(stop, driver_proc, True)
        wait_for_port(port, time.monotonic() + 20)
        options = Options()
        options.binary_location = HOST
        options.add_argument("--automation")  # the host allows automation only when asked
        # The driver compares browserName with the host's own name; ours is not MiniBrowser.
        options._caps.pop("browserName", None)
        cls.driver = webdriver.Remote(command_executor="http://127.0.0.1:%d" % port,
                                      options=options)
        cls.addClassCleanup(quietly, cls.driver.quit)
        cls.wait = WebDriverWait(cls.driver, 20)
        cls.wait.until(lambda d: d.find_elements(By.CSS_SELECTOR, "button.counter"))

    def host_log(self):
        text = ""
        for name in sorted(n for n in os.listdir(self.log_dir) if n.endswith(".log")):
            with open(os.path.join(self.log_dir, name), encoding="utf-8") as f:
                text += f.read()
        return text

    def css(self, selector):
        return self.driver.find_element(By.CSS_SELECTOR, selector)

    def text_becomes(self, selector, text):
        self.wait.until(lambda d: d.find_element(By.CSS_SELECTOR, selector).text == text,
                        "%s never showed %r" % (selector, text))

    def test_click_reaches_the_program_and_the_page_follows(self):
        button = self.css("button.counter")
        before = int(button.text.split()[-1])
        button.click()
        button.click()
        self.text_becomes("button.counter", "Clicked %d" % (before + 2))

    def test_typing_while_the_list_rerenders_keeps_the_text(self):
        field = self.css("input.name")
        field.clear()
        text = "Printer on the second floor"
        for ch in text:
            field.send_keys(ch)
            time.sleep(0.02)  # spread over several 100 ms re-renders of the list
        self.text_becomes("span.echo", text)
        time.sleep(0.5)  # five more re-renders with the field focused
        self.assertEqual(field.get_property("value"), text)
        self.assertEqual(self.css("span.echo").text, text)

    def test_fast_typing_while_the_list_rerenders_keeps_every_key(self):
        # Keys arrive faster than renders reach the page: a patch rendered before the latest
        # key must not put an older value back into the focused field.
        field = self.css("input.name")
        field.clear()
        text = "abcdefghijklmnopqrstuvwxyz0123456789" * 3
        field.send_keys(text)
        self.text_becomes("span.echo", text)
        time.sleep(0.3)
        self.assertEqual(field.get_property("value"), text)

    def test_select_change_carries_the_chosen_value(self):
        Select(self.css("select.color")).select_by_value("monochrome")
        self.text_becomes("span.color-echo", "monochrome")

    def test_keyed_rows_are_moved_not_recreated(self):
        rows = {r.get_attribute("data-key"): r for r in
                self.driver.find_elements(By.CSS_SELECTOR, "li.row")}
        self.assertEqual(len(rows), 5)
        first_key = self.driver.find_elements(By.CSS_SELECTOR, "li.row")[0].get_attribute(
            "data-key")
        self.wait.until(lambda d: d.find_elements(By.CSS_SELECTOR, "li.row")[0].get_attribute(
            "data-key") != first_key)
        try:
            # The same DOM nodes, now elsewhere and with new text.
            for key, row in rows.items():
                self.assertTrue(row.text.startswith("row %s tick" % key))
        except StaleElementReferenceException:
            self.fail("a keyed row was re-created instead of moved")
        order = [r.get_attribute("data-key") for r in
                 self.driver.find_elements(By.CSS_SELECTOR, "li.row")]
        self.assertEqual(sorted(order), ["0", "1", "2", "3", "4"])

    def test_markup_in_text_stays_text(self):
        p = self.css("p.markup")
        self.assertEqual(p.text, "<img src=x onerror=alert(1)>")
        self.assertEqual(self.driver.find_elements(By.CSS_SELECTOR, "img"), [])

    def test_stop_propagation_keeps_the_click_from_the_backdrop(self):
        before = int(self.css("span.backdrop-clicks").text)
        self.css("button.inside").click()
        backdrop = self.css("div.backdrop")
        # Into the backdrop's padding, left of the dialog body (offsets count from the centre).
        ActionChains(self.driver).move_to_element_with_offset(
            backdrop, -backdrop.size["width"] // 2 + 5, 0).click().perform()
        self.text_becomes("span.backdrop-clicks", str(before + 1))
        time.sleep(0.3)
        self.assertEqual(self.css("span.backdrop-clicks").text, str(before + 1))

    def test_brand_mousedown_reaches_the_window_handle(self):
        before = int(self.css("span.moves").text)
        self.css("div.brand h1").click()
        self.text_becomes("span.moves", str(before + 1))

    def test_svg_elements_are_in_the_svg_namespace(self):
        path = self.css("div.brand svg path")
        self.assertEqual(path.get_attribute("d"), "M2 2h12v12H2z")
        self.assertTrue(path.is_displayed())

    def test_navigation_away_from_the_page_is_refused(self):
        self.driver.set_page_load_timeout(5)
        try:
            self.driver.get("http://127.0.0.1:9/elsewhere")
        except Exception:
            pass  # the driver may report the refused load as an error or a timeout
        self.assertTrue(self.css("button.counter").text.startswith("Clicked"))
        self.assertNotIn("elsewhere", self.driver.current_url)
        self.assertIn("The page tried to navigate; refused: http://127.0.0.1:9/elsewhere",
                      self.host_log())

    def test_window_opens_maximized(self):
        if shutil.which("openbox") is None:
            self.skipTest("no window manager to maximize the window")
        rect = self.driver.get_window_rect()
        # The whole screen but the window manager's title bar, not the 800x600 default.
        self.assertEqual(rect["width"], 1280)
        self.assertGreater(rect["height"], 700)

    def test_zz_the_host_logged_no_error(self):
        self.assertNotIn(" ERROR ", self.host_log())
        with open(os.path.join(self.log_dir, "stderr.txt"), encoding="utf-8",
                  errors="replace") as f:
            stderr = f.read()
        for bad in ("AddressSanitizer", "runtime error:", "CRITICAL"):
            self.assertNotIn(bad, stderr)

    def test_zz_screenshot(self):
        path = os.path.join(ARTIFACTS, "webview_host.png")
        self.assertTrue(self.driver.save_screenshot(path))
        self.assertGreater(os.path.getsize(path), 1000)


def main():
    global HOST, ARTIFACTS
    if len(sys.argv) < 3:
        print(__doc__)
        return 2
    HOST = os.path.abspath(sys.argv[1])
    ARTIFACTS = os.path.abspath(sys.argv[2])
    os.makedirs(ARTIFACTS, exist_ok=True)
    for tool in ("WebKitWebDriver", "Xvfb"):
        if shutil.which(tool) is None:
            print("%s is missing: skipped" % tool)
            return SKIP
    result = unittest.main(argv=[sys.argv[0], "-v"], exit=False).result
    return 0 if result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
