#!/usr/bin/python3
"""The layers hold in the build and in scripts/check-layers: an include of a folder the unit's
layer does not see fails both.

Usage: layers_test.py REPO BUILD
"""

import json
import os
import shlex
import shutil
import subprocess
import sys
import tempfile
import unittest

REPO = None
BUILD = None

# (unit, planted include, the fault check-layers names)
PLANTS = [
    ("src/core/job_store.cpp", "#include <ui/app_view.hpp>",
     "src/core/job_store.cpp:1: core may not include <ui/app_view.hpp> "
     "(it sees async, base, core, http, json)"),
    ("src/json/json.cpp", '#include "view/element.hpp"',
     'src/json/json.cpp:1: json may not include "view/element.hpp" (it sees base, json)'),
    ("tests/core/job_store_test.cpp", '#include "ipp/ipp_codec.hpp"',
     'tests/core/job_store_test.cpp:1: tests/core may not include "ipp/ipp_codec.hpp" '
     "(it sees async, base, core, http, json, support, tests/core)"),
]


def check_layers(tree):
    return subprocess.run([os.path.join(REPO, "scripts", "check-layers"), tree],
                          capture_output=True, text=True, timeout=120)


def compile_command(unit):
    """The build's command for `unit` as a syntax check that writes nothing into the build."""
    with open(os.path.join(BUILD, "compile_commands.json"), encoding="utf-8") as f:
        entries = json.load(f)
    path = os.path.join(REPO, unit)
    for entry in entries:
        if os.path.normpath(entry["file"]) == path:
            argv = entry.get("arguments") or shlex.split(entry["command"])
            break
    else:
        raise AssertionError(f"{unit} is not in compile_commands.json")
    command = []
    skip = False
    for arg in argv:
        if skip:
            skip = False
        elif arg in ("-o", "-MT", "-MF"):
            skip = True
        elif arg not in ("-c", "-MD", path):
            command.append(arg)
    return command + ["-fsyntax-only"], entry["directory"]


class LayersTest(unittest.TestCase):
    def test_check_layers_names_a_planted_include(self):
        with tempfile.TemporaryDirectory(prefix="tavlo-layers-") as scratch:
            for folder in ("src", "tests", "benchmarks", "demo", "cmake"):
                shutil.copytree(os.path.join(REPO, folder), os.path.join(scratch, folder),
                                symlinks=True)
            clean = check_layers(scratch)
            self.assertEqual(clean.returncode, 0, clean.stdout + clean.stderr)
            for unit, include, fault in PLANTS:
                path = os.path.join(scratch, unit)
                with open(path, encoding="utf-8") as f:
                    text = f.read()
                with open(path, "w", encoding="utf-8") as f:
                    f.write(include + "\n" + text)
            planted = check_layers(scratch)
            self.assertEqual(planted.returncode, 1, planted.stdout + planted.stderr)
            self.assertEqual(planted.stdout.splitlines(), [fault for _, _, fault in PLANTS])

    def test_the_compiler_refuses_a_planted_include(self):
        with tempfile.TemporaryDirectory(prefix="tavlo-layers-") as scratch:
            for unit, include, _ in PLANTS:
                with self.subTest(unit=unit):
                    command, directory = compile_command(unit)
                    with open(os.path.join(REPO, unit), encoding="utf-8") as f:
                        text = f.read()
                    # The copy's bare names are neighbours in the unit's own folder.
                    neighbours = os.path.dirname(os.path.join(REPO, unit))
                    copy = os.path.join(scratch, os.path.basename(unit))
                    for name, body in (("as it is", text), ("planted", include + "\n" + text)):
                        with open(copy, "w", encoding="utf-8") as f:
                            f.write(body)
                        run = subprocess.run(command + ["-iquote", neighbours, copy],
                                             cwd=directory, capture_output=True, text=True,
                                             timeout=240)
                        if name == "as it is":
                            self.assertEqual(run.returncode, 0, run.stderr)
                        else:
                            self.assertNotEqual(run.returncode, 0, run.stderr)
                            target = include.split()[1].strip('<>"')
                            self.assertIn(target, run.stderr)
                            self.assertRegex(run.stderr, "file not found|No such file")


if __name__ == "__main__":
    if len(sys.argv) != 3:
        print(__doc__)
        sys.exit(2)
    BUILD = os.path.abspath(sys.argv.pop())
    REPO = os.path.abspath(sys.argv.pop())
    unittest.main(verbosity=2)
