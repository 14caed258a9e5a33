#!/usr/bin/env python3
"""scripts/check-layers refuses layer breaks seeded into a scratch copy of this tree.

Each break is one include from a library of a lower layer into a header of a
higher one, declared in the library's CMakeLists.txt so that only the layer
rule can refuse it; the refusal must name both files.
"""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
CHECKER = os.path.join(HERE, "check-layers")
SOURCE_EXT = (".h", ".hpp", ".cpp", ".cc", ".c")
TEST_SUFFIXES = ("_test.cpp", "_test.h", "_fuzz.cpp", "_bench.cpp")
KERNEL = "libs/core/kernel/"

# (name, folder of the including library, folder of the included header,
# whether the including library is a test helper of a testing/ folder, the
# include's brackets).
BREAKS = [
    ("base includes shared", "libs/base/", "libs/shared/", False, '""'),
    ("adapter includes the composition", KERNEL + "adapter/", KERNEL + "container/", False, '""'),
    ("port includes a use case", KERNEL + "port/", KERNEL + "usecase/", False, '""'),
    ("use case includes an internal adapter library", KERNEL + "usecase/", KERNEL + "internal/adapterlib/", False, '""'),
    ("use case includes the platform", KERNEL + "usecase/", "libs/platform/", False, '""'),
    ("domain includes a use case", KERNEL + "domain/", KERNEL + "usecase/", False, '""'),
    ("a use case's test helper wires an adapter", KERNEL + "usecase/", KERNEL + "adapter/", True, '""'),
    # Written as a system header, it is still the project's own.
    ("domain includes a use case in angle brackets", KERNEL + "domain/", KERNEL + "usecase/", False, "<>"),
    ("adapter includes a use case in angle brackets", KERNEL + "adapter/", KERNEL + "usecase/", False, "<>"),
]


def copy_sources(dest):
    """The CMakeLists.txt and source files of the folders the checker reads."""
    for top in ("libs", "apps", "bench", "plugins"):
        for folder, dirs, files in os.walk(os.path.join(ROOT, top)):
            dirs[:] = sorted(d for d in dirs if d != "testdata")
            rel = os.path.relpath(folder, ROOT)
            for f in files:
                if f == "CMakeLists.txt" or f.endswith(SOURCE_EXT):
                    os.makedirs(os.path.join(dest, rel), exist_ok=True)
                    shutil.copy2(os.path.join(folder, f), os.path.join(dest, rel, f))


def run_checker(root):
    done = subprocess.run([sys.executable, CHECKER, "--root", root], capture_output=True, text=True, check=False)
    return done.returncode, done.stdout.splitlines()


def library_call(folder):
    """The name of the quorl_library that folder's CMakeLists.txt declares, or None."""
    path = os.path.join(folder, "CMakeLists.txt")
    if not os.path.isfile(path):
        return None
    with open(path, encoding="utf-8") as f:
        text = f.read()
    at = text.find("quorl_library(")
    if at < 0:
        return None
    words = text[at + len("quorl_library("):].split()
    return words[0].rstrip(")") if words else None


def libraries(root, under, testing):
    """(folder relative to root, library name, its files) below under, in order."""
    found = []
    for folder, dirs, files in os.walk(os.path.join(root, under)):
        dirs.sort()
        rel = os.path.relpath(folder, root).replace(os.sep, "/")
        # Nothing below an internal/ folder of the layer, which the internal rule would refuse instead.
        if ("testing" in rel.split("/")) != testing or "internal" in rel[len(under):].split("/"):
            continue
        name = library_call(folder)
        own = sorted(f for f in files if f.endswith(SOURCE_EXT) and not f.endswith(TEST_SUFFIXES))
        if name and own:
            found.append((rel, name, own))
    return found


class SeededBreaksTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory(prefix="check layers ")
        cls.root = cls.tmp.name
        copy_sources(cls.root)
        _, cls.before = run_checker(cls.root)

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def seed(self, source_lib, header, target, brackets):
        """Adds the include and its declaration; returns the including file and what to restore."""
        folder, name, own = source_lib
        # A source file rather than a header, so that no header rule joins in.
        source = folder + "/" + next((f for f in own if not f.endswith((".h", ".hpp"))), own[0])
        lists = folder + "/CMakeLists.txt"
        saved = {}
        for rel in (source, lists):
            with open(os.path.join(self.root, rel), encoding="utf-8") as f:
                saved[rel] = f.read()
        lines = saved[source].split("\n")
        # After the first line: a source's own header, or a header's purpose comment.
        lines.insert(1, f'#include {brackets[0]}{header.split("/", 1)[1]}{brackets[1]}')
        with open(os.path.join(self.root, source), "w", encoding="utf-8") as f:
            f.write("\n".join(lines))
        with open(os.path.join(self.root, lists), "w", encoding="utf-8") as f:
            f.write(saved[lists].replace(f"quorl_library({name}", f"quorl_library({name} DEPS {target}", 1))
        return source, saved

    def restore(self, saved):
        for rel, text in saved.items():
            with open(os.path.join(self.root, rel), "w", encoding="utf-8") as f:
                f.write(text)

    def test_the_tree_itself_passes(self):
        self.assertEqual(self.before, [])

    def test_each_seeded_break_is_refused_naming_both_files(self):
        for name, lower, higher, testing, brackets in BREAKS:
            with self.subTest(name):
                sources = libraries(self.root, lower, testing)
                targets = libraries(self.root, higher, False)
                self.assertTrue(sources, f"no library below {lower}")
                headers = [(folder + "/" + f, lib) for folder, lib, own in targets for f in own if f.endswith(".h")]
                self.assertTrue(headers, f"no header below {higher}")
                header, target = headers[0]
                source, saved = self.seed(sources[0], header, target, brackets)
                try:
                    code, lines = run_checker(self.root)
                finally:
                    self.restore(saved)
                new = [line for line in lines if line not in self.before]
                self.assertNotEqual(code, 0, f"{source} -> {header} passed")
                refused = [line for line in new if line.startswith(source + ":") and ": layer: " in line]
                self.assertTrue(refused, f"{source} -> {header} was not refused as a layer break: {new}")
                self.assertTrue(all(header in line for line in refused), refused)
                # Declared in CMake, so the layer rule is what refuses it.
                self.assertEqual([line for line in new if ": undeclared: " in line], [])


if __name__ == "__main__":
    unittest.main()
