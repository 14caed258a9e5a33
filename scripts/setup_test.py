#!/usr/bin/env python3
"""Tests of the package step of scripts/setup against a fake dpkg-query and apt-get.

The fakes keep a list of installed packages in a file: dpkg-query reads it,
apt-get install adds to it and logs each call. Only the tools the script uses
are on the PATH, so whether a node is there is the test's choice.
"""

import hashlib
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


class SetupStampTest(unittest.TestCase):
    """The "already done" check, on a copy of the set-up in a scratch checkout.

    A complete run's stamp ends the set-up at once; anything it stands for
    changing runs it in full, which the fake dpkg-query notices (and the fake
    apt-get then stops, so nothing is fetched).
    """

    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        root = self.tmp.name
        self.repo = os.path.join(root, "repo")
        self.state = os.path.join(root, "state")
        self.bin = os.path.join(root, "bin")
        self.admin = os.path.join(root, "dpkg")
        for d in (os.path.join(self.repo, "scripts"), os.path.join(self.repo, "third_party"), self.state, self.bin,
                  self.admin):
            os.makedirs(d)
        for name in ("setup", "third_party.sh"):
            shutil.copy(os.path.join(HERE, name), os.path.join(self.repo, "scripts", name))
        for tool in TOOLS + ["sha256sum", "rm", "sort", "mktemp", "mv"]:
            os.symlink(shutil.which(tool), os.path.join(self.bin, tool))
        write_program(os.path.join(self.bin, "dpkg-query"), "#!/bin/bash\necho \"$*\" >>\"$FAKE_STATE/dpkg.log\"\nexit 1\n")
        write_program(os.path.join(self.bin, "apt-get"), "#!/bin/bash\nexit 1\n")
        write_program(os.path.join(self.bin, "id"), FAKE_ID)
        for name in ("node", "npm"):
            write_program(os.path.join(self.bin, name), "#!/bin/bash\necho v20.0.0\n")
        with open(os.path.join(self.admin, "status"), "w", encoding="utf-8"):
            pass
        os.utime(os.path.join(self.admin, "status"), (1, 1))
        # What a complete run left: a download's stamp and a pages folder.
        self.fetched = self.touch("third_party/sqlite/.fetched")
        self.lock = self.touch("pages/package-lock.json")
        self.installed = self.touch("pages/node_modules/.package-lock.json")
        os.utime(self.lock, (100, 100))
        self.write_stamp("all")

    def tearDown(self):
        self.tmp.cleanup()

    def touch(self, rel):
        path = os.path.join(self.repo, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "a", encoding="utf-8"):
            pass
        return path

    def digest(self, name):
        with open(os.path.join(self.repo, "scripts", name), "rb") as f:
            return hashlib.sha256(f.read()).hexdigest()

    def write_stamp(self, mode):
        key = "\t".join(["key", self.digest("setup"), self.digest("third_party.sh"), mode,
                         os.path.join(self.bin, "node"), os.path.join(self.bin, "npm")])
        with open(os.path.join(self.repo, "third_party", f".setup-{mode}"), "w", encoding="utf-8") as f:
            f.write(f"{key}\nfile\tthird_party/sqlite/.fetched\npackages\tpages\n")

    def run_setup(self, *args):
        env = {"PATH": self.bin, "FAKE_STATE": self.state, "HOME": self.tmp.name, "DPKG_ADMINDIR": self.admin}
        done = subprocess.run(["bash", os.path.join(self.repo, "scripts", "setup"), *args], env=env,
                              capture_output=True, text=True)
        ran_in_full = os.path.exists(os.path.join(self.state, "dpkg.log"))
        return done, ran_in_full

    def test_an_unchanged_machine_ends_at_the_stamp(self):
        done, ran_in_full = self.run_setup()
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(done.stdout, "setup: up to date\n")
        self.assertFalse(ran_in_full)

    def test_each_change_the_stamp_stands_for_runs_the_setup_in_full(self):
        def append(name):
            with open(os.path.join(self.repo, "scripts", name), "a", encoding="utf-8") as f:
                f.write("# a new pin\n")

        cases = {
            "the set-up changed": lambda: append("setup"),
            "a pin changed": lambda: append("third_party.sh"),
            "a download's stamp is gone": lambda: os.remove(self.fetched),
            "the packages are gone": lambda: os.remove(self.installed),
            "the lock file is newer than the packages": lambda: os.utime(self.installed, (50, 50)),
            "dpkg's database changed": lambda: os.utime(os.path.join(self.admin, "status"), None),
            "node is another one": lambda: os.remove(os.path.join(self.bin, "node")),
        }
        for name, change in cases.items():
            with self.subTest(name):
                self.tearDown()
                self.setUp()
                self.assertFalse(self.run_setup()[1], "the stamp holds before the change")
                change()
                done, ran_in_full = self.run_setup()
                self.assertTrue(ran_in_full, done.stdout)
                self.assertNotEqual(done.stdout, "setup: up to date\n")

    def test_a_stamp_holds_for_its_own_mode_only(self):
        _, ran_in_full = self.run_setup("--fuzz")
        self.assertTrue(ran_in_full)
        self.write_stamp("fuzz")
        os.remove(os.path.join(self.state, "dpkg.log"))
        done, ran_in_full = self.run_setup("--fuzz")
        self.assertFalse(ran_in_full, done.stderr)

    def test_the_package_step_alone_never_ends_at_a_stamp(self):
        self.write_stamp("packages")
        _, ran_in_full = self.run_setup("--packages")
        self.assertTrue(ran_in_full)


if __name__ == "__main__":
    unittest.main()
