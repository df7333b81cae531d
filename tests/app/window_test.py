"""The product program under X: it opens one window titled "tavlo", maximized, with its icon set,
and writes the start-up lines into the day's log file of a private data folder.

Usage: window_test.py <tavlo binary> <artifacts dir>. Needs DISPLAY (scripts/test provides an Xvfb
with a window manager); exits 77 (skipped) without one or without xprop, in CI (CI=true) 1.
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "desktop"))
from webview_harness import tool_missing  # noqa: E402


def xprop(*args):
    return subprocess.run(["xprop", *args], capture_output=True, text=True, timeout=10).stdout


def find_window(pid, deadline):
    """The top-level client window of `pid`, by _NET_WM_PID among the window manager's clients."""
    while time.time() < deadline:
        listing = xprop("-root", "_NET_CLIENT_LIST")
        for wid in re.findall(r"0x[0-9a-f]+", listing):
            if re.search(r"= %d$" % pid, xprop("-id", wid, "_NET_WM_PID"), re.M):
                return wid
        time.sleep(0.2)
    return None


def drawn(wid, deadline):
    """Waits until the window shows more than a blank page: a drawn page has many colours."""
    while time.time() < deadline:
        colours = subprocess.run(["import", "-window", wid, "-format", "%k", "info:"],
                                 capture_output=True, text=True, timeout=30).stdout.strip()
        if colours.isdigit() and int(colours) > 16:
            return
        time.sleep(0.2)


def main():
    binary, artifacts = sys.argv[1], sys.argv[2]
    if not os.environ.get("DISPLAY"):
        return tool_missing("window_test: DISPLAY")
    if not shutil.which("xprop"):
        return tool_missing("window_test: xprop")
    os.makedirs(artifacts, exist_ok=True)
    data = tempfile.mkdtemp(prefix="tavlo-window-")
    env = dict(os.environ, XDG_DATA_HOME=data, NO_AT_BRIDGE="1")
    log = open(os.path.join(artifacts, "window_test.out"), "w")
    proc = subprocess.Popen([binary], env=env, stdout=log, stderr=subprocess.STDOUT)
    problems = []
    try:
        # Generous: a loaded machine starts the program slowly.
        wid = find_window(proc.pid, time.time() + 180)
        if wid is None:
            problems.append("no window of the program appeared within 180 s")
            return 1
        # The window manager maximizes after mapping; give it a moment.
        deadline = time.time() + 30
        while time.time() < deadline:
            state = xprop("-id", wid, "_NET_WM_STATE")
            if "_NET_WM_STATE_MAXIMIZED_VERT" in state and "_NET_WM_STATE_MAXIMIZED_HORZ" in state:
                break
            time.sleep(0.2)
        else:
            problems.append("window not maximized: %s" % state.strip())
        name = xprop("-id", wid, "_NET_WM_NAME")
        if '"tavlo"' not in name:
            problems.append("title is not \"tavlo\": %s" % name.strip())
        icon = xprop("-id", wid, "_NET_WM_ICON")
        # xprop draws each size it finds; which ones fit depends on the X server's request limit.
        if not re.search(r"Icon \((64|128|256) x \1\)", icon):
            problems.append("no window icon of 64 pixels or more: %s" % icon[:200].strip())
        hints = xprop("-id", wid, "_MOTIF_WM_HINTS")
        if "decorations" in hints and re.search(r"decorations\D*0\b", hints):
            problems.append("window undecorated: %s" % hints.strip())
        drawn(wid, time.time() + 60)
        subprocess.run(["import", "-window", wid, os.path.join(artifacts, "window.png")],
                       capture_output=True, timeout=30)

        logs = os.path.join(data, "tavlo", "logs")
        files = os.listdir(logs) if os.path.isdir(logs) else []
        if len(files) != 1 or not re.fullmatch(r"\d{4}-\d{2}-\d{2}\.log", files[0]):
            problems.append("expected one daily log file, found %r" % files)
        else:
            text = open(os.path.join(logs, files[0])).read()
            line = r"\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2} INFO kelvaro "
            if not re.match(line, text):
                problems.append("first log line has the wrong form: %r" % text[:120])
            if "WARN kelvaro Failed to read config, using fallback: " not in text:
                problems.append("no fallback warning in the log")
        if os.path.exists(os.path.join(data, "tavlo", "config.json")):
            problems.append("the program wrote a config.json")
    finally:
        proc.terminate()
        try:
            proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()
        log.close()
        shutil.rmtree(data, ignore_errors=True)
        for p in problems:
            print("window_test: FAILED: " + p)
    if problems:
        return 1
    print("window_test: the window opened titled \"tavlo\", maximized, with its icon")
    return 0


if __name__ == "__main__":
    sys.exit(main())
