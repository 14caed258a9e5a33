/*
 * Checks filing and removal of vaults against a temporary index, mostly by counting rows table by
 * table. The fixture can fill a vault so that every table in the map below has rows for it, and
 * counts the change hook's calls. Counts are taken before and after a removal, for the removed
 * vault, for a second one that must stay untouched, and after a removal that is made to fail.
 */
#include "core/kernel/adapter/index/vault/vault.h"

#include <gtest/gtest.h>

#include <map>

#include "base/hash.h"
#include "core/kernel/adapter/index/chunk/chunk.h"
#include "core/kernel/adapter/index/chunk/vectors.h"
#include "core/kernel/adapter/index/note/repository.h"
#include "core/kernel/adapter/index/note/testing/notes.h"
#include "core/kernel/adapter/index/testing/temp_index.h"

namespace quorl::core::kernel::adapter::index::vault {
namespace {

using shared::note::domain::Chunk;
using shared::note::domain::Heading;

const base::Context kCtx = base::Context::Background();
const VaultID kV1("V1");
const VaultID kV2("V2");

// Every table that holds rows of a vault, each with the rows of vault ?1.
const std::map<std::string, std::string> kVaultRows = {
    {"vaults", "SELECT count(*) FROM vaults WHERE id = ?1"},
    {"sources", "SELECT count(*) FROM sources WHERE vault_id = ?1"},
    {"notes", "SELECT count(*) FROM notes WHERE vault_id = ?1"},
    {"headings", "SELECT count(*) FROM headings h JOIN notes n ON n.source_id = h.note_id WHERE n.vault_id = ?1"},
    {"links", "SELECT count(*) FROM links l JOIN notes n ON n.source_id = l.note_id WHERE n.vault_id = ?1"},
    {"problems", "SELECT count(*) FROM problems p JOIN notes n ON n.source_id = p.note_id WHERE n.vault_id = ?1"},
    {"chunks", "SELECT count(*) FROM chunks WHERE vault_id = ?1"},
    {"change_feeds", "SELECT count(*) FROM change_feeds WHERE vault_id = ?1"},
    {"file_changes", "SELECT count(*) FROM file_changes WHERE vault_id = ?1"},
    {"chunks_vec", "SELECT count(*) FROM chunks_vec WHERE vault_id = ?1"},
    {"chunks_fts", "SELECT count(*) FROM chunks_fts WHERE rowid IN (SELECT id FROM chunks WHERE vault_id = ?1)"},
    {"sections_fts", "SELECT count(*) FROM sections_fts WHERE rowid IN (SELECT id FROM chunks WHERE vault_id = ?1)"},
    {"titles_fts", "SELECT count(*) FROM titles_fts WHERE rowid IN (SELECT source_id FROM notes WHERE vault_id = ?1)"},
    {"headings_fts", "SELECT count(*) FROM headings_fts WHERE rowid IN (SELECT h.id FROM headings h JOIN notes n ON "
                     "n.source_id = h.note_id WHERE n.vault_id = ?1)"},
};

class VaultTest : public ::testing::Test {
 protected:
  Repository repo() {
    // Each call gives a new Repository over the same write pool, and all of them raise the same
    // counter, so the count runs on through the whole test.
    return Repository(index_.write()).OnChange([this] { ++changed_; });
  }

