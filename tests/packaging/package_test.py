"""The product as a desktop program: `cmake --install` of a build puts exactly the program, its
menu entry and its icon in a scratch prefix, the entry passes desktop-file-validate, and
`cpack -G DEB` makes a package of those files whose dependencies are runtime packages only.

Usage: package_test.py <cmake> <cpack> <build dir> <source dir>. Exits 77 (skipped) when
desktop-file-validate or dpkg's tools are missing, in CI (CI=true) 1.
"""

import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "desktop"))
from webview_harness import tool_missing  # noqa: E402

TOOLS = ("desktop-file-validate", "dpkg-deb", "dpkg-shlibdeps")
# Packages the program links at run time: their presence shows dpkg-shlibdeps did the listing.
RUNTIME = ("libc6", "libstdc++6", "libgtk-3-", "libwebkit2gtk-4.1-", "libcups2", "libcurl",
           "libqpdf")


def run(*command):
    done = subprocess.run(command, capture_output=True, text=True, timeout=600)
    if done.returncode != 0:
        raise AssertionError("%s failed (%d):\n%s%s" % (" ".join(command), done.returncode,
                                                        done.stdout, done.stderr))
    return done.stdout


def png_size(path):
    with open(path, "rb") as f:
        header = f.read(24)
    if header[:8] != b"\x89PNG\r\n\x1a\n" or header[12:16] != b"IHDR":
        return None
    return struct.unpack(">II", header[16:24])


def desktop_entry(path):
    """The keys of the [Desktop Entry] group."""
    keys, group = {}, None
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.strip()
            if line.startswith("["):
                group = line
            elif group == "[Desktop Entry]" and "=" in line and not line.startswith("#"):
                key, value = line.split("=", 1)
                keys[key] = value
    return keys


class PackageTest(unittest.TestCase):
    CMAKE = CPACK = BUILD = SOURCE = None

    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="tavlo-package-")
        self.addCleanup(shutil.rmtree, self.tmp, True)

    def expected_files(self):
        width, height = png_size(os.path.join(self.SOURCE, "icons", "icon.png"))
        return {
            "bin/tavlo",
            "share/applications/tavlo.desktop",
            "share/icons/hicolor/%dx%d/apps/tavlo.png" % (width, height),
        }

    def installed_files(self, root):
        found = set()
        for folder, _, files in os.walk(root):
            for name in files:
                found.add(os.path.relpath(os.path.join(folder, name), root))
        return found

    def test_install_puts_program_entry_and_icon_in_the_prefix(self):
        prefix = os.path.join(self.tmp, "prefix")
        run(self.CMAKE, "--install", self.BUILD, "--prefix", prefix)

        # Only the product: no demo program, tests, benchmarks or fuzzers.
        self.assertEqual(self.installed_files(prefix), self.expected_files())

        program = os.path.join(prefix, "bin", "tavlo")
        self.assertTrue(os.access(program, os.X_OK), program)
        with open(program, "rb") as f:
            self.assertEqual(f.read(4), b"\x7fELF")

        entry_path = os.path.join(prefix, "share", "applications", "tavlo.desktop")
        validated = subprocess.run(["desktop-file-validate", entry_path], capture_output=True,
                                   text=True, timeout=60)
        self.assertEqual((validated.returncode, validated.stdout + validated.stderr), (0, ""))
        entry = desktop_entry(entry_path)
        self.assertEqual(entry.get("Type"), "Application")
        self.assertEqual(entry.get("Exec"), "tavlo")
        self.assertEqual(entry.get("Icon"), "tavlo")
        self.assertTrue(entry.get("Name"))

        # The theme's folder names the icon's real size, and it is the program's own icon.
        [icon] = [f for f in self.expected_files() if f.endswith(".png")]
        size = re.search(r"/(\d+)x(\d+)/", icon).groups()
        self.assertEqual(png_size(os.path.join(prefix, icon)), tuple(int(n) for n in size))
        with open(os.path.join(prefix, icon), "rb") as installed, \
                open(os.path.join(self.SOURCE, "icons", "icon.png"), "rb") as source:
            self.assertEqual(installed.read(), source.read())

    def test_deb_holds_the_installed_files_and_depends_on_runtime_packages_only(self):
        out = os.path.join(self.tmp, "deb")
        run(self.CPACK, "-G", "DEB", "--config", os.path.join(self.BUILD, "CPackConfig.cmake"),
            "-B", out)
        debs = [f for f in os.listdir(out) if f.startswith("tavlo_") and f.endswith(".deb")]
        self.assertEqual(len(debs), 1, os.listdir(out))
        deb = os.path.join(out, debs[0])

        fields = {name: run("dpkg-deb", "-f", deb, name).strip()
                  for name in ("Package", "Version", "Maintainer", "Description", "Depends")}
        self.assertEqual(fields["Package"], "tavlo")
        for name in ("Version", "Maintainer", "Description"):
            self.assertTrue(fields[name], name)
        self.assertTrue(fields["Depends"], "the package depends on nothing")
        depends = [re.match(r"[^\s(]+", alternative.strip()).group(0)
                   for item in fields["Depends"].split(",") for alternative in item.split("|")]
        self.assertEqual([p for p in depends if p.endswith("-dev")], [], fields["Depends"])
        for package in RUNTIME:
            self.assertTrue(any(p.startswith(package) for p in depends),
                            "%s not in %s" % (package, fields["Depends"]))

        # The same three files, under /usr.
        unpacked = os.path.join(self.tmp, "unpacked")
        run("dpkg-deb", "-x", deb, unpacked)
        self.assertEqual(self.installed_files(unpacked),
                         {"usr/" + f for f in self.expected_files()})


def main():
    if len(sys.argv) != 5:
        print(__doc__)
        return 2
    for tool in TOOLS:
        if shutil.which(tool) is None:
            return tool_missing("package_test: " + tool)
    PackageTest.CMAKE, PackageTest.CPACK, PackageTest.BUILD, PackageTest.SOURCE = sys.argv[1:]
    suite = unittest.defaultTestLoader.loadTestsFromTestCase(PackageTest)
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    return 0 if result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
