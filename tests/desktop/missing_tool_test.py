#!/usr/bin/python3
"""The window and browser test scripts with none of their tools at hand: outside CI each exits 77
(skipped), in CI (CI=true) each fails, as CI has to run every test.

Usage: missing_tool_test.py REPO
"""

import os
import subprocess
import sys
import tempfile
import unittest

REPO = None

# Each script with the arguments it takes; none gets past its check of the tools.
SCRIPTS = [
    ("tests/desktop/webview_test.py", "host", "artifacts"),
    ("tests/ui/ui_webview_test.py", "host", "artifacts"),
    ("tests/ui/ui_bench_webview_test.py", "host", "artifacts"),
    ("tests/ui/stylesheet_webview_test.py", "host", "artifacts"),
    ("tests/app/window_test.py", "tavlo", "artifacts"),
    ("tests/demo/demo_test.py", ".", "artifacts"),
]


class MissingToolTest(unittest.TestCase):
    def test_skips_outside_ci_and_fails_in_ci(self):
        with tempfile.TemporaryDirectory(prefix="tavlo-no-tools-") as empty:
            for script, *args in SCRIPTS:
                for ci, status in (("", 77), ("true", 1)):
                    with self.subTest(script=script, ci=ci):
                        # No DISPLAY and a PATH that finds nothing.
                        env = {"PATH": empty, "HOME": empty, "CI": ci}
                        argv = [sys.executable, os.path.join(REPO, script)]
                        argv += [os.path.join(empty, a) for a in args]
                        run = subprocess.run(argv, env=env, cwd=empty, capture_output=True,
                                             text=True, timeout=120)
                        self.assertEqual(run.returncode, status, run.stdout + run.stderr)
                        self.assertIn("missing", run.stdout)


if __name__ == "__main__":
    if len(sys.argv) != 2:
        print(__doc__)
        sys.exit(2)
    REPO = os.path.abspath(sys.argv.pop())
    unittest.main(verbosity=2)
