"""The product as a desktop program: `cmake --install` of a build puts exactly the program, its
menu entry, its icon, its copyright file, changelog and manual page in a scratch prefix, the entry
passes desktop-file-validate, and `cpack -G DEB` makes a package of those files whose
dependencies are runtime packages only and on which lintian finds no error and no warning.

Usage: package_test.py <cmake> <cpack> <build dir> <source dir>. Exits 77 (skipped) when
desktop-file-validate or dpkg's tools are missing, in CI (CI=true) 1; without lintian only its
case is skipped (failed in CI).
"""

import gzip
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "desktop"))
from webview_harness import in_ci, tool_missing  # noqa: E402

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


def gzip_header(path):
    """(flags, mtime, extra flags) of a gzip member's header."""
    with open(path, "rb") as f:
        header = f.read(10)
    if header[:3] != b"\x1f\x8b\x08":
        return None
    flags, mtime, extra = struct.unpack("<BIB", header[3:9])
    return flags, mtime, extra


def readme_config_keys(readme):
    """The key names (and aliases) of the README's configuration table."""
    with open(readme, encoding="utf-8") as f:
        text = f.read()
    section = text.split("\n## Configuration\n", 1)[1].split("\n## ", 1)[0]
    keys = []
    for line in section.splitlines():
        if line.startswith("| `"):
            names, aliases = line.split("|")[1:3]
            keys += re.findall(r"`([^`]+)`", names + aliases)
    return keys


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
    DOCS = ("share/doc/tavlo/copyright", "share/doc/tavlo/changelog.gz",
            "share/man/man1/tavlo.1.gz")

    @classmethod
    def setUpClass(cls):
        cls.shared_tmp = tempfile.mkdtemp(prefix="tavlo-package-deb-")
        cls.built_deb = None

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.shared_tmp, True)

    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="tavlo-package-")
        self.addCleanup(shutil.rmtree, self.tmp, True)

    def deb(self):
        """The .deb of this build, packed once for the cases that read it."""
        cls = type(self)
        if cls.built_deb is None:
            out = os.path.join(cls.shared_tmp, "deb")
            run(self.CPACK, "-G", "DEB", "--config",
                os.path.join(self.BUILD, "CPackConfig.cmake"), "-B", out)
            debs = [f for f in os.listdir(out) if f.startswith("tavlo_") and f.endswith(".deb")]
            self.assertEqual(len(debs), 1, os.listdir(out))
            cls.built_deb = os.path.join(out, debs[0])
        return cls.built_deb

    def expected_files(self):
        width, height = png_size(os.path.join(self.SOURCE, "icons", "icon.png"))
        return {
            "bin/tavlo",
            "share/applications/tavlo.desktop",
            "share/icons/hicolor/%dx%d/apps/tavlo.png" % (width, height),
            *self.DOCS,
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
        deb = self.deb()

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

        # The same files, under /usr.
        unpacked = os.path.join(self.tmp, "unpacked")
        run("dpkg-deb", "-x", deb, unpacked)
        self.assertEqual(self.installed_files(unpacked),
                         {"usr/" + f for f in self.expected_files()})

    def test_deb_has_the_copyright_file_changelog_and_manual_page_debian_asks_for(self):
        deb = self.deb()
        unpacked = os.path.join(self.tmp, "unpacked")
        run("dpkg-deb", "-x", deb, unpacked)
        doc = os.path.join(unpacked, "usr", "share", "doc", "tavlo")
        page = os.path.join(unpacked, "usr", "share", "man", "man1", "tavlo.1.gz")

        with open(os.path.join(doc, "copyright"), encoding="utf-8") as f:
            copyright_text = f.read()
        self.assertTrue(copyright_text.startswith(
            "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"))
        self.assertRegex(copyright_text, r"(?m)^Files: \*\nCopyright: .+\nLicense: \S+")

        # gzip -9n: the best compression (extra flags 2), no file name (flag 8) and no time, so
        # two builds of the same sources give the same bytes.
        for path in (os.path.join(doc, "changelog.gz"), page):
            header = gzip_header(path)
            self.assertIsNotNone(header, path)
            flags, mtime, extra = header
            self.assertEqual((flags & 0x08, mtime, extra), (0, 0, 2), path)

        # The changelog's latest entry is this package's version.
        version = run("dpkg-deb", "-f", deb, "Version").strip()
        with gzip.open(os.path.join(doc, "changelog.gz"), "rt", encoding="utf-8") as f:
            self.assertTrue(f.readline().startswith("tavlo (%s) " % version))

        # The page is section 1 and names every configuration key the README names, the
        # environment variable and the program's files.
        with gzip.open(page, "rt", encoding="utf-8") as f:
            source = f.read()
        self.assertRegex(source, r'(?m)^\.TH TAVLO 1 "\d{4}-\d\d-\d\d" "tavlo %s" ' %
                         re.escape(version))
        text = source.replace("\\-", "-")
        keys = readme_config_keys(os.path.join(self.SOURCE, "README.md"))
        self.assertIn("cfQueueId", keys)
        for name in keys + ["TAVLO_COMPOSITING", "config.json", "logs/", "%Y-%m-%d.log",
                            "ledger.sqlite3"]:
            self.assertRegex(text, r"(?<![\w.])%s(?![\w])" % re.escape(name), name)

    def test_lintian_finds_no_error_and_no_warning_in_the_deb(self):
        if shutil.which("lintian") is None:
            if in_ci():
                self.fail("lintian is missing: CI runs every check (scripts/install-deps)")
            self.skipTest("lintian is missing (scripts/install-deps installs it): the package "
                          "is not checked against Debian's policy")
        done = subprocess.run(["lintian", "--fail-on", "none", self.deb()],
                              capture_output=True, text=True, timeout=600)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        tags = [line for line in done.stdout.splitlines() if line.startswith(("E: ", "W: "))]
        self.assertEqual(tags, [], done.stdout)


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
