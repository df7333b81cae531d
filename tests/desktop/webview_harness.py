"""Shared by the tests that drive a test host (a program showing a component in the real
window and web view) with WebKitWebDriver and selenium under a private Xvfb.

A test case derives from HostCase and sets HOST (the host binary), ARTIFACTS (a folder for the
driver's log, the host's log lines and its standard error) and READY (a CSS selector that shows
the page is up). The host is started with --automation and TAVLO_HOST_LOG_DIR set. A case with
ACCESSIBILITY set gets a D-Bus session bus of its own, on which the accessibility bus starts when
the host asks for it, and a host with its accessibility bridge on; this process reaches the same
bus, so AT-SPI calls here read that host's tree.
Scripts exit with SKIP when a tool is missing, except in CI (CI=true), where that is a failure:
CI has to run every test.
"""

import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest

SKIP = 77

try:
    from selenium import webdriver
    from selenium.common.exceptions import StaleElementReferenceException, TimeoutException
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support.ui import WebDriverWait
    from selenium.webdriver.webkitgtk.options import Options
except ImportError:
    webdriver = None


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def start_xvfb(screen="1280x800x24"):
    """A private X server on a display it picks itself."""
    read_fd, write_fd = os.pipe()
    proc = subprocess.Popen(
        ["Xvfb", "-displayfd", str(write_fd), "-screen", "0", screen, "-nolisten", "tcp"],
        pass_fds=[write_fd], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_fd)
    number = b""
    with os.fdopen(read_fd, "rb") as pipe:
        while not number.endswith(b"\n"):
            chunk = pipe.read(1)
            if not chunk:
                break
            number += chunk
    if not number.strip():
        proc.kill()
        raise RuntimeError("Xvfb did not start")
    return proc, ":" + number.decode().strip()


def start_session_bus(env):
    """A private D-Bus session bus and its address. What it starts on demand (the accessibility
    bus) gets `env`: the test's display and home, not the suite's."""
    read_fd, write_fd = os.pipe()
    proc = subprocess.Popen(
        ["dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=%d" % write_fd],
        pass_fds=[write_fd], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_fd)
    with os.fdopen(read_fd, "rb") as pipe:
        address = pipe.readline().decode().strip()
    if not address:
        proc.kill()
        raise RuntimeError("dbus-daemon did not start")
    return proc, address


def stop(proc, group=False):
    try:
        if group:
            os.killpg(proc.pid, signal.SIGTERM)
        else:
            proc.terminate()
        proc.wait(timeout=10)
    except ProcessLookupError:
        pass
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()


def quietly(f):
    # Ending the session closes the host's only window, which the driver may report as an error.
    try:
        f()
    except Exception:
        pass


def wait_for_port(port, deadline):
    while time.monotonic() < deadline:
        with socket.socket() as s:
            if s.connect_ex(("127.0.0.1", port)) == 0:
                return
        time.sleep(0.05)
    raise RuntimeError("WebKitWebDriver did not listen")


