/*
 * Runs whole vault scans over temporary folders and checks what ends up in the index, which counts
 * and progress come back, and how failures and cancellation end a run. One set of tests goes
 * through the real reader into a temporary SQLite index, and compares two indexes row by row where
 * batching or reading ahead must not change the stored result. The other set uses fakes that
 * record the calls they get, with wrappers around the reader and the repository that inject a file
 * change, a cancel or a failed save at a chosen moment. The last test takes the turns of a vault
 * directly, with threads.
 */
#include "core/kernel/usecase/vault/scan/scan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <tuple>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "base/testing/temp_tree.h"
#include "core/kernel/adapter/index/testing/sqlite_probe.h"
#include "core/kernel/adapter/index/testing/temp_index.h"
#include "core/kernel/internal/adapter/filesystem/vaultreader/vaultreader.h"
#include "core/kernel/port/vault/testing/fakes.h"

namespace quorl::core::kernel::usecase::vault::scan {
namespace {

namespace fs = std::filesystem;
using base::testing::File;
using base::testing::TempTree;
using port::vault::testing::FakeMaintenance;
using port::vault::testing::FakeNoteRepository;
using port::vault::testing::FakeSourceBacklog;
using port::vault::testing::FakeVaultRepository;

// Gives exactly 1,024 bytes: the text grows to at least 1,024, is cut to 1,023 and gets a newline.
// The size checks of the first test rest on this.
std::string NoteOfKiB(int i) {
  std::string text = "# Note " + std::to_string(i) + "\n\n";
  for (int w = 0; text.size() < 1024; ++w) text += "word" + std::to_string((i * 7 + w) % 97) + " ";
  text.resize(1023);
  return text + "\n";
}

// All ports but the reader come from the same database, so the stats a scan compares with are
// those that earlier scans saved there.
Ports IndexPorts(adapter::index::DB& db) {
  Ports p;
  p.readers = std::make_shared<internal::adapter::filesystem::vaultreader::Readers>();
  p.vaults = std::make_shared<adapter::index::vault::Repository>(db.Vaults());
  p.notes = std::make_shared<adapter::index::note::Repository>(db.Notes());
  p.indexed = std::make_shared<adapter::index::note::Queries>(db.NoteQueries());
  p.maintenance = std::make_shared<adapter::index::DatabaseMaintenance>(db.Maintenance());
  p.backlog = std::make_shared<adapter::index::Sources>(db.Sources());
  return p;
}

// The ID is the same for every tree, so a second scan of an index meets the notes of the first.
// The name "notes" is the one that shows up in the error messages checked below.
Vault VaultAt(const TempTree& tree) { return {shared::note::domain::VaultID("v1"), "notes", tree.Path().string()}; }

TEST(ScanIndex, FirstScanIndexesEveryNoteAndASecondFindsThemUnchanged) {
  std::vector<base::testing::TreeEntry> files;
  for (int i = 0; i < 1000; ++i) files.push_back(File("n/" + std::to_string(i % 10) + "/" + std::to_string(i) + ".md",
                                                      NoteOfKiB(i)));
  files.push_back(File("pic.png", "not a note"));
  TempTree tree(files);
  adapter::index::testing::TempIndex index;
  // Both scans share one Walks, so the second would wait without end if the first did not give its
  // turn back.
  Scan scan(IndexPorts(index.db()), {}, false, std::make_shared<Walks>());

  std::vector<int64_t> progress;
  auto first = scan.ScanWithProgress(base::Context::Background(), VaultAt(tree),
                                     [&](const ScanResult& r) { progress.push_back(r.Indexed); });
  ASSERT_FALSE(first.Err) << first.Err.Message();
  EXPECT_EQ(first.Value, (ScanResult{.Notes = 1000, .Assets = 1, .Indexed = 1000}));
  // A first scan loads in bulk batches, which hold all 1,000 notes.
  static_assert(kBulkBatchNotes >= 1000);
  // 1,001 files divided by 50 give 20, which is raised to the minimum of 1,000 notes. The
  // thousandth note closes the batch by count, as 1,024,000 bytes stay under the 2 MiB limit, and
  // the final flush finds nothing left: one save, one progress call.
  EXPECT_EQ(progress, (std::vector<int64_t>{1000}));

  auto second = scan.Execute(base::Context::Background(), VaultAt(tree));
  ASSERT_FALSE(second.Err) << second.Err.Message();
  EXPECT_EQ(second.Value, (ScanResult{.Notes = 1000, .Assets = 1, .Unchanged = 1000}));

  // Read back past our own access layer.
  const auto probe = adapter::index::testing::RunSqliteProbe(
      index.path(), {"SELECT count(*), sum(size) FROM sources WHERE kind = char(110, 111, 116, 101)",
                     "SELECT count(*) FROM notes"});
  EXPECT_EQ(probe.status, 0) << probe.out;
  // The probe prints count and sum with a bar between them: 1,000 notes of 1,024 bytes make
  // 1,024,000.
  EXPECT_NE(probe.out.find("1000|1024000"), std::string::npos) << probe.out;
}

// Saves each note in a transaction of its own: every word goes into the
// full-text tables right after the rest of its note, the plain order that a
// batch's held writes must end up equal to.
class OneAtATime final : public port::vault::NoteRepository {
 public:
  explicit OneAtATime(std::shared_ptr<port::vault::NoteRepository> inner) : inner_(std::move(inner)) {}
  base::Result<void> Save(const base::Context& ctx, const shared::note::domain::VaultID& vault,
                          const std::vector<shared::note::domain::NoteChunks>& notes) override {
    // A failure ends the loop but leaves the notes before it saved, unlike one transaction for the
    // whole batch.
    for (const auto& note : notes) QUORL_RETURN_IF_ERROR(inner_->Save(ctx, vault, {note}));
    return base::Ok();
  }
  base::Result<void> Remove(const base::Context& ctx, const shared::note::domain::VaultID& vault,
                            const std::vector<std::string>& paths) override {
    return inner_->Remove(ctx, vault, paths);
  }

