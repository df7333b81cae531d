#!/usr/bin/python3
"""The page side of the active jobs page with many job records, in the real window: the ui test
host seeded with N synthetic jobs under a private Xvfb, driven by WebKitWebDriver. Prints
figures, asserts nothing.

Usage: jobs_page_webkit.py UI_HOST_BINARY ARTIFACT_DIR [N=10000] [EXTRA_CSS]

EXTRA_CSS, when given, is added to the page in a style element of its own before the rows come
(to try rules such as content-visibility on the rows). TAVLO_BENCH_TICK_SECONDS sets how long
the ticks are watched (5.5 s). Under Xvfb WebKit composites with llvmpipe, which dominates the
frame gaps; WEBKIT_DISABLE_COMPOSITING_MODE=1 in the environment shows the page without it.

Figures: from the Start Client click to N rows in the page (this includes up to one second of
the refresher's wait); the longest gap between animation frames while those rows arrive (the
page's own work on the first render: applying the patch, style, layout, paint); the longest frame
gap in each of the following refresher ticks (about ten timers move per tick); and the resident
memory of the host and of its web process.
"""

import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests",
                                "desktop"))
import webview_harness  # noqa: E402
from webview_harness import HostCase  # noqa: E402

COUNT = 10000
EXTRA_CSS = ""

FRAME_RECORDER = """
window.__gaps = [];
let last = performance.now();
function frame() {
  const now = performance.now();
  window.__gaps.push([now, now - last]);
  last = now;
  requestAnimationFrame(frame);
}
requestAnimationFrame(frame);
"""


class JobsPageWebKit(HostCase):
    READY = "div.app-container header.app-header"

    @classmethod
    def setUpClass(cls):
        os.environ["TAVLO_UI_HOST_SEED_JOBS"] = str(COUNT)
        super().setUpClass()
        cls.resize(0, 0, 1280, 800)

    def rows(self):
        return self.driver.execute_script(
            "return document.querySelectorAll('.job-row-new').length;")

    def test_figures(self):
        self.driver.set_script_timeout(60)
        if EXTRA_CSS:
            self.driver.execute_script(
                "const s = document.createElement('style'); s.textContent = arguments[0];"
                "document.head.appendChild(s);", EXTRA_CSS)
        self.driver.execute_script(FRAME_RECORDER)
        start = time.monotonic()
        for b in self.driver.find_elements(webview_harness.By.CSS_SELECTOR, "header button"):
            if b.text == "Start Client":
                b.click()
        while self.rows() < COUNT:
            time.sleep(0.02)
            if time.monotonic() - start > 120:
                self.fail("the rows never came")
        shown = time.monotonic() - start
        time.sleep(0.5)  # part of the measure: the frames that draw the rows and those right after
        gaps = self.driver.execute_script("return window.__gaps;")
        first = max(g for _, g in gaps)
        self.driver.execute_script("window.__gaps = [];")
        time.sleep(float(os.environ.get("TAVLO_BENCH_TICK_SECONDS", "5.5")))
        gaps = self.driver.execute_script("return window.__gaps;")
        # One bucket per second: the longest gap in each is that tick's page-side cost.
        buckets = {}
        for t, g in gaps:
            k = int(t // 1000)
            buckets[k] = max(buckets.get(k, 0), g)
        ticks = [round(v, 1) for _, v in sorted(buckets.items())]
        host, web = webview_harness.host_memory_mib("ui_host")
        print()
        print("rows shown: %d%s" % (self.rows(), ", extra CSS: " + EXTRA_CSS if EXTRA_CSS else ""))
        print("Start Client click to %d rows in the page: %.0f ms (includes up to 1 s of the "
              "refresher's wait)" % (COUNT, shown * 1000))
        print("longest frame gap while they arrived: %.0f ms" % first)
        print("longest frame gap per second over the next ticks: %s ms" % ticks)
        print("resident memory: host %.0f MiB, web process %.0f MiB" % (host, web))
        self.driver.save_screenshot(os.path.join(self.ARTIFACTS, "jobs-%d.png" % COUNT))


def main():
    def configure(args):
        global COUNT, EXTRA_CSS
        if args:
            COUNT = int(args[0])
        if len(args) > 1:
            EXTRA_CSS = args[1]

    return webview_harness.main(JobsPageWebKit, __doc__, configure=configure)


if __name__ == "__main__":
    sys.exit(main())
