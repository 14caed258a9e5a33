/*
 * Runs vault moves against a real temporary folder and a real index, while link repairs and title
 * writes go to a recording double whose calls and scripted failures the tests read. The fixture
 * writes and indexes its files before a test body starts. A counting layer over the index then
 * shows which queries a move made and can make the record move fail. Most tests compare the files
 * on disk, the rows in the index and the recorded repairs, since a move can stop between these
 * stages. The last ones cover the window's wrapper with its admission, and the rename rule alone.
 */
#include "core/kernel/usecase/vaultmove/move.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "base/testing/temp_tree.h"
#include "core/kernel/adapter/index/testing/indexed_vault.h"
#include "core/kernel/adapter/index/testing/temp_index.h"
#include "core/kernel/domain/vault/errors.h"
#include "core/kernel/internal/adapter/filesystem/vaultwriter/vaultwriter.h"
#include "core/kernel/port/vault/testing/note_mover.h"
#include "core/kernel/port/vaultport/testing/admission.h"

namespace quorl::core::kernel::usecase::vaultmove {
namespace {

namespace fs = std::filesystem;
namespace vaultwriter = internal::adapter::filesystem::vaultwriter;
using base::testing::File;
using base::testing::TempTree;
using shared::note::domain::ResolvedLink;
using shared::note::domain::VaultID;

// The index as the move sees it, counting the calls and failing where told.
class CountingIndex final : public port::notequery::LinkQueries,
                            public port::vault::SourcesUnder,
                            public port::vault::SourceMover {
 public:
  // Works on the same database that PathsUnder reads, so rows moved through this object show up
  // there.
  explicit CountingIndex(adapter::index::DB& db)
      : queries_(db.NoteQueries()), sources_(std::make_shared<adapter::index::Sources>(db.Sources())) {}

  base::Result<std::vector<ResolvedLink>> GetLinks(const base::Context& ctx, const VaultID& vault,
                                                   const std::string& path) override {
    return queries_.GetLinks(ctx, vault, path);
  }
  base::Result<std::vector<ResolvedLink>> GetBacklinks(const base::Context& ctx, const VaultID& vault,
                                                       const std::string& path) override {
    // Counted before the query runs, so a query that fails still counts as asked.
    ++backlinks;
    return queries_.GetBacklinks(ctx, vault, path);
  }
  base::Result<std::unordered_map<std::string, ResolvedLink>> ResolveLinks(
      const base::Context& ctx, const VaultID& vault, const std::string& path,
      const std::vector<std::string>& addresses) override {
    return queries_.ResolveLinks(ctx, vault, path, addresses);
  }
  base::Result<std::vector<FileStat>> GetSourcesUnder(const base::Context& ctx, const VaultID& vault,
                                                      std::string_view path) override {
    ++under;
    return sources_->GetSourcesUnder(ctx, vault, path);
  }
  base::Result<void> MoveSources(const base::Context& ctx, const VaultID& vault, std::string_view from,
                                 std::string_view to) override {
    ++moves;
    // A set error returns before the real index is reached: the rows keep their old paths although
    // the file on disk has already moved.
    if (move_err) return base::Fail(move_err);
    return sources_->MoveSources(ctx, vault, from, to);
  }

  // The counters run for the life of the object and are not reset between moves, so a test with
  // two moves sees their sum.
  int backlinks = 0;
  int under = 0;
  int moves = 0;
  // Empty by default, which lets MoveSources through to the index.
  base::Error move_err;

 private:
  adapter::index::note::Queries queries_;
  std::shared_ptr<adapter::index::Sources> sources_;
};

// A vault on disk in the real index: Plan.md has three backlinks, by name,
// by path and from its own folder; a picture beside it.
class MoveTest : public ::testing::Test {
 protected:
  // Runs after the members are built, so the files already exist here. A failed ASSERT in SetUp
  // keeps the test body from running.
  void SetUp() override {
    auto indexed = adapter::index::testing::IndexVaultFolder(index_.db(), vault_.ID, tree_.Path());
    ASSERT_TRUE(indexed) << indexed.error().Message();
  }