def rss_kib(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def host_memory_mib(host_name, under=None):
    """Resident memory in MiB of the process named `host_name` and of its web process; with
    `under`, only a host that descends from that process (other tests may run hosts too)."""
    out = subprocess.run(["ps", "-eo", "pid=,ppid=,comm="], capture_output=True, text=True).stdout
    rows = []
    for line in out.splitlines():
        parts = line.split(None, 2)
        if len(parts) == 3:
            rows.append((int(parts[0]), int(parts[1]), parts[2].strip()))
    parent_of = {pid: ppid for pid, ppid, _ in rows}

    def descends(pid):
        while pid > 1:
            if pid == under:
                return True
            pid = parent_of.get(pid, 0)
        return False

    host = web = 0
    for pid, _ppid, comm in rows:
        if comm == host_name and (under is None or descends(pid)):
            host = rss_kib(pid)
            for child, parent, c in rows:
                if parent == pid and "WebProces" in c:
                    web = rss_kib(child)
    return host / 1024.0, web / 1024.0


def in_ci():
    return os.environ.get("CI") == "true"


def tool_missing(what):
    """The exit status of a script that cannot run because `what` is missing."""
    if in_ci():
        print("%s is missing: failed, CI runs every test" % what)
        return 1
    print("%s is missing: skipped" % what)
    return SKIP


# Paints the page again and again while the driver takes a screenshot: without compositing the
# driver waits for the page's next paint, which a page at rest never makes. One pixel in the
# bottom right corner changes between two all but transparent shades.
_REPAINT_START = """
const d = document.createElement('div');
d.style.cssText = 'position:fixed;right:0;bottom:0;width:1px;height:1px;pointer-events:none';
document.documentElement.appendChild(d);
let n = 0;
const timer = setInterval(() => {
  d.style.background = (++n & 1) ? 'rgba(0, 0, 0, 0.004)' : 'transparent';
}, 30);
window.__tavloRepaint = () => { clearInterval(timer); d.remove(); };
"""
_REPAINT_STOP = "if (window.__tavloRepaint) { window.__tavloRepaint(); delete window.__tavloRepaint; }"


def save_screenshot(driver, path):
    """The driver's screenshot of the page as `path`; True when it was written."""
    driver.execute_script(_REPAINT_START)
    try:
        return driver.save_screenshot(path)
    finally:
        driver.execute_script(_REPAINT_STOP)


def main(case, doc, missing=None, configure=None):
    """Runs `case` (a test case class, or a list of them) as a script: HOST ARTIFACTS [more...].
    `missing` names a further need that is absent; `configure` takes the arguments after the
    two."""
    if len(sys.argv) < 3:
        print(doc)
        return 2
    absent = missing_tool() or (missing() if missing else None)
    if absent is not None:
        return tool_missing(absent)
    if configure:
        configure(sys.argv[3:])
    suite = unittest.TestSuite()
    for c in case if isinstance(case, (list, tuple)) else [case]:
        c.HOST = os.path.abspath(sys.argv[1])
        c.ARTIFACTS = os.path.abspath(sys.argv[2])
        suite.addTests(unittest.defaultTestLoader.loadTestsFromTestCase(c))
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    return 0 if result.wasSuccessful() else 1


def missing_tool():
    """The name of a missing tool, or None."""
    for tool in ("WebKitWebDriver", "Xvfb"):
        if shutil.which(tool) is None:
            return tool
    if webdriver is None:
        return "selenium"
    return None


class HostCase(unittest.TestCase):
    HOST = None
    ARTIFACTS = None
    READY = "body *"
    # An element whose text counts the redraws that the host's own timer causes.
    TICKS = None
    # Seconds a wait on the page may take: generous, as only a failure waits that long.
    WAIT = 60
    ACCESSIBILITY = False
    # Files written into the host's home before it starts: {path under the home: text}.
    HOME_FILES = {}

    @classmethod
    def setUpClass(cls):
        # Every process is stopped by the class cleanups, also when a later step fails.
        cls.tmp = tempfile.mkdtemp(prefix="tavlo-webview-")
        cls.addClassCleanup(shutil.rmtree, cls.tmp, True)
        for name, text in cls.HOME_FILES.items():
            path = os.path.join(cls.tmp, name)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w", encoding="utf-8") as f:
                f.write(text)
        xvfb, display = start_xvfb()
        cls.addClassCleanup(stop, xvfb)
        env = dict(os.environ, DISPLAY=display, XDG_RUNTIME_DIR=cls.tmp, HOME=cls.tmp,
                   LC_ALL="C.UTF-8", TZ="UTC")
        env.pop("WAYLAND_DISPLAY", None)
        os.makedirs(cls.ARTIFACTS, exist_ok=True)
        cls.log_dir = os.path.join(cls.ARTIFACTS, "host-logs")
        shutil.rmtree(cls.log_dir, ignore_errors=True)
        os.makedirs(cls.log_dir)
        env["TAVLO_HOST_LOG_DIR"] = cls.log_dir
        if cls.ACCESSIBILITY:
            env.pop("NO_AT_BRIDGE", None)
            bus, address = start_session_bus(env)
            cls.addClassCleanup(stop, bus)
            env["DBUS_SESSION_BUS_ADDRESS"] = address
            # This process reads the tree too, and must find the same accessibility bus: its
            # socket is named after the display, under the home of whoever started it.
            os.environ["DBUS_SESSION_BUS_ADDRESS"] = address
            os.environ["DISPLAY"] = display
        # A window manager, when there is one, makes the window move path real.
        if shutil.which("openbox"):
            wm = subprocess.Popen(["openbox"], env=env, stdout=subprocess.DEVNULL,
                                  stderr=subprocess.DEVNULL)
            cls.addClassCleanup(stop, wm)
        port = free_port()
        log = open(os.path.join(cls.ARTIFACTS, "webdriver.log"), "w")
        cls.addClassCleanup(log.close)
        # Its own process group: the host it starts goes down with it.
        driver_proc = subprocess.Popen(
            ["WebKitWebDriver", "--host=127.0.0.1", "--port=%d" % port], env=env,
            stdout=log, stderr=subprocess.STDOUT, start_new_session=True)
        cls.addClassCleanup(stop, driver_proc, True)
        cls.driver_pid = driver_proc.pid
        wait_for_port(port, time.monotonic() + 20)
        options = Options()
        options.binary_location = cls.HOST
        options.add_argument("--automation")  # the host allows automation only when asked
        # The driver compares browserName with the host's own name; ours is not MiniBrowser.
        options._caps.pop("browserName", None)
        cls.driver = webdriver.Remote(command_executor="http://127.0.0.1:%d" % port,
                                      options=options)
        cls.addClassCleanup(quietly, cls.driver.quit)
        # A condition that met an element the page has just replaced is only not met yet.
        cls.wait = WebDriverWait(cls.driver, cls.WAIT,
                                 ignored_exceptions=(StaleElementReferenceException,))
        cls.wait.until(lambda d: d.find_elements(By.CSS_SELECTOR, cls.READY))

    def host_log(self):
        text = ""
        for name in sorted(n for n in os.listdir(self.log_dir) if n.endswith(".log")):
            with open(os.path.join(self.log_dir, name), encoding="utf-8") as f:
                text += f.read()
        return text

    def host_stderr(self):
        path = os.path.join(self.log_dir, "stderr.txt")
        if not os.path.exists(path):
            return ""
        with open(path, encoding="utf-8", errors="replace") as f:
            return f.read()

    # Nothing went wrong in the host while the case ran: no error line, no sanitizer report.
    def assert_host_clean(self):
        self.assertNotIn(" ERROR ", self.host_log())
        stderr = self.host_stderr()
        for bad in ("AddressSanitizer", "runtime error:", "CRITICAL"):
            self.assertNotIn(bad, stderr)

    def need(self, *tools):
        """Skips the case when one of `tools` is not installed; in CI that fails it."""
        absent = [t for t in tools if shutil.which(t) is None]
        if absent and in_ci():
            self.fail("%s missing: CI runs every test" % ", ".join(absent))
        if absent:
            self.skipTest("needs %s" % ", ".join(tools))

    @classmethod
    def resize(cls, x, y, width, height):
        """Moves and sizes the window; returns once the page has the size the window got."""
        cls.driver.set_window_rect(x=x, y=y, width=width, height=height)

        def page_fits(d):
            rect = d.get_window_rect()
            return d.execute_script("return [window.innerWidth, window.innerHeight];") == [
                rect["width"], rect["height"]]
        cls.wait.until(page_fits, "the page never took the window's size")

    def painted(self):
        """Returns once the page has drawn a frame of what it holds now (for screenshots)."""
        # The second callback runs in the frame after the one the first began: that one is drawn.
        self.driver.execute_async_script(
            "const done = arguments[arguments.length - 1];"
            "requestAnimationFrame(() => requestAnimationFrame(() => done()));")

    def shot(self, name):
        """A screenshot of what the page shows now, as ARTIFACTS/<name>.png."""
        self.painted()  # a screenshot can trail the last patch by a frame
        path = os.path.join(self.ARTIFACTS, name + ".png")
        self.assertTrue(save_screenshot(self.driver, path))
        self.assertGreater(os.path.getsize(path), 1000)

    def ticks(self):
        return int(self.driver.execute_script(
            "return document.querySelector(arguments[0]).textContent;", self.TICKS))

    def wait_ticks(self, more):
        """Returns once the page has shown `more` further redraws of the host's timer."""
        target = self.ticks() + more
        # Polled often: a host may tick every tenth of a second.
        WebDriverWait(self.driver, self.WAIT, poll_frequency=0.05).until(
            lambda d: self.ticks() >= target, "the page never showed %d more timer redraws" % more)

    def css(self, selector):
        return self.driver.find_element(By.CSS_SELECTOR, selector)

    def settles_on(self, read, expected):
        """Waits until read() gives `expected`; fails with the last value when it never does."""
        try:
            self.wait.until(lambda d: read() == expected)
        except TimeoutException:
            self.assertEqual(read(), expected)

    def text_becomes(self, selector, text):
        self.wait.until(lambda d: d.find_element(By.CSS_SELECTOR, selector).text == text,
                        "%s never showed %r" % (selector, text))
