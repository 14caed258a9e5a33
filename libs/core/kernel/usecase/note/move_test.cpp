/*
 * Runs note moves, renames, link repairs and repair previews against a vault on disk with its
 * index, then compares files, results and index answers. The fixture owns the vault, the wrapped
 * writers, the fake drawing and the title settings, and lends them as raw pointers to the use
 * cases it builds, so those pointers hold only until the vault is rebuilt. A move goes from the
 * file mover through the index to the repair of the linking notes, and the wrapped writers let a
 * test observe that order or change a note in the middle of it. Renames and the vault's own file
 * and folder moves build on the same fixture and share its repair.
 */
#include "core/kernel/usecase/note/move.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "base/format.h"
#include "base/unicode.h"
#include "core/kernel/container/testing/note/real_vault.h"
#include "core/kernel/domain/vault/errors.h"
#include "core/kernel/port/note/testing/drawing.h"
#include "core/kernel/usecase/vaultmove/move.h"
#include "shared/note/domain/names.h"
#include "shared/note/domain/vaults.h"
#include "core/kernel/port/note/testing/title_sync.h"
#include "core/kernel/port/vaultport/testing/admission.h"

namespace quorl::core::kernel::usecase::note {
namespace {

namespace fs = std::filesystem;
namespace domain = shared::note::domain;
using base::testing::File;

// Every file below root (hidden ones left out) with its bytes.
std::map<std::string, std::string> Files(const fs::path& root) {
  std::map<std::string, std::string> out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    // Hidden names are left out so that the application's own folder does not enter the before and
    // after comparisons. What lands there must be checked by its path.
    if (it->path().filename().string().starts_with(".")) {
      // Skipping the entry alone would still descend into it, and a file such as
      // .quorl/config.json has no leading dot in its own name, so it would be listed.
      if (it->is_directory()) it.disable_recursion_pending();
      continue;
    }
    if (!it->is_regular_file()) continue;
    std::ifstream in(it->path(), std::ios::binary);
    // Keys are relative to root with forward slashes, so an expected map can be written as vault
    // paths such as "a/Old.md".
    out[it->path().lexically_relative(root).generic_string()] =
        std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  return out;
}

// The real vault writers; before the note writes it is told of, it lets an
// outside editor change the note on disk first. It notes what its note
// writers are asked to do, in order.
class MeddlingWriting final : public port::vaultport::MoveWriting {
 public:
  // Shares ownership of the vault's writers, so they outlive a vault that the fixture replaces
  // while this wrapper still exists.
  explicit MeddlingWriting(std::shared_ptr<internal::adapter::filesystem::vaultwriter::VaultWriters> inner)
      : inner_(std::move(inner)) {}
  base::Result<base::Hold> Lock(const base::Context& ctx, const Vault& vault) const override {
    return inner_->Lock(ctx, vault);
  }
  base::Result<std::shared_ptr<port::vaultport::FileMover>> OpenFileMover(const Vault& vault) const override {
    return inner_->OpenFileMover(vault);
  }
  base::Result<std::shared_ptr<port::vaultport::NoteWriter>> OpenNoteWriter(const Vault& vault) const override {
    QUORL_ASSIGN_OR_RETURN(auto writer, inner_->OpenNoteWriter(vault));
    // The port declares this method const, while the log must grow. The cast is defined because
    // the fixture creates the object non-const.
    const_cast<MeddlingWriting*>(this)->asked.push_back("open");
    // The wrapped writer keeps a plain pointer back to this object, so it must not be used after
    // the object is gone.
    return std::shared_ptr<port::vaultport::NoteWriter>(std::make_shared<Meddled>(std::move(writer), this, vault));
  }
  // Grows over the whole life of the object and is never cleared. A test that compares it whole
  // needs a fresh object, which the fixture's Reset makes.
  std::vector<std::string> asked;

  // Before each of the next `times` writes of path, meddle runs.
  void Meddle(std::string path, int times, std::function<void()> meddle) {
    // One path is watched at a time: a second call replaces the path, the count and the action of
    // the first.
    path_ = std::move(path);
    times_ = times;
    meddle_ = std::move(meddle);
  }

