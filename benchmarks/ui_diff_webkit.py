#!/usr/bin/python3
"""The page side of the UI diff benchmark: ui_diff_host (the benchmark's job-shaped rows in the
real window) under a private Xvfb, driven by WebKitWebDriver. Prints figures, asserts nothing.

Usage: ui_diff_webkit.py UI_DIFF_HOST ARTIFACT_DIR [ROWS=10000] [TICKS=6]

Figures, each from the write of the signal in the program (wall clock) to the page:
- first render: the "show" click's write to the rows in the DOM (C++ render, diff and patch,
  the call into the web process, the applier) and to the first frame after them (style, layout,
  paint);
- each tick (about ten rows change) written after the first render was painted: the same two
  times;
- the longest gap between animation frames during the first render and during the ticks;
- the resident memory of the host and of its web process, before the rows and with them.
"""

import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests",
                                "desktop"))
import webview_harness  # noqa: E402
from webview_harness import HostCase  # noqa: E402

ROWS = 10000
TICKS = 6

RECORDER = """
window.__gaps = [];
window.__seen = [];
let last = performance.now();
function frame() {
  const now = performance.now();
  window.__gaps.push([performance.timeOrigin + now, now - last]);
  last = now;
  requestAnimationFrame(frame);
}
requestAnimationFrame(frame);
const stamp = document.querySelector('span.stamp');
new MutationObserver(() => {
  const t = Number(stamp.getAttribute('data-t'));
  const applied = performance.timeOrigin + performance.now();
  // A task after the next frame's callbacks runs once that frame is rendered.
  requestAnimationFrame(() => setTimeout(() => {
    window.__seen.push([t, applied, performance.timeOrigin + performance.now()]);
  }, 0));
}).observe(stamp, {attributes: true});
"""


def memory():
    return webview_harness.host_memory_mib("ui_diff_host")


class UiDiffWebKit(HostCase):
    READY = "button.show"

    def test_figures(self):
        d = self.driver
        time.sleep(1)  # part of the measure: the memory of a page that has settled
        before = memory()
        d.execute_script(RECORDER)
        self.painted()  # the recorder has seen a frame
        self.css("button.show").click()
        start = time.monotonic()
        while not d.execute_script("return window.__seen.length > 0;"):
            time.sleep(0.05)
            if time.monotonic() - start > 120:
                self.fail("the rows never came")
        rows = d.execute_script("return document.querySelectorAll('.job-row').length;")
        first = d.execute_script("return window.__seen[0];")
        gaps = d.execute_script("return window.__gaps;")
        first_gap = max(g for _, g in gaps)
        d.execute_script("window.__gaps = [];")
        # Ticks written while the first render was still on its way wait for it: they count from
        # the first one written after it was painted.
        settled = lambda: [s for s in d.execute_script("return window.__seen;")[1:]
                           if s[0] > first[2]]
        while len(settled()) < TICKS:
            time.sleep(0.1)
            if time.monotonic() - start > 120 + TICKS * 3:
                self.fail("the ticks never came")
        seen = settled()[:TICKS]
        gaps = d.execute_script("return window.__gaps;")
        # The longest frame gap that ended while each tick was on its way to the screen.
        tick_gaps = [round(max([g for t, g in gaps if s[0] <= t <= s[2] + 20] or [0]), 1)
                     for s in seen]
        after = memory()
        print()
        print("rows in the page: %d" % rows)
        print("first render: in the DOM after %.0f ms, painted after %.0f ms; longest frame gap "
              "%.0f ms" % (first[1] - first[0], first[2] - first[0], first_gap))
        print("ticks, in the DOM after (ms): %s" % [round(s[1] - s[0], 1) for s in seen])
        print("ticks, painted after (ms):    %s" % [round(s[2] - s[0], 1) for s in seen])
        print("ticks, longest frame gap (ms): %s" % tick_gaps)
        print("resident memory before the rows: host %.0f MiB, web process %.0f MiB" % before)
        print("resident memory with the rows:   host %.0f MiB, web process %.0f MiB" % after)
        webview_harness.save_screenshot(d, os.path.join(self.ARTIFACTS, "ui-diff-%d.png" % rows))


def main():
    def configure(args):
        global ROWS, TICKS
        if args:
            ROWS = int(args[0])
        if len(args) > 1:
            TICKS = int(args[1])
        os.environ["TAVLO_BENCH_ROWS"] = str(ROWS)

    return webview_harness.main(UiDiffWebKit, __doc__, configure=configure)


if __name__ == "__main__":
    sys.exit(main())
