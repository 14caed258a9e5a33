/*
 * Runs the link queries against a temporary index holding two small vaults, and checks which note
 * a written link resolves to, how repeated links are merged, which statements run and when the
 * cache may answer. The fixture ties the database's change feed to the cache, so a published write
 * empties it. Most tests read a note through Links, which spells each resolved link as one line to
 * compare. Tests that count statements clear the trace after the cache has been warmed or emptied
 * and before the call they measure; another order would count the preparation too.
 */
#include <gtest/gtest.h>

#include <map>

#include "base/format.h"
#include "core/kernel/adapter/index/chunk/chunk.h"
#include "core/kernel/adapter/index/note/cache.h"
#include "core/kernel/adapter/index/note/queries.h"
#include "core/kernel/adapter/index/note/repository.h"
#include "core/kernel/adapter/index/note/resolution.h"
#include "core/kernel/adapter/index/note/testing/notes.h"
#include "core/kernel/adapter/index/testing/temp_index.h"

namespace quorl::core::kernel::adapter::index::note {
namespace {

using shared::note::domain::LinkRole;
using testing::MakeNote;
using testing::To;

using index::testing::kV1;
using index::testing::kV2;
// kShared is given to one note in each vault and kOnlyV1 to a note of V1 alone. The last two
// belong to no note, so links to them stay unresolved.
const std::string kShared = "01HZZZZZZZZZZZZZZZZZZZSHRD";
const std::string kOnlyV1 = "01HZZZZZZZZZZZZZZZZZZZONE1";
const std::string kNone = "01HZZZZZZZZZZZZZZZZZZZNONE";
const std::string kNone2 = "01HZZZZZZZZZZZZZZZZZZNONE2";

// One resolved link as the golden tables spell it.
std::string Show(const ResolvedLink& l) {
  std::string s = l.Target.String() + " -> " + l.To;
  if (!l.ToVault.empty()) s += " @" + l.ToVault.str();
  if (l.IsAmbiguous) s += " ambiguous";
  s += " (" + l.Role.str() + ")";
  return s;
}

class LinksTest : public index::testing::IndexTest {
 protected:
  void SetUp() override {
    IndexTest::SetUp();
    cache_ = std::make_shared<Cache>();
    // The callback holds its own shared pointer, so a test that resets cache_ still leaves it a
    // live cache to empty.
    invalidating_ = db_->feed()->WatchAll([cache = cache_] { cache->Invalidate(); });
    Repository repo(db_->write(), nullptr, db_->feed());
    // ASSERT_TRUE leaves just the lambda: after a failed save SetUp goes on to its next step, and
    // gtest then skips the test body because of the fatal failure.
    auto save = [&](const VaultID& vault, std::vector<NoteChunks> notes) {
      auto done = repo.Save(ctx_, vault, notes);
      ASSERT_TRUE(done) << done.error().Message();
    };
    save(kV1, {
                  MakeNote({.path = "a/Entropy.md"}),
                  MakeNote({.path = "b/Entropy.md"}),
                  MakeNote({.path = "a/x.md",
                            .links = {To("Entropy"), To("b/Entropy"), To("x", "parent"), To("NOTES/TARGET")}}),
                  MakeNote({.path = "c/x.md", .links = {To("Entropy"), To("энтропия"), To("case"), To("Case")}}),
                  MakeNote({.path = "Энтропия.md"}),
                  MakeNote({.path = "notes/Target.md"}),
                  MakeNote({.path = "Case.md"}),
                  MakeNote({.path = "case.md"}),
                  MakeNote({.path = "caf\u00e9.md"}),
                  MakeNote({.path = "the\u0301.md"}),
                  MakeNote({.path = "n.md",
                            .links = {To("cafe\u0301"), To("th\u00e9"), To("note://" + kShared),
                                      To("note://" + kNone), To("Missing"), To("Missing"), To("https://x.org"),
                                      To("https://x.org")}}),
                  MakeNote({.path = "one.md", .links = {To("note://" + kNone)}}),
                  MakeNote({.path = "two.md", .links = {To("note://" + kNone), To("note://" + kNone2)}}),
                  MakeNote({.path = "dd.md",
                            .links = {To("P"), To("P", "parent"), To("P"), To("Q", "parent"), To("Q", "jump")}}),
                  MakeNote({.path = "P.md"}),
                  MakeNote({.path = "Q.md"}),
                  MakeNote({.path = "id/shared.md", .id = kShared}),
                  MakeNote({.path = "a.md", .id = kOnlyV1}),
              });
    // V2 repeats the identifier kShared under another path and the path a.md without an
    // identifier, so that links can be seen to cross vaults by identifier and to stay inside by
    // name.
    save(kV2, {
                  MakeNote({.path = "id/shared-copy.md", .id = kShared}),
                  MakeNote({.path = "a.md"}),
                  MakeNote({.path = "e.md", .links = {To("note://" + kOnlyV1), To("a")}}),
                  MakeNote({.path = "w.md", .links = {To("note://" + kShared), To("Entropy")}}),
              });
    // A source that is no note, put in vault 1, which is V1 as the first vault saved. Its links
    // are asked for later and must come back as an empty list, not as an error.
    Exec("INSERT INTO sources (vault_id, path, kind, size, modified_at) VALUES (1, 'pic.png', 'image', 1, 1)");
  }

