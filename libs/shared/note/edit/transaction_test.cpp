/*
 * Tests the edit transaction, the editor's read and the link addresses against fakes held in
 * memory. FakeFiles plays the vault: it counts locks and stats, records the stat each write was
 * given and refuses a write whose hash is stale, so a test can check both the resulting bytes and
 * the way they came about. EditTest joins it to a fake clock and fixed entropy, which makes new
 * identifiers predictable. A test usually puts a note in place, runs Apply with a small change,
 * then compares the text, the error and the lock count.
 */
#include "shared/note/edit/transaction.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/format.h"
#include "base/testing/fake_clock.h"

namespace quorl::shared::note::edit {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

constexpr char kPath[] = "notes/a.md";

// Files of one vault in memory, checking writes the way the vault writer
// does: a zero expected stat writes blindly, any other must carry the hash of
// the bytes on disk.
class FakeFiles final : public Files {
 public:
  struct File {
    std::string bytes;
    std::string kind = "note";
  };
  // The transparent comparator lets find take a string_view without building a string first.
  std::map<std::string, File, std::less<>> files;
  // Goes up in Lock and down when the hold is released, so 0 after Apply shows that the lock was
  // given back.
  int locks_held = 0;
  int stats = 0;
  std::vector<domain::FileStat> expected_stats;  // of every write
  // Null by default, which lets Lock succeed; a test sets it to make Lock fail.
  base::Error lock_error;
  // Runs between the read and the write, as another writer would.
  std::function<void()> before_write;

  base::Result<base::Hold> Lock(const base::Context&) override {
    if (lock_error) return base::Fail(lock_error);
    ++locks_held;
    return base::Hold([this] { --locks_held; });
  }
  base::Result<std::string> Read(const base::Context&, std::string_view path) override {
    auto it = files.find(path);
    if (it == files.end()) return base::Fail(base::Errorf("open %s: %w", path, ErrNotExist()));
    return it->second.bytes;
  }
  base::Result<domain::FileStat> StatFile(const base::Context&, std::string_view path) override {
    // Counted even when the file is missing, so a test can show that no stat was asked for at all.
    ++stats;
    auto it = files.find(path);
    if (it == files.end()) return base::Fail(base::Errorf("stat %s: %w", path, ErrNotExist()));
    // Hash is left unset, so a hash that reaches Write must have been filled in by the transaction
    // from the bytes it read.
    domain::FileStat stat;
    stat.Path = path;
    stat.Kind = domain::SourceKind(it->second.kind);
    stat.Size = static_cast<int64_t>(it->second.bytes.size());
    stat.ModTime = base::Time::FromUnixNanos(1);
    return stat;
  }
  base::Result<domain::FileStat> Write(const base::Context&, std::string_view path, std::string_view bytes,
                                       const domain::FileStat& expected) override {
    EXPECT_EQ(locks_held, 1) << "written without the lock";
    // Runs before the lookup below, so the hash check sees whatever this hook did to the file.
    if (before_write) before_write();
    // Recorded before the check, so refused writes are listed too, and an empty list means that
    // Write was never reached.
    expected_stats.push_back(expected);
    auto it = files.find(path);
    // A file that has vanished counts as changed when a stat is expected. With a zero stat the
    // write goes through and creates the file if needed.
    if (!expected.IsZero() && (it == files.end() || domain::HashContent(it->second.bytes) != expected.Hash)) {
      return base::Fail(base::Errorf("write %s: %w", path, ErrChanged()));
    }
    files[std::string(path)].bytes = bytes;
    domain::FileStat stat;
    stat.Path = path;
    stat.Kind = domain::SourceKind("note");
    stat.Size = static_cast<int64_t>(bytes.size());
    stat.Hash = domain::HashContent(bytes);
    return stat;
  }
};

// Always the same random bytes, so identifiers are known in advance.
class FixedEntropy final : public ulid::Entropy {
 public:
  base::Result<size_t> Read(std::span<uint8_t> out) override {
    for (auto& b : out) b = 0;
    return out.size();
  }
};

// GoogleTest builds a new fixture for each test, so files and clock start fresh every time. Cases
// looped over inside one test share them unless the test replaces them.
class EditTest : public ::testing::Test {
 protected:
  Edit MakeEdit() {
    Edit edit;
    // Reads files_ when the transaction opens the vault, not when the Edit is built. UpdateIndex
    // stays empty and Bound 0, so there is no index update and no size limit unless a test sets
    // them.
    edit.OpenFiles = [this](const domain::Vault&) -> base::Result<std::shared_ptr<Files>> { return files_; };
    edit.Clock = clock_;
    edit.IDs = ulid::Generator{std::make_shared<FixedEntropy>()};
    edit.Path = kPath;
    return edit;
  }
  // Replaces the whole entry, so the kind goes back to "note" unless another is given.
  void Put(std::string bytes, std::string kind = "note") { files_->files[kPath] = {std::move(bytes), kind}; }
  // Indexing the map adds an empty entry when the note is missing, so a test that cares whether
  // the file exists must look at files first.
  std::string Get() { return files_->files[kPath].bytes; }
  // Uses a generator of its own with the same entropy, and matches the identifier Apply adds as
  // long as the clock shows the same time for both.
  std::string IdAtClock() { return ulid::Generator{std::make_shared<FixedEntropy>()}.NewID(clock_->Now()).value(); }

