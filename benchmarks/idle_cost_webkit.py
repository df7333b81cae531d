#!/usr/bin/python3
"""What the desk costs while it waits: the real window of the ui test host under a private Xvfb
(1920x1080, openbox, the window maximized), with no driver attached. Prints figures, asserts
nothing.

Usage: idle_cost_webkit.py [--against OTHER_HOST] [--automatic-only] [--scene SCENE ...]
                           UI_HOST_BINARY [SECONDS]    (SECONDS: 60)

For each scene (client stopped; client running with an empty queue; client running with 20 files
printing in view), once with the automatic compositing choice and once with compositing forced on
(TAVLO_COMPOSITING=on): the CPU time of the host and of its WebKit processes over SECONDS, as a
share of one core, their resident memory at the end, and the repaints the window made meanwhile:
how many a second and how many pixels each covered on average, as the X server saw them (its
damage reports on the screen, a repaint being the reports that come within a few milliseconds of
each other), and the CPU time of host and web processes a repaint (all of it, what the window
costs while nothing changes included).

The first 10 s after the web process started are not counted (TAVLO_BENCH_WARMUP_SECONDS): the
page loads and its scroll bar fades out meanwhile. Use a build without sanitizers for the host's
figures. With --against, each scene runs with OTHER_HOST (the build before a change, say) and then
with UI_HOST_BINARY, back to back, so both see the same load on a shared machine; the load average
is printed beside every figure. --automatic-only leaves out the scenes with compositing forced on;
--scene (stopped, running or processing:20) measures only the scenes named.

The repaint count needs python3-xlib; without it the CPU figures are still printed.
"""

import argparse
import os
import select
import shutil
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests",
                                "desktop"))
from webview_harness import start_xvfb  # noqa: E402

try:
    from Xlib import display as xdisplay
    from Xlib.ext import damage as xdamage
except ImportError:
    xdisplay = None

SCENES = [("client stopped", "stopped"), ("running, empty queue", "running"),
          ("running, 20 printing", "processing:20")]
CHOICES = [("automatic", None), ("forced on", "on")]
TICK = os.sysconf("SC_CLK_TCK")
# Damage reports closer than this (X server milliseconds) belong to one repaint.
SAME_REPAINT_MS = 4


def children():
    """{parent pid: [child pids]} of every process now."""
    out = {}
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % name) as f:
                fields = f.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        out.setdefault(int(fields[1]), []).append(int(name))
    return out


def descendants(pid):
    tree = children()
    found, todo = [], list(tree.get(pid, []))
    while todo:
        p = todo.pop()
        found.append(p)
        todo.extend(tree.get(p, []))
    return found


def comm(pid):
    try:
        with open("/proc/%d/comm" % pid) as f:
            return f.read().strip()
    except OSError:
        return ""


def cpu_ticks(pid):
    try:
        with open("/proc/%d/stat" % pid) as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return int(fields[11]) + int(fields[12])  # utime + stime
    except OSError:
        return None


def rss_mib(pid):
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1]) / 1024
    except OSError:
        pass
    return 0.0


def load_average():
    with open("/proc/loadavg") as f:
        return float(f.read().split()[0])


def web_processes(host):
    return [p for p in descendants(host) if comm(p).startswith("WebKit")]


class Repaints:
    """Counts the repaints of the whole screen of `display_name` from the X server's damage
    reports, between start() and stop(), on a thread of its own."""

    def __init__(self, display_name):
        self.display = xdisplay.Display(display_name)
        self.display.damage_query_version()
        self.damage = self.display.screen().root.damage_create(
            xdamage.DamageReportRawRectangles)
        # The whole screen is reported damaged at once; that is no repaint.
        self.display.sync()
        while self.display.pending_events():
            self.display.next_event()
        self.counting = False
        self.ending = threading.Event()
        self.repaints = 0
        self.pixels = 0
        self.last_ms = None
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def run(self):
        while not self.ending.is_set():
            select.select([self.display], [], [], 0.1)
            while self.display.pending_events():
                event = self.display.next_event()
                # The library registers a copy of its event class under the same name.
                if type(event).__name__ != "DamageNotify" or not self.counting:
                    continue
                if self.last_ms is None or event.timestamp - self.last_ms > SAME_REPAINT_MS:
                    self.repaints += 1
                self.last_ms = event.timestamp
                self.pixels += event.area.width * event.area.height

    def start(self):
        self.counting = True

    def stop(self):
        self.counting = False
        self.ending.set()
        self.thread.join()
        self.display.close()
        return self.repaints, self.pixels


