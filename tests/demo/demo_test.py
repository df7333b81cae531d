#!/usr/bin/env python3
"""The demo end to end, headless: `scripts/demo --headless` brings up the bench, the demo services
and the product window on a private Xvfb. The product has no automation, so the test finds the
Start Client button in a screenshot of the page (the dark primary button in the right part of the
header), clicks it with xdotool and checks that every sample order reached its end state:

  - the queue saw an ack for every message expected to print, and a retry with delay_seconds 60
    (and no ack) for the one whose file the store answers 404 for; no protocol error;
  - the webhook got print.completed with the shop key for every printed file, naming the printer
    it was meant for (by name, by URI or by colour mode);
  - the job store's last state of every file, from the desk's log, is Completed or Failed as
    expected;
  - the raw queue received the colour files, the page-range file with only pages 2 and 3, and the
    virtual IPP printer its monochrome jobs.

Before that, the screenshot the demo names must show the header too: the demo takes it only once
the page has been drawn.

The demo runs beside another cupsd on localhost:631, as on a shop's machine: when 631 is free the
test starts one of its own (own configuration folder, queues office and rawq that nothing should
reach); when it is taken (by the machine's own cupsd or the suite's bench; this test runs alone)
that one stands in. Afterwards its queues must be as they were and it must hold no job it did not
hold before. The demo gets a bench of its own, which must then take other ports.

usage: demo_test.py REPO ARTIFACTS    (exit 77: a tool is missing; in CI (CI=true) 1)
"""

import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
from pathlib import Path
from types import SimpleNamespace

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "desktop"))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "bench"))
import bench as bench_tool  # noqa: E402
from webview_harness import tool_missing  # noqa: E402

PRIMARY = (15, 23, 42)  # --primary of the stylesheet: the Start Client button
RUN_LIMIT = 120  # seconds for the run itself, the build excluded


class Failure(Exception):
    pass


def run(argv, env, timeout=60, check=True):
    result = subprocess.run(argv, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            timeout=timeout)
    if check and result.returncode != 0:
        output = (result.stdout + result.stderr).decode(errors="replace")
        raise Failure("%s failed (%d):\n%s" % (" ".join(map(str, argv)), result.returncode,
                                                output[-6000:]))
    return result.stdout


def wait_until(what, check, deadline, interval=0.25):
    while time.monotonic() < deadline:
        value = check()
        if value:
            return value
        time.sleep(interval)
    raise Failure("timed out waiting for " + what)


def bench_env(repo, env):
    out = run([str(repo / "scripts" / "bench"), "env"], env).decode()
    values = {}
    for line in out.splitlines():
        m = re.match(r"export (\w+)=(.*)$", line)
        if m:
            values[m.group(1)] = m.group(2).strip("'")
    return values


