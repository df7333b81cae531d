#!/usr/bin/python3
"""What the desk costs while it waits: the real window of the ui test host under a private Xvfb
(1920x1080, openbox, the window maximized), with no driver attached. Prints figures, asserts
nothing.

Usage: idle_cost_webkit.py UI_HOST_BINARY [SECONDS]   (SECONDS: 60)

For each scene (client stopped; client running with an empty queue; client running with 20 files
printing in view), once with the automatic compositing choice and once with compositing forced on
(TAVLO_COMPOSITING=on): the CPU time of the host and of its WebKit processes over SECONDS, as a
share of one core, and their resident memory at the end. The first 5 s after the page is up are
not counted (TAVLO_BENCH_WARMUP_SECONDS). Use a build without sanitizers for the host's figures.
"""

import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests",
                                "desktop"))
from webview_harness import start_xvfb  # noqa: E402

SCENES = [("client stopped", "stopped"), ("running, empty queue", "running"),
          ("running, 20 printing", "processing:20")]
CHOICES = [("automatic", None), ("forced on", "on")]
TICK = os.sysconf("SC_CLK_TCK")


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


def web_processes(host):
    return [p for p in descendants(host) if comm(p).startswith("WebKit")]


def measure(host_binary, display, home, scene, compositing, seconds, warmup):
    env = dict(os.environ, DISPLAY=display, HOME=home, XDG_RUNTIME_DIR=home, NO_AT_BRIDGE="1",
               TAVLO_UI_HOST_SCENE=scene)
    env.pop("WAYLAND_DISPLAY", None)
    env.pop("TAVLO_COMPOSITING", None)
    if compositing:
        env["TAVLO_COMPOSITING"] = compositing
    host = subprocess.Popen([host_binary], env=env, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
    try:
        deadline = time.monotonic() + 60
        while not any(comm(p).startswith("WebKitWebProc") for p in web_processes(host.pid)):
            if time.monotonic() > deadline or host.poll() is not None:
                raise RuntimeError("the host's web process never started")
            time.sleep(0.2)
        time.sleep(warmup)
        pids = [host.pid] + web_processes(host.pid)
        start = {p: cpu_ticks(p) for p in pids}
        began = time.monotonic()
        time.sleep(seconds)
        elapsed = time.monotonic() - began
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
        return host_share, web_share, rss_mib(host.pid), web_rss
    finally:
        host.terminate()
        try:
            host.wait(10)
        except subprocess.TimeoutExpired:
            host.kill()
            host.wait()


def main():
    if len(sys.argv) < 2:
        print(__doc__)
        return 2
    host_binary = os.path.abspath(sys.argv[1])
    seconds = float(sys.argv[2]) if len(sys.argv) > 2 else 60.0
    warmup = float(os.environ.get("TAVLO_BENCH_WARMUP_SECONDS", "5"))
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
        for scene_name, scene in SCENES:
            for choice_name, compositing in CHOICES:
                host, web, host_rss, web_rss = measure(host_binary, display, home, scene,
                                                       compositing, seconds, warmup)
                rows.append((scene_name, choice_name, host, web, host_rss, web_rss))
                print("%-22s %-10s host %6.2f %%  web %6.2f %%  total %6.2f %% of a core   "
                      "rss host %5.1f MiB  web %6.1f MiB" %
                      (scene_name, choice_name, host, web, host + web, host_rss, web_rss),
                      flush=True)
    finally:
        wm.terminate()
        xvfb.terminate()
        wm.wait()
        xvfb.wait()
        shutil.rmtree(home, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
