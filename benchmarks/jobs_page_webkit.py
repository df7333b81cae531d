#!/usr/bin/python3
"""The page side of the active jobs page in the real window, for a short and a long job list in
the same run: the ui test host seeded with N synthetic files under a private Xvfb, driven by
WebKitWebDriver. Prints figures, asserts nothing.

Usage: jobs_page_webkit.py UI_HOST_BINARY ARTIFACT_DIR [N ...]   (N: 10 10000)

For each N, once the client runs and the rows are in:
- the tab switch back to Active Jobs from Statistics (five times): from the click to the first
  frame with rows, and the longest gap between animation frames from the click until half a
  second after the rows came;
- a scroll from the top to the bottom in 20 steps, each waiting for rows in view: the longest
  frame gap, and the frames that showed no row in view (a jump beyond the rows in the page is one
  or two frames of spacer before the program draws the rows there); the median of three runs;
- a steady scroll of 40 px a frame over 150 frames: the same two figures;
- the refresher's tick: the longest frame gap in each second (about ten timers move per tick);
- the resident memory of the host and of its web process.
Then each figure of the last N as a ratio to that of the first. TAVLO_BENCH_TICK_SECONDS sets
how long the ticks are watched (5.5 s). Under Xvfb WebKit composites with llvmpipe, which
dominates the frame gaps; WEBKIT_DISABLE_COMPOSITING_MODE=1 in the environment shows the page
without it.
"""

import os
import statistics
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests",
                                "desktop"))
import webview_harness  # noqa: E402
from webview_harness import HostCase  # noqa: E402

COUNTS = [10, 10000]
RESULTS = {}

FRAME_RECORDER = """
if (!window.__frames) {
  window.__frames = [];
  let last = performance.now();
  const frame = () => {
    const now = performance.now();
    window.__frames.push([now, now - last]);
    last = now;
    requestAnimationFrame(frame);
  };
  requestAnimationFrame(frame);
}
"""

# Resolves with [ms from the click to the first frame with rows, longest frame gap until half a
# second after that].
TAB_SWITCH = """
const [button] = arguments;
return new Promise(resolve => {
  let clicked = 0, rowsAt = 0;
  button.addEventListener('click', () => { clicked = performance.now(); },
                          {capture: true, once: true});
  const watch = () => {
    const now = performance.now();
    if (clicked && !rowsAt && document.querySelector('.job-row-new')) rowsAt = now;
    if (rowsAt && now - rowsAt > 500) {
      const gaps = window.__frames.filter(([t]) => t > clicked && t <= now).map(([, g]) => g);
      resolve([rowsAt - clicked, Math.max(...gaps)]);
      return;
    }
    requestAnimationFrame(watch);
  };
  requestAnimationFrame(watch);
  button.click();
});
"""

# Resolves with [longest frame gap, frames that showed no row in view] over the scroll that
# `step(i)` makes at frame i until it returns false.
SCROLL = """
const [mode] = arguments;
const m = document.querySelector('main.main-content');
const inView = () => {
  const a = m.getBoundingClientRect();
  for (const r of document.querySelectorAll('.job-row-new')) {
    const b = r.getBoundingClientRect();
    if (b.bottom > a.top + 1 && b.top < a.bottom - 1) return true;
  }
  return false;
};
m.scrollTop = 0;
return new Promise(resolve => {
  let blank = 0, longest = 0, last = 0, frame = 0, step = 0, settled = 0;
  const next = (now) => {
    if (last) longest = Math.max(longest, now - last);
    last = now;
    const shown = inView();
    if (frame > 0 && !shown) blank += 1;
    frame += 1;
    if (mode === 'steps') {
      // 20 jumps, each once the last one shows rows and two more frames have passed.
      if (shown) settled += 1;
      if (frame === 1 || settled >= 3) {
        if (step === 20) { resolve([longest, blank]); return; }
        step += 1;
        settled = 0;
        m.scrollTop = (m.scrollHeight - m.clientHeight) * step / 20;
      }
    } else {
      if (frame > 150) { resolve([longest, blank]); return; }
      m.scrollTop += 40;
    }
    requestAnimationFrame(next);
  };
  requestAnimationFrame(next);
});
"""