class ShopCups:
    """A cupsd holding localhost:631 that the demo must leave alone: the machine's own stands in
    for it when 631 is taken already, otherwise this test starts one."""

    def __init__(self):
        self.proc = None
        self.folder = None
        self.server = None  # CUPS_SERVER of the cupsd on 631

    def start(self, env):
        if any(bench_tool.port_busy(h, 631) for h in ("127.0.0.1", "::1")):
            print("demo_test: localhost:631 is taken already; the demo runs beside that cupsd")
            self.server = "localhost:631"
            return
        # /tmp: the socket path must be short, and its folder searchable by lp.
        self.folder = Path(tempfile.mkdtemp(prefix="tavlo-shop-cups-"))
        self.folder.chmod(0o755)
        conf = SimpleNamespace(cups=self.folder / "cups", cups_port=631,
                               cups_socket=self.folder / "cups.sock")
        bench_tool.write_cups_config(conf)
        self.server = str(conf.cups_socket)
        log = open(self.folder / "cupsd.log", "wb")
        self.proc = subprocess.Popen(["cupsd", "-f", "-c", str(conf.cups / "cupsd.conf"),
                                      "-s", str(conf.cups / "cups-files.conf")],
                                     stdin=subprocess.DEVNULL, stdout=log,
                                     stderr=subprocess.STDOUT, start_new_session=True)
        log.close()
        local = dict(env, CUPS_SERVER=self.server)
        wait_until("the shop's cupsd on localhost:631",
                   lambda: self.proc.poll() is None and subprocess.run(
                       ["lpstat", "-r"], env=local, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL).returncode == 0
                   and bench_tool.accepts("127.0.0.1", 631),
                   time.monotonic() + 30)
        # The bench's queue names: a job the demo sent here by mistake would stay on one.
        for name in ("office", "rawq"):
            run(["lpadmin", "-p", name, "-E", "-v", "socket://127.0.0.1:9", "-m", "raw"], local)

    def snapshot(self, env):
        """Its queues and the ids of every job it holds."""
        local = dict(env, CUPS_SERVER=self.server)
        queues = sorted(run(["lpstat", "-e"], local).decode().split())
        jobs = {line.split()[0]
                for line in run(["lpstat", "-W", "all", "-o"], local).decode().splitlines()
                if line.strip()}
        return queues, jobs

    @staticmethod
    def changes(before, after):
        """What the demo did to it: a queue added or gone, a job it did not hold before (one that
        ended long ago may have been purged meanwhile, which is not the demo's doing)."""
        problems = []
        if after[0] != before[0]:
            problems.append("queues %s, before %s" % (after[0], before[0]))
        new_jobs = sorted(after[1] - before[1])
        if new_jobs:
            problems.append("new jobs %s" % new_jobs)
        return problems

    def stop(self):
        if self.proc is not None:
            self.proc.terminate()
            try:
                self.proc.wait(timeout=30)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        if self.folder is not None:
            shutil.rmtree(self.folder, ignore_errors=True)


# What a bench writes into its env: none of it may leak from the suite's bench into the demo's.
BENCH_VARIABLES = ("TAVLO_BENCH_DIR", "TAVLO_CUPS_PORT", "TAVLO_CUPS_URL", "CUPS_SERVER",
                   "TAVLO_CUPS_SPOOL", "TAVLO_CUPS_LOG", "TAVLO_EVE_PORT", "TAVLO_EVE_URI",
                   "TAVLO_EVE_SPOOL", "TAVLO_SINK_PORT", "TAVLO_SINK_DIR", "TAVLO_BENCH_IPP_QUEUE",
                   "TAVLO_BENCH_RAW_QUEUE", "TAVLO_BENCH_USER", "TAVLO_BENCH_PASSWORD")


def read_ppm(data):
    """Width, height and RGB bytes of a binary PPM (P6) as `import ... ppm:-` writes it."""
    tokens = []
    pos = 0
    while len(tokens) < 4:
        while data[pos:pos + 1].isspace():
            pos += 1
        if data[pos:pos + 1] == b"#":
            pos = data.index(b"\n", pos) + 1
            continue
        start = pos
        while not data[pos:pos + 1].isspace():
            pos += 1
        tokens.append(data[start:pos])
    if tokens[0] != b"P6" or int(tokens[3]) != 255:
        raise Failure("unexpected screenshot format %r" % tokens)
    return int(tokens[1]), int(tokens[2]), data[pos + 1:]


def screenshot(env):
    return read_ppm(run(["import", "-window", "root", "-depth", "8", "ppm:-"], env))


def near(pixel, colour, tolerance=40):
    return all(abs(a - b) <= tolerance for a, b in zip(pixel, colour))


def find_button(shot, area):
    """The bounding box of the largest patch of primary-coloured pixels in `area` (x0, y0, x1,
    y1), or None when there is no button-sized one."""
    width, height, rgb = shot
    x0, y0, x1, y1 = area
    hits = set()
    for y in range(max(y0, 0), min(y1, height)):
        row = y * width * 3
        for x in range(max(x0, 0), min(x1, width)):
            i = row + x * 3
            if near(rgb[i:i + 3], PRIMARY):
                hits.add((x, y))
    best = []
    while hits:
        patch = [hits.pop()]
        todo = list(patch)
        while todo:
            x, y = todo.pop()
            for n in ((x + 1, y), (x - 1, y), (x, y + 1), (x, y - 1)):
                if n in hits:
                    hits.remove(n)
                    patch.append(n)
                    todo.append(n)
        if len(patch) > len(best):
            best = patch
    if len(best) < 500:
        return None
    xs = [p[0] for p in best]
    ys = [p[1] for p in best]
    return min(xs), min(ys), max(xs), max(ys)


