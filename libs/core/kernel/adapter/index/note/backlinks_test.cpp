/*
 * Puts one table of expected backlinks to the index's link look-ups and checks that each form
 * gives the same answers. The fixture fills two vaults with notes whose links differ in folder,
 * case, identifier and scheme; the table is then run through the one-note form and the batch form,
 * with a cache and without, and once during a bulk load. Other tests count the traced statements
 * to see when the cache spares the database, and check candidates, file paths and links as
 * written.
 */
#include <gtest/gtest.h>

#include <map>

#include "core/kernel/adapter/index/note/queries.h"
#include "core/kernel/adapter/index/note/query_reads.h"
#include "core/kernel/adapter/index/note/testing/reads.h"
#include "core/kernel/adapter/index/note/repository.h"
#include "core/kernel/adapter/index/note/testing/notes.h"
#include "core/kernel/adapter/index/open.h"
#include "core/kernel/adapter/index/testing/temp_index.h"

namespace quorl::core::kernel::adapter::index::note {
namespace {

using testing::MakeNote;
using testing::ShowLinks;
using testing::To;

using index::testing::kV1;
using index::testing::kV2;
// Carried by one note only, Id.md in kV1. far.md in kV2 links to it as well, which must not add a
// backlink.
const std::string kID = "01HZZZZZZZZZZZZZZZZZZZZZID";
// Carried by a note in each vault, copy/Here.md and copy/There.md, so that resolving it means
// choosing a vault.
const std::string kCopied = "01HZZZZZZZZZZZZZZZZZZZCOPY";


// Each test starts from the same two saved vaults and a cache that is emptied through the
// database's feed. Tests hand over either this cache or null.
class BacklinksTest : public index::testing::IndexTest {
 protected:
  // The base set-up has to run first, since db_ is used right after it.
  void SetUp() override {
    IndexTest::SetUp();
    cache_ = std::make_shared<Cache>();
    // The watcher holds its own share of the cache, so a callback cannot meet a freed one. It is
    // in place before the saves below.
    invalidating_ = db_->feed()->WatchAll([cache = cache_] { cache->Invalidate(); });
    Repository repo(db_->write(), nullptr, db_->feed());
    // Entropy stands in two folders and Solo in one, which gives an ambiguous and a plain name.
    // s.md spells Solo in four ways, and n.md holds an identifier link with nothing after the
    // scheme, next to NoID.md, which has no identifier.
    ASSERT_TRUE(repo.Save(ctx_, kV1,
                          {
                              MakeNote({.path = "a/Entropy.md"}),
                              MakeNote({.path = "b/Entropy.md"}),
                              MakeNote({.path = "a/x.md", .links = {To("Entropy"), To("b/Entropy", "parent")}}),
                              MakeNote({.path = "c/y.md", .links = {To("Entropy"), To("https://x.org/Entropy")}}),
                              MakeNote({.path = "Solo.md", .links = {To("Solo", "jump")}}),
                              MakeNote({.path = "s.md",
                                        .links = {To("SOLO"), To("Solo.md"), To("elsewhere/Solo"), To("Solo")}}),
                              MakeNote({.path = "NoID.md"}),
                              MakeNote({.path = "n.md", .links = {To("note://"), To("note://" + kID), To("NoID")}}),
                              MakeNote({.path = "Id.md", .id = kID}),
                              MakeNote({.path = "copy/Here.md", .id = kCopied}),
                          }));
    // Both targets of far.md exist only in kV1. None of its links appears in the table, so a
    // look-up that forgot to filter by vault would fail there.
    ASSERT_TRUE(repo.Save(ctx_, kV2,
                          {
                              MakeNote({.path = "far.md", .links = {To("note://" + kID), To("Solo")}}),
                              MakeNote({.path = "copy/There.md", .links = {To("note://" + kCopied)}, .id = kCopied}),
                          }));
    // Written straight into the table, past the repository, to get a source that is not a note but
    // shares the name Solo. Row 1 is kV1, where ListFilePaths is expected to find it.
    Exec("INSERT INTO sources (vault_id, path, kind, size, modified_at) VALUES (1, 'Solo.png', 'image', 1, 1)");
  }