  std::shared_ptr<FakeFiles> files_ = std::make_shared<FakeFiles>();
  std::shared_ptr<base::testing::FakeClock> clock_ = std::make_shared<base::testing::FakeClock>();
  domain::Vault vault_{domain::VaultID("V"), "Vault", "/v"};
  base::Context ctx_ = base::Context::Background();
};

Change SetTitle(std::string title) {
  // The title is captured by value because the Change is run after this function has returned.
  return [title](Document& doc) { return doc.SetTitle(title); };
}

// The identifier lands after the title because the change runs first. The write is given the hash
// of the old text, while the returned stat carries that of the new one.
TEST_F(EditTest, EditWritesAgainstTheStatItRead) {
  Put("---\ntitle: A\n---\nbody\n");
  const Applied done = MakeEdit().Apply(ctx_, vault_, SetTitle("B"));
  ASSERT_FALSE(done.Err) << done.Err.Message();
  EXPECT_EQ(Get(), "---\ntitle: B\nid: " + IdAtClock() + "\n---\nbody\n");
  EXPECT_EQ(done.Value.Hash, domain::HashContent(Get()));
  ASSERT_EQ(files_->expected_stats.size(), 1u);
  EXPECT_EQ(files_->expected_stats[0].Hash, domain::HashContent("---\ntitle: A\n---\nbody\n"));
  EXPECT_EQ(files_->locks_held, 0);
}

TEST_F(EditTest, SomeoneElsesWriteInBetweenIsRefused) {
  Put("---\ntitle: A\nid: X\n---\nbody\n");
  // The hook fires inside Write, after the transaction has read "body", so the hash it expects no
  // longer fits the file. The other writer's text must survive.
  files_->before_write = [this] { Put("---\ntitle: A\nid: X\n---\nother body\n"); };
  const Applied done = MakeEdit().Apply(ctx_, vault_, SetTitle("B"));
  EXPECT_TRUE(base::Is(done.Err, ErrChanged()));
  EXPECT_TRUE(done.Value.IsZero());
  EXPECT_EQ(Get(), "---\ntitle: A\nid: X\n---\nother body\n");
}

TEST_F(EditTest, BaselineConflicts) {
  const std::string read = "---\nid: X\n---\nmy prose\n";
  // Holds the prose and the hash of the same earlier read; the three blocks below each put a
  // different state on disk against it.
  Baseline baseline{"my prose\n", {}};
  baseline.FileStat.Hash = domain::HashContent(read);
  const Change save = [](Document& doc) { return doc.SetBody("my new prose"); };

  {  // prose and bytes both changed: refused
    Put("---\nid: X\n---\ntheir prose\n");
    Edit edit = MakeEdit();
    edit.Baseline = baseline;
    // Baseline and overwrite together are an editor's save: the Baseline makes Apply take a stat
    // and look for conflicts, and the overwrite keeps it from adding an identifier.
    edit.ShouldOverwrite = true;
    const Applied done = edit.Apply(ctx_, vault_, save);
    EXPECT_TRUE(base::Is(done.Err, ErrChanged()));
    EXPECT_EQ(done.Err.Message(), "write notes/a.md: the note changed since it was read");
    EXPECT_EQ(Get(), "---\nid: X\n---\ntheir prose\n");
  }
  {  // only the frontmatter changed: the save goes on against the current stat
    // The hash differs from the baseline's but the prose does not, so one of the two conditions
    // for a conflict fails and the save goes on.
    const std::string theirs = "---\nid: X\ntitle: Theirs\n---\nmy prose\n";
    Put(theirs);
    Edit edit = MakeEdit();
    edit.Baseline = baseline;
    edit.ShouldOverwrite = true;
    const Applied done = edit.Apply(ctx_, vault_, save);
    ASSERT_FALSE(done.Err) << done.Err.Message();
    EXPECT_EQ(Get(), "---\nid: X\ntitle: Theirs\n---\nmy new prose\n");
    // The write must expect the current bytes; the baseline's older hash would have been refused.
    EXPECT_EQ(files_->expected_stats.back().Hash, domain::HashContent(theirs));
  }
  {  // deleted meanwhile
    // An overwrite alone would read the missing file as empty and create it again. The Baseline
    // turns the failed stat into a conflict, so the map must stay empty.
    files_->files.clear();
    Edit edit = MakeEdit();
    edit.Baseline = baseline;
    edit.ShouldOverwrite = true;
    const Applied done = edit.Apply(ctx_, vault_, save);
    EXPECT_EQ(done.Err.Message(), "write notes/a.md: the note changed since it was read");
    EXPECT_TRUE(files_->files.empty());
  }
  EXPECT_EQ(files_->locks_held, 0);
}

TEST_F(EditTest, IdentifierOnlyWhereTheKeyIsAbsent) {
  struct Case {
    std::string name;
    std::string input;
    bool overwrite;
    std::string want;
  };
  const std::string id = IdAtClock();
  // The key's presence decides, not its value: an empty id and "7" are both left alone, and only
  // the first two cases gain one. The last shows that an overwrite adds none even where the key is
  // absent.
  const std::vector<Case> cases = {
      {"no key", "---\ntitle: A\n---\nx\n", false, "---\ntitle: B\nid: " + id + "\n---\nx\n"},
      {"no frontmatter", "x\n", false, "---\ntitle: B\nid: " + id + "\n---\nx\n"},
      {"empty value", "---\nid:\ntitle: A\n---\nx\n", false, "---\nid:\ntitle: B\n---\nx\n"},
      {"no ULID", "---\nid: 7\ntitle: A\n---\nx\n", false, "---\nid: 7\ntitle: B\n---\nx\n"},
      {"overwrite", "---\ntitle: A\n---\nx\n", true, "---\ntitle: B\n---\nx\n"},
  };
  for (const Case& c : cases) {
    Put(c.input);
    Edit edit = MakeEdit();
    edit.ShouldOverwrite = c.overwrite;
    const Applied done = edit.Apply(ctx_, vault_, SetTitle("B"));
    ASSERT_FALSE(done.Err) << c.name << ": " << done.Err.Message();
    EXPECT_EQ(Get(), c.want) << c.name;
  }
}

TEST_F(EditTest, SizeBound) {
  // These 14 bytes already hold an id, so Apply adds nothing and the size stays as built: 14 and
  // 1048562 letters make exactly 1048576.
  const std::string head = "---\nid: X\n---\n";
  const Change nothing = [](Document&) { return base::Ok(); };
  Put(head + std::string(kReadLimit - head.size(), 'a'));
  Edit edit = MakeEdit();
  edit.Bound = kReadLimit;
  EXPECT_FALSE(edit.Apply(ctx_, vault_, nothing).Err);

  // One letter more makes 1048577 bytes, the first size that is refused.
  Put(head + std::string(kReadLimit - head.size() + 1, 'a'));
  const Applied done = edit.Apply(ctx_, vault_, nothing);
  EXPECT_TRUE(base::Is(done.Err, ErrTooLarge()));
  EXPECT_EQ(done.Err.Message(),
            "write notes/a.md: this is more text than a note is written with: 1048577 bytes, and 1048576 is the most");
  EXPECT_EQ(files_->locks_held, 0);
}

TEST_F(EditTest, IndexFailureAfterAGoodWriteGivesTheStatAndTheError) {
  Put("---\nid: X\n---\n");
  // Kept in a variable so that the test can find this same error again inside the wrapped one.
  const base::Error down = base::NewError("index is down");
  Edit edit = MakeEdit();
  bool ctx_was_live = false;
  std::vector<std::string> updated;
  edit.UpdateIndex = [&](const base::Context& ctx, const domain::Vault& vault,
                         const std::vector<std::string>& paths) -> base::Result<void> {
    ctx_was_live = !ctx.Done();
    EXPECT_EQ(vault, vault_);
    // The updater runs after Apply's locked block, so the count must already be back at 0.
    EXPECT_EQ(files_->locks_held, 0) << "index updated under the lock";
    updated = paths;
    return base::Fail(down);
  };
  auto [cancelled, cancel] = base::WithCancel(ctx_);
  const Applied done = edit.Apply(cancelled, vault_, [&](Document& doc) {
    // FakeFiles ignores the context, so the write still succeeds. The updater must nevertheless
    // see a live context, which holds only because Apply hands it one detached from the
    // cancellation.
    cancel();  // the caller gives up once the write is under way
    return doc.SetTitle("T");
  });
  EXPECT_EQ(Get(), "---\nid: X\ntitle: T\n---\n");
  EXPECT_EQ(done.Value.Hash, domain::HashContent(Get()));
  // The wrapped error must match both the general kind and its cause, so callers can test for
  // either.
  EXPECT_TRUE(base::Is(done.Err, ErrIndexOutdated()));
  EXPECT_TRUE(base::Is(done.Err, down));
  EXPECT_EQ(done.Err.Message(), "the vault was written and the index was not updated: notes/a.md: index is down");
  EXPECT_TRUE(ctx_was_live);
  EXPECT_THAT(updated, ElementsAre(kPath));
}

TEST_F(EditTest, FailuresBeforeTheWrite) {
  struct Case {
    std::string name;
    std::function<void(FakeFiles&, Edit&)> setup;
    Change change;
    // A pointer into the error itself, so what it points at must outlive the table; broken is
    // therefore declared before the cases.
    const base::Error* want;
    std::string text;
  };
  const base::Error broken = base::NewError("broken");
  // The cases fail at different steps: the lock, the read, the check of the kind, the opening of
  // the document and the change itself. The pdf is read without trouble and refused only by its
  // kind.
  const std::vector<Case> cases = {
      {"missing note", [](FakeFiles& f, Edit&) { f.files.clear(); }, SetTitle("T"), &ErrNoNote(),
       "read notes/a.md: the vault holds no note at this path"},
      {"no note of the vault", [](FakeFiles& f, Edit&) { f.files[kPath].kind = "pdf"; }, SetTitle("T"),
       &ErrNotANote(), "look at notes/a.md: not a note this vault holds"},
      {"change fails", [](FakeFiles&, Edit&) {},
       [&](Document&) -> base::Result<void> { return base::Fail(broken); }, &broken, "notes/a.md: broken"},
      {"unreadable frontmatter", [](FakeFiles& f, Edit&) { f.files[kPath].bytes = "---\na: [\n---\n"; },
       SetTitle("T"), &ErrUnreadableFrontmatter(), "notes/a.md: the frontmatter of this note cannot be read: yaml: "},
      {"lock", [&](FakeFiles& f, Edit&) { f.lock_error = broken; }, SetTitle("T"), &broken, "broken"},
  };
  for (const Case& c : cases) {
    // A new fake for each case keeps one setup from leaking into the next and starts with an empty
    // list of writes.
    files_ = std::make_shared<FakeFiles>();
    Put("---\nid: X\n---\nbody\n");
    Edit edit = MakeEdit();
    c.setup(*files_, edit);
    const std::string before = files_->files.count(kPath) ? Get() : "";
    const Applied done = edit.Apply(ctx_, vault_, c.change);
    EXPECT_TRUE(base::Is(done.Err, *c.want)) << c.name << ": " << done.Err.Message();
    // Only the beginning is compared, because the YAML parser's own words follow the prefix in the
    // frontmatter case.
    EXPECT_THAT(done.Err.Message(), ::testing::StartsWith(c.text)) << c.name;
    EXPECT_TRUE(done.Value.IsZero());
    EXPECT_TRUE(files_->expected_stats.empty()) << c.name;
    EXPECT_EQ(files_->locks_held, 0) << c.name;
  }
}

TEST_F(EditTest, CallerStatAndOverwrites) {
  // A stat the caller brings is the one the write is checked against; no
  // stat is taken.
  Put("---\nid: X\n---\nbody\n");
  Edit edit = MakeEdit();
  // Any field that makes the stat non-zero is enough for Apply to use it in place of taking one.
  // The hash fits no text on disk, so the write is refused.
  edit.FileStat.Path = kPath;
  edit.FileStat.Hash = domain::HashContent("something older");
  const Applied done = edit.Apply(ctx_, vault_, SetTitle("T"));
  EXPECT_TRUE(base::Is(done.Err, ErrChanged()));
  EXPECT_EQ(files_->stats, 0);

  // An overwrite of a missing file starts from nothing.
  files_->files.clear();
  Edit overwrite = MakeEdit();
  // With neither Baseline nor stat the expected stat is zero, so the fake writes blindly. No
  // identifier is added, and the body gains its final line feed.
  overwrite.ShouldOverwrite = true;
  const Applied made = overwrite.Apply(ctx_, vault_, [](Document& doc) { return doc.SetBody("new"); });
  ASSERT_FALSE(made.Err) << made.Err.Message();
  EXPECT_EQ(Get(), "new\n");
  EXPECT_TRUE(files_->expected_stats.back().IsZero());
}

TEST_F(EditTest, PointAt) {
  Put("---\nid: X\nlinks:\n  - to: A\n    role: parent\n    type: deck\n  - to: B\n    role: ref\n---\n");
  Edit edit = MakeEdit();
  // The type is checked before the role, and both before Apply, so these three calls leave the
  // note untouched.
  EXPECT_EQ(edit.PointAt(ctx_, vault_, "", domain::Address{"name", "C"}, "ref").Err.Message(),
            "a link is pointed at under a type");
  EXPECT_EQ(edit.PointAt(ctx_, vault_, "deck", domain::Address{"name", "C"}, "").Err.Message(),
            "\"\" is not a role a link can have");
  EXPECT_EQ(edit.PointAt(ctx_, vault_, "deck", domain::Address{"name", "C"}, "owner").Err.Message(),
            "\"owner\" is not a role a link can have");

  // A link of type deck exists already, so only its target moves from A to C; its role stays
  // "parent" although "child" was passed.
  ASSERT_FALSE(edit.PointAt(ctx_, vault_, "deck", domain::Address{"name", "C"}, "child").Err);
  EXPECT_EQ(Get(), "---\nid: X\nlinks:\n  - to: C\n    role: parent\n    type: deck\n  - to: B\n    role: ref\n---\n");
  // An empty target value removes the link, and the role is then not checked, so an empty one is
  // accepted.
  ASSERT_FALSE(edit.PointAt(ctx_, vault_, "deck", domain::Address{}, "").Err);
  EXPECT_EQ(Get(), "---\nid: X\nlinks:\n  - to: B\n    role: ref\n---\n");
}

TEST_F(EditTest, ReadOutcomes) {
  struct Case {
    std::string name;
    std::string bytes;
    std::string kind;
    ReadOutcome outcome;
    std::string body;
  };
  // The literal for invalid text is split because "\xFFb" would be read as one long hex escape.
  // 0xFF occurs nowhere in valid UTF-8.
  const std::vector<Case> cases = {
      {"ok", "---\r\nid: X\r\n---\r\nline\r\n", "note", ReadOutcome::kOK, "line\n"},
      {"exactly the limit", std::string(kReadLimit, 'a'), "note", ReadOutcome::kOK, std::string(kReadLimit, 'a')},
      {"one byte more", std::string(kReadLimit + 1, 'a'), "note", ReadOutcome::kTooLarge, ""},
      {"not text", "a\xFF" "b", "note", ReadOutcome::kNotText, ""},
      {"unreadable", "---\na: [\n---\nbody\n", "note", ReadOutcome::kUnreadable, ""},
      {"other kind", "%PDF", "pdf", ReadOutcome::kNotNote, ""},
  };
  for (const Case& c : cases) {
    Put(c.bytes, c.kind);
    auto got = Read(ctx_, *files_, kPath);
    // Each of these notes must come back as an outcome; an error would mean that the reading
    // itself had failed.
    ASSERT_TRUE(got.has_value()) << c.name << ": " << got.error().Message();
    EXPECT_EQ(got->Outcome, c.outcome) << c.name;
    EXPECT_EQ(got->Body, c.body) << c.name;
    EXPECT_EQ(got->Path, kPath);
    // Notes of another kind or over the limit return before their bytes are hashed. The hash
    // covers the raw bytes, carriage returns included, although Body has them removed.
    if (c.outcome == ReadOutcome::kOK) {
      EXPECT_EQ(got->FileStat.Hash, domain::HashContent(c.bytes));
    }
  }
  files_->files.clear();
  auto missing = Read(ctx_, *files_, kPath);
  ASSERT_TRUE(missing.has_value());
  EXPECT_EQ(missing->Outcome, ReadOutcome::kMissing);
}

class FakeNames final : public NameQueries {
 public:
  std::map<std::string, std::vector<std::string>, std::less<>> named;
  base::Result<std::vector<std::string>> GetNamedPaths(const base::Context&, const domain::VaultID&,
                                                       std::string_view name) override {
    auto it = named.find(name);
    // An unknown name gives an empty list, not an error, which GetAddress treats like a name held
    // by a single note.
    return it == named.end() ? std::vector<std::string>{} : it->second;
  }
};

TEST(GetAddressTest, NameOrPath) {
  FakeNames names;
  names.named["b"] = {"a/b.md", "c/b.md"};
  // A name that begins with its only dot has no extension to drop, so the path "a/.md" must come
  // back whole.
  names.named[".md"] = {"a/.md", ".md"};
  names.named["one"] = {"x/one.md"};
  const auto ctx = base::Context::Background();
  const domain::VaultID vault("V");
  struct Case {
    std::string path;
    std::string want;  // the address value, or the error text
    bool ok = true;
  };
  // The first and third names are shared by two paths and need the path; "one" is unique and keeps
  // its name. The last three fail on a character in the name, before the index is asked.
  const std::vector<Case> cases = {
      {"a/b.md", "a/b"},
      {"x/one.md", "one"},
      {"a/.md", "a/.md"},
      {"a/x#y.md", "no link can address a note with this name: x#y", false},
      {"a/x|y.md", "no link can address a note with this name: x|y", false},
      {"a/x[y].md", "no link can address a note with this name: x[y]", false},
  };
  for (const Case& c : cases) {
    auto got = GetAddress(ctx, names, vault, c.path);
    if (!c.ok) {
      ASSERT_FALSE(got.has_value()) << c.path;
      EXPECT_EQ(got.error().Message(), c.want);
      EXPECT_TRUE(base::Is(got.error(), ErrUnaddressable()));
      continue;
    }
    ASSERT_TRUE(got.has_value()) << c.path << ": " << got.error().Message();
    EXPECT_EQ(*got, (domain::Address{"name", c.want})) << c.path;
  }
}

TEST(HelpersTest, WrappersAndChecks) {
  EXPECT_TRUE(IsNoNote(base::Errorf("x: %w", ErrNotExist())));
  EXPECT_TRUE(IsNoNote(ErrNotANote()));
  EXPECT_FALSE(IsNoNote(base::NewError("other")));
  // Wrapping a null error must stay null, so success is not turned into a failure.
  EXPECT_FALSE(WrapIndexOutdated(base::Error(), {"a"}));
  EXPECT_EQ(WrapIndexOutdated(base::NewError("e"), {"a.md", "b.md"}).Message(),
            "the vault was written and the index was not updated: a.md, b.md: e");
  // A bound of 0 means no limit, and a size equal to the bound still passes; 11 against 10 is the
  // first to fail.
  EXPECT_TRUE(CheckSize("a", 10, 0).has_value());
  EXPECT_TRUE(CheckSize("a", 10, 10).has_value());
  EXPECT_EQ(CheckSize("a", 11, 10).error().Message(),
            "write a: this is more text than a note is written with: 11 bytes, and 10 is the most");
}

}  // namespace
}  // namespace quorl::shared::note::edit
