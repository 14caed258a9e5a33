/*
 * Runs the note use cases against real files in a temporary tree, with the real vault reader and
 * writer, and compares the bytes left on disk. The WriteTest fixture wires these into Ports and
 * puts an IndexLog in place of the index, so a test can see which paths were reported, make the
 * update fail or act at that moment. Scripted admissions and a fake drawing stand in for the
 * window's side. Tests with a table of cases write the note afresh for each case, so the cases
 * don't build on each other.
 */
#include "core/kernel/usecase/note/write.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "base/testing/temp_tree.h"
#include "core/kernel/internal/adapter/filesystem/vaultreader/vaultreader.h"
#include "core/kernel/internal/adapter/filesystem/vaultwriter/locks.h"
#include "core/kernel/internal/adapter/filesystem/vaultwriter/vaultwriter.h"
#include "core/kernel/port/note/testing/drawing.h"
#include "shared/note/domain/names.h"
#include "shared/note/ulid/ulid.h"
#include "core/kernel/port/vaultport/testing/admission.h"

namespace quorl::core::kernel::usecase::note {
namespace {

namespace fs = std::filesystem;
namespace vaultreader = internal::adapter::filesystem::vaultreader;
namespace vaultwriter = internal::adapter::filesystem::vaultwriter;
namespace yaml = shared::note::yaml;
using base::testing::File;
using base::testing::TempTree;
using shared::note::domain::HashContent;

// Records the index updates and whether their context had been cancelled;
// fails with err when set.
struct IndexLog {
  std::vector<std::vector<std::string>> calls;
  std::vector<bool> cancelled;
  base::Error err;
  // Runs first in each update, when the note is already on disk, so a test can cancel the call or
  // record the order of events at that point.
  std::function<void()> on_call;

  edit::IndexUpdater Updater() {
    // Captures this, so the log must outlive the ports made from it. The hook and err are read at
    // each call, which lets a test set them after the updater was made.
    return [this](const base::Context& ctx, const Vault&, const std::vector<std::string>& paths) -> base::Result<void> {
      if (on_call) on_call();
      calls.push_back(paths);
      // Recorded after the hook, so a cancellation made in the hook would show here if the
      // caller's own context were passed on.
      cancelled.push_back(ctx.Done());
      if (err) return base::Fail(err);
      return base::Ok();
    };
  }
};

class WriteTest : public ::testing::Test {
 protected:
  // The sentinel lies beside the vault directory, where a path that climbs out of the vault would
  // hit it.
  WriteTest()
      : tree({File("outside.md", "sentinel\n"), File("vault/a.md", "---\ntitle: A\n---\nhello\n")}),
        vault{shared::note::domain::VaultID("v1"), "notes", tree.Path("vault").string()} {}

  // Clock and entropy stay null, so identifiers differ from run to run and tests can check only
  // their form. The readers and writers are lent by the fixture.
  Ports MakePorts() {
    Ports p;
    p.readers = &plain_readers;
    p.writers = writers.get();
    p.index = index.Updater();
    return p;
  }
  Write MakeWrite(WriteOptions options = {}) { return Write(MakePorts(), std::move(options)); }
  std::string ReadNote(const std::string& path) { return tree.Read("vault/" + path); }
  void Put(const std::string& path, const std::string& content) {
    const fs::path at = tree.Path("vault/" + path);
    fs::create_directories(at.parent_path());
    // Binary mode keeps CRLF line ends as given. The temporary stream closes at the end of the
    // statement, so the bytes are on file before the next step reads them.
    std::ofstream(at, std::ios::binary | std::ios::trunc) << content;
  }

