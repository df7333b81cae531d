#!/usr/bin/python3
"""The desktop layer against real WebKit: the test host (webview_host) under a private Xvfb,
driven by WebKitWebDriver through selenium.

Usage: webview_test.py HOST_BINARY ARTIFACT_DIR
Exits 77 (skipped) when WebKitWebDriver, Xvfb or selenium is missing; in CI (CI=true) that fails.
"""

import sys

import webview_harness
from webview_harness import HostCase

if webview_harness.webdriver is not None:
    from selenium.common.exceptions import StaleElementReferenceException
    from selenium.webdriver.common.action_chains import ActionChains
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support.ui import Select


class WebViewTest(HostCase):
    READY = "button.counter"
    TICKS = "span.tick"  # the list re-renders at every tick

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
        for i, ch in enumerate(text):
            field.send_keys(ch)
            if i % 5 == 4:
                self.wait_ticks(1)  # spread over several re-renders of the list
        self.text_becomes("span.echo", text)
        self.wait_ticks(5)  # five more re-renders with the field focused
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
        self.wait_ticks(3)
        self.assertEqual(field.get_property("value"), text)

    def test_select_change_carries_the_chosen_value(self):
        Select(self.css("select.color")).select_by_value("monochrome")
        self.text_becomes("span.color-echo", "monochrome")

    def test_a_new_select_shows_the_value_it_was_drawn_with(self):
        self.assertEqual(self.css("select.preset").get_property("value"), "two")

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
        # The program takes the page's events in order: once a later click shows, a second
        # backdrop click from the first one would show too.
        clicks = int(self.css("button.counter").text.split()[-1])
        self.css("button.counter").click()
        self.text_becomes("button.counter", "Clicked %d" % (clicks + 1))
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
        refused = "The page tried to navigate; refused: http://127.0.0.1:9/elsewhere"
        self.wait.until(lambda d: refused in self.host_log(), "no line %r" % refused)

    def test_window_opens_maximized(self):
        self.need("openbox")  # a window manager to maximize the window
        rect = self.driver.get_window_rect()
        # The whole screen but the window manager's title bar, not the 800x600 default.
        self.assertEqual(rect["width"], 1280)
        self.assertGreater(rect["height"], 700)

    def test_a_list_drawn_in_part_scrolls_without_gaps_or_jumps(self):
        # Jump to the middle, let the items there come, then scroll 13 px a frame: every frame
        # shows items, and every item in view moves by exactly those 13 px, also when the
        # program moves the window or takes a new item height and the spacer above changes.
        self.driver.set_script_timeout(180)  # frames are slow on a loaded machine
        blank, jumps, drawn = self.driver.execute_script("""
            const box = document.querySelector('.scroller');
            box.scrollTop = 30000;
            return new Promise(resolve => {
              let frame = 0, start = -1, steady = 0, last = null, blank = 0, most = 0;
              const jumps = [];
              const step = () => {
                const area = box.getBoundingClientRect();
                const seen = new Map();
                for (const item of box.querySelectorAll('.item')) {
                  const r = item.getBoundingClientRect();
                  if (r.bottom > area.top && r.top < area.bottom) seen.set(item.dataset.i, r.top);
                }
                most = Math.max(most, box.querySelectorAll('.item').length);
                // Scroll once the items at the jump's end have been in view for five frames.
                steady = seen.size > 0 ? steady + 1 : 0;
                if (start < 0 && steady === 5) start = frame;
                if (start >= 0 && frame > start) {
                  if (seen.size === 0) blank += 1;
                  for (const [i, top] of seen) {
                    const moved = last.has(i) ? last.get(i) - top : 13;
                    if (Math.abs(moved - 13) > 1) jumps.push([frame, i, moved]);
                  }
                }
                last = seen;
                frame += 1;
                if (start >= 0 && frame === start + 120) {
                  resolve([blank, jumps.slice(0, 5), most]);
                  return;
                }
                if (start >= 0) box.scrollTop += 13;
                requestAnimationFrame(step);
              };
              requestAnimationFrame(step);
            });""")
        self.assertEqual(blank, 0)
        self.assertEqual(jumps, [])
        self.assertLess(drawn, 60, "only the items near the view are in the page")

    def test_zz_the_host_logged_no_error(self):
        self.assert_host_clean()

    def test_zz_screenshot(self):
        self.shot("webview_host")


def main():
    return webview_harness.main(WebViewTest, __doc__)


if __name__ == "__main__":
    sys.exit(main())
