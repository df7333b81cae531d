"""The product program under X: it opens one window titled "tavlo", maximized, with its icon set,
and writes the start-up lines into the day's log file of a private data folder. It does so with no
configuration file, and with a configuration path that is a FIFO or a link to /dev/zero, which are
read as no file is: the fallback and its warning, and start-up goes on.

Usage: window_test.py <tavlo binary> <artifacts dir> [case ...]; with case names, only those run.
Needs DISPLAY (scripts/test provides an Xvfb with a window manager); exits 77 (skipped) without one
or without xprop, in CI (CI=true) 1.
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


def find_window(proc, deadline):
    """The top-level client window of `proc`, by _NET_WM_PID among the window manager's clients;
    None once the deadline passed or the program ended."""
    while time.time() < deadline and proc.poll() is None:
        listing = xprop("-root", "_NET_CLIENT_LIST")
        for wid in re.findall(r"0x[0-9a-f]+", listing):
            if re.search(r"= %d$" % proc.pid, xprop("-id", wid, "_NET_WM_PID"), re.M):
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


def no_file(path):
    pass


def fifo(path):
    os.makedirs(os.path.dirname(path))
    os.mkfifo(path)


def link_to_zero(path):
    os.makedirs(os.path.dirname(path))
    os.symlink("/dev/zero", path)


# name, how config.json is laid out, what the fallback warning names after its colon.
CASES = [
    ("no-config", no_file, "No such file or directory"),
    ("fifo", fifo, "Not a regular file"),
    ("dev-zero", link_to_zero, "Not a regular file"),
]


def check_window(wid, problems):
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


def check_log(data, reason, problems):
    logs = os.path.join(data, "tavlo", "logs")
    files = os.listdir(logs) if os.path.isdir(logs) else []
    if len(files) != 1 or not re.fullmatch(r"\d{4}-\d{2}-\d{2}\.log", files[0]):
        problems.append("expected one daily log file, found %r" % files)
        return
    text = open(os.path.join(logs, files[0])).read()
    line = r"\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2} INFO kelvaro "
    if not re.match(line, text):
        problems.append("first log line has the wrong form: %r" % text[:120])
    warning = "WARN kelvaro Failed to read config, using fallback: %s\n" % reason
    if warning not in text:
        problems.append("no fallback warning %r in the log: %r" % (warning, text[:400]))


def run_case(binary, artifacts, name, lay_out, reason):
    """The problems seen when the program starts with config.json laid out by `lay_out`."""
    data = tempfile.mkdtemp(prefix="tavlo-window-")
    config = os.path.join(data, "tavlo", "config.json")
    lay_out(config)
    env = dict(os.environ, XDG_DATA_HOME=data, NO_AT_BRIDGE="1")
    log = open(os.path.join(artifacts, "window_test-%s.out" % name), "w")
    proc = subprocess.Popen([binary], env=env, stdout=log, stderr=subprocess.STDOUT)
    problems = []
    try:
        # Generous: a loaded machine starts the program slowly.
        wid = find_window(proc, time.time() + 180)
        if wid is None:
            if proc.poll() is not None:
                problems.append("the program ended with %d before its window appeared"
                                % proc.returncode)
            else:
                problems.append("no window of the program appeared within 180 s")
            return problems
        check_window(wid, problems)
        drawn(wid, time.time() + 60)
        subprocess.run(["import", "-window", wid,
                        os.path.join(artifacts, "window-%s.png" % name)],
                       capture_output=True, timeout=30)
        check_log(data, reason, problems)
        if lay_out is no_file and os.path.lexists(config):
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
    return problems


def main():
    binary, artifacts = sys.argv[1], sys.argv[2]
    only = sys.argv[3:]
    if not os.environ.get("DISPLAY"):
        return tool_missing("window_test: DISPLAY")
    if not shutil.which("xprop"):
        return tool_missing("window_test: xprop")
    os.makedirs(artifacts, exist_ok=True)
    failed = False
    for name, lay_out, reason in CASES:
        if only and name not in only:
            continue
        problems = run_case(binary, artifacts, name, lay_out, reason)
        for p in problems:
            print("window_test: %s: FAILED: %s" % (name, p))
        failed = failed or bool(problems)
    if failed:
        return 1
    print("window_test: the window opened titled \"tavlo\", maximized, with its icon, with no "
          "configuration file and with one that is a FIFO or a link to /dev/zero")
    return 0


if __name__ == "__main__":
    sys.exit(main())