 private:
  struct Meddled final : port::vaultport::NoteWriter {
    Meddled(std::shared_ptr<port::vaultport::NoteWriter> w, const MeddlingWriting* o, Vault v)
        : inner(std::move(w)), owner(o), vault(std::move(v)) {}
    base::Result<void> Create(const base::Context& ctx, std::string_view path, std::string_view content) override {
      return inner->Create(ctx, path, content);
    }
    base::Result<port::vaultport::WriteResult> Write(const base::Context& ctx, std::string_view path,
                                                     std::string_view content, const FileStat& expected) override {
      auto* o = const_cast<MeddlingWriting*>(owner);
      // By now the caller has read the note and put the hash of those bytes in expected. A change
      // made here therefore makes the inner write find other bytes than the caller read, which is
      // the clash the repair has to handle.
      if (path == o->path_ && o->times_ > 0) {
        // Counted down before the action runs, so with times 1 the first write is disturbed and
        // the retry goes through unhindered.
        --o->times_;
        o->meddle_();
      }
      // Logged before the inner write, so an attempt that is refused counts too: a note that
      // clashes once and is then written appears twice.
      o->asked.push_back("write " + std::string(path));
      return inner->Write(ctx, path, content, expected);
    }
    void DeferFolderFlushes() override {
      const_cast<MeddlingWriting*>(owner)->asked.push_back("defer");
      inner->DeferFolderFlushes();
    }
    base::Result<void> FlushFolders(const base::Context& ctx) override {
      const_cast<MeddlingWriting*>(owner)->asked.push_back("flush");
      return inner->FlushFolders(ctx);
    }
    std::shared_ptr<port::vaultport::NoteWriter> inner;
    const MeddlingWriting* owner;
    Vault vault;
  };
  std::shared_ptr<internal::adapter::filesystem::vaultwriter::VaultWriters> inner_;
  std::string path_;
  int times_ = 0;
  std::function<void()> meddle_;
};

// Carries an id but no frontmatter title, so the file name is its title. The heading is body text,
// which a move leaves alone.
const std::string kOld = "---\nid: O1\n---\n# Old\n";
// Two body links with one target, Old: one with a heading and a shown text, which a rewrite must
// keep, and one bare.
const std::string kA = "See [[Old#Part|shown]] and [[Old]].\n";
// Both frontmatter forms of a link to Old, the plain name and the quoted wikilink. A rewrite must
// keep the quotes and the role lines.
const std::string kB =
    "---\nid: B1\nlinks:\n  - to: Old\n    role: ref\n  - to: \"[[Old]]\"\n    role: jump\n---\nB\n";
// Links by identifier, which does not depend on the file name, so no rename may touch this note.
const std::string kById = "---\nlinks:\n  - to: note://O1\n    role: ref\n---\nby id\n";
// The list in the frontmatter is never closed, so the note cannot be opened for editing. Its body
// link is still in the index, so the repair meets the note and must report it as dangling instead
// of stopping.
const std::string kBroken = "---\ntitle: [unclosed\n---\nSee [[Old]].\n";

class MoveTest : public ::testing::Test {
 protected:
  // The ports over the fixture's vault, which keeps sync for as long as it
  // lives.
  MovePorts Ports(std::shared_ptr<const port::note::TitleSync> sync = nullptr) {
    // The link_reads and journal ports stay null: the repair asks for each linking note's links on
    // its own and records nothing. Tests that need either one set it on the returned copy.
    MovePorts p;
    p.readers = vault->readers().get();
    p.writers = writing.get();
    p.links = vault->queries().get();
    p.names = vault->queries().get();
    p.sources = vault->sources().get();
    p.index = vault->Updater();
    p.drawing = &drawing;
    // Taken before the pointer is moved into syncs on the next line; afterwards sync would be
    // null, which the use cases read as title sync switched on.
    p.sync = sync.get();
    if (sync) syncs.push_back(std::move(sync));
    return p;
  }
  // The result borrows from the current vault and writers, so it must not be used once Reset has
  // replaced them.
  std::shared_ptr<Move> NewMove(std::shared_ptr<const port::note::TitleSync> sync = nullptr) { return std::make_shared<Move>(Ports(std::move(sync))); }
  Moved Run(const std::string& from, const std::string& to) {
    // Builds a new Move for each call, so a call after Reset works on the new vault.
    return NewMove()->Execute(ctx, vault->vault(), domain::Move{from, to});
  }
  void Reset(const std::vector<base::testing::TreeEntry>& files) {
    // The vault comes first because the wrapper takes its writers from it. The recorded drawings,
    // the drawing error and the kept title settings are not cleared.
    vault = std::make_unique<container::testing::note::RealVault>(files);
    writing = std::make_shared<MeddlingWriting>(vault->writers());
  }