def box_is_red(shot, box):
    width, _, rgb = shot
    x0, y0, x1, y1 = box
    red = total = 0
    for y in range(y0, y1 + 1, 2):
        for x in range(x0, x1 + 1, 2):
            i = (y * width + x) * 3
            r, g, b = rgb[i:i + 3]
            total += 1
            red += r > 180 and g < 130 and b < 130
    return total and red * 2 > total


def window_area(env):
    """The header band of the desk window, right half: where the page puts Start Client."""
    ids = run(["xdotool", "search", "--onlyvisible", "--name", "^tavlo$"], env).split()
    if not ids:
        raise Failure("no tavlo window")
    geometry = run(["xdotool", "getwindowgeometry", "--shell", ids[0]], env).decode()
    g = dict(line.split("=", 1) for line in geometry.split())
    x, y, w, h = (int(g[k]) for k in ("X", "Y", "WIDTH", "HEIGHT"))
    # Generous above: window managers disagree on whether the frame counts in the position.
    return x + w // 2, max(0, y - 40), x + w, y + min(h, 120)


def messages_done(state):
    for m in state["messages"]:
        acks = [a for a in m["acks"] if a["current"]]
        if m["expect"] == "ack" and not any(a["kind"] == "ack" for a in acks):
            return False
        if m["expect"] == "retry" and not any(a["kind"] == "retry" for a in acks):
            return False
    return True


def webhooks_done(state):
    """Every file expected to print has had its print.completed call."""
    called = {c["body"].get("id") for c in state["webhookCalls"]
              if isinstance(c["body"], dict) and c["body"].get("event") == "print.completed"}
    return all(f["fileId"] in called for m in state["messages"] for f in m["files"]
               if f["status"] == "Completed")


def read_state(path):
    try:
        return json.loads(path.read_text())
    except (OSError, ValueError):
        return None


def last_job_states(log_dir):
    states = {}
    for log in sorted(log_dir.glob("*.log")):
        for line in log.read_text(errors="replace").splitlines():
            m = re.search(r"updated job status for (\S+) to (\w+)$", line)
            if m:
                states[m.group(1)] = m.group(2)
    return states


def pages_in_sink(sink, before):
    """File id -> pages seen, over the raw jobs that arrived since `before` (a set of names)."""
    seen = {}
    for job in sorted(sink.glob("*.bin")):
        if job.name in before or not job.read_bytes().startswith(b"%PDF"):
            continue
        plain = subprocess.run(["qpdf", "--qdf", "--object-streams=disable", str(job), "-"],
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL).stdout
        for file_id, page in re.findall(rb"\((demo-[\w.-]+\.pdf) - page (\d+)\)", plain):
            seen.setdefault(file_id.decode(), set()).add(int(page))
    return seen


