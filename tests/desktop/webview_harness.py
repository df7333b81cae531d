"""Shared by the tests that drive a test host (a program showing a component in the real
window and web view) with WebKitWebDriver and selenium under a private Xvfb.

A test case derives from HostCase and sets HOST (the host binary), ARTIFACTS (a folder for the
driver's log, the host's log lines and its standard error) and READY (a CSS selector that shows
the page is up). The host is started with --automation and TAVLO_HOST_LOG_DIR set.
Scripts exit with SKIP when a tool is missing.
"""

import os
import shutil
import signal
import socket
import subprocess
import tempfile
import time
import unittest

SKIP = 77

try:
    from selenium import webdriver
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support.ui import WebDriverWait
    from selenium.webdriver.webkitgtk.options import Options
except ImportError:
    webdriver = None


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def start_xvfb():
    """A private X server on a display it picks itself."""
    read_fd, write_fd = os.pipe()
    proc = subprocess.Popen(
        ["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "1280x800x24", "-nolisten", "tcp"],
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

    @classmethod
    def setUpClass(cls):
        # Every process is stopped by the class cleanups, also when a later step fails.
        cls.tmp = tempfile.mkdtemp(prefix="tavlo-webview-")
        cls.addClassCleanup(shutil.rmtree, cls.tmp, True)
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
        wait_for_port(port, time.monotonic() + 20)
        options = Options()
        options.binary_location = cls.HOST
        options.add_argument("--automation")  # the host allows automation only when asked
        # The driver compares browserName with the host's own name; ours is not MiniBrowser.
        options._caps.pop("browserName", None)
        cls.driver = webdriver.Remote(command_executor="http://127.0.0.1:%d" % port,
                                      options=options)
        cls.addClassCleanup(quietly, cls.driver.quit)
        cls.wait = WebDriverWait(cls.driver, 20)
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

    def css(self, selector):
        return self.driver.find_element(By.CSS_SELECTOR, selector)

    def text_becomes(self, selector, text):
        self.wait.until(lambda d: d.find_element(By.CSS_SELECTOR, selector).text == text,
                        "%s never showed %r" % (selector, text))