  std::shared_ptr<Cache> cache_;
  base::Listening invalidating_;
};

// Every backlink of every path, through the one-note form.
const std::map<std::pair<std::string, std::string>, std::vector<std::string>>& Golden() {
  // Keyed by vault and path, with the links as ShowLinks prints them: source, link as addressed,
  // resolved path and vault, then the relation in brackets. The order of the strings counts. The
  // map is never deleted, so the returned reference stays valid until the process ends.
  static const auto* golden = new std::map<std::pair<std::string, std::string>, std::vector<std::string>>{
      // Same folder settles a/x.md's link; c/y.md's is the nearest-folder
      // guess, so it is a backlink of a/Entropy.md only, marked.
      {{"V1", "a/Entropy.md"},
       {"a/x.md: name://Entropy -> a/Entropy.md @V1 (ref)", "c/y.md: name://Entropy -> a/Entropy.md @V1 ambiguous (ref)"}},
      {{"V1", "b/Entropy.md"}, {"a/x.md: name://b/Entropy -> b/Entropy.md @V1 (parent)"}},
      // One note of the name takes every link to it, whatever folder the
      // link names; a note linking twice counts twice; a self link counts.
      {{"V1", "Solo.md"},
       {"Solo.md: name://Solo -> Solo.md @V1 (jump)", "s.md: name://SOLO -> Solo.md @V1 (ref)",
        "s.md: name://Solo.md -> Solo.md @V1 (ref)", "s.md: name://elsewhere/Solo -> Solo.md @V1 (ref)",
        "s.md: name://Solo -> Solo.md @V1 (ref)"}},
      // Identifier links never reach a note without one, not even empty ones.
      {{"V1", "NoID.md"}, {"n.md: name://NoID -> NoID.md @V1 (ref)"}},
      // Only links of the same vault count, even by identifier.
      {{"V1", "Id.md"}, {"n.md: note://" + kID + " -> Id.md @V1 (ref)"}},
      // The copy in the vault whose identity sorts first takes the
      // identifier links of both vaults; the other copy gets none.
      {{"V1", "copy/Here.md"}, {}},
      {{"V2", "copy/There.md"}, {}},
      {{"V1", "Solo.png"}, {}},
      {{"V1", "nowhere.md"}, {}},
      {{"V9", "Solo.md"}, {}},
  };
  return *golden;
}

TEST_F(BacklinksTest, GoldenBacklinksOfOneNote) {
  for (const auto& [where, want] : Golden()) {
    // The second round passes null, so the same answers must come from the database alone.
    for (auto cache : {cache_, std::shared_ptr<Cache>()}) {
      auto got = Queries(db_->read(), cache).GetBacklinks(ctx_, VaultID(where.first), where.second);
      ASSERT_TRUE(got) << got.error().Message();
      EXPECT_EQ(ShowLinks(*got), want) << where.first << " " << where.second;
    }
  }
}

// A first load in bulk builds the link indexes at its end: a look-up while
// it runs reads the links in full and answers the same.
TEST_F(BacklinksTest, ABulkLoadUnderWayAnswersTheSame) {
  DatabaseMaintenance maintenance = db_->Maintenance();
  ASSERT_TRUE(maintenance.StartBulkLoad(ctx_));
  // The vaults are already filled, yet starting the load has taken the link indexes away. Without
  // this check the look-ups below could pass by still using them.
  ASSERT_EQ(Count("SELECT count(*) FROM sqlite_schema WHERE name GLOB 'links_by_*'"), 0);
  QueryReads reads(db_->read(), nullptr);
  for (const auto& [where, want] : Golden()) {
    auto got = Queries(db_->read(), nullptr).GetBacklinks(ctx_, VaultID(where.first), where.second);
    ASSERT_TRUE(got) << got.error().Message();
    EXPECT_EQ(ShowLinks(*got), want) << where.first << " " << where.second;
  }
  // Two links of a/x.md and two of c/y.md. The web address counts too, because its last part is
  // Entropy.
  auto by_name = reads.ListLinksByName(ctx_, kV1, "entropy");
  ASSERT_TRUE(by_name) << by_name.error().Message();
  EXPECT_EQ(by_name->size(), 4u);
  ASSERT_TRUE(maintenance.EndBulkLoad(ctx_));
  // Ending the load must bring both indexes back.
  EXPECT_EQ(Count("SELECT count(*) FROM sqlite_schema WHERE name GLOB 'links_by_*'"), 2);
}

TEST_F(BacklinksTest, BatchesAnswerAsTheOneNoteForms) {
  // Grouped by vault, as a batch takes one vault: eight paths for V1, one each for V2 and V9.
  std::map<std::string, std::vector<std::string>> paths;
  for (const auto& [where, want] : Golden()) paths[where.first].push_back(where.second);
  for (auto cache : {cache_, std::shared_ptr<Cache>()}) {
    QueryReads reads(db_->read(), cache);
    for (const auto& [vault, list] : paths) {
      auto got = reads.GetBacklinksOf(ctx_, VaultID(vault), list);
      ASSERT_TRUE(got) << got.error().Message();
      for (const std::string& path : list) {
        const auto& want = Golden().at({vault, path});
        auto it = got->find(path);
        // A path with none is absent, never present and empty.
        if (want.empty()) {
          EXPECT_EQ(it, got->end()) << vault << " " << path;
          continue;
        }
        // Asserted, not expected, because the next line reads through the iterator.
        ASSERT_NE(it, got->end()) << vault << " " << path;
        EXPECT_EQ(ShowLinks(it->second), want) << vault << " " << path;
      }
    }
  }
}

TEST_F(BacklinksTest, LinksOfManyNotes) {
  QueryReads reads(db_->read(), nullptr);
  // Six paths, of which a/x.md is listed twice and three have no links to give, so two entries
  // remain.
  auto got = reads.GetLinksOf(ctx_, kV1, {"a/x.md", "c/y.md", "a/Entropy.md", "Solo.png", "nowhere.md", "a/x.md"});
  ASSERT_TRUE(got) << got.error().Message();
  // Both link to Entropy, each in its own list; notes without links and
  // paths that are no note are absent.
  EXPECT_EQ(got->size(), 2u);
  EXPECT_EQ(ShowLinks(got->at("a/x.md")), (std::vector<std::string>{"a/x.md: name://Entropy -> a/Entropy.md @V1 (ref)",
                                                                   "a/x.md: name://b/Entropy -> b/Entropy.md @V1 (parent)"}));
  // The web address stays in the forward links with no path or vault after the arrow.
  EXPECT_EQ(ShowLinks(got->at("c/y.md")),
            (std::vector<std::string>{"c/y.md: name://Entropy -> a/Entropy.md @V1 ambiguous (ref)",
                                      "c/y.md: https://x.org/Entropy ->  (ref)"}));
}

TEST_F(BacklinksTest, NoPathsTouchNeitherTheDatabaseNorTheCache) {
  // Drops the statements of the set-up, so that the count below covers only the two batches.
  ClearTrace();
  QueryReads reads(db_->read(), cache_);
  EXPECT_TRUE(reads.GetLinksOf(ctx_, kV1, {})->empty());
  EXPECT_TRUE(reads.GetBacklinksOf(ctx_, kV1, {})->empty());
  EXPECT_EQ(traced_.size(), 0u);
  EXPECT_FALSE(IsVaultGraphLoaded(cache_.get(), kV1));
  EXPECT_FALSE(GetVaultRow(cache_.get(), kV1).has_value());
}

TEST_F(BacklinksTest, ASecondBatchWithoutAChangeReadsNothing) {
  QueryReads reads(db_->read(), cache_);
  // One path is enough to fill the cache for the vault: the next calls ask for other paths and for
  // the other direction, and still no statement may be traced.
  ASSERT_TRUE(reads.GetLinksOf(ctx_, kV1, {"a/x.md"}));
  ClearTrace();
  auto links = reads.GetLinksOf(ctx_, kV1, {"s.md", "c/y.md", "nowhere.md"});
  auto backlinks = reads.GetBacklinksOf(ctx_, kV1, {"Solo.md", "NoID.md"});
  EXPECT_EQ(traced_.size(), 0u);
  ASSERT_TRUE(links && backlinks);
  // s.md and c/y.md; nowhere.md is absent.
  EXPECT_EQ(links->size(), 2u);
  // Four links from s.md and the note's link to itself.
  EXPECT_EQ(backlinks->at("Solo.md").size(), 5u);
}

TEST_F(BacklinksTest, ACancelledBatchAnswersTheContextsError) {
  // Cancelled before the first read. The batches must fail, since an empty answer would read as
  // notes without links.
  auto [ctx, cancel] = base::WithCancel(ctx_);
  cancel();
  for (auto cache : {cache_, std::shared_ptr<Cache>()}) {
    QueryReads reads(db_->read(), cache);
    EXPECT_FALSE(reads.GetLinksOf(ctx, kV1, {"s.md"}));
    EXPECT_FALSE(reads.GetBacklinksOf(ctx, kV1, {"Solo.md"}));
  }
}

TEST_F(BacklinksTest, NoteCandidatesFilePathsAndLinksByName) {
  QueryReads reads(db_->read(), cache_);
  using Paths = std::vector<std::string>;
  using shared::note::domain::ParseAddress;
  // Candidates are not narrowed by folder: both notes of the name come back.
  EXPECT_EQ(*reads.GetNoteCandidates(ctx_, kV1, ParseAddress("Entropy")), (Paths{"a/Entropy.md", "b/Entropy.md"}));
  // Case and extension are folded, and Solo.png is left out although it shares the name.
  EXPECT_EQ(*reads.GetNoteCandidates(ctx_, kV1, ParseAddress("solo.MD")), (Paths{"Solo.md"}));
  // Candidates by identifier stay inside the vault asked for, so each copy is found in its own.
  // Resolving the same address would settle on one copy for both vaults.
  EXPECT_EQ(*reads.GetNoteCandidates(ctx_, kV1, ParseAddress("note://" + kCopied)), (Paths{"copy/Here.md"}));
  EXPECT_EQ(*reads.GetNoteCandidates(ctx_, kV2, ParseAddress("note://" + kCopied)), (Paths{"copy/There.md"}));
  // A note of another vault carries it: nothing here.
  EXPECT_EQ(*reads.GetNoteCandidates(ctx_, kV2, ParseAddress("note://" + kID)), Paths());
  // A web address names no note, even when its last part matches one.
  EXPECT_EQ(*reads.GetNoteCandidates(ctx_, kV1, ParseAddress("https://x.org/Entropy")), Paths());
  // An unknown vault gives an empty list and not an error.
  EXPECT_EQ(*reads.GetNoteCandidates(ctx_, VaultID("V9"), ParseAddress("Entropy")), Paths());

  Exec("INSERT INTO sources (vault_id, path, kind, size, modified_at) VALUES (1, 'a/doc.pdf', 'pdf', 1, 1)");
  // Notes are left out. The order is by bytes, so the capital S comes before the small a.
  EXPECT_EQ(*reads.ListFilePaths(ctx_, kV1), (Paths{"Solo.png", "a/doc.pdf"}));
  EXPECT_EQ(*reads.ListFilePaths(ctx_, kV2), Paths());
  EXPECT_EQ(*reads.ListFilePaths(ctx_, VaultID("V9")), Paths());

  // As written, whatever they resolve to; only this vault's notes.
  auto by_name = reads.ListLinksByName(ctx_, kV1, "solo");
  ASSERT_TRUE(by_name) << by_name.error().Message();
  // Nothing follows the arrows, since these links were not resolved.
  EXPECT_EQ(ShowLinks(*by_name), (std::vector<std::string>{"Solo.md: name://Solo ->  (jump)", "s.md: name://SOLO ->  (ref)",
                                                         "s.md: name://Solo.md ->  (ref)",
                                                         "s.md: name://elsewhere/Solo ->  (ref)",
                                                         "s.md: name://Solo ->  (ref)"}));
  // The match is on the last part of the target, which brings in b/Entropy and the web address
  // too.
  EXPECT_EQ(ShowLinks(*reads.ListLinksByName(ctx_, kV1, "entropy")),
            (std::vector<std::string>{"a/x.md: name://Entropy ->  (ref)", "a/x.md: name://b/Entropy ->  (parent)",
                                      "c/y.md: name://Entropy ->  (ref)", "c/y.md: https://x.org/Entropy ->  (ref)"}));
  EXPECT_TRUE(reads.ListLinksByName(ctx_, VaultID("V9"), "solo")->empty());
}

}  // namespace
}  // namespace quorl::core::kernel::adapter::index::note
