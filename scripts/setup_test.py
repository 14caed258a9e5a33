#!/usr/bin/env python3
"""Tests of the package step of scripts/setup against a fake dpkg-query and apt-get.

The fakes keep a list of installed packages in a file: dpkg-query reads it,
apt-get install adds to it and logs each call. Only the tools the script uses
are on the PATH, so whether a node is there is the test's choice.
"""

import os
import shutil
import stat
import subprocess
import tempfile
import textwrap
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SETUP = os.path.join(HERE, "setup")

DPKG_QUERY = """\
#!/bin/bash
# dpkg-query -W -f=FORMAT PACKAGE
name=${@: -1}
if grep -qx "$name" "$FAKE_STATE/installed"; then
  printf 'install ok installed'
  exit 0
fi
echo "dpkg-query: no packages found matching $name" >&2
exit 1
"""

APT_GET = """\
#!/bin/bash
echo "$*" >>"$FAKE_STATE/apt.log"
if [[ $1 == install ]]; then
  for a in "$@"; do
    [[ $a == -* || $a == install ]] || echo "$a" >>"$FAKE_STATE/installed"
  done
fi
"""

FAKE_ID = """\
#!/bin/bash
echo 0
"""

TOOLS = ["bash", "dirname", "grep", "cat", "printf"]


def write_program(path, text):
    with open(path, "w", encoding="utf-8") as f:
        f.write(textwrap.dedent(text))
    os.chmod(path, os.stat(path).st_mode | stat.S_IXUSR | stat.S_IXGRP | stat.S_IXOTH)


class SetupPackagesTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.state = os.path.join(self.tmp.name, "state")
        self.bin = os.path.join(self.tmp.name, "bin")
        os.makedirs(self.state)
        os.makedirs(self.bin)
        open(os.path.join(self.state, "installed"), "w").close()
        for tool in TOOLS:
            found = shutil.which(tool)
            self.assertIsNotNone(found, tool)
            os.symlink(found, os.path.join(self.bin, tool))
        write_program(os.path.join(self.bin, "dpkg-query"), DPKG_QUERY)
        write_program(os.path.join(self.bin, "apt-get"), APT_GET)
        write_program(os.path.join(self.bin, "id"), FAKE_ID)

    def tearDown(self):
        self.tmp.cleanup()

    def machine_node(self, version="v20.0.0", npm=True):
        """A node (and npm) from outside Debian: on the PATH, unknown to dpkg."""
        for name in ("node", "npm") if npm else ("node",):
            write_program(os.path.join(self.bin, name), f"#!/bin/bash\necho {version}\n")

    def node_version(self):
        done = subprocess.run(["node", "--version"], env={"PATH": self.bin}, capture_output=True, text=True)
        return done.stdout

    def run_setup(self, want=0):
        env = {"PATH": self.bin, "FAKE_STATE": self.state, "HOME": self.tmp.name}
        done = subprocess.run(["bash", SETUP, "--packages"], env=env, capture_output=True, text=True)
        self.assertEqual(done.returncode, want, done.stderr)
        return done

    def apt_calls(self):
        path = os.path.join(self.state, "apt.log")
        if not os.path.exists(path):
            return []
        with open(path, encoding="utf-8") as f:
            return f.read().splitlines()

    def installed(self):
        with open(os.path.join(self.state, "installed"), encoding="utf-8") as f:
            return set(f.read().split())

    def test_a_machine_node_is_left_alone_and_a_second_run_changes_nothing(self):
        self.machine_node()
        self.run_setup()
        installs = [c for c in self.apt_calls() if c.startswith("install")]
        self.assertEqual(len(installs), 1, self.apt_calls())
        self.assertIn("--no-remove", installs[0].split())
        for name in ("nodejs", "npm", "nodejs-doc"):
            self.assertNotIn(name, self.installed())
        self.assertIn("cmake", self.installed())
        self.assertEqual(self.node_version(), "v20.0.0\n")
        before = self.apt_calls()
        self.run_setup()
        self.assertEqual(self.apt_calls(), before)

    def test_without_a_node_debians_is_installed(self):
        self.run_setup()
        self.assertIn("nodejs", self.installed())
        self.assertIn("npm", self.installed())
        self.assertNotIn("nodejs-doc", self.installed())

    def test_a_machine_node_without_npm_gets_no_second_node(self):
        self.machine_node(npm=False)
        done = self.run_setup(want=1)
        self.assertEqual(done.stderr.count("\n"), 1, done.stderr)
        self.assertIn("has no npm beside it", done.stderr)
        self.assertEqual(self.apt_calls(), [])
        self.assertEqual(self.node_version(), "v20.0.0\n")

    def test_debians_node_without_npm_gets_debians_npm(self):
        self.machine_node(npm=False)
        with open(os.path.join(self.state, "installed"), "w", encoding="utf-8") as f:
            f.write("nodejs\n")
        self.run_setup()
        self.assertIn("npm", self.installed())
        installs = [c for c in self.apt_calls() if c.startswith("install")]
        self.assertEqual(len(installs), 1, self.apt_calls())
        self.assertNotIn("nodejs", installs[0].split())

    def test_a_node_older_than_18_is_refused_in_one_line(self):
        for version in ("v16.20.2", "v17.9.1"):
            self.machine_node(version)
            done = self.run_setup(want=1)
            self.assertEqual(done.stderr, f"setup: the pages need Node.js 18 or later, found {version}\n")

    def test_nothing_missing_calls_no_apt(self):
        self.machine_node()
        self.run_setup()
        os.remove(os.path.join(self.state, "apt.log"))
        self.run_setup()
        self.assertEqual(self.apt_calls(), [])


if __name__ == "__main__":
    unittest.main()
