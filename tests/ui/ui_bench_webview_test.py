#!/usr/bin/python3
"""The desk page against the bench's CUPS in the real window: the ui test host (ui_host) with
its CUPS origin at the bench, under a private Xvfb, driven by WebKitWebDriver through selenium.

Through the page it adds an AppSocket queue of its own (pointing at a socket sink this script
runs), saves the queue's sides default in the properties dialog, pauses and resumes it, and
requeues the seeded failed file to it; every outcome is read back from CUPS (ipptool, lpstat)
or from the sink, not from the page. The queue's name is unique to this run and the queue is
deleted at the end; the bench's own queues are only read.

Usage: ui_bench_webview_test.py HOST_BINARY ARTIFACT_DIR
Exits 77 (skipped) when WebKitWebDriver, Xvfb, selenium, ipptool, lpadmin or the bench is missing;
in CI (CI=true) that fails.
"""

import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "desktop"))
import webview_harness  # noqa: E402
from webview_harness import HostCase  # noqa: E402

if webview_harness.webdriver is not None:
    from selenium.common.exceptions import StaleElementReferenceException
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support.ui import Select, WebDriverWait

# The bench is shared with other tests running at the same time: everything waits generously.
TIMEOUT = 60
PRINT_TIMEOUT = 180

GET_PRINTER_ATTRIBUTES = """{
  OPERATION Get-Printer-Attributes
  GROUP operation-attributes-tag
  ATTR charset attributes-charset utf-8
  ATTR naturalLanguage attributes-natural-language en
  ATTR uri printer-uri $uri
  ATTR keyword requested-attributes sides-default,printer-state,device-uri,printer-is-accepting-jobs,print-color-mode-default
  STATUS successful-ok
}
"""


class Sink:
    """A raw socket printer: keeps the bytes of every connection."""

    def __init__(self):
        self.server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.server.bind(("127.0.0.1", 0))
        self.server.listen(8)
        self.port = self.server.getsockname()[1]
        self.jobs = []
        self.lock = threading.Lock()
        self.thread = threading.Thread(target=self.serve, daemon=True)
        self.thread.start()

    def serve(self):
        while True:
            try:
                conn, _ = self.server.accept()
            except OSError:
                return
            threading.Thread(target=self.receive, args=(conn,), daemon=True).start()

    def receive(self, conn):
        data = b""
        with conn:
            conn.settimeout(120)
            try:
                while True:
                    chunk = conn.recv(65536)
                    if not chunk:
                        break
                    data += chunk
            except OSError:
                pass
        with self.lock:
            self.jobs.append(data)

    def received(self):
        with self.lock:
            return list(self.jobs)

    def close(self):
        self.server.close()


def bench_missing():
    for var in ("TAVLO_CUPS_URL", "CUPS_SERVER", "TAVLO_BENCH_USER"):
        if not os.environ.get(var):
            return "the bench (%s)" % var
    for tool in ("ipptool", "lpadmin", "lpstat"):
        if shutil.which(tool) is None:
            return tool
    if subprocess.run(["lpstat", "-r"], capture_output=True, text=True).returncode != 0:
        return "the bench's cupsd"
    return None