  // Declared before writing, whose initializer calls into it; members are initialized in the order
  // of their declaration.
  std::unique_ptr<container::testing::note::RealVault> vault = std::make_unique<container::testing::note::RealVault>(
      std::vector<base::testing::TreeEntry>{File("Old.md", kOld), File("a.md", kA), File("b.md", kB),
                                            File("c.md", kById), File("e.md", kBroken), File("sentinel.md", "keep\n")});
  std::shared_ptr<MeddlingWriting> writing = std::make_shared<MeddlingWriting>(vault->writers());
  std::vector<std::string> shown;
  base::Error draw_err;
  const port::note::testing::FakeMoveDrawing drawing{
      [this](const base::Context&, const Vault&, const domain::Move& m) -> base::Result<void> {
        // Recorded before the error is considered, so a move the window fails to show is still
        // listed in shown.
        shown.push_back(m.From + " -> " + m.To);
        if (draw_err) return base::Fail(draw_err);
        return base::Ok();
      }};
  // The title settings the moves were given, kept as long as the moves.
  std::vector<std::shared_ptr<const port::note::TitleSync>> syncs;
  base::Context ctx = base::Context::Background();
};

// The repair writes every linking note through one writer that leaves the
// folders to one flush after the last write, before the index hears of them:
// a folder holding many of the notes is flushed once, not once for each.
TEST_F(MoveTest, TheRepairFlushesTheFoldersOnceAfterItsWrites) {
  std::vector<std::string> asked;
  MovePorts p = Ports();
  // The updater is copied into the capture before p.index is overwritten, so the call below
  // reaches the vault's own updater and not this lambda. The log is copied at the moment of the
  // update, which proves that the flush came earlier.
  p.index = [&, update = p.index](const base::Context& c, const Vault& v, const std::vector<std::string>& paths) {
    asked = writing->asked;
    asked.push_back("index");
    return update(c, v, paths);
  };
  Moved moved = Move(p).Execute(ctx, vault->vault(), domain::Move{"Old.md", "New.md"});
  ASSERT_FALSE(moved.Err) << moved.Err.Message();
  // a.md holds two links but is written once, as one rewrite redirects all links to the same
  // target. c.md links by identifier and e.md cannot be opened, so neither of them reaches a
  // write.
  EXPECT_EQ(asked, (std::vector<std::string>{"open", "defer", "write a.md", "write b.md", "flush", "index"}));
  EXPECT_EQ(vault->Read("a.md"), "See [[New#Part|shown]] and [[New]].\n");
}

TEST_F(MoveTest, RenameRewritesEveryWrittenFormAndNothingElse) {
  Moved moved = Run("Old.md", "New.md");
  ASSERT_FALSE(moved.Err) << moved.Err.Message();
  EXPECT_TRUE(moved.Value.IsMoved);
  EXPECT_EQ(moved.Value.Repaired, (std::vector<std::string>{"a.md", "b.md"}));
  // A note that cannot be opened is reported without an error, and the repair goes on past it.
  // c.md is in neither list, because its link was never broken.
  EXPECT_EQ(moved.Value.Dangling, std::vector<std::string>{"e.md"});
  EXPECT_EQ(shown, std::vector<std::string>{"Old.md -> New.md"});

  // The complete set of files is compared, so a stray file or a leftover Old.md would fail the
  // test. New.md has the old bytes, heading included, while the rewritten notes keep their heading
  // part, shown text, quotes and roles.
  const std::map<std::string, std::string> expected = {
      {"New.md", kOld},
      {"a.md", "See [[New#Part|shown]] and [[New]].\n"},
      {"b.md", "---\nid: B1\nlinks:\n  - to: New\n    role: ref\n  - to: \"[[New]]\"\n    role: jump\n---\nB\n"},
      {"c.md", kById},
      {"e.md", kBroken},
      {"sentinel.md", "keep\n"},
  };
  EXPECT_EQ(Files(vault->Path("")), expected);
  // The index follows: the repaired links resolve to the moved note.
  auto back = vault->queries()->GetBacklinks(ctx, vault->vault().ID, "New.md");
  ASSERT_TRUE(back) << back.error().Message();
  std::set<std::string> holders;
  // Gathered in a set because a note may be listed once for each of its links. Only a.md and b.md
  // are asked for, so a further holder such as c.md, which links by identifier, does not matter.
  for (const auto& l : *back) holders.insert(l.From);
  EXPECT_TRUE(holders.contains("a.md") && holders.contains("b.md"));
}

TEST_F(MoveTest, ANamesakeMakesLinksCarryThePath) {
  // After the move both notes/New.md and other/New.md carry the name New, so [[New]] would be
  // ambiguous. With two carriers the address becomes the folder joined with the name: notes/New.
  Reset({File("notes/Old.md", "# Old\n"), File("other/New.md", "# other\n"), File("a.md", "[[Old]]\n")});
  Moved moved = Run("notes/Old.md", "notes/New.md");
  ASSERT_FALSE(moved.Err) << moved.Err.Message();
  EXPECT_EQ(vault->Read("a.md"), "[[notes/New]]\n");
}

TEST_F(MoveTest, AMoveWithinTheNameKeepsLinksThatStillResolve) {
  // Only the folder changes. The index, already filed under the new path, resolves [[Old]] to
  // notes/Old.md, and the repair rewrites a link only when it resolves to nothing.
  Moved moved = Run("Old.md", "notes/Old.md");
  ASSERT_FALSE(moved.Err) << moved.Err.Message();
  EXPECT_TRUE(moved.Value.Repaired.empty());
  EXPECT_EQ(vault->Read("a.md"), kA);
  EXPECT_EQ(vault->Read("b.md"), kB);
}

TEST_F(MoveTest, RefusalsLeaveEverythingAsItWas) {
  vault->Put("New.md", "other\n");
  // Taken after New.md is added, so the comparison at the end covers the note that was in the way
  // as well.
  const auto before = Files(vault->Path(""));
  Moved moved = Run("Old.md", "New.md");
  // The text names both paths for the user, while the cause stays wrapped inside, so callers can
  // still test for ErrExists.
  EXPECT_EQ(moved.Err.Message(), "New.md already exists; Old.md is not moved");
  EXPECT_TRUE(base::Is(moved.Err, kernel::domain::vault::ErrExists()));
  ASSERT_NE(base::As<domain::DetailError>(moved.Err), nullptr);
  EXPECT_FALSE(moved.Value.IsMoved);

  moved = Run("Gone.md", "Here.md");
  // The mover's plain not-exist error is turned into the note library's own error for a missing
  // note.
  EXPECT_EQ(moved.Err, edit::ErrNoNote());

  moved = Run("Old.md", "Old.md");
  // Moving a note onto its own path returns before the index or a writer is asked: no error, and
  // not counted as a move.
  EXPECT_FALSE(moved.Err);
  EXPECT_FALSE(moved.Value.IsMoved);
  EXPECT_EQ(Files(vault->Path("")), before);
  // The window is told at the start of the repair, which runs only once the file has moved, so a
  // refused move must not appear.
  EXPECT_TRUE(shown.empty());
}

TEST_F(MoveTest, HostilePathsStayInside) {
  vault->Put("../outside.md", "outside\n");
  // Gives the vault a real application folder, so that the target .quorl/x.md is refused on
  // account of its name and not because the folder is missing.
  vault->Put(".quorl/config.json", R"({"v":1,"id":"01HV0000000000000000000001"})");
  const auto before = Files(vault->Path(""));
  // Bad paths appear on both sides. Move checks only the target itself, so the cases that go to
  // in.md have to be refused by a later step. The string with a null byte is built with its
  // length, 6, since a plain literal would end at the null and become "a".
  for (const auto& [from, to] : std::vector<std::pair<std::string, std::string>>{
           {"Old.md", "../x.md"}, {"Old.md", "/etc/passwd"}, {"Old.md", "a/../../b.md"}, {"Old.md", "a:b.md"},
           {"Old.md", std::string("a\0b.md", 6)}, {"../outside.md", "in.md"}, {"/etc/passwd", "in.md"},
           {"Old.md", "../outside.md"}, {"Old.md", ".quorl/x.md"}}) {
    SCOPED_TRACE(from + " -> " + to);
    Moved moved = Run(from, to);
    EXPECT_TRUE(moved.Err);
    EXPECT_FALSE(moved.Value.IsMoved);
    // ErrExists is not among the accepted errors, so the target ../outside.md, which does exist,
    // must be refused for where it lies, before its existence matters.
    EXPECT_TRUE(base::Is(moved.Err, kernel::domain::vault::ErrOutside()) ||
                base::Is(moved.Err, domain::ErrInvalidTitle()) ||
                moved.Err.Message() == to + " belongs to the application, not to the vault")
        << moved.Err.Message();
  }
  EXPECT_EQ(Files(vault->Path("")), before);
  // Checked by path because Files leaves hidden folders out and would not notice a note moved in
  // there.
  EXPECT_FALSE(fs::exists(vault->Path(".quorl/x.md")));
  EXPECT_EQ(vault->Read("../outside.md"), "outside\n");
  EXPECT_FALSE(fs::exists(vault->Outside("x.md")));
}

TEST_F(MoveTest, AnOutsideEditBetweenReadAndWriteSurvives) {
  // The first attempt reads the plain text, the added line makes its write clash, and the second
  // attempt reads again. The result must hold both the new link and the added line.
  writing->Meddle("a.md", 1, [this] { vault->Put("a.md", kA + "edited outside\n"); });
  Moved moved = Run("Old.md", "New.md");
  ASSERT_FALSE(moved.Err) << moved.Err.Message();
  EXPECT_EQ(vault->Read("a.md"), "See [[New#Part|shown]] and [[New]].\nedited outside\n");
  EXPECT_EQ(moved.Value.Repaired, (std::vector<std::string>{"a.md", "b.md"}));
}

TEST_F(MoveTest, TwoOutsideEditsLeaveTheNoteDangling) {
  // The repair tries each note twice. With both writes disturbed it gives up on a.md, but this is
  // no error: the loop goes on and b.md is repaired.
  writing->Meddle("a.md", 2, [this] { vault->Put("a.md", vault->Read("a.md") + "x\n"); });
  Moved moved = Run("Old.md", "New.md");
  ASSERT_FALSE(moved.Err) << moved.Err.Message();
  // One x for each attempt, so exactly two writes were tried, and neither overwrote the text from
  // outside.
  EXPECT_EQ(vault->Read("a.md"), kA + "x\nx\n");
  EXPECT_EQ(moved.Value.Repaired, std::vector<std::string>{"b.md"});
  EXPECT_EQ(moved.Value.Dangling, (std::vector<std::string>{"a.md", "e.md"}));
}

TEST_F(MoveTest, AOneLineFrontmatterStopsTheRepairAndListsWhatIsLeft) {
  // The frontmatter of b.md is a one-line mapping: the note opens, but its links cannot be edited.
  // That error stops the repair, unlike a note that does not open at all, which is merely listed
  // as dangling.
  Reset({File("Old.md", "# Old\n"), File("a.md", "[[Old]]\n"), File("b.md", "---\n{title: b}\n---\n[[Old]]\n"),
         File("c.md", "[[Old]]\n")});
  Moved moved = Run("Old.md", "New.md");
  EXPECT_TRUE(base::Is(moved.Err, edit::ErrFlowFrontmatter())) << moved.Err.Message();
  EXPECT_EQ(moved.Value.Repaired, std::vector<std::string>{"a.md"});
  // c.md comes after the stop and was never looked at. It is listed because its link may still be
  // broken.
  EXPECT_EQ(moved.Value.Dangling, (std::vector<std::string>{"b.md", "c.md"}));
  EXPECT_EQ(vault->Read("a.md"), "[[New]]\n");
  EXPECT_EQ(vault->Read("c.md"), "[[Old]]\n");
  // The note rewritten before the stop is indexed as it now reads.
  auto back = vault->queries()->GetBacklinks(ctx, vault->vault().ID, "New.md");
  ASSERT_TRUE(back) << back.error().Message();
  // Only a.md reaches the moved note. The index is updated with the repaired notes even when the
  // repair has stopped with an error.
  ASSERT_EQ(back->size(), 1u);
  EXPECT_EQ(back->front().From, "a.md");
}

TEST_F(MoveTest, FailuresAroundTheRepair) {
  // The window cannot show the move: the file moved, nothing repaired.
  draw_err = base::NewError("no window");
  // The repair returns right after the drawing fails, before it opens a writer. IsMoved stays true
  // because the file is already at its new path, and the caller learns of the unrepaired links
  // only through the error.
  Moved moved = Run("Old.md", "New.md");
  EXPECT_EQ(moved.Err.Message(), "the window cannot show the move of Old.md to New.md: no window");
  EXPECT_TRUE(moved.Value.IsMoved);
  EXPECT_EQ(vault->Read("a.md"), kA);

  // The index update after the repair.
  draw_err = {};
  // The first half has moved Old.md, so a new vault is needed. e.md is left out, which keeps the
  // result to the two notes that can be repaired.
  Reset({File("Old.md", kOld), File("a.md", kA), File("b.md", kB)});
  // Set after Reset, since the failure belongs to the vault object that Reset has just made.
  vault->FailUpdates(base::NewError("disk full"));
  moved = Run("Old.md", "Newer.md");
  // The message lists the notes that are on disk in their new form but not in the index. The write
  // is not undone.
  EXPECT_EQ(moved.Err.Message(), "the vault was written and the index was not updated: a.md, b.md: disk full");
  EXPECT_EQ(vault->Read("a.md"), "See [[Newer#Part|shown]] and [[Newer]].\n");
}

// The index's reads of many notes' links, every ask noted, the ask given
// number fail failing.
class AskedLinks final : public port::search::LinkReaders {
 public:
  // fail counts asks from 1. With 0 no ask fails, because the list already has one entry when the
  // count is compared.
  AskedLinks(adapter::index::note::QueryReads inner, size_t fail) : inner_(std::move(inner)), fail_(fail) {}
  base::Result<port::search::LinksByPath> GetLinksOf(const base::Context& ctx, const domain::VaultID& vault,
                                                     const std::vector<std::string>& paths) override {
    // Stored before the failure is decided, so the failing ask is counted and can be examined too.
    asked.push_back(paths);
    if (asked.size() == fail_) return base::Fail(base::NewError("index gone"));
    return inner_.GetLinksOf(ctx, vault, paths);
  }
  base::Result<port::search::LinksByPath> GetBacklinksOf(const base::Context& ctx, const domain::VaultID& vault,
                                                         const std::vector<std::string>& paths) override {
    return inner_.GetBacklinksOf(ctx, vault, paths);
  }
  base::Result<std::vector<std::string>> GetNoteCandidates(const base::Context& ctx, const domain::VaultID& vault,
                                                           const domain::Address& target) override {
    return inner_.GetNoteCandidates(ctx, vault, target);
  }
  base::Result<std::vector<std::string>> ListFilePaths(const base::Context& ctx,
                                                       const domain::VaultID& vault) override {
    return inner_.ListFilePaths(ctx, vault);
  }
  base::Result<std::vector<ResolvedLink>> ListLinksByName(const base::Context& ctx, const domain::VaultID& vault,
                                                          const std::string& folded) override {
    return inner_.ListLinksByName(ctx, vault, folded);
  }
  std::vector<std::vector<std::string>> asked;