def check(state, log_dir, bench, sink_before, eve_before):
    problems = []
    if state["queueProtocolErrors"]:
        problems.append("queue protocol errors: %s" % state["queueProtocolErrors"])
    expected_hooks = {}
    expected_states = {}
    for m in state["messages"]:
        kinds = [(a["kind"], a["delaySeconds"]) for a in m["acks"] if a["current"]]
        if m["expect"] == "ack":
            if ("ack", None) not in kinds or not m["acknowledged"]:
                problems.append("message %s: not acknowledged (%s)" % (m["name"], kinds))
            if any(k == "retry" for k, _ in kinds):
                problems.append("message %s: retried (%s)" % (m["name"], kinds))
        else:
            if not kinds or kinds[0] != ("retry", 60):
                problems.append("message %s: no retry with delay 60 (%s)" % (m["name"], kinds))
            if m["acknowledged"]:
                problems.append("message %s: acknowledged" % m["name"])
        for f in m["files"]:
            expected_states[f["fileId"]] = f["status"]
            if f["status"] == "Completed":
                expected_hooks[f["fileId"]] = f["printer"]

    hooks = {}
    for call in state["webhookCalls"]:
        body = call["body"]
        if not isinstance(body, dict) or body.get("event") != "print.completed":
            problems.append("webhook call with body %r" % body)
            continue
        if not call["keyMatches"]:
            problems.append("webhook call without the shop key: %r" % body)
        hooks[body.get("id")] = body.get("printerName")
    if hooks != expected_hooks:
        problems.append("webhook calls %s, expected %s" % (hooks, expected_hooks))

    job_states = last_job_states(log_dir)
    for file_id, status in expected_states.items():
        if job_states.get(file_id) != status:
            problems.append("%s ended %s, expected %s" % (file_id, job_states.get(file_id),
                                                          status))

    missing = [d for d in state["downloads"] if "missing" in d["target"]]
    if not missing or any(d["status"] != 404 for d in missing):
        problems.append("the missing file was not answered 404: %s" % missing)

    seen = pages_in_sink(Path(bench["TAVLO_SINK_DIR"]), sink_before)
    want = {"demo-1002-cover.pdf": {1}, "demo-1003-handout.pdf": {2, 3},
            "demo-1004-poster.pdf": {1, 2}}
    for file_id, pages in want.items():
        if seen.get(file_id) != pages:
            problems.append("rawq got %s with pages %s, expected %s" % (file_id,
                                                                        seen.get(file_id), pages))
    eve_jobs = {p.name.split("-", 1)[0] for p in Path(bench["TAVLO_EVE_SPOOL"]).glob("*-*")}
    office_files = sum(1 for printer in expected_hooks.values() if printer == "office")
    if len(eve_jobs - eve_before) < office_files:
        problems.append("the virtual printer got %d jobs, expected at least %d" %
                        (len(eve_jobs - eve_before), office_files))
    return problems