  // Built anew for each call, so it takes whatever cache_ holds at that moment, null included.
  Queries queries() { return Queries(db_->read(), cache_); }

  // A failed read is recorded and answered as an empty list, so the caller's own comparison still
  // runs.
  std::vector<std::string> Links(const VaultID& vault, const std::string& path) {
    auto got = queries().GetLinks(ctx_, vault, path);
    EXPECT_TRUE(got) << got.error().Message();
    std::vector<std::string> out;
    if (!got) return out;
    for (const auto& l : *got) {
      EXPECT_EQ(l.From, path);
      out.push_back(Show(l));
    }
    return out;
  }

  std::shared_ptr<Cache> cache_;
  base::Listening invalidating_;
};

TEST_F(LinksTest, GoldenLinksOfEveryNote) {
  // In a/x.md the Entropy of the same folder wins outright; c/x.md has none beside it, so the
  // choice is marked ambiguous. Links that land on the same note become one line: "case" and
  // "Case" both reach Case.md and the first spelling stays. In dd.md, P is written as ref, parent,
  // ref and shows as parent. Unresolved links merge by their target, as the two Missing do. A path
  // without a note and a vault without a row both give an empty list.
  const std::map<std::pair<std::string, std::string>, std::vector<std::string>> golden = {
      {{"V1", "a/x.md"},
       {"name://Entropy -> a/Entropy.md @V1 (ref)", "name://b/Entropy -> b/Entropy.md @V1 (ref)",
        "name://x -> a/x.md @V1 (parent)", "name://NOTES/TARGET -> notes/Target.md @V1 (ref)"}},
      {{"V1", "c/x.md"},
       {"name://Entropy -> a/Entropy.md @V1 ambiguous (ref)", "name://энтропия -> Энтропия.md @V1 (ref)",
        "name://case -> Case.md @V1 (ref)"}},
      {{"V1", "n.md"},
       {"name://cafe\u0301 -> caf\u00e9.md @V1 (ref)", "name://th\u00e9 -> the\u0301.md @V1 (ref)",
        "note://" + kShared + " -> id/shared.md @V1 (ref)", "note://" + kNone + " ->  (ref)",
        "name://Missing ->  (ref)", "https://x.org ->  (ref)"}},
      {{"V1", "dd.md"}, {"name://P -> P.md @V1 (parent)", "name://Q -> Q.md @V1 (parent)"}},
      {{"V1", "a/Entropy.md"}, {}},
      {{"V1", "pic.png"}, {}},
      {{"V1", "nowhere.md"}, {}},
      {{"V2", "e.md"}, {"note://" + kOnlyV1 + " -> a.md @V1 (ref)"}},
      // The identifier lands in the vault that sorts first, not the run's;
      // a name never leaves the run's vault.
      {{"V2", "w.md"}, {"note://" + kShared + " -> id/shared.md @V1 (ref)", "name://Entropy ->  (ref)"}},
      {{"V3", "a/x.md"}, {}},
  };
  for (const auto& [where, want] : golden) {
    EXPECT_EQ(Links(VaultID(where.first), where.second), want) << where.first << " " << where.second;
  }
}

TEST_F(LinksTest, GoldenLinksWithoutACache) {
  // The queries now get a null cache and must give the same three lines as the golden table, the
  // ambiguous one included.
  cache_.reset();
  EXPECT_EQ(Links(kV1, "c/x.md"),
            (std::vector<std::string>{"name://Entropy -> a/Entropy.md @V1 ambiguous (ref)",
                                      "name://энтропия -> Энтропия.md @V1 (ref)",
                                      "name://case -> Case.md @V1 (ref)"}));
}

TEST_F(LinksTest, ResolveLinksAnswersResolvedAddressesAsGiven) {
  // Answers are keyed by the address exactly as it was passed, brackets and alias included, so
  // three spellings of Entropy give three entries while the repeated one gives one. Missing, the
  // unknown identifier and the web address have no entry at all.
  auto got = queries().ResolveLinks(ctx_, kV1, "a/x.md",
                                    {"Entropy", "Entropy", "[[Entropy|the law]]", "Missing", "note://" + kNone,
                                     "note://" + kShared, "https://x.org", "entropy"});
  ASSERT_TRUE(got) << got.error().Message();
  std::map<std::string, std::string> shown;
  for (const auto& [address, link] : *got) {
    EXPECT_EQ(link.From, "a/x.md");
    shown[address] = link.To + " @" + link.ToVault.str();
  }
  EXPECT_EQ(shown, (std::map<std::string, std::string>{{"Entropy", "a/Entropy.md @V1"},
                                                       {"[[Entropy|the law]]", "a/Entropy.md @V1"},
                                                       {"entropy", "a/Entropy.md @V1"},
                                                       {"note://" + kShared, "id/shared.md @V1"}}));
  // A vault that is not in the index is a successful, empty answer.
  auto unknown = queries().ResolveLinks(ctx_, VaultID("V3"), "a/x.md", {"Entropy"});
  ASSERT_TRUE(unknown);
  EXPECT_TRUE(unknown->empty());
}

TEST_F(LinksTest, IdentifiersAndNamesAreAskedInBatchesFromTwoOn) {
  // Fragments that tell the statements apart in the trace. When a statement is reworded its
  // fragment has to follow, or an expected count of zero would hold without proving anything.
  const std::string batch_ids = "n.identifier IN (SELECT value FROM json_each(?1))";
  const std::string single_id = "WHERE n.identifier = ?1";
  const std::string batch_names = "s.path IN (SELECT value FROM json_each(?2))";
  const std::string single_name = "n.folded_name = ?6";

  ClearTrace();
  // One identifier to look up takes the single form; two.md below, with two, takes the batch.
  Links(kV1, "one.md");
  EXPECT_EQ(Traced(batch_ids), 0);
  EXPECT_EQ(Traced(single_id), 1);

  ClearTrace();
  Links(kV1, "two.md");
  EXPECT_EQ(Traced(batch_ids), 1);
  EXPECT_EQ(Traced(single_id), 0);

  // Four names: one statement for all of them.
  ClearTrace();
  Links(kV1, "a/x.md");
  EXPECT_EQ(Traced(batch_names), 1);
  EXPECT_EQ(Traced(single_name), 0);

  // P twice and Q: one statement for both names, none per link.
  cache_->Invalidate();
  ClearTrace();
  Links(kV1, "dd.md");
  EXPECT_EQ(Traced(batch_names), 1);
  EXPECT_EQ(Traced(single_name), 0);

  // n.md holds one name that no cache knows and one the cache knows now.
  cache_->Invalidate();
  // Warms the cache with the names of c/x.md. Missing is not among them, so a single name is left
  // to ask for and the single form runs.
  Links(kV1, "c/x.md");
  ClearTrace();
  auto one = queries().ResolveLinks(ctx_, kV1, "c/x.md", {"Missing"});
  ASSERT_TRUE(one);
  EXPECT_EQ(Traced(single_name), 1);
}

TEST_F(LinksTest, ASecondReadTakesRowAndCandidatesFromTheCache) {
  const std::string vault_row = "FROM vaults WHERE identifier = ?1";
  const std::string candidates = "json_each(?2)";
  // Fills the cache with the row of V1 and the candidates of four names; the trace is cleared
  // before the second read, which is the one measured.
  Links(kV1, "a/x.md");
  ClearTrace();
  Links(kV1, "a/x.md");
  EXPECT_EQ(Traced(vault_row), 0);
  EXPECT_EQ(Traced(candidates), 0);
  EXPECT_EQ(Traced("FROM links"), 1);  // the links themselves are read every time

  // A committed write that publishes, in any vault, empties the cache.
  chunk::Repository chunks(db_->write(), db_->feed());
  ASSERT_TRUE(chunks.SaveSource(ctx_, kV2, chunk::Source{"doc.pdf", "pdf", 1, 1, "", "", ""}));
  // Looked at before the next Links call, which would store the row again. The write went to V2,
  // yet the row of V1 is gone.
  EXPECT_FALSE(GetVaultRow(cache_.get(), kV1).has_value());
  ClearTrace();
  Links(kV1, "a/x.md");
  EXPECT_EQ(Traced(vault_row), 1);
  EXPECT_EQ(Traced(candidates), 1);
}

TEST_F(LinksTest, AnAnswerReadBeforeAChangeIsNeverStoredAfterIt) {
  Repository repo(db_->write(), nullptr, db_->feed());
  // Holds the hook to a single save. Later stores run the hook again, and a second save would
  // raise the generation once more.
  bool changed = false;
  // The first store of the run comes after its read of the vault row: the
  // hook commits a change of the index right there.
  SetStoreHookForTesting(cache_.get(), [&] {
    if (changed) return;
    changed = true;
    auto done = repo.Save(ctx_, kV1, {MakeNote({.path = "b/Entropy.md", .size = 99})});
    ASSERT_TRUE(done) << done.error().Message();
  });
  // Read before the run, so that the one save made inside it shows as a rise of exactly one.
  const uint64_t before = GetGeneration(cache_.get());

  // Four links are written and three come back, as "case" and "Case" reach the same note.
  EXPECT_EQ(Links(kV1, "c/x.md").size(), 3u);

  EXPECT_TRUE(changed);
  EXPECT_EQ(GetGeneration(cache_.get()), before + 1);
  // The run offers its row and its names under the generation it read before the save. The cache
  // refuses both, since they may describe the index as it was.
  EXPECT_FALSE(GetVaultRow(cache_.get(), kV1).has_value());
  std::unordered_map<std::string, std::vector<std::string>> named;
  CopyNamedInto(cache_.get(), kV1, {"Entropy", "энтропия", "case", "Case"}, named);
  EXPECT_TRUE(named.empty());

  // The next run stores under the new generation.
  Links(kV1, "c/x.md");
  // The hook is still set but does nothing now, so the generation stays put during this run and
  // the row, 1 for V1, is kept.
  EXPECT_EQ(GetVaultRow(cache_.get(), kV1), std::optional<int64_t>(1));
}

TEST(DedupeTest, KeepsTheFirstPlaceAndPrefersOtherRolesToRef) {
  auto link = [](const std::string& written, const std::string& role, const std::string& to,
                 const std::string& vault = "") {
    ResolvedLink l;
    l.Target = shared::note::domain::ParseAddress(written);
    l.Role = LinkRole(role);
    l.To = to;
    l.ToVault = VaultID(vault);
    return l;
  };
  const std::vector<ResolvedLink> in = {
      link("A", "ref", "a.md", "V1"),        link("B", "parent", "b.md", "V1"),
      link("note://1", "ref", "c.md", "V2"), link("A", "jump", "a.md", "V1"),
      link("B", "jump", "b.md", "V1"),       link("C", "ref", "c.md", "V1"),
      link("Missing", "ref", ""),            link("Missing", "parent", ""),
      link("https://x", "ref", ""),          link("A", "ref", "a.md", "V1"),
  };
  std::vector<std::string> got;
  for (const auto& l : Dedupe(in)) got.push_back(Show(l));
  EXPECT_EQ(got, (std::vector<std::string>{"name://A -> a.md @V1 (jump)", "name://B -> b.md @V1 (parent)",
                                           "note://1 -> c.md @V2 (ref)", "name://Missing ->  (parent)",
                                           "https://x ->  (ref)"}));
}

TEST_F(LinksTest, QueryEachPathKeepsWhatTheReaderKeeps) {
  // a/Entropy.md is a note without links and none.md is no note. Both read zero rows, so the
  // reader declines them and the answer holds a/x.md alone.
  auto got = QueryEachPath<std::string>(
      ctx_, db_->read(), kV1, {"a/x.md", "a/Entropy.md", "none.md"},
      "  SELECT l.target FROM links l JOIN sources s ON s.id = l.note_id WHERE s.vault_id = ?1 AND s.path = ?2 "
      "ORDER BY l.position  ",
      PathReader<std::string>([](platform::sqlite::Stmt& stmt, int64_t vault, const std::string& path)
                                  -> base::Result<std::pair<std::vector<std::string>, bool>> {
        QUORL_ASSIGN_OR_RETURN(auto rows, stmt.QueryContext(base::Context::Background(), {vault, path}));
        std::vector<std::string> targets;
        while (rows.Next()) {
          std::string t;
          QUORL_RETURN_IF_ERROR(rows.Scan(t));
          targets.push_back(t);
        }
        // The second half of the pair decides whether the path gets an entry in the answer.
        const bool keep = !targets.empty();
        return std::make_pair(std::move(targets), keep);
      }));
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ(got->size(), 1u);
  EXPECT_EQ(got->at("a/x.md"), (std::vector<std::string>{"Entropy", "b/Entropy", "x", "NOTES/TARGET"}));

  // V3 has no row, so the empty answer comes before the reader, null here, would be needed.
  auto unknown = QueryEachPath<std::string>(ctx_, db_->read(), VaultID("V3"), {"a/x.md"}, "SELECT 1",
                                            PathReader<std::string>(nullptr));
  ASSERT_TRUE(unknown);
  EXPECT_TRUE(unknown->empty());
}

}  // namespace
}  // namespace quorl::core::kernel::adapter::index::note
