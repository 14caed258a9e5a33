#!/usr/bin/env python3
"""The stand-in check passes the tree as it is, and refuses each kind of
stand-in seeded into a scratch copy of the composition's files."""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
CHECK = os.path.join(ROOT, "scripts", "check-stand-ins")
FOLDERS = [
    "libs/core/kernel/container/editor",
    "libs/core/kernel/container/indexing",
    "libs/core/kernel/container/host",
    "libs/core/kernel/container/edition",
    "libs/core/kernel/adapter/plugin/hostendpoint",
    "apps/desktop/app",
]
INDEXING = "libs/core/kernel/container/indexing/indexing.cpp"
EDITOR = "libs/core/kernel/container/editor/editor.cpp"
EDITOR_SHARE = "libs/core/kernel/container/editor/share.cpp"
EDITION = "libs/core/kernel/container/edition/edition.cpp"
HOST = "libs/core/kernel/container/host/plugin_host.cpp"
TEXT_SERVICE = "libs/core/kernel/container/editor/services/text.cpp"


def run(root):
    done = subprocess.run([sys.executable, CHECK, "--root", root], capture_output=True, text=True)
    return done.returncode, done.stdout


class CheckStandIns(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp()
        for folder in FOLDERS:
            shutil.copytree(os.path.join(ROOT, folder), os.path.join(self.root, folder))

    def tearDown(self):
        shutil.rmtree(self.root)

    def seed(self, rel, old, new):
        path = os.path.join(self.root, rel)
        with open(path, encoding="utf-8") as f:
            text = f.read()
        self.assertIn(old, text, rel)
        with open(path, "w", encoding="utf-8") as f:
            f.write(text.replace(old, new, 1))

    def test_the_tree_passes(self):
        code, out = run(ROOT)
        self.assertEqual(code, 0, out)

    def test_each_seeded_stand_in_is_refused(self):
        cases = [
            (TEXT_SERVICE, ".text = &live}",
             ".text = nullptr}",
             "null port: handler({.vaults = parts.page_session, .text = nullptr})"),
            (EDITOR, "  x.texts = NewWindowTexts(",
             "  auto none = std::make_shared<usecase::command::NoVersions>();\n  x.texts = NewWindowTexts(",
             "stand-in: auto none"),
            (EDITOR_SHARE,
             "    lent.Texts = he::TextAccess{.puts = indexing.texts.versions.get(), .reads = indexing.texts.texts.get()};\n",
             "", "the editor's window lends no Texts"),
            (HOST, ".performance = &push", ".performance = nullptr",
             "null port: .performance = nullptr"),
            (HOST, ".resolve =", ".resolve = nullptr, .unbound =", "null port: .resolve = nullptr"),
            (INDEXING, "text_ports{p.readers, sources, sources, sources, sources, p.texts}",
             "text_ports{p.readers, sources, sources, sources, sources, "
             "std::make_shared<usecase::filetext::NoTextReaders>(p.readers)}",
             "stand-in: usecase::filetext::IndexPorts text_ports"),
            (EDITION, "    lent.Notes = s.notes.get();\n", "", "the edition lends no Notes"),
            (EDITION, "    lent.Notes = s.notes.get();\n",
             "    lent.Notes = s.notes.get();\n    lent.Logs = s.log.get();\n",
             "the edition lends Logs: take it off EDITION_UNLENT"),
        ]
        for rel, old, new, want in cases:
            with self.subTest(want=want):
                self.setUp()
                self.seed(rel, old, new)
                code, out = run(self.root)
                self.assertNotEqual(code, 0, out)
                self.assertIn(want, out)
                self.tearDown()
        self.setUp()

    def test_forwarders_are_told_from_parts_that_work(self):
        # Classes seeded at the end of the editor's file: those that only
        # pass a call on are refused, those that do something are not.
        cases = [
            ("a call with its own arguments", True,
             "  void Close(const base::Context& ctx) override { door_->Close(ctx); }"),
            ("the answer returned", True,
             "  bool Seen(const std::string& id) const override { return seen_.IsSeen(id); }"),
            ("the answer copied into another record", True,
             "  base::Result<Out> Get(const base::Context& ctx, int n) const override {\n"
             "    auto got = part_->Get(ctx, n);\n"
             "    if (!got) return base::Fail(std::move(got).error());\n"
             "    return Out{std::move(got->Text), got->Start};\n  }"),
            ("a null slot read at each call", True,
             "  void Drop(const std::string& id) override {\n"
             "    if (auto* held = slot_.get()) held->Drop(id);\n  }"),
            ("two calls", False,
             "  void Close(const base::Context& ctx) override { door_->Seal(); door_->Close(ctx); }"),
            ("an argument of its own", False,
             "  bool Seen(const std::string& id) const override { return seen_.IsSeen(id + \"/\"); }"),
            ("a condition on the call", False,
             "  void Drop(const std::string& id) override {\n"
             "    if (id.empty()) return;\n    part_->Drop(id);\n  }"),
            ("a held function", False,
             "  void Drop(const std::string& id) override { if (shown_() == id) part_->Drop(id); }"),
        ]
        for want, refused, method in cases:
            with self.subTest(want=want):
                self.setUp()
                path = os.path.join(self.root, EDITOR)
                with open(path, "a", encoding="utf-8") as f:
                    f.write("\nclass Seeded final : public Port {\n public:\n" + method +
                            "\n\n private:\n  Part* part_;\n};\n")
                code, out = run(self.root)
                self.assertEqual(code != 0, refused, out)
                self.assertEqual("forwarder: Seeded" in out, refused, out)
                self.tearDown()
        self.setUp()

    def test_a_fixed_forwarder_entry_is_reported(self):
        check = os.path.join(self.root, "check-stand-ins")
        with open(CHECK, encoding="utf-8") as f:
            text = f.read()
        self.assertIn("FORWARDERS = [\n", text)
        with open(check, "w", encoding="utf-8") as f:
            f.write(text.replace("FORWARDERS = [\n", f"FORWARDERS = [\n    ({EDITOR!r}, 'Gone', 'fixed'),\n", 1))
        done = subprocess.run([sys.executable, check, "--root", self.root], capture_output=True, text=True)
        self.assertNotEqual(done.returncode, 0, done.stdout)
        self.assertIn("the forwarder entry Gone matches nothing", done.stdout)

    def test_a_fixed_pending_entry_is_reported(self):
        # A copy of the check whose pending list names a stand-in the tree no
        # longer binds.
        check = os.path.join(self.root, "check-stand-ins")
        with open(CHECK, encoding="utf-8") as f:
            text = f.read()
        self.assertIn("PENDING = [\n", text)
        with open(check, "w", encoding="utf-8") as f:
            f.write(text.replace("PENDING = [\n", f"PENDING = [\n    ({INDEXING!r}, 'stand-in', 'NoTextReaders'),\n", 1))
        done = subprocess.run([sys.executable, check, "--root", self.root], capture_output=True, text=True)
        self.assertNotEqual(done.returncode, 0, done.stdout)
        self.assertIn("'NoTextReaders') matches nothing", done.stdout)


if __name__ == "__main__":
    unittest.main()