def main():
    if len(sys.argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    repo = Path(sys.argv[1]).resolve()
    artifacts = Path(sys.argv[2]).resolve()
    for tool in ("xdotool", "import", "convert", "Xvfb", "openbox", "qpdf"):
        if shutil.which(tool) is None:
            return tool_missing("demo_test: %s (scripts/install-deps)" % tool)

    demo_dir = artifacts / "run"
    shutil.rmtree(artifacts, ignore_errors=True)
    artifacts.mkdir(parents=True)
    env = dict(os.environ, TAVLO_DEMO_DIR=str(demo_dir), TAVLO_SKIP_INSTALL="1", LC_ALL="C.UTF-8")
    for name in ("DISPLAY", "WAYLAND_DISPLAY") + BENCH_VARIABLES:
        env.pop(name, None)
    env["TAVLO_BENCH_DIR"] = str(artifacts / "bench")

    shop = ShopCups()
    try:
        shop.start(env)
        shop_before = shop.snapshot(env)
        # The demo's bench, then the build for the port it took, outside the run's time limit.
        run([str(repo / "scripts" / "bench"), "up"], env, timeout=120)
        run([str(repo / "scripts" / "demo"), "build"], env, timeout=1800)
    except Failure as e:
        print("demo_test: FAILED to set up the bench or build the demo build\n%s" % e)
        subprocess.run([str(repo / "scripts" / "bench"), "down"], env=env, timeout=120)
        shop.stop()
        return 1
    try:
        return run_demo(repo, artifacts, demo_dir, env, shop, shop_before)
    finally:
        subprocess.run([str(repo / "scripts" / "bench"), "down"], env=env, timeout=120,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        shop.stop()


def run_demo(repo, artifacts, demo_dir, env, shop, shop_before):

    log_path = artifacts / "demo.log"
    log = open(log_path, "wb")
    demo = subprocess.Popen([str(repo / "scripts" / "demo"), "--headless"],
                            env=dict(env, TAVLO_SKIP_BUILD="1"), stdout=log,
                            stderr=subprocess.STDOUT, start_new_session=True)
    deadline = time.monotonic() + RUN_LIMIT
    state_path = demo_dir / "state" / "state.json"
    problems = []
    try:
        def started():
            if demo.poll() is not None:
                raise Failure("scripts/demo ended early (%d)" % demo.returncode)
            text = log_path.read_text(errors="replace")
            return "screenshot of the window:" in text or "no screenshot:" in text

        wait_until("the demo's window", started, deadline)
        bench = bench_env(repo, env)
        # Files without a target go round-robin over the printers of their colour mode: a queue
        # left behind on the bench would take some of them.
        queues = set(run(["lpstat", "-e"], dict(env, CUPS_SERVER=bench["CUPS_SERVER"]))
                     .decode().split())
        if queues != {"office", "rawq"}:
            raise Failure("the bench has queues besides office and rawq: %s" %
                          sorted(queues - {"office", "rawq"}))
        sink_before = {p.name for p in Path(bench["TAVLO_SINK_DIR"]).glob("*.bin")}
        eve_before = {p.name.split("-", 1)[0]
                      for p in Path(bench["TAVLO_EVE_SPOOL"]).glob("*-*")}
        x_env = dict(env, DISPLAY=":" + (demo_dir / "display").read_text().split()[0])

        # The screenshot the demo names shows the drawn page, header and all, not an empty window.
        area = window_area(x_env)
        named = re.search(r"screenshot of the window: (.+)", log_path.read_text(errors="replace"))
        if not named:
            raise Failure("the demo took no screenshot of its page")
        shot_path = named.group(1).strip()
        if find_button(read_ppm(run(["convert", shot_path, "-depth", "8", "ppm:-"], env)),
                       area) is None:
            raise Failure("the demo's screenshot %s shows no page header" % shot_path)

        # Start Client, where the page shows it; a click that came before the page listened is
        # tried again once the button is seen not to have turned into the red Stop Client.
        for attempt in range(3):
            box = wait_until("the Start Client button",
                             lambda: find_button(screenshot(x_env), area), deadline, 0.5)
            x, y = (box[0] + box[2]) // 2, (box[1] + box[3]) // 2
            run(["xdotool", "mousemove", "--sync", str(x), str(y), "click", "1"], x_env)
            try:
                wait_until("Stop Client", lambda: box_is_red(screenshot(x_env), box),
                           min(deadline, time.monotonic() + 8), 0.5)
                break
            except Failure:
                if attempt == 2:
                    raise

        state = wait_until("every message's ack or retry",
                           lambda: (s := read_state(state_path)) and messages_done(s) and s,
                           deadline)
        # The last webhook call may trail the last ack; check() names any that never comes.
        try:
            state = wait_until("every printed file's webhook call",
                               lambda: (s := read_state(state_path)) and webhooks_done(s) and s,
                               min(deadline, time.monotonic() + 30))
        except Failure:
            state = read_state(state_path)
        run(["import", "-window", "root", str(artifacts / "jobs.png")], x_env, check=False)
        problems = check(state, demo_dir / "data" / "tavlo" / "logs", bench, sink_before,
                         eve_before)
    except Failure as e:
        problems.append(str(e))
    finally:
        subprocess.run([str(repo / "scripts" / "demo"), "stop"], env=env, timeout=120,
                       stdout=log, stderr=subprocess.STDOUT)
        try:
            demo.wait(timeout=30)
        except subprocess.TimeoutExpired:
            os.killpg(demo.pid, signal.SIGKILL)
            demo.wait()
            problems.append("scripts/demo did not end after scripts/demo stop")
        log.close()
        if (demo_dir / "pids").exists():
            problems.append("scripts/demo stop left %s" % (demo_dir / "pids"))
        try:
            changes = ShopCups.changes(shop_before, shop.snapshot(env))
        except Failure as e:
            changes = [str(e)]
        if changes:
            problems.append("the cupsd on localhost:631 changed: %s" % "; ".join(changes))

    if problems:
        print("demo_test: FAILED")
        for p in problems:
            print("  " + p)
        print("--- %s" % log_path)
        print(log_path.read_text(errors="replace")[-6000:])
        return 1
    print("demo_test: every sample order reached its end state (artifacts in %s)" % artifacts)
    return 0


if __name__ == "__main__":
    sys.exit(main())
