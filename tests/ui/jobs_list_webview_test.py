#!/usr/bin/python3
"""The active jobs page with a few thousand files in the real window: the ui test host seeded
with synthetic files under a private Xvfb, driven by WebKitWebDriver through selenium, with an
accessibility bus of its own so the rows, and the printer cards of Settings, can be read from
outside through AT-SPI.

The page holds only the rows near the part in view; the tests scroll to the rows they read.

Usage: jobs_list_webview_test.py HOST_BINARY ARTIFACT_DIR
Exits 77 (skipped) when WebKitWebDriver, Xvfb, selenium or dbus-daemon is missing; the AT-SPI
cases skip without python3-gi's Atspi.
"""

import os
import shutil
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "desktop"))
import webview_harness  # noqa: E402
from webview_harness import HostCase  # noqa: E402

if webview_harness.webdriver is not None:
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support.ui import Select

try:
    import gi
    gi.require_version("Atspi", "2.0")
    from gi.repository import Atspi
except (ImportError, ValueError):
    Atspi = None

COUNT = 3000
PREFIX = "orders/2026/11/file-"

# What the host seeds for file i (newest first, so row i is file i).
def status_of(i):
    if i < 10:
        return "Processing" if i % 2 == 0 else "Queued"
    if i % 10 == 0:
        return "Failed" if i % 20 == 0 else "Stuck"
    return "Completed"