  // Declared before vault, whose initializer takes its root from tree.
  TempTree tree;
  Vault vault;
  IndexLog index;
  const vaultreader::Readers plain_readers;
  std::shared_ptr<vaultwriter::VaultWriters> writers =
      std::make_shared<vaultwriter::VaultWriters>(vaultwriter::Options{}, std::make_shared<vaultwriter::Locks>());
  base::Context ctx = base::Context::Background();
};

// A baseline holds the prose and the hash of the whole file, and one match is enough for the save
// to go ahead. With neither, or with the note gone, the save is refused and must leave no trace.
TEST_F(WriteTest, SaveChecksTheBaseline) {
  const std::string current = "---\ntitle: A\n---\nhello\n";
  struct Case {
    std::string name;
    bool deleted;
    std::optional<edit::Baseline> baseline;
    bool written;
    std::string want;  // the file afterwards
  };
  // Same prose under another title: the hash covers the frontmatter too, so it differs while the
  // prose still matches.
  const std::string other_hash = HashContent("---\ntitle: Old\n---\nhello\n");
  const std::vector<Case> cases = {
      // Another writer changed only the frontmatter: its change is kept.
      {"prose equal, hash different", false, edit::Baseline{"hello\n", {.Hash = other_hash}}, true,
       "---\ntitle: A\n---\nnew words\n"},
      {"hash equal, prose different", false, edit::Baseline{"typed meanwhile\n", {.Hash = HashContent(current)}},
       true, "---\ntitle: A\n---\nnew words\n"},
      {"both different", false, edit::Baseline{"typed meanwhile\n", {.Hash = other_hash}}, false, current},
      {"deleted since, with a baseline", true, edit::Baseline{"hello\n", {.Hash = HashContent(current)}}, false,
       ""},
      {"deleted since, without a baseline", true, std::nullopt, true, "new words\n"},
      {"no baseline", false, std::nullopt, true, "---\ntitle: A\n---\nnew words\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Put("a.md", current);
    if (c.deleted) fs::remove(tree.Path("vault/a.md"));
    // Cleared per case, so the count below belongs to this save alone.
    index.calls.clear();
    edit::Applied got = MakeWrite().Save(ctx, vault, "a.md", "new words", c.baseline);
    if (c.written) {
      ASSERT_FALSE(got.Err) << got.Err.Message();
      EXPECT_EQ(ReadNote("a.md"), c.want);
      // Hash and size describe the whole file, not the body: with the frontmatter kept that is 17
      // + 10 = 27 bytes, for the note created anew just the 10 of "new words\n".
      EXPECT_EQ(got.Value.Hash, HashContent(c.want));
      EXPECT_EQ(got.Value.Size, static_cast<int64_t>(c.want.size()));
      ASSERT_EQ(index.calls.size(), 1u);
      EXPECT_EQ(index.calls[0], std::vector<std::string>{"a.md"});
    } else {
      ASSERT_TRUE(got.Err);
      EXPECT_EQ(got.Err.Message(), "write a.md: the note changed since it was read");
      EXPECT_TRUE(base::Is(got.Err, edit::ErrChanged()));
      EXPECT_TRUE(got.Value.IsZero());
      // A refused save must not bring a deleted note back.
      EXPECT_EQ(fs::exists(tree.Path("vault/a.md")), !c.deleted);
      if (!c.deleted) {
        EXPECT_EQ(ReadNote("a.md"), c.want);
      }
      EXPECT_TRUE(index.calls.empty());
    }
  }
}

// Refused bodies must leave the old note in place. The dashes count as a frontmatter start with
// CRLF or after a byte-order mark, but not with a blank behind them.
TEST_F(WriteTest, SaveRefusesBodiesAndSizes) {
  struct Case {
    std::string name;
    std::string body;
    std::string err;  // empty: written
  };
  // 1048575 letters and the added line feed make 1048576 bytes. One letter more gives the 1048577
  // named in the error.
  const std::string most(kDefaultBound - 1, 'x');  // with its final line feed: exactly the bound
  const std::vector<Case> cases = {
      {"exactly the bound", most, ""},
      {"one byte more", most + "x",
       "write a.md: this is more text than a note is written with: 1048577 bytes, and 1048576 is the most"},
      {"opens a frontmatter block", "---\ntitle: B\n---\nbody", std::string(edit::ErrBodyHasFrontmatter().Message())},
      {"opens a frontmatter block with CRLF", "---\r\nx", std::string(edit::ErrBodyHasFrontmatter().Message())},
      {"after a byte-order mark", "\xEF\xBB\xBF---\nx", std::string(edit::ErrBodyHasFrontmatter().Message())},
      {"a rule with a blank after it", "--- \nbody", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The note has no frontmatter, so the body and its line feed are the whole file that is
    // measured.
    Put("a.md", "old\n");
    edit::Applied got = MakeWrite().Save(ctx, vault, "a.md", c.body, std::nullopt);
    if (c.err.empty()) {
      ASSERT_FALSE(got.Err) << got.Err.Message();
      EXPECT_EQ(ReadNote("a.md"), c.body.ends_with("\n") ? c.body : c.body + "\n");
    } else {
      ASSERT_TRUE(got.Err);
      EXPECT_EQ(got.Err.Message(), c.err);
      EXPECT_EQ(ReadNote("a.md"), "old\n");
    }
  }
}

// Starts from a note without frontmatter: a body save leaves it that way, while setting a key
// creates the block and puts an identifier in it.
TEST_F(WriteTest, SaveAddsNoIdentifierAndFrontmatterWritesDo) {
  Put("plain.md", "text\n");
  ASSERT_FALSE(MakeWrite().Save(ctx, vault, "plain.md", "changed", std::nullopt).Err);
  EXPECT_EQ(ReadNote("plain.md"), "changed\n");

  WriteFrontmatter fm(MakePorts());
  auto got = fm.Execute(ctx, vault, {{.Path = "plain.md", .FileStat = {}, .Values = {{"tag", yaml::Value::String("x")}}}});
  ASSERT_EQ(got.size(), 1u);
  ASSERT_FALSE(base::ErrorOf(got[0])) << base::ErrorOf(got[0]).Message();
  const std::string text = ReadNote("plain.md");
  ASSERT_TRUE(text.starts_with("---\n")) << text;
  const size_t id = text.find("id: ");
  ASSERT_NE(id, std::string::npos) << text;
  // Skips the four characters of "id: " and stops at the line end. With the key at 4 and the line
  // feed at 34, the length is 34 - 4 - 4 = 26.
  const std::string value = text.substr(id + 4, text.find('\n', id) - id - 4);
  EXPECT_EQ(value.size(), 26u);
  EXPECT_TRUE(shared::note::ulid::Valid(value)) << value;
  EXPECT_NE(text.find("tag: x\n"), std::string::npos) << text;
  EXPECT_TRUE(text.ends_with("---\nchanged\n")) << text;
  EXPECT_EQ(got[0]->Hash, HashContent(text));
}

// The uneven blanks, quotes and trailing comment would be lost if the frontmatter were parsed and
// written out again. The new prose comes with bare line feeds and takes on the note's CRLF, also
// for the line end that is added.
TEST_F(WriteTest, SaveKeepsCRLFAndFrontmatterBytes) {
  Put("crlf.md", "---\r\ntitle:   'Spaced'  # note\r\n---\r\none\r\n");
  ASSERT_FALSE(MakeWrite().Save(ctx, vault, "crlf.md", "two\nthree", std::nullopt).Err);
  EXPECT_EQ(ReadNote("crlf.md"), "---\r\ntitle:   'Spaced'  # note\r\n---\r\ntwo\r\nthree\r\n");
}

TEST_F(WriteTest, IndexFailureStillReturnsTheWrittenStat) {
  index.err = base::NewError("disk full");
  edit::Applied got = MakeWrite().Save(ctx, vault, "a.md", "new", std::nullopt);
  ASSERT_TRUE(got.Err);
  EXPECT_EQ(got.Err.Message(), "the vault was written and the index was not updated: a.md: disk full");
  // Both errors must be found in the chain: the first tells the caller that the file was written,
  // the second why the index is behind.
  EXPECT_TRUE(base::Is(got.Err, edit::ErrIndexOutdated()));
  EXPECT_TRUE(base::Is(got.Err, index.err));
  EXPECT_EQ(got.Value.Hash, HashContent("---\ntitle: A\n---\nnew\n"));
  EXPECT_EQ(ReadNote("a.md"), "---\ntitle: A\n---\nnew\n");
}

TEST_F(WriteTest, CallerCancelledAfterTheWriteStillGetsTheIndexUpdate) {
  auto [call, cancel] = base::WithCancel(ctx);
  // The caller gives up once the file is written, before the index is told.
  index.on_call = [&, c = cancel] { c(); };
  edit::Applied got = MakeWrite().Save(call, vault, "a.md", "new", std::nullopt);
  ASSERT_FALSE(got.Err) << got.Err.Message();
  ASSERT_EQ(index.cancelled.size(), 1u);
  // The call was cancelled in the hook, yet the updater's context is not, so giving up late cannot
  // leave the index behind a written note.
  EXPECT_FALSE(index.cancelled[0]);
  // Shows that the cancellation did take effect, without which the check above would prove
  // nothing.
  EXPECT_TRUE(call.Done());
}

TEST_F(WriteTest, AdmissionIsHeldForTheWholeWrite) {
  std::vector<std::string> order;
  WriteOptions options;
  port::vaultport::testing::ScriptedAdmission admitting([&]() -> base::Result<base::Hold> {
    order.push_back("admit");
    return base::Hold([&] { order.push_back("release"); });
  });
  options.admission = &admitting;
  index.on_call = [&] { order.push_back("index"); };
  ASSERT_FALSE(MakeWrite(options).Save(ctx, vault, "a.md", "new", std::nullopt).Err);
  // The release comes after the index update, so the hold spans the transaction to its end and not
  // just the file write.
  EXPECT_EQ(order, (std::vector<std::string>{"admit", "index", "release"}));

  const base::Error closing = base::NewError("this window is closing");
  port::vaultport::testing::RefusingAdmission refusing(closing);
  options.admission = &refusing;
  for (bool execute : {false, true}) {
    Write write = MakeWrite(options);
    // Both entry points must pass the gate. The zero stat and the absent baseline rule out a stale
    // note as the cause of the failure.
    edit::Applied got = execute ? write.Execute(ctx, vault, "a.md", "refused", {})
                                : write.Save(ctx, vault, "a.md", "refused", std::nullopt);
    // The admission's error comes back as it is, with no path or other text around it.
    EXPECT_EQ(got.Err, closing);
    EXPECT_EQ(ReadNote("a.md"), "---\ntitle: A\n---\nnew\n");
  }
}

// Covers paths that leave the vault, an absolute one and names that are not allowed. From the
// vault, "a/../../outside.md" steps back out of a, then out of the vault, and ends at the
// sentinel.
TEST_F(WriteTest, HostilePathsAreRefused) {
  // The length is given because the string would otherwise end at its NUL and become plain "a".
  const std::vector<std::string> paths = {"../outside.md", "/etc/passwd", "a/../../outside.md", "a:b.md",
                                          std::string("a\0b.md", 6), "sub/end.md "};
  Write write = MakeWrite();
  WriteFrontmatter fm(MakePorts());
  for (const std::string& path : paths) {
    SCOPED_TRACE(path);
    EXPECT_TRUE(write.Save(ctx, vault, path, "overwritten", std::nullopt).Err);
    EXPECT_TRUE(write.Execute(ctx, vault, path, "overwritten", {}).Err);
    auto got = fm.Execute(ctx, vault, {{.Path = path, .FileStat = {}, .Values = {{"k", yaml::Value::String("v")}}}});
    EXPECT_TRUE(base::ErrorOf(got[0]));
  }
  EXPECT_EQ(tree.Read("outside.md"), "sentinel\n");
  EXPECT_TRUE(base::Is(write.Save(ctx, vault, "a:b.md", "x", std::nullopt).Err,
                       shared::note::domain::ErrInvalidTitle()));
  EXPECT_TRUE(index.calls.empty());
}

// The span refers to the old body, without frontmatter, and counts UTF-16 units: "two" begins
// after the four units of "one " and ends at 7.
TEST_F(WriteTest, ExecuteAnnouncesTheChangedSpan) {
  struct Case {
    std::string name;
    std::string old_body;
    std::string new_body;
    int64_t from;
    int64_t to;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"a word replaced", "one two three\n", "one TWO three\n", 4, 7, "TWO"},
      // U+1F600 counts two UTF-16 units.
      {"after a wide character", "\xF0\x9F\x98\x80 a\n", "\xF0\x9F\x98\x80 b\n", 3, 4, "b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The note already has an identifier, so the write adds none and the file can be compared byte
    // for byte.
    Put("a.md", "---\nid: 01HZY3C3S2W4X5Y6Z7A8B9C0D1\n---\n" + c.old_body);
    std::vector<shared::note::domain::Edit> told;
    const port::note::testing::FakeEditDrawing drawing(
        [&](const base::Context&, const shared::note::domain::Edit& e) -> base::Result<void> {
          told.push_back(e);
          return base::Ok();
        });
    WriteOptions options;
    options.Drawing = &drawing;
    auto stat = vaultreader::Readers().Open(vault).value()->StatFile(ctx, "a.md");
    ASSERT_TRUE(stat);
    // Filled in from the bytes on disk, so the expected stat names the content that Execute will
    // find.
    stat->Hash = HashContent(ReadNote("a.md"));
    edit::Applied got = MakeWrite(options).Execute(ctx, vault, "a.md", c.new_body, *stat);
    ASSERT_FALSE(got.Err) << got.Err.Message();
    EXPECT_EQ(ReadNote("a.md"), "---\nid: 01HZY3C3S2W4X5Y6Z7A8B9C0D1\n---\n" + c.new_body);
    // One notice opens the change and one closes it.
    ASSERT_EQ(told.size(), 2u);
    EXPECT_EQ(told[0].Path, "a.md");
    EXPECT_EQ(told[0].From, c.from);
    EXPECT_EQ(told[0].To, c.to);
    EXPECT_EQ(told[0].Text, c.text);
    EXPECT_FALSE(told[0].IsDone);
    EXPECT_EQ(told[0].Change.size(), 26u);
    // The closing notice repeats the identifier and path. Its span and text are left at their
    // defaults, which this comparison checks as well.
    EXPECT_EQ(told[1], (shared::note::domain::Edit{.Change = told[0].Change, .Path = "a.md", .IsDone = true}));
  }
}

// Three ways for Execute to stop before the write: the listener refuses, the stat is stale, or
// there is no note.
TEST_F(WriteTest, ExecuteWritesNothingWhenTheAnnouncementFailsOrTheStatIsStale) {
  Put("a.md", "---\nid: X\n---\nold\n");
  const base::Error refused = base::NewError("no window");
  const port::note::testing::FakeEditDrawing drawing(
      [&](const base::Context&, const shared::note::domain::Edit&) -> base::Result<void> { return base::Fail(refused); });
  WriteOptions options;
  options.Drawing = &drawing;
  // The zero stat skips the check, so the refused announcement is what stops this write.
  edit::Applied got = MakeWrite(options).Execute(ctx, vault, "a.md", "new", {});
  EXPECT_TRUE(base::Is(got.Err, refused));
  EXPECT_EQ(got.Err.Message(), "a.md: no window");
  EXPECT_EQ(ReadNote("a.md"), "---\nid: X\n---\nold\n");

  FileStat stale{.Path = "a.md", .Hash = HashContent("something else")};
  got = MakeWrite().Execute(ctx, vault, "a.md", "new", stale);
  EXPECT_EQ(got.Err.Message(), "write a.md: the note changed since it was read");
  EXPECT_EQ(ReadNote("a.md"), "---\nid: X\n---\nold\n");

  // Unlike a save without a baseline, which creates the note, Execute fails when there is nothing
  // to read.
  got = MakeWrite().Execute(ctx, vault, "gone.md", "new", {});
  EXPECT_EQ(got.Err.Message(), "read gone.md: the vault holds no note at this path");
}

TEST_F(WriteTest, FrontmatterKeysInKeyOrderAndBatchFailuresStayPerNote) {
  Put("k.md", "---\nid: X\nc: 1 # gone\nz: keep # comment\n---\nbody\n");
  Put("flow.md", "---\n{id: Y, title: F}\n---\nbody\n");
  Put("m.md", "---\nid: Z\n---\nbody\n");
  WriteFrontmatter fm(MakePorts());
  // Listed out of order on purpose. The map sorts them, so a comes before b in the file and is the
  // key named in the error for flow.md.
  std::map<std::string, std::optional<yaml::Value>> values = {
      {"b", yaml::Value::Int(2)},
      {"a", yaml::Value::List({yaml::Value::String("one"), yaml::Value::String("two")})},
      {"c", std::nullopt},
  };
  auto got = fm.Execute(ctx, vault,
                        {{.Path = "k.md", .FileStat = {}, .Values = values},
                         {.Path = "flow.md", .FileStat = {}, .Values = values},
                         {.Path = "m.md", .FileStat = {}, .Values = {{"mixed", yaml::Value::List({yaml::Value::String("s"), yaml::Value::Int(1)})}}}});
  ASSERT_EQ(got.size(), 3u);
  ASSERT_FALSE(base::ErrorOf(got[0])) << base::ErrorOf(got[0]).Message();
  // The removed key takes its line comment with it, the untouched z keeps its own, and new keys go
  // to the end of the block.
  EXPECT_EQ(ReadNote("k.md"), "---\nid: X\nz: keep # comment\na:\n  - one\n  - two\nb: 2\n---\nbody\n");
  ASSERT_TRUE(base::ErrorOf(got[1]));
  EXPECT_EQ(base::ErrorOf(got[1]).Message(),
            "flow.md: write \"a\": this frontmatter is written on one line, and cannot be changed a key at a time");
  EXPECT_FALSE(got[1].has_value());  // a failed write has no stat
  EXPECT_EQ(ReadNote("flow.md"), "---\n{id: Y, title: F}\n---\nbody\n");
  ASSERT_FALSE(base::ErrorOf(got[2])) << base::ErrorOf(got[2]).Message();
  // A list that is not all strings is set as one value, and comes out in the same block form.
  EXPECT_EQ(ReadNote("m.md"), "---\nid: Z\nmixed:\n  - s\n  - 1\n---\nbody\n");
}

// Cancelled before the batch starts, so each note gets its own answer and the result still has one
// entry per write.
TEST_F(WriteTest, FrontmatterWritesACancelledCallDidNotReachAreNotAttempted) {
  Put("m.md", "---\nid: Z\n---\nbody\n");
  auto [call, cancel] = base::WithCancel(ctx);
  cancel();
  WriteFrontmatter fm(MakePorts());
  auto got = fm.Execute(call, vault,
                        {{.Path = "a.md", .FileStat = {}, .Values = {{"k", yaml::Value::String("v")}}},
                         {.Path = "m.md", .FileStat = {}, .Values = {{"k", yaml::Value::String("v")}}}});
  ASSERT_EQ(got.size(), 2u);
  for (const auto& w : got) {
    EXPECT_TRUE(base::Is(base::ErrorOf(w), ErrNotAttempted()));
  }
  EXPECT_EQ(base::ErrorOf(got[1]).Message(),
            "the call was canceled before the frontmatter of m.md was written: not attempted");
  EXPECT_EQ(ReadNote("m.md"), "---\nid: Z\n---\nbody\n");
}

TEST_F(WriteTest, FrontmatterWriteChecksTheStatItIsGiven) {
  Put("m.md", "---\nid: Z\n---\nbody\n");
  WriteFrontmatter fm(MakePorts());
  // Only the hash is off. A zero stat, as in the tests above, would let the same write through.
  auto got = fm.Execute(ctx, vault,
                        {{.Path = "m.md", .FileStat = {.Path = "m.md", .Hash = HashContent("older")},
                          .Values = {{"k", yaml::Value::String("v")}}}});
  EXPECT_EQ(base::ErrorOf(got[0]).Message(), "write m.md: the note changed since it was read");
  EXPECT_EQ(ReadNote("m.md"), "---\nid: Z\n---\nbody\n");
}

TEST_F(WriteTest, ReadsProseAndFrontmatter) {
  Put("Cap.MD", "---\ntype: book\ntitle: C\n---\nprose\r\n");
  // Has a valid frontmatter block, so the empty result below can come only from the file's name.
  Put("t.txt", "---\ntype: book\n---\n");
  // Kept in a variable because the use cases hold just a reference to it.
  auto readers = std::make_shared<vaultreader::Readers>();
  auto contents = Read(*readers).Execute(ctx, vault, "a.md");
  ASSERT_TRUE(contents);
  EXPECT_EQ(contents->Outcome, edit::ReadOutcome::kOK);
  EXPECT_EQ(contents->Body, "hello\n");
  EXPECT_EQ(contents->FileStat.Hash, HashContent("---\ntitle: A\n---\nhello\n"));
  // A missing note is an outcome and not an error, so the result itself still holds.
  contents = Read(*readers).Execute(ctx, vault, "gone.md");
  ASSERT_TRUE(contents);
  EXPECT_EQ(contents->Outcome, edit::ReadOutcome::kMissing);

  // The upper-case ending still counts as a note.
  auto fm = ReadFrontmatter(*readers).Execute(ctx, vault, "Cap.MD");
  ASSERT_TRUE(fm) << fm.error().Message();
  EXPECT_EQ(fm->Type.view(), "book");
  EXPECT_EQ(fm->Frontmatter.at("title"), yaml::Value::String("C"));
  fm = ReadFrontmatter(*readers).Execute(ctx, vault, "t.txt");
  ASSERT_TRUE(fm);
  EXPECT_TRUE(fm->Type.view().empty());
  EXPECT_TRUE(fm->Frontmatter.empty());
}

}  // namespace
}  // namespace quorl::core::kernel::usecase::note