 private:
  adapter::index::note::QueryReads inner_;
  size_t fail_;
};

// Hundreds of linking notes, their links asked of the index a stretch of
// notes at a time, or one note at a time where it answers only so: every
// note is repaired. When an ask fails, the notes before it stay repaired on
// disk and in the index, and every note from its stretch on is untouched
// and listed as left behind.
TEST_F(MoveTest, ARepairOfManyNotesAsksTheIndexAStretchAtATime) {
  // Large enough for three asks: with 128 notes to a stretch they hold 128, 128 and 44. The last
  // must hold more than one note, or the size check below would fail; 257 notes would leave a
  // stretch of one.
  constexpr int kLinking = 300;
  std::vector<base::testing::TreeEntry> files = {File("Old.md", "# Old\n")};
  std::vector<std::string> linking;
  for (int i = 0; i < kLinking; ++i) {
    // Padded to three digits so that the order of the names is the order of the numbers, which the
    // comparisons with the results rely on.
    linking.push_back(base::Sprintf("n%03d.md", i));
    files.push_back(File(linking.back(), "[[Old]]\n"));
  }
  for (const bool batched : {false, true}) {
    for (const size_t fail : {size_t{0}, size_t{2}}) {
      // Without batching the repair never calls the asking object, so a failure set on it would
      // have no effect.
      if (!batched && fail != 0) continue;
      SCOPED_TRACE(::testing::Message() << (batched ? "batched" : "one by one") << ", failing ask " << fail);
      Reset(files);
      // Taken after Reset, since the ports point into the vault that Reset creates.
      MovePorts p = Ports();
      auto asking = std::make_shared<AskedLinks>(vault->index().db().NoteQueryReads().WithCache(nullptr), fail);
      if (batched) p.link_reads = asking.get();
      Moved moved = Move(p).Execute(ctx, vault->vault(), domain::Move{"Old.md", "New.md"});
      std::vector<std::string> asked;
      for (const auto& stretch : asking->asked) {
        EXPECT_GT(stretch.size(), 1u);
        asked.insert(asked.end(), stretch.begin(), stretch.end());
      }
      if (fail == 0) {
        ASSERT_FALSE(moved.Err) << moved.Err.Message();
        if (batched) {
          // Joined together, the stretches give each linking note once and in order: no gap and no
          // overlap where one stretch ends and the next begins.
          EXPECT_EQ(asked, linking);
        }
        EXPECT_EQ(moved.Value.Repaired, linking);
        EXPECT_TRUE(moved.Value.Dangling.empty());
        for (const std::string& path : linking) EXPECT_EQ(vault->Read(path), "[[New]]\n") << path;
        continue;
      }
      EXPECT_EQ(moved.Err.Message(), "index gone");
      // The repair stops at the failing ask, so the third stretch is never requested.
      ASSERT_EQ(asking->asked.size(), 2u);
      // Read from the first ask, because the stretch size is a constant private to the
      // implementation. At 128, n000.md to n127.md are repaired and the 172 notes from n128.md on
      // are left.
      const auto done = static_cast<ptrdiff_t>(asking->asked[0].size());
      const std::vector<std::string> repaired(linking.begin(), linking.begin() + done);
      const std::vector<std::string> left(linking.begin() + done, linking.end());
      EXPECT_EQ(moved.Value.Repaired, repaired);
      EXPECT_EQ(moved.Value.Dangling, left);
      for (const std::string& path : repaired) EXPECT_EQ(vault->Read(path), "[[New]]\n") << path;
      for (const std::string& path : left) EXPECT_EQ(vault->Read(path), "[[Old]]\n") << path;
      // The index holds the repaired notes as written, and the rest as they are.
      auto back = vault->queries()->GetBacklinks(ctx, vault->vault().ID, "New.md");
      ASSERT_TRUE(back) << back.error().Message();
      std::vector<std::string> holders;
      for (const auto& l : *back) holders.push_back(l.From);
      // The index update runs after the stop as well, so exactly the rewritten notes resolve to
      // the new path.
      EXPECT_EQ(holders, repaired);
    }
  }
}

TEST_F(MoveTest, ANameNoLinkCanWriteRepairsNothing) {
  // In a wikilink # starts the heading part, so [[A#B]] would mean heading B in note A. The repair
  // ends before it opens a writer, which is why even the links now broken are not listed as
  // dangling.
  Moved moved = Run("Old.md", "A#B.md");
  ASSERT_FALSE(moved.Err) << moved.Err.Message();
  EXPECT_TRUE(moved.Value.IsMoved);
  EXPECT_TRUE(moved.Value.Repaired.empty());
  EXPECT_TRUE(moved.Value.Dangling.empty());
  EXPECT_EQ(vault->Read("a.md"), kA);
}

TEST_F(MoveTest, FilenameAsTitle) {
  Reset({File("Titled.md", "---\nid: T1\ntitle: Old\n---\nx\n"), File("Bare.md", "---\nid: B1\n---\nx\n")});
  ASSERT_TRUE(NewMove()->WriteFilenameAsTitle(ctx, vault->vault(), "Titled.md"));
  // The title in the frontmatter becomes the file name without its extension, and the other lines
  // stay as they were.
  EXPECT_EQ(vault->Read("Titled.md"), "---\nid: T1\ntitle: Titled\n---\nx\n");
  ASSERT_TRUE(NewMove()->WriteFilenameAsTitle(ctx, vault->vault(), "Bare.md"));
  // A note without a title has its file name as title already. The edit refuses inside, and that
  // refusal is turned into success with nothing written.
  EXPECT_EQ(vault->Read("Bare.md"), "---\nid: B1\n---\nx\n");
  vault->Put("Titled.md", "---\nid: T1\ntitle: Old\n---\nx\n");
  // With title sync off the call succeeds before it opens the note, so the title put back above
  // stays.
  ASSERT_TRUE(NewMove(std::make_shared<const port::note::testing::FixedTitleSync>(false))->WriteFilenameAsTitle(ctx, vault->vault(), "Titled.md"));
  EXPECT_EQ(vault->Read("Titled.md"), "---\nid: T1\ntitle: Old\n---\nx\n");
  auto missing = NewMove()->WriteFilenameAsTitle(ctx, vault->vault(), "Missing.md");
  // Only refusals about the title or the form of the frontmatter are passed over. A note that does
  // not exist is still an error.
  EXPECT_FALSE(missing);
}

class RenameTest : public MoveTest {
 protected:
  Renamed Do(const std::string& path, const std::string& title, bool sync = true,
             port::vaultport::WriteAdmission* admission = nullptr) {
    auto s = std::make_shared<const port::note::testing::FixedTitleSync>(sync);
    // Rename keeps a reference to the Move, so it is held in a local that lives until Execute has
    // returned. Both get the same sync setting, as they would disagree on the title otherwise.
    const auto move = NewMove(s);
    Rename rename(*move, Ports(s), admission);
    return rename.Execute(ctx, vault->vault(), path, title);
  }
};

TEST_F(RenameTest, TitleAndFileName) {
  struct Case {
    std::string name;
    std::string content;
    std::string title;
    bool sync;
    std::string path;     // after
    std::string written;  // the note's bytes after
    TitleSource by;
    bool moved;
  };
  // Two starting points: without a title the file name carries it, so a rename can be a move
  // alone; with one, the frontmatter has to be rewritten.
  const std::string bare = "---\nid: N1\n---\nx\n";
  const std::string titled = "---\nid: N1\ntitle: Old\n---\nx\n";
  // "New" fits a file name, so a bare note is only moved, and that happens with sync off too,
  // since its name is its title. "What? Now" has to be reduced to "What- Now", so the full title
  // goes into the frontmatter and the file follows only with sync on. The current title leads to
  // the same path, which is no move.
  const std::vector<Case> cases = {
      {"filename carries it", bare, " New ", true, "a/New.md", bare, TitleSource::kFilename, true},
      {"filename carries it, sync off", bare, "New", false, "a/New.md", bare, TitleSource::kFilename, true},
      {"reduced name", bare, "What? Now", true, "a/What- Now.md", "---\nid: N1\ntitle: What? Now\n---\nx\n",
       TitleSource::kFrontmatter, true},
      {"reduced name, sync off", bare, "What? Now", false, "a/Old.md", "---\nid: N1\ntitle: What? Now\n---\nx\n",
       TitleSource::kFrontmatter, false},
      {"frontmatter title", titled, "New", true, "a/New.md", "---\nid: N1\ntitle: New\n---\nx\n",
       TitleSource::kFrontmatter, true},
      {"frontmatter title, sync off", titled, "New", false, "a/Old.md", "---\nid: N1\ntitle: New\n---\nx\n",
       TitleSource::kFrontmatter, false},
      {"current title", bare, "Old", true, "a/Old.md", bare, TitleSource::kFilename, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case moves or rewrites the note, so each one starts from a new vault.
    Reset({File("a/Old.md", c.content), File("l.md", "[[Old]]\n")});
    Renamed got = Do("a/Old.md", c.title, c.sync);
    ASSERT_FALSE(got.Err) << got.Err.Message();
    EXPECT_EQ(got.Value.Path, c.path);
    EXPECT_EQ(got.Value.Title, std::string(base::TrimSpace(c.title)));
    EXPECT_EQ(got.Value.By, c.by);
    EXPECT_EQ(got.Value.Moved.has_value(), c.moved);
    EXPECT_EQ(vault->Read(c.path), c.written);
    if (c.moved) {
      EXPECT_FALSE(vault->Exists("a/Old.md"));
      // The link follows the file name and not the title: for "What? Now" it reads [[What- Now]].
      EXPECT_EQ(vault->Read("l.md"), "[[" + domain::Basename(c.path) + "]]\n");
    }
  }
}

// A title no file name may hold as it is gives a reduced name that links
// can still be written to: the rewritten links reach the note again.
TEST_F(RenameTest, ReducedTitlesStayLinked) {
  struct Case {
    std::string title;
    std::string path;  // after
  };
  // Each of the characters shown becomes one dash and none is dropped, so "a[[b]]" gives a--b--. A
  // slash is replaced too, so a title cannot send the note to another folder.
  const std::vector<Case> cases = {
      {"a[b]", "a-b-.md"}, {"a]b", "a-b.md"},  {"[a", "-a.md"},   {"a[[b]]", "a--b--.md"},
      {"a|b", "a-b.md"},   {"a#b", "a-b.md"},  {"a:b", "a-b.md"}, {"a\\b", "a-b.md"},
      {"a/b", "a-b.md"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    Reset({File("Target.md", "---\nid: T1\n---\nx\n"), File("l.md", "See [[Target]] and [[Target#Part|here]].\n"),
           File("m.md", "---\nlinks:\n  - to: Target\n    role: ref\n---\nm\n")});
    Renamed got = Do("Target.md", c.title);
    ASSERT_FALSE(got.Err) << got.Err.Message();
    EXPECT_EQ(got.Value.Path, c.path);
    EXPECT_TRUE(vault->Exists(c.path));
    const std::string name = domain::Basename(c.path);
    // Only the name inside the link changes; the heading part and the shown text stay.
    EXPECT_EQ(vault->Read("l.md"), "See [[" + name + "]] and [[" + name + "#Part|here]].\n");
    EXPECT_EQ(vault->Read("m.md"), "---\nlinks:\n  - to: " + name + "\n    role: ref\n---\nm\n");
    // Asserted, since the next line reads through the optional.
    ASSERT_TRUE(got.Value.Moved.has_value());
    EXPECT_EQ(got.Value.Moved->Repaired, (std::vector<std::string>{"l.md", "m.md"}));
    auto back = vault->queries()->GetBacklinks(ctx, vault->vault().ID, c.path);
    ASSERT_TRUE(back) << back.error().Message();
    std::vector<std::string> holders;
    for (const auto& l : *back) holders.push_back(l.From);
    EXPECT_EQ(holders, (std::vector<std::string>{"l.md", "m.md"}));
  }
}

// A note moved to a name with a bracket (the file tree moves any name) can
// be reached by no link: none is rewritten into one that reaches nothing.
TEST_F(MoveTest, ABracketedNameRepairsNothing) {
  // A bracket in the name would collide with the brackets that close a wikilink. The file still
  // moves, and both the body links and the frontmatter links stay as written.
  Moved moved = Run("Old.md", "A[B].md");
  ASSERT_FALSE(moved.Err) << moved.Err.Message();
  EXPECT_TRUE(moved.Value.IsMoved);
  EXPECT_TRUE(moved.Value.Repaired.empty());
  EXPECT_EQ(vault->Read("a.md"), kA);
  EXPECT_EQ(vault->Read("b.md"), kB);
}

// The preview counts what the repair then rewrites, and writes nothing:
// links in code, by identifier, by a name that still reaches a note, or
// from the note itself are not counted; each written form is, as often as
// written, in the frontmatter and the body.
TEST_F(MoveTest, ThePreviewCountsWhatTheRepairRewrites) {
  struct Case {
    std::string name;
    std::vector<base::testing::TreeEntry> files;  // empty: the fixture above
    std::string from, to;
    int64_t links;
    std::vector<std::string> notes;
  };
  // In the fixture a.md and b.md hold two links each, which makes 4; e.md cannot be opened, so the
  // preview leaves it out. In the second case Ideas.md gives 1 and Plan.md 2, while links in code
  // give none. The counts are of links as written, so [[Old]] twice in one note is 2.
  const std::vector<Case> cases = {
      {"every written form", {}, "Old.md", "New.md", 4, {"a.md", "b.md"}},
      {"code spans and fences",
       {File("Old.md", "# Old\n"), File("Ideas.md", "Keep a [[Old]] and `[[Old]]` in code.\n"),
        File("Plan.md", "Water the [[Old|o]] and [[Old#S]].\n"),
        File("Code.md", "Only `[[Old]]` here.\n```\n[[Old]]\n```\n")},
       "Old.md", "New.md", 3, {"Ideas.md", "Plan.md"}},
      {"a name that still reaches the note", {}, "Old.md", "notes/Old.md", 0, {}},
      {"a namesake makes the path",
       {File("notes/Old.md", "# Old\n"), File("other/New.md", "# other\n"), File("a.md", "[[Old]] [[Old]]\n")},
       "notes/Old.md", "notes/New.md", 2, {"a.md"}},
      {"a link to itself",
       {File("Old.md", "# Old\n[[Old]]\n"), File("a.md", "[[Old]]\n")}, "Old.md", "New.md", 1, {"a.md"}},
      {"a name no link can write", {}, "Old.md", "A[B].md", 0, {}},
      {"onto its own path", {}, "Old.md", "Old.md", 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A case without files uses the vault as it stands, which is the fixture's at the start and
    // the one rebuilt at the end of the loop later on.
    if (!c.files.empty()) Reset(c.files);
    const auto before = Files(vault->Path(""));
    auto preview = NewMove()->PreviewRepairs(ctx, vault->vault(), c.from, c.to);
    ASSERT_TRUE(preview) << preview.error().Message();
    EXPECT_EQ(preview->links, c.links);
    EXPECT_EQ(preview->notes, c.notes);
    EXPECT_EQ(Files(vault->Path("")), before) << "the preview wrote";
    // The same move is now made for real on the same vault, so the preview is held against what
    // the repair rewrites and not only against the table.
    Moved moved = Run(c.from, c.to);
    ASSERT_FALSE(moved.Err) << moved.Err.Message();
    EXPECT_EQ(moved.Value.Repaired, c.notes) << "the repair rewrote other notes";
    // Puts the fixture's files back for the next case that names none; otherwise it would start
    // from the result of this move.
    Reset({File("Old.md", kOld), File("a.md", kA), File("b.md", kB), File("c.md", kById), File("e.md", kBroken),
           File("sentinel.md", "keep\n")});
  }
}

// Links find a note by name whatever the case: a move onto another note's
// name in another case would hand its links to that note.
TEST_F(MoveTest, ACaseVariantOfAnotherNoteIsTaken) {
  Reset({File("X.md", "# X\n"), File("Y.md", "# Y\n"), File("a.md", "[[X]]\n"), File("b.md", "[[Y]]\n")});
  // y.md and Y.md differ only in case, so [[Y]] and [[y]] would mean the same name. The target
  // counts as taken even where the file system could hold both files.
  Moved moved = Run("X.md", "y.md");
  EXPECT_EQ(moved.Err.Message(), "y.md already exists; X.md is not moved");
  EXPECT_TRUE(base::Is(moved.Err, kernel::domain::vault::ErrExists()));
  EXPECT_FALSE(moved.Value.IsMoved);
  EXPECT_EQ(vault->Read("X.md"), "# X\n");
  EXPECT_EQ(vault->Read("a.md"), "[[X]]\n");
  EXPECT_FALSE(vault->Exists("y.md"));
}

TEST_F(RenameTest, ACaseVariantOfTheNotesOwnName) {
  Reset({File("x.md", "# x\n"), File("Y.md", "# Y\n"), File("a.md", "[[x]]\n")});
  Renamed got = Do("x.md", "y");
  // Here the file name carries the title, so the refusal comes from the move itself. Rename words
  // it as "is unchanged", the same as when it refuses before writing a title.
  EXPECT_EQ(got.Err.Message(), "y.md already exists; x.md is unchanged");
  EXPECT_TRUE(base::Is(got.Err, kernel::domain::vault::ErrExists()));

  // The name differs from the note's own only in case. The note standing in the way is the one
  // being renamed, so this must go through.
  got = Do("x.md", "X");
  ASSERT_FALSE(got.Err) << got.Err.Message();
  EXPECT_EQ(got.Value.Path, "X.md");
  EXPECT_EQ(vault->Read("X.md"), "# x\n");
  EXPECT_FALSE(vault->Exists("x.md"));
  // The link still finds the note by name, and is left as written.
  EXPECT_EQ(vault->Read("a.md"), "[[x]]\n");
  auto back = vault->queries()->GetBacklinks(ctx, vault->vault().ID, "X.md");
  ASSERT_TRUE(back) << back.error().Message();
  ASSERT_EQ(back->size(), 1u);
  EXPECT_EQ((*back)[0].From, "a.md");
}

TEST_F(RenameTest, ATakenNameWritesNothing) {
  // Without a title the move is refused, and with one the target is checked inside the edit before
  // the title is set. Were that check made later, the second note would keep the title Taken under
  // its old file name.
  for (const std::string& content : {std::string("---\nid: N1\n---\nx\n"), std::string("---\nid: N1\ntitle: T\n---\nx\n")}) {
    Reset({File("a/Old.md", content), File("a/Taken.md", "taken\n")});
    Renamed got = Do("a/Old.md", "Taken");
    EXPECT_EQ(got.Err.Message(), "a/Taken.md already exists; a/Old.md is unchanged");
    EXPECT_TRUE(base::Is(got.Err, kernel::domain::vault::ErrExists()));
    // The result still carries the old path beside the error, so the caller knows where the note
    // is.
    EXPECT_EQ(got.Value.Path, "a/Old.md");
    EXPECT_EQ(vault->Read("a/Old.md"), content);
    EXPECT_EQ(vault->Read("a/Taken.md"), "taken\n");
  }
}

TEST_F(RenameTest, RefusalsBeforeAnyWrite) {
  Renamed got = Do("Old.md", "two\nlines");
  // The title is checked before a reader or writer is opened.
  EXPECT_TRUE(base::Is(got.Err, domain::ErrInvalidTitle()));
  // Stands in for a window that no longer admits writes. The admission covers the whole run, so
  // neither the title nor the file may change.
  port::vaultport::testing::RefusingAdmission closing(base::NewError("this window is closing"));
  got = Do("Old.md", "New", true, &closing);
  EXPECT_EQ(got.Err.Message(), "this window is closing");
  EXPECT_EQ(vault->Read("Old.md"), kOld);
  EXPECT_FALSE(vault->Exists("New.md"));
}

}  // namespace
}  // namespace quorl::core::kernel::usecase::note

namespace quorl::core::kernel::usecase::note {
namespace {

// The vault's own file and folder moves, with this repair as their note mover.
class VaultMoveTest : public MoveTest {
 protected:
  vaultmove::Moved VaultMove(const std::string& from, const std::string& to) {
    // Held in a local because the vault move is handed a reference to it. The repair writes notes
    // through the fixture's wrapped writers, while the vault move gets the vault's own.
    const auto repair = NewMove();
    vaultmove::Move move(*vault->writers(), *vault->queries(), *vault->sources(), *vault->sources(), *repair);
    return move.Execute(ctx, vault->vault(), from, to);
  }
};

TEST_F(VaultMoveTest, ARenameInPlaceWritesTheTitleAndRepairsTheLinks) {
  Reset({File("notes/Plan.md", "---\nid: P1\ntitle: Plan\n---\n# Plan\n"), File("a.md", "Follow [[Plan]].\n"),
         File("b.md", "---\nlinks:\n  - to: '[[notes/Plan]]'\n    role: ref\n---\nB\n")});
  vaultmove::Moved moved = VaultMove("notes/Plan.md", "notes/Roadmap.md");
  ASSERT_FALSE(moved.Err) << moved.Err.Message();
  // The frontmatter title follows the new file name; the heading # Plan is body text and stays.
  EXPECT_EQ(vault->Read("notes/Roadmap.md"), "---\nid: P1\ntitle: Roadmap\n---\n# Plan\n");
  EXPECT_EQ(vault->Read("a.md"), "Follow [[Roadmap]].\n");
  // The link was written with its folder, but one note alone is called Roadmap, so the repair
  // writes the bare name. The single quotes are kept.
  EXPECT_EQ(vault->Read("b.md"), "---\nlinks:\n  - to: '[[Roadmap]]'\n    role: ref\n---\nB\n");
  EXPECT_EQ(moved.Value.Repaired, (std::vector<std::string>{"a.md", "b.md"}));
}

// The journal of the vault's writers, keeping a copy of what it is told.
class CopiedJournal final : public port::vault::RepairJournal {
 public:
  explicit CopiedJournal(std::shared_ptr<internal::adapter::filesystem::vaultwriter::VaultWriters> inner)
      : inner_(std::move(inner)) {}
  base::Result<std::string> BeginRepair(const base::Context& ctx, const Vault& vault,
                                        const std::vector<port::vault::PendingMove>& moves) const override {
    // Copied before the real journal is asked, so a record is seen even if storing it fails.
    begun.push_back(moves);
    return inner_->BeginRepair(ctx, vault, moves);
  }
  base::Result<void> EndRepair(const base::Context& ctx, const Vault& vault, const std::string& name) const override {
    return inner_->EndRepair(ctx, vault, name);
  }
  base::Result<std::vector<port::vault::PendingRepair>> ListRepairs(const base::Context& ctx,
                                                                   const Vault& vault) const override {
    return inner_->ListRepairs(ctx, vault);
  }
  // Mutable because the port's methods are const. Each entry is one call, holding all the moves
  // recorded together.
  mutable std::vector<std::vector<port::vault::PendingMove>> begun;

 private:
  std::shared_ptr<internal::adapter::filesystem::vaultwriter::VaultWriters> inner_;
};

TEST_F(VaultMoveTest, AFolderMoveRecordsItsRepairUntilDone) {
  Reset({File("notes/Plan.md", "# Plan\n"), File("notes/Other.md", "# Other\n"),
         File("a.md", "[[notes/Plan]] and [[notes/Plan]]\n")});
  auto journal = std::make_shared<CopiedJournal>(vault->writers());
  // This Move has no journal of its own. The journal goes to the vault move below, so the one
  // record seen is that of the whole folder.
  const auto repair = NewMove();
  vaultmove::Move move(*vault->writers(), *vault->queries(), *vault->sources(), *vault->sources(), *repair,
                       journal.get());
  vaultmove::Moved moved = move.Execute(ctx, vault->vault(), "notes", "old/notes");
  ASSERT_FALSE(moved.Err) << moved.Err.Message();
  EXPECT_EQ(vault->Read("a.md"), "[[notes/Plan]] and [[notes/Plan]]\n");  // found by its name still
  // Only the note that other notes link to, with each written link once.
  const std::vector<port::vault::PendingMove> want{
      {"notes/Plan.md", "old/notes/Plan.md", {{"a.md", {domain::kSchemeName, "notes/Plan"}}}}};
  // Other.md moves with the folder but has no links to it, so it needs no repair and is not
  // recorded.
  EXPECT_EQ(journal->begun, std::vector<std::vector<port::vault::PendingMove>>{want});
  auto left = journal->ListRepairs(ctx, vault->vault());
  ASSERT_TRUE(left) << left.error().Message();
  // The record was seen in begun and is gone from the list, so it was ended once the repair was
  // done, even though no link had to be rewritten.
  EXPECT_TRUE(left->empty());

  // A move that fails leaves no record either.
  moved = move.Execute(ctx, vault->vault(), "gone", "elsewhere");
  EXPECT_TRUE(moved.Err);
  left = journal->ListRepairs(ctx, vault->vault());
  ASSERT_TRUE(left);
  EXPECT_TRUE(left->empty());
}

TEST_F(VaultMoveTest, AFolderMoveKeepsLinksThatStillResolve) {
  // The top folder has an Other.md as well, so two notes carry that name before and after the
  // move.
  Reset({File("notes/Plan.md", "# Plan\n"), File("notes/Other.md", "# Other\n"), File("Other.md", "# Top\n"),
         File("a.md", "[[Plan]] and [[notes/Other]].\n")});
  vaultmove::Moved moved = VaultMove("notes", "old/notes");
  ASSERT_FALSE(moved.Err) << moved.Err.Message();
  // Both still reach a note by their last name, so neither is rewritten.
  EXPECT_EQ(vault->Read("a.md"), "[[Plan]] and [[notes/Other]].\n");
  // The repair acts on links that resolve to nothing. That the folder written in [[notes/Other]]
  // is now old/notes is no reason to rewrite it.
  EXPECT_TRUE(moved.Value.Repaired.empty());
  EXPECT_EQ(vault->Read("old/notes/Plan.md"), "# Plan\n");
}

}  // namespace
}  // namespace quorl::core::kernel::usecase::note
