#!/usr/bin/python3
"""The desk page in the real window: the ui test host (ui_host, the real root component with
fake peers and seeded jobs) under a private Xvfb, driven by WebKitWebDriver through selenium.

Usage: ui_webview_test.py HOST_BINARY ARTIFACT_DIR
Exits 77 (skipped) when WebKitWebDriver, Xvfb or selenium is missing. The brand drag needs
openbox, xdotool and xwininfo (x11-utils); without them that case is skipped. In CI (CI=true)
a missing tool fails instead.
"""

import os
import re
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "desktop"))
import webview_harness  # noqa: E402
from webview_harness import HostCase  # noqa: E402

if webview_harness.webdriver is not None:
    from selenium.webdriver.common.by import By


def xwin_position(display, window_id):
    """The absolute root position of the window's client area."""
    out = subprocess.run(["xwininfo", "-id", window_id], env=dict(os.environ, DISPLAY=display),
                         capture_output=True, text=True, check=True).stdout
    x = int(re.search(r"Absolute upper-left X:\s+(-?\d+)", out).group(1))
    y = int(re.search(r"Absolute upper-left Y:\s+(-?\d+)", out).group(1))
    return x, y


class DeskPageTest(HostCase):
    READY = "div.app-container header.app-header"
    TICKS = "span.host-ticks"  # the refresher redraws the page once a second

    @classmethod
    def setUpClass(cls):
        os.environ["TAVLO_UI_HOST_SEED_JOBS"] = "1"
        super().setUpClass()
        # A window of a fixed size whatever the window manager chose, for comparable shots.
        cls.resize(40, 40, 1100, 760)

    def button(self, text):
        for b in self.driver.find_elements(By.CSS_SELECTOR, "button"):
            if b.text == text:
                return b
        return None

    def wait_button(self, text):
        self.wait.until(lambda d: self.button(text) is not None, "no button %r" % text)
        return self.button(text)

    def nav(self, text):
        for b in self.driver.find_elements(By.CSS_SELECTOR, "button.nav-tab"):
            if b.text == text:
                return b
        self.fail("no tab %r" % text)

    def active_tab(self):
        return [b.text for b in self.driver.find_elements(By.CSS_SELECTOR, "button.nav-tab.active")]

    def open_tab(self, text, heading):
        self.nav(text).click()
        self.wait.until(lambda d: self.active_tab() == [text])
        self.text_becomes("main.main-content .section-header h2", heading)

    def test_01_first_state_is_stopped_and_empty(self):
        self.assertEqual(self.css("div.status-indicator").text, "Stopped")
        self.assertIn("status-stopped", self.css("div.status-indicator").get_attribute("class"))
        self.assertEqual(self.css("header button").text, "Start Client")
        self.assertEqual(self.css("span.badge-count").text, "0 Jobs")
        self.assertEqual(self.css("div.empty-state p").text, "No active print jobs")
        self.assertEqual(self.active_tab(), ["Active Jobs"])
        self.shot("01-jobs-stopped")

    def test_02_start_client_shows_the_jobs_with_running_timers(self):
        self.wait_button("Start Client").click()
        self.wait.until(lambda d: self.css("div.status-indicator").text == "Running")
        self.assertEqual(self.css("header button").text, "Stop Client")
        self.text_becomes("span.badge-count", "5 Jobs")
        titles = [t.text for t in self.driver.find_elements(By.CSS_SELECTOR, ".job-row-title")]
        self.assertEqual(titles, ["A17 \u2014 invoice-0425.pdf", "poster.pdf", "A18 \u2014 flyer.pdf",
                                  "menu.pdf", "A16 \u2014 <b>bold</b>.pdf"])
        self.assertEqual(self.driver.find_elements(By.CSS_SELECTOR, ".job-row-title b"), [])
        self.assertEqual(len(self.driver.find_elements(By.CSS_SELECTOR, "select.requeue-select")), 2)
        label = self.css(".job-timer-label").text
        self.wait.until(lambda d: self.css(".job-timer-label").text != label,
                        "the timer did not move")
        self.assertIn("Toggle Start/Stop Client clicked", self.host_log())
        self.shot("02-jobs-running")

    def test_03_tabs_switch_pages_and_reload(self):
        self.open_tab("Statistics", "Print Statistics & Revenue")
        self.text_becomes(".vendor-payable-amount", "\u20b93.10")
        self.shot("03-statistics")
        self.open_tab("Completed", "Completed Orders")
        self.wait.until(lambda d: len(d.find_elements(By.CSS_SELECTOR, ".completed-order-row")) == 4)
        self.assertEqual(self.driver.find_elements(By.CSS_SELECTOR, ".completed-order-row img"), [])
        self.shot("04-completed")
        self.open_tab("Settings", "Printer Settings")
        self.wait.until(lambda d: len(d.find_elements(By.CSS_SELECTOR, ".printer-card")) >= 1)
        self.shot("05-settings")
        self.open_tab("Active Jobs", "Active Print Jobs")
        log = self.host_log()
        for line in ("Tab switch: Stats clicked", "Tab switch: Completed clicked",
                     "Tab switch: Settings clicked", "Tab switch: Jobs clicked"):
            self.assertIn(line, log)

    def test_04_typing_survives_the_refresher(self):
        self.open_tab("Completed", "Completed Orders")
        field = self.css(".completed-orders-section input")
        field.click()
        typed = ""
        # Spread the keys over three redraws of the refresher.
        for i, ch in enumerate("A17 and more"):
            field.send_keys(ch)
            typed += ch
            if i % 4 == 3:
                self.wait_ticks(1)
        self.assertEqual(field.get_property("value"), typed)
        # A count seen now may be a redraw still on its way: two more make one after the keys.
        self.wait_ticks(2)
        self.assertEqual(field.get_property("value"), typed)
        field.clear()
        field.send_keys("a1")
        self.wait_ticks(2)
        self.assertEqual(field.get_property("value"), "a1")
        self.settles_on(lambda: self.driver.execute_script(
            "return [...document.querySelectorAll('.completed-order-row .job-id')]"
            ".map(e => e.textContent);"), ["Order #A16", "Order #A17"])
        self.shot("06-completed-search")

    def test_05_requeue_a_stuck_job_to_a_chosen_printer(self):
        self.open_tab("Active Jobs", "Active Print Jobs")
        rows = self.driver.find_elements(By.CSS_SELECTOR, ".job-row-new")
        stuck = [r for r in rows if "flyer.pdf" in r.text][0]
        select = stuck.find_element(By.CSS_SELECTOR, "select.requeue-select")
        options = [o.text for o in select.find_elements(By.CSS_SELECTOR, "option")]
        self.assertEqual(options[0], "Select Printer")
        self.assertGreater(len(options), 1, options)
        from selenium.webdriver.support.ui import Select
        Select(select).select_by_index(1)
        stuck.find_element(By.CSS_SELECTOR, "button.requeue-btn").click()
        self.wait.until(lambda d: "re-queued stuck job flyer.pdf to new printer" in self.host_log())

        def flyer_dot(d):
            for r in d.find_elements(By.CSS_SELECTOR, ".job-row-new"):
                if "flyer.pdf" in r.text:
                    return r.find_element(By.CSS_SELECTOR, ".job-status-dot").get_attribute("class")
            return ""
        self.wait.until(lambda d: "dot-completed" in flyer_dot(d))
        titles = [t.text for t in self.driver.find_elements(By.CSS_SELECTOR, ".job-row-title")]
        self.assertEqual(titles[0], "A18 — flyer.pdf")  # newest first, order kept
        self.shot("07-jobs-after-requeue")

    def test_06_drag_on_the_brand_moves_the_window(self):
        self.need("openbox", "xdotool", "xwininfo")  # for a real pointer drag
        with open(os.path.join(self.log_dir, "display.txt")) as f:
            display = f.read().strip()
        xenv = dict(os.environ, DISPLAY=display)
        ids = subprocess.run(["xdotool", "search", "--name", "^tavlo ui host$"], env=xenv,
                             capture_output=True, text=True).stdout.split()
        self.assertTrue(ids, "the host window was not found")
        window_id = ids[0]
        before = xwin_position(display, window_id)
        heading = self.css("div.header-brand h1")
        start_x = before[0] + heading.rect["x"] + 10
        start_y = before[1] + heading.rect["y"] + heading.rect["height"] / 2

        def xdo(*args):
            subprocess.run(["xdotool"] + [str(a) for a in args], env=xenv, check=True)

        def moved_by(dx, dy):
            after = xwin_position(display, window_id)
            return abs(after[0] - before[0] - dx) <= 12 and abs(after[1] - before[1] - dy) <= 12
        xdo("mousemove", int(start_x), int(start_y))
        xdo("mousedown", 1)
        # The page hands the press to the program, which starts the move: a redraw later it
        # has had its turn.
        self.wait_ticks(2)
        for step in range(1, 11):
            xdo("mousemove", int(start_x + 12 * step), int(start_y + 8 * step))
        # The window manager follows the pointer in its own time.
        self.wait.until(lambda d: moved_by(120, 80), "the window did not follow the drag")
        xdo("mouseup", 1)
        self.wait_ticks(1)  # the last motion has reached the window manager too
        after = xwin_position(display, window_id)
        self.assertAlmostEqual(after[0] - before[0], 120, delta=12, msg=(before, after))
        self.assertAlmostEqual(after[1] - before[1], 80, delta=12, msg=(before, after))
        # A press on the indicator does not move it.
        indicator = self.css("div.status-indicator")
        ix = after[0] + indicator.rect["x"] + 5
        iy = after[1] + indicator.rect["y"] + indicator.rect["height"] / 2
        xdo("mousemove", int(ix), int(iy))
        xdo("mousedown", 1)
        self.wait_ticks(2)
        xdo("mousemove", int(ix + 100), int(iy + 60))
        self.wait_ticks(1)
        xdo("mouseup", 1)
        self.wait_ticks(1)
        self.assertEqual(xwin_position(display, window_id), after)
        self.shot("08-after-drag")

    def test_07_stop_client_empties_the_list(self):
        self.open_tab("Active Jobs", "Active Print Jobs")
        self.wait_button("Stop Client").click()
        self.wait.until(lambda d: self.css("div.status-indicator").text == "Stopped")
        self.text_becomes("span.badge-count", "0 Jobs")
        self.assertEqual(self.css("div.empty-state p").text, "No active print jobs")
        self.shot("09-jobs-stopped-again")
        self.wait_button("Start Client").click()
        self.text_becomes("span.badge-count", "5 Jobs")  # the store kept them

    def test_zz_the_host_logged_no_error(self):
        self.assert_host_clean()


def main():
    return webview_harness.main(DeskPageTest, __doc__)


if __name__ == "__main__":
    sys.exit(main())
