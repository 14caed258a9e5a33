/*
 * Runs the refresh against a real temporary folder and a temporary index, and checks both the
 * returned lists and the rows left behind. The fixture builds a new Refresh for each run but
 * shares one ledger and one counting repository between them, so a test can tell a note that was
 * saved again from one that was only judged current. Most cases index something, change the disk,
 * run again and compare. The ledger's time window is tested apart, with times passed in by hand.
 */
#include "core/kernel/usecase/vault/refresh/refresh.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/testing/fake_clock.h"
#include "base/testing/temp_tree.h"
#include "core/kernel/adapter/index/testing/temp_index.h"
#include "core/kernel/internal/adapter/filesystem/vaultreader/vaultreader.h"

namespace quorl::core::kernel::usecase::vault::refresh {
namespace {

namespace fs = std::filesystem;
using base::testing::File;
using base::testing::TempTree;
using shared::note::domain::NoteChunks;

// Counts the notes saved through it, then saves them for real.
class CountingNotes final : public port::vault::NoteRepository {
 public:
  explicit CountingNotes(std::shared_ptr<port::vault::NoteRepository> inner) : inner_(std::move(inner)) {}
  base::Result<void> Save(const base::Context& ctx, const VaultID& vault,
                          const std::vector<NoteChunks>& notes) override {
    // Paths are recorded before the inner save, so a save that fails is counted as well.
    for (const auto& n : notes) saved.push_back(n.Note.FileStat.Path);
    return inner_->Save(ctx, vault, notes);
  }
  base::Result<void> Remove(const base::Context& ctx, const VaultID& vault,
                            const std::vector<std::string>& paths) override {
    return inner_->Remove(ctx, vault, paths);
  }
  std::vector<std::string> saved;