class BenchDeskTest(HostCase):
    READY = "div.app-container header.app-header"
    WAIT = TIMEOUT

    @classmethod
    def setUpClass(cls):
        cls.queue = "tavlo_uibench_%d_sock" % os.getpid()
        cls.sink = Sink()
        cls.addClassCleanup(cls.sink.close)
        # Registered before the host starts, so the queue goes also when a later step fails.
        cls.addClassCleanup(subprocess.run, ["lpadmin", "-x", cls.queue], capture_output=True)
        cls.gpa_dir = tempfile.mkdtemp(prefix="tavlo-uibench-")
        cls.addClassCleanup(shutil.rmtree, cls.gpa_dir, True)
        cls.gpa_file = os.path.join(cls.gpa_dir, "get-printer-attributes.test")
        with open(cls.gpa_file, "w") as f:
            f.write(GET_PRINTER_ATTRIBUTES)
        os.environ["TAVLO_UI_HOST_CUPS"] = os.environ["TAVLO_CUPS_URL"]
        os.environ["TAVLO_UI_HOST_SEED_JOBS"] = "1"
        super().setUpClass()
        cls.driver.set_window_rect(x=40, y=40, width=1100, height=760)

    # ---- CUPS, read independently of the page
    def printer_attributes(self):
        uri = "%s/printers/%s" % (os.environ["TAVLO_CUPS_URL"].replace("http://", "ipp://"),
                                  self.queue)
        out = subprocess.run(["ipptool", "-tv", uri, self.gpa_file], capture_output=True,
                             text=True).stdout
        attrs = {}
        for m in re.finditer(r"^\s+([a-z-]+) \([^)]*\) = (.*)$", out, re.M):
            attrs[m.group(1)] = m.group(2).strip()
        return attrs

    def wait_cups(self, what, predicate, timeout=TIMEOUT):
        deadline = time.monotonic() + timeout
        attrs = {}
        while time.monotonic() < deadline:
            attrs = self.printer_attributes()
            if predicate(attrs):
                return attrs
            time.sleep(0.3)
        self.fail("CUPS never showed %s for %s: %r" % (what, self.queue, attrs))

    # ---- the page
    def button_in(self, root, text):
        for b in root.find_elements(By.CSS_SELECTOR, "button"):
            if b.text == text:
                return b
        return None

    def click_button(self, text, root=None):
        self.wait.until(lambda d: self.button_in(root or d, text) is not None,
                        "no button %r" % text)
        self.button_in(root or self.driver, text).click()

    def open_tab(self, text, heading):
        def tab(d):
            for b in d.find_elements(By.CSS_SELECTOR, "button.nav-tab"):
                if b.text == text:
                    return b
            return None
        self.wait.until(tab, "no tab %r" % text).click()
        self.wait.until(lambda d: [b.text for b in d.find_elements(
            By.CSS_SELECTOR, "button.nav-tab.active")] == [text])
        self.text_becomes("main.main-content .section-header h2", heading)

    def card(self):
        # The bench is shared: queues of tests running alongside come and go with each
        # refresh, so a card seen a moment ago may be gone. Ours stays, keyed by its URI.
        for c in self.driver.find_elements(By.CSS_SELECTOR, ".printer-card"):
            try:
                names = c.find_elements(By.CSS_SELECTOR, ".printer-card-name")
                if names and names[0].text == self.queue:
                    return c
            except StaleElementReferenceException:
                continue
        return None

    def card_shows(self, toggle_text, state_pill):
        c = self.card()
        if c is None:
            return False
        toggles = c.find_elements(By.CSS_SELECTOR, "button.printer-toggle-btn")
        pills = [p.text for p in c.find_elements(By.CSS_SELECTOR, ".pill")]
        return bool(toggles) and toggles[0].text == toggle_text and state_pill in pills

    def card_uri(self):
        return "ipp://localhost:%s/printers/%s" % (os.environ.get("TAVLO_CUPS_PORT", "631"),
                                                   self.queue)

    def modal(self):
        found = self.driver.find_elements(By.CSS_SELECTOR, ".modal-content")
        return found[0] if found else None

    def job_row(self, file_id):
        for r in self.driver.find_elements(By.CSS_SELECTOR, ".job-row-new"):
            titles = r.find_elements(By.CSS_SELECTOR, ".job-row-title")
            if titles and titles[0].text.endswith(file_id):
                return r
        return None

    # ---- the flows, in order
    def test_01_add_an_appsocket_printer_through_the_dialog(self):
        self.open_tab("Settings", "Printer Settings")
        self.wait.until(lambda d: d.find_elements(By.CSS_SELECTOR, ".printer-card"))
        self.shot("bench-01-settings")
        self.click_button("+ Add New Printer")
        self.wait.until(lambda d: self.modal() is not None)
        self.text_becomes(".modal-header h3", "Add New AppSocket Printer")
        fields = self.modal().find_elements(By.CSS_SELECTOR, "input.form-input")
        self.assertEqual(len(fields), 3)
        fields[0].send_keys(self.queue)
        fields[1].send_keys("127.0.0.1")
        fields[2].clear()
        fields[2].send_keys(str(self.sink.port))
        Select(self.modal().find_element(By.CSS_SELECTOR, "select.custom-select")) \
            .select_by_value("monochrome")
        # The typed values reach the page's cells before the click reads them.
        self.wait.until(lambda d: [f.get_property("value") for f in self.modal().find_elements(
            By.CSS_SELECTOR, "input.form-input")] == [self.queue, "127.0.0.1", str(self.sink.port)])
        self.shot("bench-02-add-printer-dialog")
        self.click_button("Add Printer", self.modal())
        self.wait.until(lambda d: self.modal() is None, "the dialog stayed open")
        self.wait.until(lambda d: self.card() is not None, "no card for the new queue")
        self.wait.until(lambda d: self.card_shows("Pause", "Active"))
        self.assertIn("Monochrome", [p.text for p in self.card().find_elements(
            By.CSS_SELECTOR, ".pill")])
        attrs = self.wait_cups("the new queue", lambda a: "device-uri" in a)
        self.assertEqual(attrs["device-uri"], "socket://127.0.0.1:%d" % self.sink.port)
        self.assertEqual(attrs["printer-is-accepting-jobs"], "true")
        self.assertEqual(attrs["printer-state"], "idle")
        self.assertEqual(attrs.get("print-color-mode-default"), "monochrome")
        self.assertIn("Add New Printer button clicked", self.host_log())
        self.shot("bench-03-settings-after-add")

    def test_02_properties_save_the_sides_default_to_cups(self):
        self.assertIsNotNone(self.card(), "needs the queue of the add")
        self.assertNotEqual(self.printer_attributes().get("sides-default"), "two-sided-long-edge")
        self.click_button("Properties", self.card())
        self.wait.until(lambda d: self.modal() is not None)
        self.text_becomes(".modal-header h3", "Printer Properties \u2014 " + self.queue)
        sides = None
        for group in self.modal().find_elements(By.CSS_SELECTOR, ".form-group"):
            if group.find_element(By.CSS_SELECTOR, "label").text == "Default Duplex / Sides":
                sides = group.find_element(By.CSS_SELECTOR, "select")
        self.assertIsNotNone(sides)
        Select(sides).select_by_value("two-sided-long-edge")
        self.wait.until(lambda d: Select(sides).first_selected_option.get_attribute("value")
                        == "two-sided-long-edge")
        self.shot("bench-04-properties-dialog")
        self.click_button("Save Properties", self.modal())
        self.wait.until(lambda d: self.modal() is None, "the dialog stayed open")
        self.wait_cups("sides-default two-sided-long-edge",
                       lambda a: a.get("sides-default") == "two-sided-long-edge")
        self.wait.until(lambda d: "Successfully saved printer properties for " + self.queue
                        in self.host_log())

    def test_03_pause_shows_resume(self):
        self.assertIsNotNone(self.card(), "needs the queue of the add")
        # The pause flag lives in the desk's printer registry, which a refresh never adds to: the
        # client's start lists the printers again, the new queue among them.
        self.open_tab("Active Jobs", "Active Print Jobs")
        self.click_button("Start Client")
        self.text_becomes("div.status-indicator", "Running")
        # The indicator turns before the listing is in: a pause sent earlier finds no entry.
        self.wait.until(lambda d: "printer manager initialized in background task"
                        in self.host_log(), "the client never listed the printers")
        self.open_tab("Settings", "Printer Settings")
        self.wait.until(lambda d: self.card_shows("Pause", "Active"))
        self.click_button("Pause", self.card())
        self.wait.until(lambda d: self.card_shows("Resume", "Paused"), "the card never showed Resume")
        self.assertIn("Paused printer: " + self.card_uri(), self.host_log())
        self.assertIn("printer-toggle-btn paused", self.card().find_element(
            By.CSS_SELECTOR, "button.printer-toggle-btn").get_attribute("class"))
        # A desk pause holds the desk's own jobs back; the CUPS queue itself keeps running.
        self.assertEqual(self.printer_attributes().get("printer-state"), "idle")
        self.shot("bench-05-settings-paused")
        self.click_button("Resume", self.card())
        self.wait.until(lambda d: self.card_shows("Pause", "Active"), "the card never showed Pause")
        self.assertIn("Unpaused printer: " + self.card_uri(), self.host_log())

    def test_04_requeue_a_failed_job_to_the_new_queue(self):
        self.assertIsNotNone(self.card(), "needs the queue of the add")
        self.open_tab("Active Jobs", "Active Print Jobs")
        self.text_becomes("div.status-indicator", "Running")
        self.text_becomes("span.badge-count", "5 Jobs")
        self.wait.until(lambda d: self.job_row("menu.pdf") is not None)
        self.assertIn("dot-failed", self.job_row("menu.pdf").find_element(
            By.CSS_SELECTOR, ".job-status-dot").get_attribute("class"))
        self.shot("bench-06-jobs")

        def choose(d):
            select = self.job_row("menu.pdf").find_element(By.CSS_SELECTOR, "select.requeue-select")
            values = [o.get_attribute("value") for o in select.find_elements(By.CSS_SELECTOR,
                                                                           "option")]
            if self.queue not in values:
                return False
            if Select(select).first_selected_option.get_attribute("value") != self.queue:
                Select(select).select_by_value(self.queue)
                return False
            return True
        self.wait.until(choose, "the requeue select never offered or kept the new queue")
        before = len(self.sink.received())
        self.job_row("menu.pdf").find_element(By.CSS_SELECTOR, "button.requeue-btn").click()

        long_wait = WebDriverWait(self.driver, PRINT_TIMEOUT,
                                  ignored_exceptions=(StaleElementReferenceException,))
        long_wait.until(lambda d: "dot-completed" in self.job_row("menu.pdf").find_element(
            By.CSS_SELECTOR, ".job-status-dot").get_attribute("class"),
            "the requeued job never showed completed")
        long_wait.until(lambda d: "re-queued stuck job menu.pdf to new printer" in self.host_log())
        # The sink got the file store's bytes through CUPS, and CUPS counts the job completed.
        jobs = self.sink.received()[before:]
        self.assertEqual(len(jobs), 1, jobs)
        self.assertIn(b"(tavlo ui host) show showpage", jobs[0])
        completed = subprocess.run(["lpstat", "-W", "completed", "-o", self.queue],
                                   capture_output=True, text=True).stdout
        self.assertRegex(completed, r"^%s-\d+ " % re.escape(self.queue))
        self.shot("bench-07-jobs-after-requeue")

    def test_05_statistics_and_completed_pages(self):
        self.open_tab("Statistics", "Print Statistics & Revenue")
        self.text_becomes(".vendor-payable-amount", "\u20b93.10")
        self.shot("bench-08-statistics")
        self.open_tab("Completed", "Completed Orders")
        self.wait.until(lambda d: len(d.find_elements(By.CSS_SELECTOR, ".completed-order-row")) == 4)
        self.shot("bench-09-completed")

    def test_zz_the_host_logged_no_error(self):
        self.assert_host_clean()


def main():
    return webview_harness.main(BenchDeskTest, __doc__, missing=bench_missing)


if __name__ == "__main__":
    sys.exit(main())