def measure(host_binary, display, home, scene, compositing, seconds, warmup):
    env = dict(os.environ, DISPLAY=display, HOME=home, XDG_RUNTIME_DIR=home, NO_AT_BRIDGE="1",
               TAVLO_UI_HOST_SCENE=scene)
    env.pop("WAYLAND_DISPLAY", None)
    env.pop("TAVLO_COMPOSITING", None)
    if compositing:
        env["TAVLO_COMPOSITING"] = compositing
    host = subprocess.Popen([host_binary], env=env, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
    repaints = None
    try:
        deadline = time.monotonic() + 60
        while not any(comm(p).startswith("WebKitWebProc") for p in web_processes(host.pid)):
            if time.monotonic() > deadline or host.poll() is not None:
                raise RuntimeError("the host's web process never started")
            time.sleep(0.2)
        time.sleep(warmup)
        if xdisplay is not None:
            repaints = Repaints(display)
        load = load_average()
        pids = [host.pid] + web_processes(host.pid)
        start = {p: cpu_ticks(p) for p in pids}
        if repaints:
            repaints.start()
        began = time.monotonic()
        time.sleep(seconds)
        elapsed = time.monotonic() - began
        painted = repaints.stop() if repaints else None
        # A process that started meanwhile counts from zero.
        pids = [host.pid] + web_processes(host.pid)
        used = {}
        for p in pids:
            now = cpu_ticks(p)
            if now is not None:
                used[p] = (now - (start.get(p) or 0)) / TICK / elapsed * 100
        host_share = used.get(host.pid, 0.0)
        web_share = sum(v for p, v in used.items() if p != host.pid)
        web_rss = sum(rss_mib(p) for p in pids if p != host.pid)
        figures = {"host": host_share, "web": web_share, "host_rss": rss_mib(host.pid),
                   "web_rss": web_rss, "load": (load + load_average()) / 2}
        if painted:
            count, pixels = painted
            figures["repaints"] = count / elapsed
            figures["pixels"] = pixels / count if count else 0.0
        return figures
    finally:
        host.terminate()
        try:
            host.wait(10)
        except subprocess.TimeoutExpired:
            host.kill()
            host.wait()


def repaint_text(f):
    if "repaints" not in f:
        return "repaints n/a (no python3-xlib)"
    return "%5.2f repaints/s of %8.0f px, %s ms each" % (f["repaints"], f["pixels"],
                                                        ms_a_repaint(f))


def ms_a_repaint(f):
    """Milliseconds of CPU time a repaint, or "n/a" when none was made."""
    if not f.get("repaints"):
        return "n/a"
    return "%.1f" % ((f["host"] + f["web"]) * 10 / f["repaints"])


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("host")
    parser.add_argument("seconds", nargs="?", type=float, default=60.0)
    parser.add_argument("--against", help="a second host binary, measured first in each scene")
    parser.add_argument("--automatic-only", action="store_true")
    parser.add_argument("--scene", action="append", choices=[s for _, s in SCENES],
                        help="only this scene (may be given more than once)")
    args = parser.parse_args()
    scenes = [s for s in SCENES if not args.scene or s[1] in args.scene]
    builds = [("this", os.path.abspath(args.host))]
    if args.against:
        builds.insert(0, ("against", os.path.abspath(args.against)))
    choices = CHOICES[:1] if args.automatic_only else CHOICES
    warmup = float(os.environ.get("TAVLO_BENCH_WARMUP_SECONDS", "10"))
    for tool in ("Xvfb", "openbox"):
        if shutil.which(tool) is None:
            print("%s is missing" % tool)
            return 1
    home = tempfile.mkdtemp(prefix="tavlo-idle-")
    xvfb, display = start_xvfb("1920x1080x24")
    wm = subprocess.Popen(["openbox"], env=dict(os.environ, DISPLAY=display, HOME=home),
                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    rows = []
    try:
        for scene_name, scene in scenes:
            for choice_name, compositing in choices:
                for build, binary in builds:
                    f = measure(binary, display, home, scene, compositing, args.seconds, warmup)
                    rows.append((scene_name, choice_name, build, f))
                    print("%-22s %-10s %-8s host %6.2f %%  web %6.2f %%  total %6.2f %% of a core"
                          "   %s   rss host %5.1f MiB  web %6.1f MiB   load %.1f" %
                          (scene_name, choice_name, build, f["host"], f["web"],
                           f["host"] + f["web"], repaint_text(f), f["host_rss"], f["web_rss"],
                           f["load"]), flush=True)
    finally:
        wm.terminate()
        xvfb.terminate()
        wm.wait()
        xvfb.wait()
        shutil.rmtree(home, ignore_errors=True)
    print()
    print("| scene | choice | build | host + web, % of a core | repaints/s | px a repaint "
          "| CPU ms a repaint | load |")
    print("|---|---|---|---|---|---|---|---|")
    for scene_name, choice_name, build, f in rows:
        print("| %s | %s | %s | %.2f | %s | %s | %s | %.1f |" %
              (scene_name, choice_name, build, f["host"] + f["web"],
               "%.2f" % f["repaints"] if "repaints" in f else "n/a",
               "%.0f" % f["pixels"] if "pixels" in f else "n/a", ms_a_repaint(f), f["load"]))
    return 0


if __name__ == "__main__":
    sys.exit(main())