class JobsPageWebKit(HostCase):
    READY = "div.app-container header.app-header"
    COUNT = 10

    @classmethod
    def setUpClass(cls):
        os.environ["TAVLO_UI_HOST_SEED_JOBS"] = str(cls.COUNT)
        super().setUpClass()
        cls.resize(0, 0, 1280, 800)
        cls.driver.set_script_timeout(120)

    def nav(self, text):
        for b in self.driver.find_elements(webview_harness.By.CSS_SELECTOR, "button.nav-tab"):
            if b.text == text:
                return b
        self.fail("no tab %r" % text)

    def test_figures(self):
        By = webview_harness.By
        for b in self.driver.find_elements(By.CSS_SELECTOR, "header button"):
            if b.text == "Start Client":
                b.click()
        self.wait.until(lambda d: d.find_element(By.CSS_SELECTOR, "span.badge-count").text ==
                        "%d Job%s" % (self.COUNT, "" if self.COUNT == 1 else "s"))
        self.wait.until(lambda d: d.find_elements(By.CSS_SELECTOR, ".job-row-new"))
        self.driver.execute_script(FRAME_RECORDER)
        figures = {}

        switches = []
        for _ in range(5):
            self.nav("Statistics").click()
            self.wait.until(lambda d: d.find_elements(By.CSS_SELECTOR, ".stats-container"))
            switches.append(self.driver.execute_script(TAB_SWITCH, self.nav("Active Jobs")))
        figures["tab switch: first frame with rows (ms)"] = statistics.median(
            s[0] for s in switches)
        figures["tab switch: longest frame gap (ms)"] = statistics.median(s[1] for s in switches)

        for mode, name in (("steps", "scroll in 20 steps"), ("steady", "steady scroll")):
            runs = [self.driver.execute_script(SCROLL, mode) for _ in range(3)]
            figures[name + ": longest frame gap, median of 3 (ms)"] = statistics.median(
                r[0] for r in runs)
            figures[name + ": frames without a row in view, median of 3"] = statistics.median(
                r[1] for r in runs)
        self.driver.execute_script("document.querySelector('main.main-content').scrollTop = 0;")

        self.driver.execute_script("window.__frames = [];")
        # part of the measure: the ticks are watched for this long
        time.sleep(float(os.environ.get("TAVLO_BENCH_TICK_SECONDS", "5.5")))
        frames = self.driver.execute_script("return window.__frames;")
        buckets = {}
        for t, g in frames:
            k = int(t // 1000)
            buckets[k] = max(buckets.get(k, 0), g)
        ticks = sorted(buckets.values())
        figures["tick: longest frame gap per second, median (ms)"] = statistics.median(ticks)
        figures["tick: longest frame gap per second, worst (ms)"] = ticks[-1]

        host, web = webview_harness.host_memory_mib("ui_host", under=self.driver_pid)
        figures["host resident memory (MiB)"] = host
        figures["web process resident memory (MiB)"] = web
        figures["rows in the page"] = self.driver.execute_script(
            "return document.querySelectorAll('.job-row-new').length;")
        RESULTS[self.COUNT] = figures
        webview_harness.save_screenshot(
            self.driver, os.path.join(self.ARTIFACTS, "jobs-%d.png" % self.COUNT))


def print_table():
    counts = [c for c in COUNTS if c in RESULTS]
    if not counts:
        return
    names = list(RESULTS[counts[0]])
    compositing = "off" if os.environ.get("WEBKIT_DISABLE_COMPOSITING_MODE") else "on"
    print()
    print("compositing %s" % compositing)
    head = "| figure | " + " | ".join("%d files" % c for c in counts)
    if len(counts) > 1:
        head += " | %d / %d" % (counts[-1], counts[0])
    print(head + " |")
    print("|---" * (len(counts) + 1 + (len(counts) > 1)) + "|")
    for name in names:
        cells = ["%.0f" % RESULTS[c][name] for c in counts]
        if len(counts) > 1:
            first, last = RESULTS[counts[0]][name], RESULTS[counts[-1]][name]
            cells.append("%.2f" % (last / first) if first else "-")
        print("| %s | %s |" % (name, " | ".join(cells)))


def main():
    def configure(args):
        global COUNTS
        if args:
            COUNTS = [int(a) for a in args]

    def suite_for(count):
        return type("JobsPageWebKit%d" % count, (JobsPageWebKit,), {"COUNT": count})

    if len(sys.argv) < 3:
        print(__doc__)
        return 2
    configure(sys.argv[3:])
    code = 0
    for count in COUNTS:
        case = suite_for(count)
        sys.argv = sys.argv[:3]
        code = max(code, webview_harness.main(case, __doc__))
    print_table()
    return code


if __name__ == "__main__":
    sys.exit(main())