 private:
  std::shared_ptr<port::vault::NoteRepository> inner_;
};

// The index's upkeep without its bulk mode.
class PlainUpkeep final : public port::vault::IndexMaintenance {
 public:
  // Only ReportChanges reaches the inner maintenance. Starting and ending a bulk load and
  // releasing memory fall to the interface's own versions, so the database never enters its bulk
  // mode.
  explicit PlainUpkeep(std::shared_ptr<port::vault::IndexMaintenance> inner) : inner_(std::move(inner)) {}
  base::Result<void> ReportChanges(const base::Context& ctx) override { return inner_->ReportChanges(ctx); }

 private:
  std::shared_ptr<port::vault::IndexMaintenance> inner_;
};

// A note of a generated vault: frontmatter on some, one to three headings
// (so sections), links, words from a small vocabulary so that searches
// meet many notes. round changes the text of some notes.
std::string GeneratedNote(int i, int round) {
  static constexpr const char* kVocabulary[] = {"river", "stone", "light", "quiet", "bird",  "tree",
                                                "cloud", "hope",  "story", "old",   "small", "wide"};
  // Steps of three through twelve words give a note four different words: note 1 in round 0 starts
  // at index 5, "tree", and goes on with "story", "wide" and "light". For a note divisible by
  // three, round adds nothing here, so its text changes through the number of headings and words
  // instead.
  auto word = [&](int w) { return std::string(kVocabulary[(i * 5 + w * 3 + round * (i % 3)) % 12]); };
  std::string text;
  if (i % 2 == 0) text += "---\ntags: [t" + std::to_string(i % 4) + "]\ntitle: Title " + word(i) + "\n---\n";
  // One to three headings, moving on with the round: note 3 has one in round 0, two in round 1 and
  // three in round 2.
  const int headings = 1 + (i + round) % 3;
  for (int h = 0; h < headings; ++h) {
    text += std::string(h == 0 ? "# " : "## ") + word(h) + " " + std::to_string(i) + "\n\n";
    // Links point at n0 to n39. Later rounds delete those divisible by nine, so links to missing
    // notes are covered too.
    text += "See [[n" + std::to_string((i + h + 1) % 40) + "]] and " + word(h + 1) + ".\n\n";
    // 30 to 79 words a section, with a full stop and a line break after every ninth.
    for (int w = 0; w < 30 + (i * 7 + round) % 50; ++w) text += word(w) + (w % 9 == 8 ? ".\n" : " ");
    text += "\n\n";
  }
  return text;
}

// What a reader can see of the index: the rows of every note table, the
// feed, and each full-text table's hits, ranks and highlights for each word.
std::vector<std::string> Visible(adapter::index::testing::TempIndex& index) {
  // Each row becomes one string and each query has a fixed order, so two indexes can be compared
  // with a plain vector comparison. Row ids are part of it: the notes must have been saved in the
  // same order.
  std::vector<std::string> out;
  for (const char* sql : {
           "SELECT json_array(id, vault_id, path, kind, size, modified_at, recipe) FROM sources ORDER BY id",
           "SELECT json_array(source_id, folded_name, title, type, identifier, frontmatter, frontmatter_error) "
           "FROM notes ORDER BY source_id",
           "SELECT json_array(id, note_id, line, level, text) FROM headings ORDER BY id",
           "SELECT json_array(note_id, position, scheme, target, folded_name, role, label) FROM links "
           "ORDER BY note_id, position",
           "SELECT json_array(id, source_id, start, length, parent_id, location, hash) FROM chunks ORDER BY id",
           "SELECT json_array(source_id, event, seq, path, note_types) FROM file_changes ORDER BY seq",
       }) {
    for (auto& row : index.Column(sql)) out.push_back(std::move(row));
  }
  // Besides plain words, "st*" is a prefix query that meets both "stone" and "story", "title"
  // comes from the frontmatter and "n3" from the links.
  for (const char* word : {"river", "stone", "quiet", "cloud", "st*", "title", "n3"}) {
    for (const char* table : {"chunks_fts", "sections_fts", "titles_fts", "headings_fts"}) {
      const std::string t(table);
      // Highlights are asked of the title and heading tables alone; the other two are compared by
      // row and rank.
      const bool has_text = t == "titles_fts" || t == "headings_fts";
      // bm25 depends on the row counts and lengths of the whole table, so equal ranks also show
      // that these statistics agree. Twelve digits hide differences in the last bits of a double,
      // and rowid settles the order of equal ranks.
      const std::string sql = "SELECT '" + t + " ' || rowid || ' ' || printf('%.12g', bm25(" + t + "))" +
                              (has_text ? " || ' ' || highlight(" + t + ", 0, '[', ']')" : "") + " FROM " + t +
                              " WHERE " + t + " MATCH ?1 ORDER BY rank, rowid";
      for (auto& row : index.Column(sql, {std::string(word)})) out.push_back(std::move(row));
    }
  }
  return out;
}

TEST(ScanIndex, BatchedSavesLeaveWhatSavingOneNoteAtATimeLeaves) {
  TempTree tree;
  auto write_round = [&](int round) {
    // Of the 160 notes, 54 are divisible by three. In a later round 18 of these, the multiples of
    // nine, are removed and the other 36 are written again.
    for (int i = 0; i < 160; ++i) {
      // Each round changes a third of the notes, removes some and adds others.
      if (round > 0 && i % 3 != 0) continue;
      const fs::path path = tree.Path("f" + std::to_string(i % 7) + "/n" + std::to_string(i) + ".md");
      fs::create_directories(path.parent_path());
      // In round 2 these files are gone already; fs::remove then just returns false.
      if (round > 0 && i % 9 == 0) {
        fs::remove(path);
        continue;
      }
      std::ofstream(path) << GeneratedNote(i, round);
    }
    // Numbers from 501 on stay clear of the 0 to 159 of the loop, so this note is new in its
    // round.
    if (round > 0) std::ofstream(tree.Path("new" + std::to_string(round) + ".md")) << GeneratedNote(500 + round, round);
  };
  adapter::index::testing::TempIndex batched;
  adapter::index::testing::TempIndex single;
  // Walks is null as the scans run one after the other and no turn is needed.
  Scan batched_scan(IndexPorts(batched.db()), {}, false, nullptr);
  Ports single_ports = IndexPorts(single.db());
  single_ports.notes = std::make_shared<OneAtATime>(single_ports.notes);
  // Without a bulk mode: the first scan merges its full-text segments as
  // every later one does.
  single_ports.maintenance = std::make_shared<PlainUpkeep>(single_ports.maintenance);
  Scan single_scan(single_ports, {}, false, nullptr);
  for (int round = 0; round < 3; ++round) {
    write_round(round);
    // The last round reads every note again: notes the index holds are
    // cleared and written anew.
    auto a = (round == 2 ? batched_scan.Rebuilding(true) : std::make_shared<Scan>(batched_scan))
                 ->Execute(base::Context::Background(), VaultAt(tree));
    auto b = (round == 2 ? single_scan.Rebuilding(true) : std::make_shared<Scan>(single_scan))
                 ->Execute(base::Context::Background(), VaultAt(tree));
    ASSERT_FALSE(a.Err) << a.Err.Message();
    ASSERT_FALSE(b.Err) << b.Err.Message();
    // Equal although one side saves in many more transactions: Indexed grows by the size of the
    // batch the scan hands over, which OneAtATime splits only further down.
    ASSERT_EQ(a.Value, b.Value);
    ASSERT_GT(a.Value.Indexed, 0);
    const auto seen = Visible(batched);
    // Guards the comparison below against two indexes that agree because they are nearly empty.
    ASSERT_GT(seen.size(), 1000u);
    EXPECT_EQ(seen, Visible(single)) << "round " << round;
    // Saves run without foreign-key checks: every row they left still has
    // its parent, and the removals took their notes' rows with them.
    for (auto* index : {&batched, &single}) {
      EXPECT_EQ(index->Column("SELECT json_array(\"table\", rowid, parent) FROM pragma_foreign_key_check"),
                std::vector<std::string>{})
          << "round " << round;
    }
  }
}

// Every row of every stored table of the index, sorted per table, without
// the two values that differ between any two indexes: the time a change was
// recorded and the feed's random name.
std::vector<std::string> AllRows(adapter::index::testing::TempIndex& index) {
  std::vector<std::string> out;
  // Leaves out the virtual tables but not the ordinary tables in which SQLite keeps their data, so
  // the stored full-text segments are compared as well.
  for (const std::string& table : index.Column("SELECT name FROM sqlite_schema WHERE type = 'table' "
                                               "AND sql NOT LIKE 'CREATE VIRTUAL TABLE%' ORDER BY name")) {
    std::string columns;
    for (const std::string& column :
         index.Column("SELECT name FROM pragma_table_info(?1) WHERE name NOT IN ('change_time', 'feed_id') ORDER BY cid",
                      {table})) {
      // quote turns NULL into the text NULL. Without it a single NULL column would make the whole
      // joined row NULL, and blobs could not be compared as text.
      columns += (columns.empty() ? "quote(\"" : " || '|' || quote(\"") + column + "\")";
    }
    auto rows = index.Column("SELECT '" + table + " ' || " + columns + " FROM \"" + table + "\"");
    // The query has no order, since the tables share no known key. Sorting within the table makes
    // the result independent of the order SQLite returns.
    std::sort(rows.begin(), rows.end());
    out.insert(out.end(), rows.begin(), rows.end());
  }
  return out;
}

TEST(ScanIndex, ReadingAheadLeavesWhatReadingInTurnLeaves) {
  TempTree tree;
  // Enough notes that a scan of an index that holds the vault saves several
  // batches, so the reading runs ahead of the saving.
  constexpr int kNotes = 1200;
  static_assert(kNotes > 2 * kBatchNotes);
  auto write_round = [&](int round) {
    for (int i = 0; i < kNotes; ++i) {
      // A later round touches the 400 notes divisible by three: 134 multiples of nine are deleted
      // and 266 are written again.
      if (round > 0 && i % 3 != 0) continue;
      const fs::path path = tree.Path("f" + std::to_string(i % 11) + "/n" + std::to_string(i) + ".md");
      fs::create_directories(path.parent_path());
      if (round > 0 && i % 9 == 0) {
        fs::remove(path);
        continue;
      }
      std::ofstream(path) << GeneratedNote(i, round);
    }
    // Adds one asset a round, so the counts carried from the reading thread include files that are
    // not notes.
    std::ofstream(tree.Path("pic" + std::to_string(round) + ".png")) << "not a note";
  };
  adapter::index::testing::TempIndex ahead;
  adapter::index::testing::TempIndex plain;
  const Scan ahead_scan = Scan(IndexPorts(ahead.db()), {}, false, nullptr).ReadingAhead(true);
  const Scan plain_scan = Scan(IndexPorts(plain.db()), {}, false, nullptr).ReadingAhead(false);
  for (int round = 0; round < 3; ++round) {
    write_round(round);
    std::vector<ScanResult> ahead_progress;
    std::vector<ScanResult> plain_progress;
    // The last round reads every note again, in batches of the usual size.
    auto scan = [&](const Scan& s, std::vector<ScanResult>& progress) {
      // Both branches copy the scan with its read-ahead setting, so Rebuilding does not bring the
      // ahead and the plain scan back to the same mode.
      return (round == 2 ? s.Rebuilding(true) : std::make_shared<Scan>(s))
          ->ScanWithProgress(base::Context::Background(), VaultAt(tree),
                             [&](const ScanResult& r) { progress.push_back(r); });
    };
    auto a = scan(ahead_scan, ahead_progress);
    auto b = scan(plain_scan, plain_progress);
    ASSERT_FALSE(a.Err) << a.Err.Message();
    ASSERT_FALSE(b.Err) << b.Err.Message();
    EXPECT_EQ(a.Value, b.Value) << "round " << round;
    // Whole results are compared, not just Indexed. They agree because a batch read ahead brings
    // its own walk counts along, and these are added when the batch is taken; a tally shared live
    // with the reader would already include later notes.
    EXPECT_EQ(ahead_progress, plain_progress) << "round " << round;
    if (round == 2) {
      // 1,200 notes less the 134 deleted leave 1,066, which fill batches of 500, 500 and 66, with
      // one progress call for each.
      EXPECT_EQ(ahead_progress.size(), 3u);
    }
    const auto rows = AllRows(ahead);
    ASSERT_GT(rows.size(), 10'000u);
    EXPECT_EQ(rows, AllRows(plain)) << "round " << round;
    EXPECT_EQ(Visible(ahead), Visible(plain)) << "round " << round;
  }
}

// Reads through a real reader, but lets a test change the file between the
// walk and the read.
class GrowingReaders final : public port::vaultport::VaultReaders {
 public:
  class Reader final : public port::vaultport::VaultReader {
   public:
    Reader(std::shared_ptr<port::vaultport::VaultReader> inner, std::function<void(std::string_view)> before,
           std::function<void()> walked)
        : inner_(std::move(inner)), before_(std::move(before)), walked_(std::move(walked)) {}
    base::Result<std::vector<port::vaultport::Entry>> List(const base::Context& c, std::string_view p) const override {
      return inner_->List(c, p);
    }
    base::Result<std::unique_ptr<base::ReadSeekCloser>> Open(const base::Context& c,
                                                              std::string_view p) const override {
      return inner_->Open(c, p);
    }
    base::Result<std::string> Read(const base::Context& c, std::string_view p) const override {
      // Runs on whichever thread reads, which is not the test's own when the scan reads ahead. The
      // hook must be set: calling an empty std::function throws.
      before_(p);
      return inner_->Read(c, p);
    }
    base::Result<port::vaultport::FileStat> StatFile(const base::Context& c, std::string_view p) const override {
      return inner_->StatFile(c, p);
    }
    base::Result<void> WalkFiles(const base::Context& c, const port::vaultport::WalkFunc& v) const override {
      auto done = inner_->WalkFiles(c, v);
      // Runs after the walk even if it failed, and before the scan reads its first note. Unlike
      // the read hook it may be null.
      if (walked_) walked_();
      return done;
    }

   private:
    std::shared_ptr<port::vaultport::VaultReader> inner_;
    std::function<void(std::string_view)> before_;
    std::function<void()> walked_;
  };
  // before runs ahead of each read, walked after each walk.
  explicit GrowingReaders(std::function<void(std::string_view)> before, std::function<void()> walked = nullptr)
      : before_(std::move(before)), walked_(std::move(walked)) {}
  base::Result<std::shared_ptr<port::vaultport::VaultReader>> Open(const Vault& vault) const override {
    // Wraps a new real reader on each call and gives it copies of both hooks, which still refer to
    // whatever the test captured.
    QUORL_ASSIGN_OR_RETURN(auto inner, internal::adapter::filesystem::vaultreader::Readers().Open(vault));
    return std::shared_ptr<port::vaultport::VaultReader>(std::make_shared<Reader>(inner, before_, walked_));
  }

 private:
  std::function<void(std::string_view)> before_;
  std::function<void()> walked_;
};

TEST(ScanIndex, ChunkOffsetsComeFromTheBytesReadWhenTheFileGrewAfterTheWalk) {
  // These are 21 bytes, so 21 is where the body starts in the file, before and after it grows.
  const std::string head = "---\ntitle: Grown\n---\n";
  TempTree tree({File("g.md", head + "# One\n\nfirst words here\n")});
  adapter::index::testing::TempIndex index;
  Ports ports = IndexPorts(index.db());
  // The walk has already seen 45 bytes when this adds 44 more, and the read returns all 89. An
  // offset taken as size less body length is 89 - 68 = 21 with the size read, but would be 45 - 68
  // = -23 with the walk's size.
  ports.readers = std::make_shared<GrowingReaders>([&](std::string_view) {
    std::ofstream(tree.Path("g.md"), std::ios::app) << "\n# Two\n\nmore words that came after the walk\n";
  });
  Scan scan(ports, {}, false, nullptr);
  auto got = scan.Execute(base::Context::Background(), VaultAt(tree));
  ASSERT_FALSE(got.Err) << got.Err.Message();
  ASSERT_EQ(got.Value.Indexed, 1);
  // The large chunk begins where the body begins, after the frontmatter.
  EXPECT_EQ(index.Int("SELECT min(start) FROM chunks WHERE parent_id IS NULL"), static_cast<int64_t>(head.size()));
  // The size stored is also that of the bytes read, 89, and not the 45 of the walk.
  EXPECT_EQ(index.Int("SELECT size FROM sources WHERE path = 'g.md'"),
            static_cast<int64_t>(fs::file_size(tree.Path("g.md"))));
}

// The fakes are shared pointers, so a test can set them up before a scan, hand them to several
// scans in turn and look at their records afterwards.
struct Faked {
  std::shared_ptr<FakeVaultRepository> vaults = std::make_shared<FakeVaultRepository>();
  std::shared_ptr<FakeNoteRepository> notes = std::make_shared<FakeNoteRepository>();
  std::shared_ptr<FakeMaintenance> maintenance = std::make_shared<FakeMaintenance>();
  std::shared_ptr<FakeSourceBacklog> backlog = std::make_shared<FakeSourceBacklog>();
  Ports ports() const {
    // notes is passed twice, as the repository that saves and as the stats a scan compares with:
    // what one scan saves, the next one finds held.
    return {std::make_shared<internal::adapter::filesystem::vaultreader::Readers>(), vaults, notes, notes, maintenance,
            backlog};
  }
};

// A bulk load's batches grow with the vault, within their bounds, and their
// bytes with their notes.
TEST(ScanIndex, BulkBatchesAreAFiftiethOfTheVaultWithinBounds) {
  struct Case {
    size_t files;
    size_t notes;
  };
  // The division drops the remainder: 50,999 files give 1,019 notes and 150,049 give 3,000.
  // Nothing and 10,000 files are raised to 1,000 notes, and a million, which would give 20,000, is
  // held at 4,000.
  for (const Case& c : {Case{0, 1000}, Case{10000, 1000}, Case{50999, 1019}, Case{100000, 2000},
                        Case{150049, 3000}, Case{200000, 4000}, Case{1000000, 4000}}) {
    const BatchLimits limits = BulkBatchLimits(c.files);
    EXPECT_EQ(limits.notes, c.notes) << c.files;
    // Multiplies before dividing, as the code does: 1,019 notes allow 2,136,997 bytes, where
    // dividing first would lose part of the amount.
    EXPECT_EQ(limits.bytes, static_cast<int64_t>(c.notes) * (2 << 20) / 1000) << c.files;
  }
}

TEST(ScanFakes, AnEmptyVaultRemovesWhatTheIndexHeld) {
  TempTree tree;
  Faked f;
  for (const char* p : {"a.md", "b.md", "c.md"}) f.notes->Hold({.Path = p, .Size = 1});
  auto got = Scan(f.ports(), {}, false, nullptr).Execute(base::Context::Background(), VaultAt(tree));
  EXPECT_FALSE(got.Err);
  EXPECT_EQ(got.Value, (ScanResult{.Removed = 3}));
  // Removals alone are enough to call for upkeep, even with nothing indexed.
  EXPECT_EQ(f.maintenance->calls, 1);
}

TEST(ScanFakes, MatchingNotesAreNotReadAndNeedNoUpkeep) {
  TempTree tree({File("a.md", "# A\n"), File("b.png", "png")});
  Faked f;
  auto first = Scan(f.ports(), {}, false, nullptr).Execute(base::Context::Background(), VaultAt(tree));
  EXPECT_EQ(first.Value, (ScanResult{.Notes = 1, .Assets = 1, .Indexed = 1}));
  EXPECT_EQ(f.notes->saves, (std::vector<std::vector<std::string>>{{"a.md"}}));
  auto second = Scan(f.ports(), {}, false, nullptr).Execute(base::Context::Background(), VaultAt(tree));
  EXPECT_EQ(second.Value, (ScanResult{.Notes = 1, .Assets = 1, .Unchanged = 1}));
  // Still the one call of the first scan: with nothing indexed or removed, upkeep is skipped.
  EXPECT_EQ(f.maintenance->calls, 1);
  // Remove is called at the end of a scan even when no note is gone, with an empty list.
  EXPECT_EQ(f.notes->removes.back(), std::vector<std::string>{});
  // Rebuilding reads it anyway.
  auto rebuilt = Scan(f.ports(), {}, false, nullptr).Rebuilding(true)->Execute(base::Context::Background(),
                                                                                VaultAt(tree));
  EXPECT_EQ(rebuilt.Value.Indexed, 1);
}

TEST(ScanFakes, RecutReadsNotesOfAnotherRecipe) {
  TempTree tree({File("a.md", "# A\n"), File("b.md", "# B\n")});
  Faked f;
  ASSERT_FALSE(Scan(f.ports(), {}, false, nullptr).Execute(base::Context::Background(), VaultAt(tree)).Err);
  // Both notes are unchanged on disk, so naming b.md here is the one reason to read it again; a.md
  // still counts as unchanged.
  f.backlog->other_recipe = {"b.md"};
  auto got = Scan(f.ports(), {}, true, nullptr).Execute(base::Context::Background(), VaultAt(tree));
  EXPECT_EQ(got.Value.Indexed, 1);
  EXPECT_EQ(got.Value.Unchanged, 1);
  // The scan asks with two accepted recipes, the cut's own and the text version's, and notes under
  // either are not cut again.
  EXPECT_EQ(f.backlog->asked_recipes.size(), 2u);
}

TEST(ScanFakes, FailuresAreWrappedAndKeepTheirCause) {
  TempTree tree({File("a.md", "# A\n")});
  const base::Error cause = base::NewError("disk on fire");
  {
    Faked f;
    f.vaults->fail = cause;
    auto got = Scan(f.ports(), {}, false, nullptr).Execute(base::Context::Background(), VaultAt(tree));
    // The message is wrapped around the cause, so the cause can still be found in the error by
    // identity.
    EXPECT_TRUE(base::Is(got.Err, cause));
    EXPECT_EQ(got.Err.Message(), "the index cannot record the vault notes: disk on fire");
  }
  {
    Faked f;
    f.notes->fail_save = cause;
    auto got = Scan(f.ports(), {}, false, nullptr).Execute(base::Context::Background(), VaultAt(tree));
    // The second "notes" is the vault's name. The two paths are the first and last of the batch,
    // which are the same for a batch of one.
    EXPECT_EQ(got.Err.Message(), "1 notes of notes, a.md to a.md, cannot be indexed: disk on fire");
    // The counts come back with the error: the walk's part is added before the save is tried.
    EXPECT_EQ(got.Value.Notes, 1);
  }
  {
    Faked f;
    f.maintenance->fail = cause;
    auto got = Scan(f.ports(), {}, false, nullptr).Execute(base::Context::Background(), VaultAt(tree));
    EXPECT_EQ(got.Err.Message(), "the index upkeep of notes failed: disk on fire");
    // Upkeep comes after the saving, so its failure leaves the note indexed and counted.
    EXPECT_EQ(got.Value.Indexed, 1);
  }
}

// Only a vault the index holds nothing of is loaded in bulk, and the load
// ends however the scan does.
TEST(ScanFakes, AVaultNewToTheIndexLoadsInBulkAndAlwaysEndsItAndReleasesMemory) {
  TempTree tree({File("a.md", "# A\n"), File("b.md", "# B\n")});
  struct Case {
    const char* name;
    bool held;
    bool fail_save;
    bool cancelled;
    std::vector<std::string> want;
  };
  const std::vector<Case> cases = {
      {"new", false, false, false, {"start", "end"}},
      {"held", true, false, false, {}},
      {"failed save", false, true, false, {"start", "end"}},
      {"cancelled", false, false, true, {"start", "end"}},
  };
  for (const Case& c : cases) {
    Faked f;
    // One held note is enough to make the index of the vault not empty, which rules out the bulk
    // load.
    if (c.held) f.notes->Hold({.Path = "a.md", .Size = 1});
    if (c.fail_save) f.notes->fail_save = base::NewError("disk on fire");
    base::Context ctx = base::Context::Background();
    // Does nothing until the cancelled case replaces it, so the read hook can call it in all
    // cases.
    std::function<void()> cancel = [] {};
    if (c.cancelled) std::tie(ctx, cancel) = base::WithCancel(ctx);
    Ports ports = f.ports();
    // Cancelled once the walk is over: the scan ends while loading.
    ports.readers = std::make_shared<GrowingReaders>([&](std::string_view) { cancel(); });
    auto got = Scan(ports, {}, false, nullptr).Execute(ctx, VaultAt(tree));
    // The end is recorded once even after a failure or a cancel: a scope guard ends a load still
    // open and finds nothing to do after a normal end.
    EXPECT_EQ(f.maintenance->bulk, c.want) << c.name;
    // However it ends, the scan hands back what the index kept for it.
    EXPECT_EQ(f.maintenance->released, 1) << c.name;
    EXPECT_EQ(static_cast<bool>(got.Err), c.fail_save || c.cancelled) << c.name;
  }
}

// Fails the save of one batch, after the batches before it were saved.
class FailingSave final : public port::vault::NoteRepository {
 public:
  FailingSave(std::shared_ptr<FakeNoteRepository> inner, int failing) : inner_(std::move(inner)), failing_(failing) {}
  base::Result<void> Save(const base::Context& ctx, const shared::note::domain::VaultID& vault,
                          const std::vector<shared::note::domain::NoteChunks>& notes) override {
    // Counts from one, so 0 never fails. The failing batch does not reach the inner fake, whose
    // saves then list just the batches before it.
    if (++saves_ == failing_) return base::Fail(base::NewError("disk on fire"));
    return inner_->Save(ctx, vault, notes);
  }
  base::Result<void> Remove(const base::Context& ctx, const shared::note::domain::VaultID& vault,
                            const std::vector<std::string>& paths) override {
    return inner_->Remove(ctx, vault, paths);
  }

 private:
  std::shared_ptr<FakeNoteRepository> inner_;
  int failing_;
  int saves_ = 0;
};

// Reading ahead ends a scan where reading in turn ends it: the same batches
// saved, the same counts, the same progress and the same error.
TEST(ScanFakes, ReadingAheadStopsWhereReadingInTurnStops) {
  std::vector<base::testing::TreeEntry> files;
  // 1,300 notes make batches of 500, 500 and 300, so the third save is the last. The 13 pictures
  // add assets to the walk's counts.
  for (int i = 0; i < 1300; ++i) {
    files.push_back(File("n/" + std::to_string(i) + ".md", "# N" + std::to_string(i) + "\n"));
    if (i % 100 == 0) files.push_back(File("a/" + std::to_string(i) + ".png", "png"));
  }
  TempTree tree(files);
  struct Case {
    const char* name;
    int failing_save;  // 0: none
    int cancel_at_read;  // 0: never
    bool cancel_after_walk = false;
  };
  // Read 1299 is followed by one more note, and the check of the context before that note ends the
  // run. Read 700 falls in the second batch, after the first 500 notes.
  const std::vector<Case> cases = {
      {"all saved", 0, 0},
      {"first save fails", 1, 0},
      {"second save fails", 2, 0},
      {"last save fails", 3, 0},
      {"cancelled inside the second batch", 0, 700},
      {"cancelled at the last read", 0, 1299},
      // Before any batch is read: the reading must still hand its end over.
      {"cancelled between the walk and the first read", 0, 0, true},
  };
  struct Ended {
    ScanResult counts;
    std::string err;
    std::vector<std::vector<std::string>> saves;
    std::vector<ScanResult> progress;
    std::vector<std::string> bulk;
  };
  for (const Case& c : cases) {
    auto run = [&](bool ahead) {
      Faked f;
      // One note held elsewhere: the vault is not new, so batches are of
      // the usual size.
      f.notes->Hold({.Path = "gone.md", .Size = 1});
      Ports ports = f.ports();
      if (c.failing_save > 0) ports.notes = std::make_shared<FailingSave>(f.notes, c.failing_save);
      auto [ctx, cancel] = base::WithCancel(base::Context::Background());
      // Counted on the reading thread when the scan reads ahead. No lock is needed, since one
      // thread does all reads of a run and is waited for before the scan returns.
      int reads = 0;
      ports.readers = std::make_shared<GrowingReaders>(
          [&](std::string_view) {
            if (++reads == c.cancel_at_read) cancel();
          },
          [&] {
            if (c.cancel_after_walk) cancel();
          });
      Ended out;
      auto got = Scan(ports, {}, false, nullptr)
                     .ReadingAhead(ahead)
                     .ScanWithProgress(ctx, VaultAt(tree), [&](const ScanResult& r) { out.progress.push_back(r); });
      out.counts = got.Value;
      out.err = got.Err ? got.Err.Message() : "";
      // Holds the paths of each saved batch, so the comparison covers where batches are cut and
      // the order within them.
      out.saves = f.notes->saves;
      out.bulk = f.maintenance->bulk;
      return out;
    };
    const Ended plain = run(false);
    const Ended ahead = run(true);
    // When a save fails, the reader may already be in a later batch. Its counts stay with the
    // batch that is never taken, so they do not show up here.
    EXPECT_EQ(ahead.counts, plain.counts) << c.name;
    EXPECT_EQ(ahead.err, plain.err) << c.name;
    EXPECT_EQ(ahead.saves, plain.saves) << c.name;
    EXPECT_EQ(ahead.progress, plain.progress) << c.name;
    EXPECT_EQ(ahead.bulk, plain.bulk) << c.name;
    // The cases end where they are meant to.
    EXPECT_EQ(plain.err.empty(), c.failing_save == 0 && c.cancel_at_read == 0 && !c.cancel_after_walk) << c.name;
    if (c.failing_save > 0) {
      EXPECT_EQ(static_cast<int>(plain.saves.size()), c.failing_save - 1) << c.name;
    }
    if (c.cancel_at_read == 700) {
      // The notes read after the first 500 sit in an open batch, which is not flushed once the
      // comparison has failed.
      EXPECT_EQ(plain.counts.Indexed, static_cast<int64_t>(kBatchNotes)) << c.name;
    }
  }
}

TEST(ScanFakes, AVanishedNoteIsCountedAndKept) {
  TempTree tree({File("a.md", "# A\n")});
  Faked f;
  // The held size of 99 differs from the file's, so the note is not taken as unchanged and the
  // scan tries to read it.
  f.notes->Hold({.Path = "a.md", .Size = 99});
  Ports ports = f.ports();
  // Deletes the file after the walk listed it and just before the read, which then fails with a
  // not-exist error.
  ports.readers = std::make_shared<GrowingReaders>([&](std::string_view) { fs::remove(tree.Path("a.md")); });
  auto got = Scan(ports, {}, false, nullptr).Execute(base::Context::Background(), VaultAt(tree));
  EXPECT_FALSE(got.Err) << got.Err.Message();
  EXPECT_EQ(got.Value, (ScanResult{.Notes = 1, .Vanished = 1}));
  // The path was marked as seen before the read, so it is not among the gone ones. A file missing
  // from the walk itself would be removed from the index.
  EXPECT_TRUE(f.notes->held.contains("a.md"));
}

TEST(Walks, ASecondScanWaitsForTheTurnAndGivesUpWithItsContext) {
  Walks walks;
  const shared::note::domain::VaultID vault("v");
  auto first = walks.StartOne(base::Context::Background(), vault);
  ASSERT_TRUE(first);
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  // The cancel may come before StartOne looks at the context or while it waits; both paths must
  // end with the context's error.
  std::thread canceller([&] { cancel(); });
  auto waiting = walks.StartOne(ctx, vault);
  canceller.join();
  ASSERT_FALSE(waiting);
  EXPECT_TRUE(base::Is(waiting.error(), base::ErrCanceled()));
  // Another vault never waits.
  auto other = walks.StartOne(base::Context::Background(), shared::note::domain::VaultID("w"));
  ASSERT_TRUE(other);
  other->Release();
  // Released from another thread, so the call below may already be waiting and need the wake-up,
  // or may find the turn free at once. The abandoned wait above must not have taken the turn with
  // it.
  std::thread later([&] { first->Release(); });
  auto second = walks.StartOne(base::Context::Background(), vault);
  later.join();
  ASSERT_TRUE(second);
  second->Release();
}

}  // namespace
}  // namespace quorl::core::kernel::usecase::vault::scan