def title_of(i):
    return "A%d \u2014 %s%d.pdf" % (1000 + i // 3, PREFIX, i)


def select_name_of(i):
    """The accessible name of file i's requeue select; None for a row without one."""
    if status_of(i) in ("Stuck", "Failed"):
        return "Printer to requeue %s%d.pdf on" % (PREFIX, i)
    return None


# The rows in the page as [file index, top, bottom] relative to the scrolled area, in order.
ROWS = """
const area = document.querySelector('main.main-content').getBoundingClientRect();
return [...document.querySelectorAll('.jobs-list > .job-row-new')].map(r => {
    const t = r.querySelector('.job-row-title').textContent;
    const b = r.getBoundingClientRect();
    return [Number(t.slice(t.lastIndexOf('-') + 1, -4)), b.top - area.top, b.bottom - area.top];
});
"""


class JobsListTest(HostCase):
    READY = "div.app-container header.app-header"
    ACCESSIBILITY = True

    @classmethod
    def setUpClass(cls):
        os.environ["TAVLO_UI_HOST_SEED_JOBS"] = str(COUNT)
        super().setUpClass()
        cls.resize(40, 40, 1100, 760)
        for b in cls.driver.find_elements(By.CSS_SELECTOR, "header button"):
            if b.text == "Start Client":
                b.click()
        cls.wait.until(lambda d: d.find_element(By.CSS_SELECTOR, "span.badge-count").text ==
                       "%d Jobs" % COUNT)

    def rows(self):
        return self.driver.execute_script(ROWS)

    def view_height(self):
        return self.driver.execute_script(
            "return document.querySelector('main.main-content').clientHeight;")

    def rows_in_view(self):
        height = self.view_height()
        return [i for i, top, bottom in self.rows() if bottom > 0 and top < height]

    def scroll_to_row(self, i):
        """Scrolls until file i's row is in the page and in the middle of the view."""
        # First roughly, by its share of the list: the page draws the rows there.
        self.driver.execute_script(
            "const m = document.querySelector('main.main-content');"
            "const l = document.querySelector('.jobs-list').getBoundingClientRect();"
            "m.scrollTop += l.top - m.getBoundingClientRect().top"
            "  + l.height * arguments[0] - m.clientHeight / 2;",
            i / COUNT)

        def arrived(_):
            rows = self.rows()
            if any(r[0] == i for r in rows):
                return True
            if rows:
                # The spacers' height is an estimate: go on from the rows the page drew, from
                # the last of them, as a file reprinted earlier stands at the top out of its turn.
                first, last = rows[0], rows[-1]
                height = (last[2] - first[1]) / len(rows)
                self.driver.execute_script(
                    "const m = document.querySelector('main.main-content');"
                    "m.scrollTop += arguments[0] - m.clientHeight / 2;",
                    last[1] + (i - last[0]) * height)
            return False
        self.wait.until(arrived, "row %d never came into the page" % i)
        self.driver.execute_script(
            "for (const t of document.querySelectorAll('.job-row-title'))"
            "  if (t.textContent.endsWith('-' + arguments[0] + '.pdf'))"
            "    t.closest('.job-row-new').scrollIntoView({block: 'center'});", i)
        self.wait.until(lambda d: i in self.rows_in_view(), "row %d is not in view" % i)

    def row(self, i):
        # Found in one step: rows at the window's edges may leave the page while a loop here
        # would still read them.
        r = self.driver.execute_script(
            "for (const t of document.querySelectorAll('.job-row-title'))"
            "  if (t.textContent === arguments[0]) return t.closest('.job-row-new');"
            "return null;", title_of(i))
        if r is None:
            self.fail("row %d is not in the page" % i)
        return r

    def assert_rows_follow_the_list(self):
        shown = [r[0] for r in self.rows()]
        self.assertEqual(shown, list(range(shown[0], shown[0] + len(shown))),
                         "rows in order of last update, none missing")
        return shown

    def test_00_a_chosen_printer_stays_while_ticks_redraw_the_page(self):
        # First, while the files the host seeded as printing still have time on their timers; a
        # stuck file near the top, so the rows around it hold some of those.
        self.scroll_to_row(10)
        row = self.row(10)
        self.driver.execute_script(
            "const row = arguments[0];"
            "window.__rowLeft = false;"
            "new MutationObserver(ms => { for (const m of ms) for (const n of m.removedNodes)"
            "  if (n === row) window.__rowLeft = true; })"
            "  .observe(row.parentNode, {childList: true});", row)
        select = row.find_element(By.CSS_SELECTOR, "select.requeue-select")
        Select(select).select_by_visible_text("rawq")
        self.wait.until(lambda d: "Requeue printer selected for %s10.pdf: rawq" % PREFIX in
                        self.host_log())

        def labels():
            return self.driver.execute_script(
                "return [...document.querySelectorAll('.job-timer-label')]"
                ".map(l => l.textContent).join();")
        seen = [labels()]
        self.assertTrue(seen[0], "no ticking row in the page")

        def ticked(_):
            if labels() != seen[-1]:
                seen.append(labels())
            return len(seen) >= 3
        self.wait.until(ticked, "the timers did not tick twice")
        self.assertEqual(select.get_property("value"), "rawq")
        self.assertFalse(self.driver.execute_script("return window.__rowLeft;"),
                         "a tick took the row out of the page (its select would close)")

    def test_01_the_page_holds_the_rows_near_the_view_and_the_count_is_of_all(self):
        self.assertEqual(self.css("span.badge-count").text, "%d Jobs" % COUNT)
        self.driver.execute_script("document.querySelector('main.main-content').scrollTop = 0;")
        self.wait.until(lambda d: self.rows_in_view()[:1] == [0], "the top rows never came")
        self.wait.until(lambda d: self.driver.find_elements(By.CSS_SELECTOR, "[data-spacer]"),
                        "no spacer below the rows")
        shown = self.assert_rows_follow_the_list()
        self.assertEqual(shown[0], 0)
        self.assertLess(len(shown), 60)
        # The scroll bar is the whole list's: spacers stand for the rows not in the page.
        heights = self.driver.execute_script(
            "const rows = [...document.querySelectorAll('.job-row-new')];"
            "return [document.querySelector('.jobs-list').offsetHeight,"
            "        rows.reduce((s, r) => s + r.offsetHeight, 0) / rows.length];")
        self.assertGreater(heights[0], 0.8 * COUNT * heights[1])
        self.assertLess(heights[0], 1.25 * COUNT * heights[1])

    def test_02_rows_brought_in_by_scrolling_act_on_their_own_file(self):
        for i in (1500, COUNT - 1, 37):
            self.scroll_to_row(i)
            self.assert_rows_follow_the_list()
            self.assertLess(len(self.rows()), 60)
            self.row(i).find_element(By.CSS_SELECTOR, "button.reprint-btn").click()
            self.wait.until(lambda d: "Reprint button clicked for %s%d.pdf" % (PREFIX, i) in
                            self.host_log(), "the click on row %d did not reach its file" % i)
            # A reprint records the file anew, so it goes to the top and every row above its old
            # place moves down by one: let that happen before aiming at the next row.
            self.driver.execute_script(
                "document.querySelector('main.main-content').scrollTop = 0;")
            self.wait.until(lambda d: [r[0] for r in self.rows()[:1]] == [i],
                            "the reprinted file %d never came first" % i)
        self.assertNotIn("Reprint button clicked for %s%d.pdf" % (PREFIX, 1501), self.host_log())
        webview_harness.save_screenshot(
            self.driver, os.path.join(self.ARTIFACTS, "jobs-list-scrolled.png"))

    def test_03_a_narrower_window_measures_the_rows_again(self):
        self.scroll_to_row(700)
        measure = ("const rows = [...document.querySelectorAll('.job-row-new')];"
                   "return [document.querySelector('.jobs-list').offsetHeight,"
                   "        rows.reduce((s, r) => s + r.offsetHeight, 0) / rows.length];")
        wide = self.driver.execute_script(measure)
        self.resize(40, 40, 420, 760)
        self.addCleanup(self.resize, 40, 40, 1100, 760)
        narrow = []

        def measured_again(_):
            narrow[:] = self.driver.execute_script(measure)
            # The rows wrap and grow; the spacers follow, so the list is as long as its rows.
            return (narrow[1] > 1.1 * wide[1] and
                    abs(narrow[0] - COUNT * narrow[1]) < 0.05 * COUNT * narrow[1])
        try:
            self.wait.until(measured_again)
        except Exception:
            self.fail("list and row heights %r at 1100 px, %r at 420 px" % (wide, narrow))
        self.assertIn(700, self.rows_in_view())

    def test_04_the_rows_can_be_read_through_the_accessibility_tree(self):
        if Atspi is None:
            self.skipTest("python3-gi with Atspi is missing")
        self.scroll_to_row(1210)
        shown = self.assert_rows_follow_the_list()
        expected = {i: (title_of(i), status_of(i), select_name_of(i)) for i in shown}
        self.assertIn("Stuck", [expected[i][1] for i in shown], "no stuck row in view")

        seen = []

        def readable(_):
            # The tree follows the page a little later; objects may go while it is walked.
            try:
                seen[:] = accessible_rows()
            except Exception as e:  # GLib.Error from a vanished object
                seen[:] = [("walk failed: %s" % e, None, None)]
                return False
            if len(seen) != len(shown):
                return False
            for (text, status, select), i in zip(seen, shown):
                title, wanted, select_name = expected[i]
                # The order id and file id, the printer the file went to, the status; a stuck or
                # failed row's printer select says what it chooses and for which file.
                if (title not in text or "office" not in text or status != wanted or
                        select != select_name):
                    return False
            return True
        try:
            self.wait.until(readable)
        except Exception:
            self.fail("the accessibility tree does not read as the rows %s: %r" % (shown, seen))

    def test_05_requeue_sends_the_chosen_file_which_then_comes_first(self):
        # Last: the file requeued is the one updated last, so it goes to the top.
        self.scroll_to_row(10)
        row = self.row(10)
        self.assertEqual(row.find_element(By.CSS_SELECTOR, "select.requeue-select")
                         .get_property("value"), "rawq")
        row.find_element(By.CSS_SELECTOR, "button.requeue-btn").click()
        self.wait.until(lambda d: "re-queued stuck job %s10.pdf to new printer" % PREFIX in
                        self.host_log())
        self.driver.execute_script("document.querySelector('main.main-content').scrollTop = 0;")
        first = []

        def comes_first(_):
            first[:] = [r[0] for r in self.rows()[:1]]
            return first == [10]
        try:
            self.wait.until(comes_first)
        except Exception:
            self.fail("the requeued file is not the first row: %r" % first)

    def test_06_the_printer_cards_can_be_read_through_the_accessibility_tree(self):
        if Atspi is None:
            self.skipTest("python3-gi with Atspi is missing")
        for tab in self.driver.find_elements(By.CSS_SELECTOR, "button.nav-tab"):
            if tab.text.strip() == "Settings":
                tab.click()
        self.wait.until(lambda d: len(d.find_elements(By.CSS_SELECTOR, ".printer-card")) == 2)

        def shown():
            # [name, colour, state] of each card as the page draws it.
            return self.driver.execute_script(
                "return [...document.querySelectorAll('.printer-card')].map(c => ["
                "  c.querySelector('.printer-card-name').textContent,"
                "  ...[...c.querySelectorAll('.pill')].map(p => p.textContent)]);")

        def reads_as(cards):
            seen = []

            def readable(_):
                try:
                    seen[:] = [text_of(item) for item in accessible_list_items()]
                except Exception as e:  # GLib.Error from a vanished object
                    seen[:] = ["walk failed: %s" % e]
                    return False
                # Name, colour and state in this order in each card's text.
                return len(seen) == len(cards) and all(
                    [w for w in text.split("\n") if w in card] == card
                    for text, card in zip(seen, cards))
            try:
                self.wait.until(readable)
            except Exception:
                self.fail("the accessibility tree does not read as the cards %r: %r" %
                          (cards, seen))

        cards = shown()
        self.assertEqual([c[2] for c in cards], ["Active", "Active"])
        reads_as(cards)
        self.css(".printer-card .printer-toggle-btn.active").click()
        self.wait.until(lambda d: shown()[0][2] == "Paused", "the first printer did not pause")
        cards = shown()
        self.assertEqual([c[2] for c in cards], ["Paused", "Active"])
        reads_as(cards)

    def test_zz_the_host_logged_no_error(self):
        self.assert_host_clean()


def accessible_list_items():
    """The items of the page's list (the jobs or the printers) in the host's accessibility
    tree."""
    desktop = Atspi.get_desktop(0)
    for a in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(a)
        if app is None or app.get_name() != "ui_host":
            continue
        lst = find_role(app, Atspi.Role.LIST)
        if lst is None:
            return []
        items = (lst.get_child_at_index(k) for k in range(lst.get_child_count()))
        return [i for i in items if i is not None and i.get_role() == Atspi.Role.LIST_ITEM]
    return []


def text_of(node):
    return Atspi.Text.get_text(node, 0, Atspi.Text.get_character_count(node))


def accessible_rows():
    """[(text, status, name of the printer select or None)] of the job list's items."""
    out = []
    for item in accessible_list_items():
        image = find_role(item, Atspi.Role.IMAGE)
        select = find_role(item, Atspi.Role.COMBO_BOX)
        out.append((text_of(item), image.get_name() if image is not None else None,
                    select.get_name() if select is not None else None))
    return out


def find_role(node, role, depth=0):
    if node.get_role() == role:
        return node
    if depth > 30:
        return None
    for k in range(node.get_child_count()):
        child = node.get_child_at_index(k)
        found = find_role(child, role, depth + 1) if child is not None else None
        if found is not None:
            return found
    return None


def main():
    return webview_harness.main(
        JobsListTest, __doc__,
        missing=lambda: None if shutil.which("dbus-daemon") else "dbus-daemon")


if __name__ == "__main__":
    sys.exit(main())
