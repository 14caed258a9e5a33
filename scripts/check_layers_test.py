#!/usr/bin/env python3
"""Tests of scripts/check-layers on small trees made for each rule."""

import importlib.machinery
import importlib.util
import os
import tempfile
import textwrap
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
_loader = importlib.machinery.SourceFileLoader("check_layers", os.path.join(HERE, "check-layers"))
_spec = importlib.util.spec_from_loader("check_layers", _loader)
check_layers = importlib.util.module_from_spec(_spec)
_loader.exec_module(check_layers)


class CheckLayersTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.root = self.tmp.name

    def tearDown(self):
        self.tmp.cleanup()

    def write(self, path, text):
        full = os.path.join(self.root, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "w", encoding="utf-8") as f:
            f.write(textwrap.dedent(text))

    def problems(self):
        checker = check_layers.Checker(self.root)
        checker.run()
        return sorted((path, line, rule) for path, line, rule, _ in checker.problems)

    def base(self):
        self.write("libs/base/CMakeLists.txt", "quorl_library(base DEPS PkgConfig::ICU)\nquorl_tests(base)\n")
        self.write("libs/base/error.h", "#pragma once\n#include <string>\n")
        self.write("libs/base/error.cpp", '#include "base/error.h"\n#include <unicode/uchar.h>\n')

    def test_a_clean_tree_passes(self):
        self.base()
        self.write("libs/core/kernel/domain/a/CMakeLists.txt", "quorl_library(domain_a PUBLIC_DEPS base)\n")
        self.write("libs/core/kernel/domain/a/a.h", '#pragma once\n#include "base/error.h"\n')
        self.write("libs/core/kernel/domain/a/a.cpp", '#include "core/kernel/domain/a/a.h"\n')
        self.write("libs/core/kernel/domain/a/a_test.cpp",
                   '#include <gtest/gtest.h>\n#include "core/kernel/domain/a/a.h"\n#include "base/error.h"\n')
        self.assertEqual(self.problems(), [])

    def test_an_undeclared_target_is_named_with_its_line(self):
        self.base()
        self.write("libs/shared/x/CMakeLists.txt", "quorl_library(x)\nquorl_tests(x)\n")
        self.write("libs/shared/x/x.cpp", '// a comment\n#include "base/error.h"\n#include <nlohmann/json.hpp>\n')
        self.write("libs/shared/x/x_test.cpp", '#include <unicode/uchar.h>\n')
        self.assertEqual(self.problems(), [("libs/shared/x/x.cpp", 2, "undeclared"), ("libs/shared/x/x.cpp", 3, "undeclared"),
                                           ("libs/shared/x/x_test.cpp", 1, "undeclared")])

    def test_private_dependencies_do_not_reach_users(self):
        self.base()
        self.write("libs/shared/y/CMakeLists.txt", "quorl_library(y DEPS base)\n")
        self.write("libs/shared/y/y.h", '#pragma once\n#include "base/error.h"\n')
        self.write("libs/shared/z/CMakeLists.txt", "quorl_library(z DEPS y)\n")
        self.write("libs/shared/z/z.cpp", '#include "shared/y/y.h"\n#include "base/error.h"\n')
        got = self.problems()
        self.assertIn(("libs/shared/y/y.h", 2, "not-public"), got)
        self.assertIn(("libs/shared/z/z.cpp", 2, "undeclared"), got)
        self.assertNotIn(("libs/shared/z/z.cpp", 1, "undeclared"), got)

    def test_public_dependencies_are_those_headers_need(self):
        self.base()
        self.write("libs/shared/v/CMakeLists.txt", "quorl_library(v PUBLIC_DEPS base PkgConfig::ICU)\n")
        self.write("libs/shared/v/v.h", '#pragma once\n#include "base/error.h"\n')
        self.write("libs/shared/v/v.cpp", '#include "shared/v/v.h"\n#include <unicode/uchar.h>\n')
        self.assertEqual(self.problems(), [("libs/shared/v/CMakeLists.txt", 1, "over-public")])

    def test_forbidden_layer_directions(self):
        self.base()
        for folder, name in [("core/kernel/domain/d", "d"), ("core/kernel/port/p", "p"),
                             ("core/kernel/usecase/u", "u"), ("core/kernel/adapter/a", "a"), ("platform", "plat")]:
            self.write(f"libs/{folder}/CMakeLists.txt", f"quorl_library({name} DEPS d p u a plat)\n")
        self.write("libs/shared/e/CMakeLists.txt", "quorl_library(e DEPS plat)\n")
        self.write("libs/shared/e/e.h", "#pragma once\n")
        self.write("libs/platform/plat.h", "#pragma once\n")
        self.write("libs/core/kernel/adapter/a/a.h", "#pragma once\n")
        self.write("libs/core/kernel/usecase/u/u.h", "#pragma once\n")
        self.write("libs/core/kernel/domain/d/d.cpp",
                   '#include "platform/plat.h"\n#include "core/kernel/adapter/a/a.h"\n'
                   '#include "core/kernel/usecase/u/u.h"\n#include "shared/e/e.h"\n')
        self.write("libs/core/kernel/domain/d/CMakeLists.txt", "quorl_library(d DEPS plat a u e)\n")
        self.write("libs/core/kernel/port/p/p.cpp", '#include "core/kernel/adapter/a/a.h"\n')
        self.write("libs/core/kernel/usecase/u/u.cpp", '#include "core/kernel/adapter/a/a.h"\n')
        self.write("libs/core/kernel/adapter/a/a.cpp", '#include "core/kernel/usecase/u/u.h"\n')
        # Tests may reach anywhere they declare.
        self.write("libs/core/kernel/domain/d/d_test.cpp", '#include "platform/plat.h"\n')
        self.write("libs/core/kernel/domain/d/CMakeLists.txt", "quorl_library(d DEPS plat a u e)\nquorl_tests(d)\n")
        self.assertEqual(self.problems(), [
            ("libs/core/kernel/adapter/a/a.cpp", 1, "layer"),
            ("libs/core/kernel/domain/d/d.cpp", 1, "layer"),
            ("libs/core/kernel/domain/d/d.cpp", 2, "layer"),
            ("libs/core/kernel/domain/d/d.cpp", 3, "layer"),
            ("libs/core/kernel/domain/d/d.cpp", 4, "layer"),
            ("libs/core/kernel/port/p/p.cpp", 1, "layer"),
            ("libs/core/kernel/usecase/u/u.cpp", 1, "layer"),
        ])

    def test_every_layer_includes_only_its_rank_and_below(self):
        # (including file, included header, refused); each case in a tree of its own.
        cases = [
            ("libs/base/b.cpp", "libs/shared/s/s.h", True),
            ("libs/base/b.cpp", "libs/platform/p.h", True),
            ("libs/platform/p.cpp", "libs/base/h.h", False),
            ("libs/shared/s/s.cpp", "libs/platform/p.h", False),
            ("libs/shared/s/s.cpp", "libs/plugin/catalog/c/c.h", True),
            ("libs/plugin/catalog/c/c.cpp", "libs/shared/s/s.h", False),
            ("libs/plugin/catalog/c/c.cpp", "libs/core/kernel/domain/d/d.h", True),
            # Of the plugin catalog the domain includes the records and conditions, not the manifest's checks.
            ("libs/core/kernel/domain/d/d.cpp", "libs/plugin/catalog/manifest/records/records.h", False),
            ("libs/core/kernel/domain/d/d.cpp", "libs/plugin/catalog/when/when.h", False),
            ("libs/core/kernel/domain/d/d.cpp", "libs/plugin/catalog/manifest/manifest.h", True),
            ("libs/core/kernel/domain/d/testing/rig.h", "libs/plugin/catalog/manifest/manifest.h", True),
            ("libs/core/kernel/domain/d/d_test.cpp", "libs/plugin/catalog/manifest/manifest.h", False),
            ("libs/core/kernel/port/p/p.cpp", "libs/plugin/catalog/manifest/manifest.h", False),
            ("libs/core/kernel/domain/d/d.cpp", "libs/core/kernel/port/p/p.h", True),
            ("libs/core/kernel/port/p/p.cpp", "libs/core/kernel/usecase/u/u.h", True),
            ("libs/core/kernel/port/p/p.cpp", "libs/platform/p.h", True),
            ("libs/core/kernel/usecase/u/u.cpp", "libs/platform/p.h", True),
            ("libs/core/kernel/usecase/u/u.cpp", "libs/core/kernel/internal/adapterlib/l/l.h", True),
            ("libs/core/kernel/usecase/u/u.cpp", "libs/core/kernel/port/p/p.h", False),
            ("libs/core/kernel/adapter/a/a.cpp", "libs/core/kernel/internal/adapterlib/l/l.h", False),
            ("libs/core/kernel/internal/adapter/i/i.cpp", "libs/core/kernel/adapter/a/a.h", False),
            ("libs/core/kernel/internal/adapter/i/i.cpp", "libs/core/kernel/usecase/u/u.h", True),
            ("libs/core/kernel/adapter/a/a.cpp", "libs/core/kernel/container/c/c.h", True),
            ("libs/core/kernel/container/c/c.cpp", "libs/core/kernel/adapter/a/a.h", False),
            ("libs/core/kernel/container/c/c.cpp", "apps/desktop/x.h", True),
            ("apps/desktop/x.cpp", "libs/core/kernel/container/c/c.h", False),
            # Test helpers are held like the code they serve; only a container's may wire adapters.
            ("libs/core/kernel/usecase/u/testing/rig.h", "libs/core/kernel/adapter/a/a.h", True),
            ("libs/core/kernel/adapter/a/testing/rig.h", "libs/core/kernel/usecase/u/u.h", True),
            ("libs/core/kernel/container/testing/rig/rig.h", "libs/core/kernel/adapter/a/a.h", False),
            # Tests themselves reach what they declare.
            ("libs/core/kernel/usecase/u/u_test.cpp", "libs/core/kernel/adapter/a/a.h", False),
            # The note model is plain like the domain; plugins see base, shared and the SDK alone.
            ("libs/shared/note/domain/n.cpp", "libs/platform/p.h", True),
            ("plugins/notes-x/backend/main.cpp", "libs/shared/s/s.h", False),
            ("plugins/notes-x/backend/main.cpp", "libs/plugin/sdk/k.h", False),
            ("plugins/notes-x/backend/main.cpp", "libs/plugin/catalog/c/c.h", True),
            # A plugin's folders see one another, another plugin's stay out of reach.
            ("plugins/notes-x/backend/main.cpp", "plugins/notes-x/backend/lib/l.h", False),
            ("plugins/notes-x/backend/main.cpp", "plugins/other-y/backend/lib/l.h", True),
            ("libs/plugin/sdk/k.cpp", "libs/plugin/catalog/c/c.h", True),
        ]
        for source, header, refused in cases:
            with self.subTest(source=source, header=header):
                self.tmp.cleanup()
                self.tmp = tempfile.TemporaryDirectory()
                self.root = self.tmp.name
                self.base()
                self.write(os.path.join(os.path.dirname(header), "CMakeLists.txt"), "quorl_library(to)\n")
                self.write(header, "#pragma once\n")
                deps = "to" if not source.endswith("_test.cpp") else ""
                lists = f"quorl_library(from DEPS {deps})\n" + ("quorl_tests(from DEPS to)\n" if not deps else "")
                self.write(os.path.join(os.path.dirname(source), "CMakeLists.txt"), lists)
                self.write(source, f'#include "{header.split("/", 1)[1]}"\n')
                checker = check_layers.Checker(self.root)
                checker.run()
                layer = [m for p, _, r, m in checker.problems if p == source and r == "layer"]
                self.assertEqual(bool(layer), refused, layer)
                for message in layer:
                    self.assertIn(source, message)
                    self.assertIn(header, message)
                self.assertEqual([p for p in checker.problems if p[2] not in ("layer", "undeclared")], [])

    def test_angle_brackets_do_not_hide_the_projects_own_headers(self):
        # The same includes as in quotes: the compiler finds both on the project's include folders.
        self.base()
        self.write("libs/core/kernel/usecase/u/CMakeLists.txt", "quorl_library(u)\n")
        self.write("libs/core/kernel/usecase/u/u.h", "#pragma once\n")
        self.write("libs/core/kernel/adapter/a/CMakeLists.txt", "quorl_library(a DEPS u base nlohmann_json::nlohmann_json)\n")
        self.write("libs/core/kernel/adapter/a/a.h", "#pragma once\n")
        self.write("libs/core/kernel/adapter/a/a.cpp",
                   "#include <core/kernel/usecase/u/u.h>\n#include <base/error.h>\n#include <string>\n"
                   "#include <nlohmann/json.hpp>\n#include <sys/stat.h>\n")
        # Undeclared and missing-folder rules read them too; a system header that is no project file stays free.
        self.write("libs/shared/x/CMakeLists.txt", "quorl_library(x)\n")
        self.write("libs/shared/x/x.cpp", "#include <core/kernel/adapter/a/a.h>\n#include <core/kernel/nowhere.h>\n")
        self.assertEqual(self.problems(), [
            ("libs/core/kernel/adapter/a/a.cpp", 1, "layer"),
            ("libs/shared/x/x.cpp", 1, "layer"),
            ("libs/shared/x/x.cpp", 1, "undeclared"),
        ])

    def test_a_folder_without_a_rank_is_named_once(self):
        self.base()
        self.write("libs/extra/CMakeLists.txt", "quorl_library(extra)\n")
        self.write("libs/extra/a.cpp", "int a;\n")
        self.write("libs/extra/b.cpp", "int b;\n")
        self.assertEqual(self.problems(), [("libs/extra/a.cpp", 1, "unranked")])

    def test_internal_namespaces_and_folders(self):
        self.base()
        self.write("libs/shared/k/chunk/CMakeLists.txt", "quorl_library(chunk)\n")
        self.write("libs/shared/k/chunk/chunk.cpp", "namespace chunk::internal { int x; }\nint a = chunk::internal::x;\n")
        self.write("libs/shared/k/note/CMakeLists.txt", "quorl_library(note DEPS chunk)\n")
        self.write("libs/shared/k/note/note.cpp",
                   '// chunk::internal::x in a comment is fine\nconst char* s = "chunk::internal::";\n'
                   "int b = chunk::internal::x;\n")
        self.write("libs/shared/k/internal/i/CMakeLists.txt", "quorl_library(i)\n")
        self.write("libs/shared/k/internal/i/i.h", "#pragma once\n")
        self.write("libs/shared/k/inside/CMakeLists.txt", "quorl_library(inside DEPS i)\n")
        self.write("libs/shared/k/inside/inside.cpp", '#include "shared/k/internal/i/i.h"\n')
        self.write("libs/shared/outside/CMakeLists.txt", "quorl_library(outside DEPS i)\n")
        self.write("libs/shared/outside/outside.cpp", '#include "shared/k/internal/i/i.h"\n')
        self.assertEqual(self.problems(), [("libs/shared/k/note/note.cpp", 3, "internal"),
                                           ("libs/shared/outside/outside.cpp", 1, "internal")])

    def test_library_code_never_includes_test_helpers(self):
        self.base()
        self.write("libs/base/testing/CMakeLists.txt", "quorl_library(base_testing DEPS base)\n")
        self.write("libs/base/testing/temp.h", "#pragma once\n")
        self.write("libs/shared/w/CMakeLists.txt", "quorl_library(w DEPS base_testing)\nquorl_tests(w)\n")
        self.write("libs/shared/w/w.cpp", '#include "base/testing/temp.h"\n')
        self.write("libs/shared/w/w_test.cpp", '#include "base/testing/temp.h"\n')
        self.assertEqual(self.problems(), [("libs/shared/w/w.cpp", 1, "testing")])

    def test_allowed_exceptions_match_files_and_folders(self):
        allowed = [("libs/a/", "internal", "chunk::internal"), ("libs/b/b.h", "layer", "u.h")]
        self.assertTrue(check_layers.is_allowed(allowed, "libs/a/x.cpp", "internal", "uses chunk::internal, ..."))
        self.assertTrue(check_layers.is_allowed(allowed, "libs/b/b.h", "layer", "adapter code includes u/u.h"))
        self.assertFalse(check_layers.is_allowed(allowed, "libs/b/c.h", "layer", "adapter code includes u/u.h"))
        self.assertFalse(check_layers.is_allowed(allowed, "libs/a/x.cpp", "layer", "uses chunk::internal"))


if __name__ == "__main__":
    unittest.main()