  // One counting index serves as all three index ports. No journal is given, so these moves skip
  // the recording step. The result holds references into the fixture and must not outlive it.
  Move NewMove() const {
    return Move(*writers_, *counting_, *counting_, *counting_, *mover_);
  }

  std::vector<std::string> PathsUnder(const std::string& path) {
    // Asks the index directly instead of through counting_, so a check does not raise the counters
    // it is compared with.
    auto got = index_.db().Sources().GetSourcesUnder(ctx_, vault_.ID, path);
    EXPECT_TRUE(got) << got.error().Message();
    std::vector<std::string> out;
    for (const auto& s : *got) out.push_back(s.Path);
    return out;
  }

  static std::vector<std::string> Holders(const std::vector<ResolvedLink>& links) {
    std::vector<std::string> out;
    for (const auto& l : links) out.push_back(l.From);
    // Sorted so that the tests depend on which notes hold a link, not on the order the index
    // returns them.
    std::ranges::sort(out);
    return out;
  }

  const base::Context ctx_ = base::Context::Background();
  // The files cover the different cases: b.md links from its front matter, c.md links to a note
  // that does not exist and must never appear among the backlinks, and pic.png is a source that is
  // no note. tree_ and index_ stay declared before vault_ and counting_, whose initializers use
  // them.
  TempTree tree_{{File("notes/Plan.md", "# Plan\n"), File("notes/Other.md", "See [[Plan]].\n"),
                  File("a.md", "Follow [[Plan]].\n"), File("b.md", "---\nlinks:\n  - to: '[[notes/Plan]]'\n    role: ref\n---\nB\n"),
                  File("c.md", "Unrelated [[Nowhere]].\n"), File("notes/pic.png", "png")}};
  adapter::index::testing::TempIndex index_;
  Vault vault_{.ID = VaultID("01HV0000000000000000000001"), .Name = "v", .Path = tree_.Path().string()};
  // The real writers, so a move in these tests changes files on disk.
  std::shared_ptr<vaultwriter::VaultWriters> writers_ =
      std::make_shared<vaultwriter::VaultWriters>(vaultwriter::Options{}, std::make_shared<vaultwriter::Locks>());
  std::shared_ptr<CountingIndex> counting_ = std::make_shared<CountingIndex>(index_.db());
  std::shared_ptr<port::vault::testing::RecordingNoteMover> mover_ =
      std::make_shared<port::vault::testing::RecordingNoteMover>();
};

TEST_F(MoveTest, RenamingANoteMovesItsRowsOnceWritesItsTitleAndRepairsEveryBacklink) {
  // Scripts b.md as a link the repair leaves broken. Of the three backlinks, two then come back as
  // repaired and one as dangling.
  mover_->dangling = {"b.md"};
  Moved moved = NewMove().Execute(ctx_, vault_, "notes/Plan.md", "notes/Roadmap.md");
  ASSERT_FALSE(moved.Err) << moved.Err.Message();
  EXPECT_TRUE(moved.Value.IsMoved);
  EXPECT_EQ(moved.Value.From, "notes/Plan.md");
  EXPECT_EQ(moved.Value.To, "notes/Roadmap.md");
  EXPECT_FALSE(fs::exists(tree_.Path("notes/Plan.md")));
  EXPECT_EQ(tree_.Read("notes/Roadmap.md"), "# Plan\n");

  // One call moves the index records, however many sources lie under the path.
  EXPECT_EQ(counting_->moves, 1);
  EXPECT_TRUE(PathsUnder("notes/Plan.md").empty());
  EXPECT_EQ(PathsUnder("notes/Roadmap.md"), std::vector<std::string>{"notes/Roadmap.md"});

  EXPECT_EQ(mover_->titles(), std::vector<std::string>{"notes/Roadmap.md"});
  auto repairs = mover_->repairs();
  ASSERT_EQ(repairs.size(), 1u);
  EXPECT_EQ(repairs[0].From, "notes/Plan.md");
  EXPECT_EQ(repairs[0].To, "notes/Roadmap.md");
  EXPECT_EQ(Holders(repairs[0].Backlinks), (std::vector<std::string>{"a.md", "b.md", "notes/Other.md"}));
  // The links were read while the index held the old path, so they still name it after the move.
  for (const auto& link : repairs[0].Backlinks) EXPECT_EQ(link.To, "notes/Plan.md");

  std::vector<std::string> repaired = moved.Value.Repaired;
  std::ranges::sort(repaired);
  EXPECT_EQ(repaired, (std::vector<std::string>{"a.md", "notes/Other.md"}));
  EXPECT_EQ(moved.Value.Dangling, std::vector<std::string>{"b.md"});
}

// A new path is the target plus what follows the old prefix: "notes/Other.md" without the 5
// characters of "notes" leaves "/Other.md", which gives "old/notes/Other.md".
TEST_F(MoveTest, MovingAFolderRepairsEachNoteInAscendingOldPathOrder) {
  Moved moved = NewMove().Execute(ctx_, vault_, "notes", "old/notes");
  ASSERT_FALSE(moved.Err) << moved.Err.Message();
  EXPECT_TRUE(moved.Value.IsMoved);
  EXPECT_EQ(tree_.Read("old/notes/Plan.md"), "# Plan\n");
  EXPECT_EQ(PathsUnder("old/notes"),
            (std::vector<std::string>{"old/notes/Other.md", "old/notes/Plan.md", "old/notes/pic.png"}));
  EXPECT_TRUE(PathsUnder("notes").empty());
  // The parent folder changes from the vault's root to "old", so this is no rename and no title is
  // written.
  EXPECT_TRUE(mover_->titles().empty());
  auto repairs = mover_->repairs();
  ASSERT_EQ(repairs.size(), 2u);
  EXPECT_EQ(repairs[0].From, "notes/Other.md");
  EXPECT_EQ(repairs[0].To, "old/notes/Other.md");
  // A note without backlinks is still handed to the repair, with an empty list.
  EXPECT_TRUE(repairs[0].Backlinks.empty());
  EXPECT_EQ(repairs[1].From, "notes/Plan.md");
  EXPECT_EQ(repairs[1].To, "old/notes/Plan.md");
  EXPECT_EQ(Holders(repairs[1].Backlinks), (std::vector<std::string>{"a.md", "b.md", "notes/Other.md"}));
  // Backlinks were asked for the notes only, not the picture.
  EXPECT_EQ(counting_->backlinks, 2);
}

TEST_F(MoveTest, OnlyARenameWithinItsFolderWritesTheTitle) {
  struct Case {
    std::string to;
  };
  for (const Case& c : {Case{"notes/Plan.txt"}, Case{"archive/Plan.md"}}) {
    // A fresh tree and index per case, because the move before it changed both.
    TempTree tree({File("notes/Plan.md", "# Plan\n"), File("a.md", "[[Plan]]\n")});
    adapter::index::testing::TempIndex index;
    const Vault vault{.ID = VaultID("V1"), .Name = "v", .Path = tree.Path().string()};
    ASSERT_TRUE(adapter::index::testing::IndexVaultFolder(index.db(), vault.ID, tree.Path()));
    auto counting = std::make_shared<CountingIndex>(index.db());
    auto mover = std::make_shared<port::vault::testing::RecordingNoteMover>();
    Moved moved = Move(*writers_, *counting, *counting, *counting, *mover).Execute(ctx_, vault, "notes/Plan.md", c.to);
    ASSERT_FALSE(moved.Err) << c.to << ": " << moved.Err.Message();
    EXPECT_TRUE(fs::exists(tree.Path(c.to))) << c.to;
    EXPECT_TRUE(mover->titles().empty()) << c.to;
    ASSERT_EQ(mover->repairs().size(), 1u) << c.to;
    EXPECT_EQ(mover->repairs()[0].Backlinks.size(), 1u) << c.to;
    EXPECT_EQ(moved.Value.Repaired, std::vector<std::string>{"a.md"}) << c.to;
  }
}

// The picture is a source but no note, so the loops for backlinks and for repairs both skip it,
// while its index row moves like any other.
TEST_F(MoveTest, MovingAPictureMovesItsRowsAndRepairsNothing) {
  Moved moved = NewMove().Execute(ctx_, vault_, "notes/pic.png", "pic.png");
  ASSERT_FALSE(moved.Err) << moved.Err.Message();
  EXPECT_EQ(PathsUnder("pic.png"), std::vector<std::string>{"pic.png"});
  EXPECT_EQ(counting_->backlinks, 0);
  EXPECT_TRUE(mover_->repairs().empty());
  EXPECT_TRUE(mover_->titles().empty());
}

// The index answers with an empty list rather than an error. The failure comes from the disk move,
// whose "does not exist" error is turned into ErrNoNote.
TEST_F(MoveTest, AMissingSourceMovesNothing) {
  Moved moved = NewMove().Execute(ctx_, vault_, "notes/Gone.md", "notes/Here.md");
  ASSERT_TRUE(moved.Err);
  EXPECT_EQ(moved.Err, ErrNoNote());
  EXPECT_EQ(moved.Err.Message(), "the vault holds no note at this path");
  EXPECT_FALSE(moved.Value.IsMoved);
  // The move returns at the disk failure, before the index records are touched.
  EXPECT_EQ(counting_->moves, 0);
  EXPECT_FALSE(fs::exists(tree_.Path("notes/Here.md")));
}

// Only a "does not exist" error is translated, so the writer's own ErrExists reaches the caller.
TEST_F(MoveTest, AnOccupiedTargetIsRefusedAndNothingMoves) {
  Moved moved = NewMove().Execute(ctx_, vault_, "notes/Plan.md", "a.md");
  ASSERT_TRUE(moved.Err);
  EXPECT_TRUE(base::Is(moved.Err, domain::vault::ErrExists())) << moved.Err.Message();
  EXPECT_FALSE(moved.Value.IsMoved);
  EXPECT_EQ(tree_.Read("a.md"), "Follow [[Plan]].\n");
  EXPECT_EQ(counting_->moves, 0);
  EXPECT_TRUE(mover_->repairs().empty());
}

// Every port fails the test when called.
class Untouchable final : public port::vaultport::FileMovers,
                          public port::notequery::LinkQueries,
                          public port::vault::SourcesUnder,
                          public port::vault::SourceMover,
                          public port::vault::NoteMover {
 public:
  base::Result<std::shared_ptr<port::vaultport::FileMover>> OpenFileMover(const Vault&) const override {
    // ADD_FAILURE marks the test as failed but does not leave the function, so a result must still
    // be returned.
    ADD_FAILURE() << "the disk was touched";
    return base::Fail(base::NewError("touched"));
  }
  base::Result<std::vector<ResolvedLink>> GetLinks(const base::Context&, const VaultID&, const std::string&) override {
    ADD_FAILURE() << "the index was asked";
    return {};
  }
  base::Result<std::vector<ResolvedLink>> GetBacklinks(const base::Context&, const VaultID&, const std::string&) override {
    ADD_FAILURE() << "the index was asked";
    return {};
  }
  base::Result<std::unordered_map<std::string, ResolvedLink>> ResolveLinks(const base::Context&, const VaultID&,
                                                                            const std::string&,
                                                                            const std::vector<std::string>&) override {
    ADD_FAILURE() << "the index was asked";
    return {};
  }
  base::Result<std::vector<FileStat>> GetSourcesUnder(const base::Context&, const VaultID&, std::string_view) override {
    ADD_FAILURE() << "the index was asked";
    return {};
  }
  base::Result<void> MoveSources(const base::Context&, const VaultID&, std::string_view, std::string_view) override {
    ADD_FAILURE() << "the index was written";
    return {};
  }
  port::vault::RepairedLinks RepairLinks(const base::Context&, const Vault&, const std::string&, const std::string&,
                                         const std::vector<ResolvedLink>&) override {
    ADD_FAILURE() << "links were repaired";
    return {};
  }
  base::Result<void> WriteFilenameAsTitle(const base::Context&, const Vault&, const std::string&) override {
    ADD_FAILURE() << "a title was written";
    return {};
  }
};

// One object stands in all five places. Equal paths return before the first port call, which is
// why an empty Vault is enough, and From and To are already filled in by then.
TEST(MoveOntoItselfTest, TouchesNothing) {
  auto none = std::make_shared<Untouchable>();
  Moved moved = Move(*none, *none, *none, *none, *none)
                    .Execute(base::Context::Background(), Vault{}, "notes/Plan.md", "notes/Plan.md");
  EXPECT_FALSE(moved.Err);
  EXPECT_FALSE(moved.Value.IsMoved);
  EXPECT_EQ(moved.Value.From, "notes/Plan.md");
  EXPECT_EQ(moved.Value.To, "notes/Plan.md");
}

// The file moves before the records do. When the records fail, IsMoved is already true and the
// move returns before the title and the repairs.
TEST_F(MoveTest, WhenTheRecordsCannotMoveTheFileStaysMovedAndNotesAreLeftAlone) {
  counting_->move_err = base::NewError("database is locked");
  Moved moved = NewMove().Execute(ctx_, vault_, "notes/Plan.md", "notes/Roadmap.md");
  EXPECT_EQ(moved.Err, counting_->move_err);
  EXPECT_TRUE(moved.Value.IsMoved);
  EXPECT_TRUE(fs::exists(tree_.Path("notes/Roadmap.md")));
  EXPECT_TRUE(mover_->titles().empty());
  EXPECT_TRUE(mover_->repairs().empty());
}

TEST_F(MoveTest, ARepairFailureKeepsTheListsSoFarAndOutranksTheTitlesFailure) {
  // Notes are repaired in path order, so notes/Other.md succeeds first and the second of the two
  // repairs fails.
  mover_->fail_at = "notes/Plan.md";
  mover_->repair_err = base::NewError("cannot open b.md");
  mover_->title_err = base::NewError("title refused");
  Moved moved = NewMove().Execute(ctx_, vault_, "notes", "old/notes");
  EXPECT_EQ(moved.Err, mover_->repair_err);
  EXPECT_TRUE(moved.Value.IsMoved);
  // The failing call is recorded too, which makes two.
  EXPECT_EQ(mover_->repairs().size(), 2u);

  // A rename whose title fails still repairs, then reports the title.
  TempTree tree({File("Plan.md", "# Plan\n"), File("a.md", "[[Plan]]\n")});
  adapter::index::testing::TempIndex index;
  const Vault vault{.ID = VaultID("V1"), .Name = "v", .Path = tree.Path().string()};
  ASSERT_TRUE(adapter::index::testing::IndexVaultFolder(index.db(), vault.ID, tree.Path()));
  auto counting = std::make_shared<CountingIndex>(index.db());
  auto mover = std::make_shared<port::vault::testing::RecordingNoteMover>();
  mover->title_err = base::NewError("title refused");
  Moved renamed = Move(*writers_, *counting, *counting, *counting, *mover).Execute(ctx_, vault, "Plan.md", "Goal.md");
  // The title is written before the repairs, but its error is held until they have run and is
  // reported because none of them failed.
  EXPECT_EQ(renamed.Err, mover->title_err);
  EXPECT_EQ(renamed.Value.Repaired, std::vector<std::string>{"a.md"});
}

// The window's answer to an error: outdated exactly for the index-not-updated one.
class WindowFollow final : public port::vault::IndexFollow {
 public:
  // Counts the question even when there is no error, so asked shows how many moves consulted it.
  bool IsIndexOutdated(const base::Error& err) override {
    ++asked;
    return err && base::Is(err, domain::vault::ErrIndexOutdated());
  }
  int asked = 0;
};

TEST_F(MoveTest, MoveFileReportsAnIndexLeftOutOfDateUnderItsAdmission) {
  int admitted = 0, released = 0;
  // Counts the admission when it is granted and the release when the hold ends, so the test can
  // tell that each happened once.
  port::vaultport::testing::ScriptedAdmission counting([&]() -> base::Result<base::Hold> {
    ++admitted;
    return base::Hold([&] { ++released; });
  });
  port::vaultport::WriteAdmission* admission = &counting;
  auto follow = std::make_shared<WindowFollow>();
  mover_->fail_at = "notes/Plan.md";
  // The wrapped error still matches ErrIndexOutdated, which is what sets the flag.
  mover_->repair_err = domain::vault::WrapIndexOutdated(base::NewError("disk I/O error"), {"a.md"});
  FileMoved moved = MoveFile(std::make_unique<Move>(NewMove()), admission, *follow)
                        .Execute(ctx_, vault_, "notes/Plan.md", "notes/Roadmap.md");
  EXPECT_TRUE(moved.IsIndexOutdated);
  EXPECT_TRUE(base::Is(moved.Err, domain::vault::ErrIndexOutdated()));
  EXPECT_TRUE(moved.Value.IsMoved);
  EXPECT_EQ(admitted, 1);
  EXPECT_EQ(released, 1);

  // A clean move clears the flag.
  FileMoved back = MoveFile(std::make_unique<Move>(NewMove()), nullptr, *follow)
                       .Execute(ctx_, vault_, "notes/Roadmap.md", "notes/Plan.md");
  // The scripted failure is still set, but for notes/Plan.md. This move starts from
  // notes/Roadmap.md, so its repair succeeds.
  EXPECT_FALSE(back.Err) << back.Err.Message();
  EXPECT_FALSE(back.IsIndexOutdated);
  // Asked once per move, the successful one included.
  EXPECT_EQ(follow->asked, 2);
}

// A refused admission returns before the inner move starts, and its error is passed on as it is.
TEST_F(MoveTest, MoveFileRefusedByTheWindowMovesNothing) {
  const base::Error closing = base::NewError("this window is closing");
  port::vaultport::testing::RefusingAdmission refusing(closing);
  port::vaultport::WriteAdmission* admission = &refusing;
  auto follow = std::make_shared<WindowFollow>();
  FileMoved moved = MoveFile(std::make_unique<Move>(NewMove()), admission, *follow)
                        .Execute(ctx_, vault_, "notes/Plan.md", "notes/Roadmap.md");
  EXPECT_EQ(moved.Err, closing);
  EXPECT_FALSE(moved.IsIndexOutdated);
  EXPECT_FALSE(moved.Value.IsMoved);
  EXPECT_TRUE(fs::exists(tree_.Path("notes/Plan.md")));
  // Finding the sources is the first thing a move asks of the index, so zero here means it never
  // began.
  EXPECT_EQ(counting_->under, 0);
}

TEST(IsRenameTest, OnlyOneNoteWithinItsFolderKeepingItsExtension) {
  // Sets only the path and the kind, the two fields IsRename reads.
  auto stat = [](std::string path, std::string kind) {
    FileStat s;
    s.Path = std::move(path);
    s.Kind = shared::note::domain::SourceKind(kind);
    return s;
  };
  const std::vector<FileStat> plan{stat("notes/Plan.md", "note")};
  EXPECT_TRUE(IsRename(plan, "notes/Plan.md", "notes/Roadmap.md"));
  EXPECT_FALSE(IsRename(plan, "notes/Plan.md", "notes/Plan.txt"));
  EXPECT_FALSE(IsRename(plan, "notes/Plan.md", "archive/Plan.md"));
  // Paths without a slash both have the empty folder, so a rename in the vault's root counts.
  EXPECT_TRUE(IsRename({stat("Plan.md", "note")}, "Plan.md", "Goal.md"));
  EXPECT_FALSE(IsRename({stat("pic.png", "image")}, "pic.png", "photo.png"));
  // Folder and extension are empty on both sides and there is one note, so only its path, which
  // differs from "notes", rules this out.
  EXPECT_FALSE(IsRename({stat("notes/a.md", "note")}, "notes", "papers"));
  // The size is checked before the first element is read, so an empty list is answered without
  // indexing into it.
  EXPECT_FALSE(IsRename({}, "Plan.md", "Goal.md"));
}

}  // namespace
}  // namespace quorl::core::kernel::usecase::vaultmove
