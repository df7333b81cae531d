#!/usr/bin/python3
"""scripts/check-function-length counts a function from its signature line to its closing brace,
and only functions: braces in literals, comments, initialisers and namespace-scope lambdas are
none of theirs.

Usage: function_length_test.py REPO
"""

import os
import subprocess
import sys
import tempfile
import unittest

REPO = None


def body(lines):
    return "".join("    step();\n" for _ in range(lines))


# (file, text) of a small tree; each function's length is its body's lines plus its signature
# and closing lines.
UNITS = [
    ("a/long.cpp",
     "namespace n {\n"
     "void at_limit() {\n" + body(78) + "}\n"
     "void over_limit(int a,\n"
     "                int b) {\n" + body(78) + "}\n"
     "}  // namespace n\n"),
    ("a/shapes.hpp",
     "struct Held : Base {\n"
     "  public:\n"
     "    Held(int x) : a_{x}, b_(x) {\n" + body(79) + "    }\n"
     "    int a_{0};\n"
     "    int b_;\n"
     "};\n"
     "const auto bound = [](int x) {\n" + body(90) + "};\n"
     "const char* page = R\"x(\n  } void fake() {\n" + body(90) + ")x\";\n"
     "// void commented() {\n"
     "template <typename T>\n"
     "auto Held::twice(T t) const -> T {\n"
     "    const char brace = '{';\n"
     "    auto inner = [&] { return t; };\n" + body(76) + "}\n"),
]

FOUND = [
    "a/shapes.hpp:3: Held (81 lines)",
    "a/long.cpp:82: over_limit (81 lines)",
    "a/shapes.hpp:273: Held::twice (81 lines)",
]


def check(*args):
    return subprocess.run([os.path.join(REPO, "scripts", "check-function-length"), *args],
                          capture_output=True, text=True, timeout=30)


class FunctionLengthTest(unittest.TestCase):
    def setUp(self):
        self.scratch = tempfile.TemporaryDirectory(prefix="tavlo-length-")
        for name, text in UNITS:
            path = os.path.join(self.scratch.name, name)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w", encoding="utf-8") as f:
                f.write(text)

    def tearDown(self):
        self.scratch.cleanup()

    def test_names_every_function_over_the_limit_and_nothing_else(self):
        result = check(os.path.join(self.scratch.name, "a"))
        self.assertEqual(result.returncode, 1, result.stderr)
        named = [line.replace(self.scratch.name + "/", "") for line in result.stdout.splitlines()]
        self.assertEqual(sorted(named), sorted(FOUND))

    def test_a_function_at_the_limit_passes(self):
        result = check("--max", "81", os.path.join(self.scratch.name, "a"))
        self.assertEqual((result.returncode, result.stdout), (0, ""), result.stderr)

    def test_a_path_that_does_not_exist_is_an_error(self):
        result = check(os.path.join(self.scratch.name, "missing"))
        self.assertEqual(result.returncode, 2)


if __name__ == "__main__":
    REPO = sys.argv[1]
    unittest.main(argv=sys.argv[:1])