 private:
  std::shared_ptr<port::vault::NoteRepository> inner_;
};

void Overwrite(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::trunc) << text; }

// Gives the file the times of an earlier stat, to the nanosecond, so that a rewrite cannot be told
// from the first write by its time.
void SetModTime(const fs::path& path, const struct stat& like) {
  const timespec times[2] = {like.st_atim, like.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

class RefreshTest : public ::testing::Test {
 protected:
  RefreshTest()
      : tree({File("a.md", "# A\n\nfirst\n")}),
        vault{shared::note::domain::VaultID("v1"), "notes", tree.Path().string()},
        notes(std::make_shared<CountingNotes>(std::make_shared<adapter::index::note::Repository>(index.db().Notes()))),
        sources(std::make_shared<adapter::index::Sources>(index.db().Sources())),
        ledger(std::make_shared<Ledger>()) {}

  // The shared ledger is what lets a second run recognise the echo of the first. With force, notes
  // are saved even when nothing changed.
  Refresh Make(bool force = false) {
    Ports p;
    p.readers = std::make_shared<internal::adapter::filesystem::vaultreader::Readers>();
    p.vaults = std::make_shared<adapter::index::vault::Repository>(index.db().Vaults());
    p.notes = notes;
    p.queries = sources;
    p.sources = sources;
    p.clock = std::make_shared<base::RealClock>();
    return Refresh(p, {}, ledger, force);
  }
  // A failed refresh marks the test as failed but still returns the lists gathered up to then.
  RefreshResult Run(const std::vector<std::string>& paths, bool force = false) {
    auto got = Make(force).Execute(base::Context::Background(), vault, paths);
    EXPECT_FALSE(got.Err) << got.Err.Message();
    return got.Value;
  }

  // Members are built in this order: vault takes its path from tree, and notes and sources take
  // their handles from index, so those must stay declared first.
  TempTree tree;
  Vault vault;
  adapter::index::testing::TempIndex index;
  std::shared_ptr<CountingNotes> notes;
  std::shared_ptr<adapter::index::Sources> sources;
  std::shared_ptr<Ledger> ledger;
};

// The file was just written, so the first run saves it and leaves a ledger entry. The second finds
// equal stat and equal hash and lists the note as Indexed without saving it, which is why saved
// holds one path.
TEST_F(RefreshTest, AFreshWriteIsSavedOnceAndItsEchoIsJudgedCurrent) {
  Overwrite(tree.Path("a.md"), "# A\n\nsecond\n");
  EXPECT_EQ(Run({"a.md"}).Indexed, std::vector<std::string>{"a.md"});
  EXPECT_EQ(ledger->Len(), 1u);
  // The watch reports the same save a moment later.
  EXPECT_EQ(Run({"a.md"}).Indexed, std::vector<std::string>{"a.md"});
  EXPECT_EQ(notes->saved, std::vector<std::string>{"a.md"});
}

// Both texts are 10 bytes long and the time is set back, so size and time agree with the index and
// with the ledger. Only the hash of the bytes differs, and it alone forces the second save.
TEST_F(RefreshTest, ASecondWriteOfTheSameSizeAndTimeIsStillSaved) {
  Overwrite(tree.Path("a.md"), "# A\n\naaaa\n");
  struct stat first {};
  ASSERT_EQ(::stat(tree.Path("a.md").c_str(), &first), 0);
  Run({"a.md"});
  Overwrite(tree.Path("a.md"), "# A\n\nbbbb\n");
  SetModTime(tree.Path("a.md"), first);
  Run({"a.md"});
  EXPECT_EQ(notes->saved, (std::vector<std::string>{"a.md", "a.md"}));
  // The second save replaces the first instead of adding a row beside it.
  EXPECT_EQ(index.Int("SELECT count(*) FROM sources WHERE path = 'a.md'"), 1);
}

TEST_F(RefreshTest, AnOldUnchangedNoteIsNotRead) {
  Overwrite(tree.Path("a.md"), "# A\n\nold\n");
  // One hour is far outside the 2 second window, so no ledger entry is made and an equal stat is
  // enough to judge the note current.
  fs::last_write_time(tree.Path("a.md"), fs::file_time_type::clock::now() - std::chrono::hours(1));
  Run({"a.md"});
  EXPECT_EQ(Run({"a.md"}).Indexed, std::vector<std::string>{"a.md"});
  EXPECT_EQ(notes->saved, std::vector<std::string>{"a.md"});
  EXPECT_EQ(ledger->Len(), 0u);
  // Force skips the check for a current note, which brings the saves from one to two.
  Run({"a.md"}, /*force=*/true);
  EXPECT_EQ(notes->saved.size(), 2u);
}

// Lists keep the order of the batch. gone.md was never indexed and still counts as removed,
// because sorting goes by what is on disk, not by what the index holds.
TEST_F(RefreshTest, SortsPathsIntoTheirLists) {
  Run({"a.md"});
  fs::remove(tree.Path("a.md"));
  Overwrite(tree.Path(".hidden.md"), "x");
  Overwrite(tree.Path("pic.png"), "png");
  const RefreshResult got = Run({"a.md", ".hidden.md", "pic.png", "gone.md"});
  EXPECT_EQ(got.Removed, (std::vector<std::string>{"a.md", "gone.md"}));
  EXPECT_EQ(got.LeftAlone, std::vector<std::string>{".hidden.md"});
  EXPECT_EQ(got.Assets, std::vector<std::string>{"pic.png"});
  // Neither the asset nor the path left alone counts as changed here.
  EXPECT_EQ(got.GetChangedPaths(), (std::vector<std::string>{"a.md", "gone.md"}));
  EXPECT_EQ(index.Int("SELECT count(*) FROM sources WHERE path = 'a.md'"), 0);
}

// Pairing needs the old path among the removed and the new one among the assets, so both are named
// in one batch.
TEST_F(RefreshTest, AFileMovedWithinOneBatchKeepsItsChunks) {
  const std::string pdf = "%PDF-1.4 not really a book but bytes enough";
  fs::create_directories(tree.Path("a"));
  Overwrite(tree.Path("a/book.pdf"), pdf);
  Run({"a.md"});  // files the vault in
  shared::note::domain::SourceChunks extraction;
  // Size and hash must match the real file: the new path is hashed only if a vanished source has
  // exactly its size. The modification time plays no part in the pairing.
  extraction.Source.FileStat = {.Path = "a/book.pdf",
                                .Kind = shared::note::domain::SourceKind("pdf"),
                                .Size = static_cast<int64_t>(pdf.size()),
                                .ModTime = base::Time::Now()};
  extraction.Source.ContentHash = shared::note::domain::HashContent(pdf);
  extraction.Source.Recipe = "reader-1";
  extraction.Chunks.push_back({.Start = 0, .Length = 5, .Text = "%PDF-"});
  ASSERT_TRUE(sources->SaveExtraction(base::Context::Background(), vault.ID, extraction));
  // Counts the chunks of a.md as well; an equal count after the move shows that none were dropped
  // or added.
  const int64_t chunks = index.Int("SELECT count(*) FROM chunks");
  ASSERT_GT(chunks, 0);

  fs::create_directories(tree.Path("b"));
  fs::rename(tree.Path("a/book.pdf"), tree.Path("b/book.pdf"));
  const RefreshResult got = Run({"a/book.pdf", "b/book.pdf"});
  EXPECT_EQ(got.Removed, std::vector<std::string>{"a/book.pdf"});
  EXPECT_EQ(got.Assets, std::vector<std::string>{"b/book.pdf"});
  EXPECT_EQ(index.Text("SELECT path FROM sources WHERE kind = 'pdf'"), "b/book.pdf");
  EXPECT_EQ(index.Int("SELECT count(*) FROM chunks"), chunks);
}

// The folder d never exists on disk, only in the index. Its two sources differ in kind and depth,
// so the test covers the lookup beneath a path and the removal kind by kind.
TEST_F(RefreshTest, AGoneFolderDropsTheSourcesBeneathIt) {
  Run({"a.md"});
  for (const char* p : {"d/x.pdf", "d/e/y.png"}) {
    shared::note::domain::Source s;
    s.FileStat = {.Path = p, .Kind = shared::note::domain::SourceKind(std::string(p).ends_with("pdf") ? "pdf" : "image"),
                  .Size = 3, .ModTime = base::Time::Now()};
    ASSERT_TRUE(sources->SaveSource(base::Context::Background(), vault.ID, s));
  }
  const RefreshResult got = Run({"d"});
  EXPECT_EQ(got.Removed, std::vector<std::string>{"d"});
  EXPECT_EQ(index.Int("SELECT count(*) FROM sources WHERE path LIKE 'd/%'"), 0);
}

// The vault path does not exist, yet no error comes back: an empty batch returns before the vault
// is opened or registered.
TEST_F(RefreshTest, AnEmptyBatchTouchesNothing) {
  auto got = Make().Execute(base::Context::Background(), {.Path = "/no/such/vault"}, {});
  EXPECT_FALSE(got.Err);
  EXPECT_EQ(got.Value, RefreshResult{});
}

// At 1999 ms the entry is still found; at exactly 2 seconds it has expired. That lookup also
// erases it, so the length falls to 0.
TEST(Ledger, EntriesLiveUntilTheirNoteIsTwoSecondsOld) {
  base::testing::FakeClock clock;
  Ledger ledger;
  const VaultID v("v");
  const base::Time written = clock.Now();
  ledger.Put(clock.Now(), v, "a.md", {.stat = {.Path = "a.md", .ModTime = written}, .hash = "h"});
  EXPECT_TRUE(ledger.Get(written.Add(std::chrono::milliseconds(1999)), v, "a.md"));
  EXPECT_FALSE(ledger.Get(written.Add(std::chrono::seconds(2)), v, "a.md"));
  EXPECT_EQ(ledger.Len(), 0u);
}

}  // namespace
}  // namespace quorl::core::kernel::usecase::vault::refresh
