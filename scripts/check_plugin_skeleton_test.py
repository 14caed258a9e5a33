#!/usr/bin/env python3
"""The plugin skeleton check passes the tree as it is, and refuses each kind of
departure seeded into a scratch copy of one plugin."""

import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
CHECK = os.path.join(ROOT, "scripts", "check-plugin-skeleton")
PLUGIN = "tools-index-stats"


def run(root):
    done = subprocess.run([sys.executable, CHECK, "--root", root], capture_output=True, text=True)
    return done.returncode, done.stdout


class CheckPluginSkeleton(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp()
        self.plugin = os.path.join(self.root, "plugins", PLUGIN)
        shutil.copytree(os.path.join(ROOT, "plugins", PLUGIN), self.plugin)

    def tearDown(self):
        shutil.rmtree(self.root)

    def path(self, *parts):
        return os.path.join(self.plugin, *parts)

    def write(self, rel, text):
        os.makedirs(os.path.dirname(self.path(rel)), exist_ok=True)
        with open(self.path(rel), "w", encoding="utf-8") as f:
            f.write(text)

    def refused(self, rule, what):
        code, out = run(self.root)
        self.assertEqual(code, 1, out)
        self.assertIn(f"plugins/{PLUGIN}: {rule}: ", out)
        self.assertIn(what, out)

    def test_the_tree_keeps_the_skeleton(self):
        code, out = run(ROOT)
        self.assertEqual(code, 0, out)

    def test_the_copy_keeps_it(self):
        code, out = run(self.root)
        self.assertEqual(code, 0, out)
        self.assertIn("1 plugins keep the skeleton", out)

    def test_departures(self):
        def manifest_entry(entry):
            with open(self.path("manifest.json"), encoding="utf-8") as f:
                manifest = json.load(f)
            manifest["backend"]["entrypoint"] = entry
            self.write("manifest.json", json.dumps(manifest))

        def readme_without(text):
            with open(self.path("README.md"), encoding="utf-8") as f:
                readme = f.read()
            self.write("README.md", readme.replace(text, ""))

        cases = [
            ("no README", lambda: os.remove(self.path("README.md")), "readme", "no README.md"),
            ("README without a permission", lambda: readme_without("`index:read`"), "readme", "`index:read`"),
            ("README without tests", lambda: self.write("README.md", "# Index statistics\n`index:read`\n"),
             "readme", "how to run the tests"),
            ("no manifest", lambda: os.remove(self.path("manifest.json")), "manifest", "no manifest.json"),
            ("manifest not JSON", lambda: self.write("manifest.json", "{"), "manifest", "cannot be read"),
            ("another program", lambda: manifest_entry("bin/quorl_tools_index_stats"), "manifest",
             '"bin/quorl_tools_index_stats", not "bin/tools-index-stats"'),
            ("entry point in cmd/", lambda: os.rename(self.path("backend/main.cpp"), self.path("backend/cmd.cpp")),
             "main", "no backend/main.cpp"),
            ("no quorl_plugin declaration", lambda: self.write("backend/main/CMakeLists.txt", "add_executable(x main.cpp)\n"),
             "main", "quorl_plugin(NAME tools-index-stats"),
            ("a backend folder outside the set", lambda: self.write("backend/events/events.h", "\n"), "folder",
             "backend/events is outside the skeleton"),
            ("adapters beside internal/adapter", lambda: self.write("backend/internal/clock/clock.h", "\n"), "folder",
             "backend/internal/clock"),
            ("a stray top folder", lambda: self.write("src/x.cpp", "\n"), "folder", "src is not part of a plugin folder"),
            ("the old namespace root", lambda: self.write("backend/service/old.h", "namespace quorl::tools_index_stats::backend {\n}\n"),
             "namespace", "namespace quorl::tools_index_stats::backend is outside quorl::plugins::tools_index_stats"),
            ("a host client of its own", lambda: self.write(
                "backend/service/own.cpp", "auto search = host::NewSearchClientFromEnv();\n"),
             "hostclient", "backend/service/own.cpp:1: NewSearchClientFromEnv(...) builds a host client of its own"),
            ("a client over the endpoint read by hand", lambda: self.write(
                "backend/internal/adapter/hostports/hostports.cpp",
                "auto at = server::hostcall::FromEnv();\nauto c = host::NewStoreClientOver(http, at->BaseURL, t);\n"),
             "hostclient", "hostports.cpp:2: NewStoreClientOver(...)"),
        ]
        for name, seed, rule, what in cases:
            with self.subTest(name):
                shutil.rmtree(self.plugin)
                shutil.copytree(os.path.join(ROOT, "plugins", PLUGIN), self.plugin)
                seed()
                self.refused(rule, what)

    def test_tests_and_test_helpers_may_reach_the_host_themselves(self):
        self.write("backend/service/own_test.cpp", "auto c = host::NewClientFromEnv();\n")
        self.write("backend/testing/fake/fake.h", "auto c = host::NewQueueClient(url, token);\n")
        code, out = run(self.root)
        self.assertEqual(code, 0, out)

    def test_the_shared_family_code_keeps_the_rule(self):
        family = os.path.join(self.root, "libs", "plugin", "engines", "service")
        os.makedirs(family)
        with open(os.path.join(family, "service.cpp"), "w", encoding="utf-8") as f:
            f.write("x\nauto d = host::NewDependencyClient(url, token);\n")
        code, out = run(self.root)
        self.assertEqual(code, 1, out)
        self.assertIn("libs/plugin/engines: hostclient: libs/plugin/engines/service/service.cpp:2: "
                      "NewDependencyClient(...)", out)

    def test_a_folder_the_plugin_names_is_its_own(self):
        # "report" belongs to the index statistics plugin alone.
        code, out = run(self.root)
        self.assertEqual(code, 0, out)
        other = os.path.join(self.root, "plugins", "tools-updater")
        shutil.copytree(os.path.join(ROOT, "plugins", "tools-updater"), other)
        os.makedirs(os.path.join(other, "backend", "report"))
        code, out = run(self.root)
        self.assertEqual(code, 1, out)
        self.assertIn("plugins/tools-updater: folder: backend/report is outside the skeleton", out)
        self.assertNotIn(f"plugins/{PLUGIN}:", out)


if __name__ == "__main__":
    unittest.main()