  // Two notes with headings, links, a problem, chunks with section names,
  // and a vector for each small chunk.
  void Fill(const VaultID& vault) {
    // The vault must be registered first. The notes and chunks are saved before the vectors,
    // because a vector needs the id of a stored chunk.
    std::vector<shared::note::domain::NoteChunks> notes;
    for (const char* path : {"a.md", "dir/b.md"}) {
      auto nc = note::testing::MakeNote({.path = path, .links = {note::testing::To("Other")}});
      nc.Note.Problems = {"a problem"};
      nc.Headings = {Heading{1, "Intro", 0, 0}, Heading{2, "Method", 3, 10}};
      // One large chunk holds one small chunk. The small one carries the section name, so the
      // table of section names gets rows too.
      nc.Chunks = {Chunk{0, 20, "", "intro and method", {}, {Chunk{0, 8, "Intro", "intro words", {"Intro"}, {}}}}};
      notes.push_back(std::move(nc));
    }
    auto saved = note::Repository(index_.write(), nullptr, index_.db().feed()).Save(kCtx, vault, notes);
    ASSERT_TRUE(saved) << saved.error().Message();

    std::vector<chunk::Vector> vectors;
    // The ids are given by the database on saving, so they are read back here. Only the small
    // chunks have a parent, which makes one id for each of the two notes.
    for (const std::string& id : Ids("SELECT id FROM chunks WHERE parent_id IS NOT NULL AND vault_id = "
                                     "(SELECT id FROM vaults WHERE identifier = ?1)",
                                     vault)) {
      // Hashes the text of the small chunks set above; the two strings must stay the same for the
      // hash to belong to them.
      const auto raw = base::Sha256Raw("intro words");
      vectors.push_back(chunk::Vector{std::stoll(id), std::vector<uint8_t>(raw.begin(), raw.end()), "r", {1, 2},
                                      std::vector<uint8_t>(128, 0x80)});
    }
    ASSERT_TRUE(chunk::Repository(index_.write(), nullptr).SaveVectors(kCtx, vectors));
  }

  // Binds the vault's identifier, such as "V1", while Counts binds the row number. Ids come back
  // as text, and the caller turns them into numbers.
  std::vector<std::string> Ids(const std::string& sql, const VaultID& vault) {
    std::vector<std::string> out;
    auto rows = index_.write().QueryContext(kCtx, sql, {vault.view()});
    EXPECT_TRUE(rows);
    // Testing rows again keeps a failed query from being read: the failure is reported above and
    // the list comes back empty.
    while (rows && rows->Next()) {
      std::string v;
      EXPECT_TRUE(rows->Scan(v));
      out.push_back(v);
    }
    return out;
  }

  // Every query in the map takes the row number as ?1, so it can still be asked after the vault's
  // own row is gone.
  std::map<std::string, int64_t> Counts(int64_t row) {
    std::map<std::string, int64_t> counts;
    for (const auto& [table, sql] : kVaultRows) counts[table] = index_.Int(sql, {row});
    return counts;
  }

  testing::TempIndex index_;
  int changed_ = 0;
};

TEST_F(VaultTest, RegisteringTwiceKeepsOneRowAndItsFeed) {
  ASSERT_TRUE(repo().Register(kCtx, kV1));
  const std::string feed = index_.Text("SELECT feed_id FROM change_feeds");
  EXPECT_EQ(feed.size(), 32u);
  ASSERT_TRUE(repo().Register(kCtx, kV1));
  EXPECT_EQ(index_.Int("SELECT count(*) FROM vaults"), 1);
  EXPECT_EQ(index_.Int("SELECT count(*) FROM change_feeds"), 1);
  EXPECT_EQ(index_.Text("SELECT feed_id FROM change_feeds"), feed);
  // The hook runs for the second registration too, although the vault had its row and feed
  // already.
  EXPECT_EQ(changed_, 2);

  ASSERT_TRUE(repo().Register(kCtx, kV2));
  EXPECT_EQ(index_.Int("SELECT count(DISTINCT feed_id) FROM change_feeds"), 2);
  EXPECT_TRUE(Repository(index_.write()).Register(kCtx, VaultID("V3")));  // no hook
  // The count went from 2 to 3 through V2 alone, as V3 was filed by a Repository without a hook.
  EXPECT_EQ(changed_, 3);
}

TEST_F(VaultTest, UnregisteringAnUnknownVaultSucceedsAndStillTellsOfIt) {
  // Nothing was registered in this test, so the removal finds no row and ends as a success.
  ASSERT_TRUE(repo().Unregister(kCtx, kV1));
  EXPECT_EQ(changed_, 1);
}

TEST_F(VaultTest, UnregisteringRemovesEveryRowOfTheVaultAndNoOther) {
  ASSERT_TRUE(repo().Register(kCtx, kV1));
  ASSERT_TRUE(repo().Register(kCtx, kV2));
  Fill(kV1);
  Fill(kV2);
  const int64_t row1 = index_.Int("SELECT id FROM vaults WHERE identifier = 'V1'");
  const int64_t row2 = index_.Int("SELECT id FROM vaults WHERE identifier = 'V2'");
  const auto before1 = Counts(row1);
  const auto before2 = Counts(row2);
  // Without rows in every table beforehand, the zeros expected after the removal would prove
  // nothing.
  for (const auto& [table, n] : before1) EXPECT_GT(n, 0) << table;  // the fixture fills every table
  // The former rows of the vault's chunks, notes and headings, to look for
  // in the virtual tables once those are gone.
  const std::string chunks = index_.Text("SELECT json_group_array(id) FROM chunks WHERE vault_id = ?1", {row1});
  const std::string notes = index_.Text("SELECT json_group_array(source_id) FROM notes WHERE vault_id = ?1", {row1});
  const std::string headings = index_.Text(
      "SELECT json_group_array(h.id) FROM headings h JOIN notes n ON n.source_id = h.note_id WHERE n.vault_id = ?1",
      {row1});

  ASSERT_TRUE(repo().Unregister(kCtx, kV1));
  // Two registrations and one removal; Fill does not go through repo() and so does not count.
  EXPECT_EQ(changed_, 3);
  for (const auto& [table, n] : Counts(row1)) EXPECT_EQ(n, 0) << table;
  // Compares all the tables of the second vault at once, so a clear that reached too far shows up
  // here.
  EXPECT_EQ(Counts(row2), before2);
  // The counts above find full-text rows through chunks, notes and headings, so they drop to zero
  // once those are gone, even if full-text rows stayed behind. Looking for the ids saved earlier
  // shows such leftovers.
  const std::string in = " WHERE rowid IN (SELECT value FROM json_each(?1))";
  EXPECT_EQ(index_.Int("SELECT count(*) FROM chunks_fts" + in, {chunks}), 0);
  EXPECT_EQ(index_.Int("SELECT count(*) FROM sections_fts" + in, {chunks}), 0);
  EXPECT_EQ(index_.Int("SELECT count(*) FROM chunks_vec WHERE chunk_id IN (SELECT value FROM json_each(?1))",
                       {chunks}),
            0);
  EXPECT_EQ(index_.Int("SELECT count(*) FROM titles_fts" + in, {notes}), 0);
  EXPECT_EQ(index_.Int("SELECT count(*) FROM headings_fts" + in, {headings}), 0);
  // Every full-text row left belongs to the other vault.
  EXPECT_EQ(index_.Int("SELECT count(*) FROM chunks_fts"), before2.at("chunks_fts"));
  EXPECT_EQ(index_.Int("SELECT count(*) FROM titles_fts"), before2.at("titles_fts"));
  EXPECT_EQ(index_.Int("SELECT count(*) FROM headings_fts"), before2.at("headings_fts"));
  EXPECT_EQ(index_.Int("SELECT count(*) FROM chunks_vec"), before2.at("chunks_vec"));

  // Filed again, it starts empty with a new feed.
  ASSERT_TRUE(repo().Register(kCtx, kV1));
  // Looked up by identifier, since the vault may have a different row number now.
  EXPECT_EQ(index_.Int("SELECT count(*) FROM sources s JOIN vaults v ON v.id = s.vault_id WHERE v.identifier = 'V1'"),
            0);
}

TEST_F(VaultTest, AFailingStatementRollsEverythingBackAndTellsNoOne) {
  ASSERT_TRUE(repo().Register(kCtx, kV1));
  Fill(kV1);
  const int64_t row = index_.Int("SELECT id FROM vaults");
  const auto before = Counts(row);
  // Forgets the call made by the registration, so that the zero below speaks for the failed
  // removal alone.
  changed_ = 0;
  // The write pool is one connection, so a trigger of its own stops the
  // last statement.
  index_.Exec("CREATE TEMP TRIGGER keep BEFORE DELETE ON vaults BEGIN SELECT RAISE(ABORT, 'kept'); END");
  // The trigger stops "delete", the last of the six statements, so the five clears before it have
  // already run in the transaction.
  auto failed = repo().Unregister(kCtx, kV1);
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().Message().starts_with("delete: ")) << failed.error().Message();
  // Equal counts in every table show that those clears were undone as well.
  EXPECT_EQ(Counts(row), before);
  EXPECT_EQ(changed_, 0);
}

}  // namespace
}  // namespace quorl::core::kernel::adapter::index::vault
