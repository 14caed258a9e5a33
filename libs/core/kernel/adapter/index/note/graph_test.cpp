/*
 * Checks the in-memory graph against the SQL resolution, then pins its caching rules on a small
 * fixed pair of vaults. The generated test saves random vaults and asks the same paths of a reader
 * holding the cache and of readers without one, expecting equal answers. The fixed cases follow a
 * graph through its life: loaded on the reader's thread or beside it, dropped when a change comes
 * in between, read again after that. Both fixtures share one cache, which a watch on the index
 * feed empties at a change, so a test must write its rows before the load it wants to observe.
 * Tests of a load under way stop the loading thread at its store through a hook in the cache.
 */
#include "core/kernel/adapter/index/note/graph.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <thread>

#include "base/format.h"
#include "base/testing/eventually.h"
#include "core/kernel/adapter/index/note/queries.h"
#include "core/kernel/adapter/index/note/query_reads.h"
#include "core/kernel/adapter/index/note/testing/reads.h"
#include "core/kernel/adapter/index/note/repository.h"
#include "core/kernel/adapter/index/note/testing/notes.h"
#include "core/kernel/adapter/index/testing/temp_index.h"

namespace quorl::core::kernel::adapter::index::note {
namespace {

using shared::note::domain::Link;
using testing::MakeNote;
using testing::ShowLinks;
using testing::To;

// Gives each test a cache wired to the feed of its index, so that a save through the repository
// empties it as a change of the index does.
class GraphTest : public index::testing::IndexTest {
 protected:
  void SetUp() override {
    IndexTest::SetUp();
    cache_ = std::make_shared<Cache>();
    // The callback holds its own share of the cache, so it stays valid however long the watch
    // lasts.
    invalidating_ = db_->feed()->WatchAll([cache = cache_] { cache->Invalidate(); });
  }

  // The assertion ends only this helper: after a failed save the test is marked failed but its
  // body goes on.
  void Save(const VaultID& vault, const std::vector<NoteChunks>& notes) {
    Repository repo(db_->write(), nullptr, db_->feed());
    auto done = repo.Save(ctx_, vault, notes);
    ASSERT_TRUE(done) << done.error().Message();
  }

  // The row is inserted by a plain statement and not by the repository, so the cache is emptied by
  // hand.
  void Register(const VaultID& vault) {
    Exec("INSERT INTO vaults (identifier) VALUES (?1)", {vault.view()});
    cache_->Invalidate();
  }

  // The answer of the batch for one path, empty when absent.
  static std::vector<ResolvedLink> At(const LinksByPath& map, const std::string& path) {
    auto it = map.find(path);
    if (it == map.end()) return {};
    // A path without links must be missing from the map; an entry with an empty list is a failure
    // of the batch, not another way to say none.
    EXPECT_FALSE(it->second.empty()) << path << " is present with no links";
    return it->second;
  }

  std::shared_ptr<Cache> cache_;
  base::Listening invalidating_;
};

// Names that collide across folders, by case and by normalisation form.
const std::vector<std::string> kNames = {"Entropy", "entropy", "ENTROPY", "caf\u00e9", "cafe\u0301", "Stra\u00dfe",
                                         "strasse", "Topic", "x", "Self"};
// "a/" and "A/" differ by case alone, so whole paths collide under folding and not just names; the
// empty entry puts a note at the root.
const std::vector<std::string> kFolders = {"", "a/", "b/", "a/deep/", "c/", "A/"};
// "ref" stands three times among six, so about half of the links get it and a sixth each of the
// other roles.
const std::vector<std::string> kRoles = {"ref", "ref", "ref", "parent", "jump", "child"};

// A random vault pair with identifiers of its own: notes spread over
// colliding names and folders, some carrying identifiers that other notes
// (of either vault) carry too, and links by name, by path, by identifier,
// to themselves, to nothing, and to the web.
struct Generated {
  std::vector<NoteChunks> first;
  std::vector<NoteChunks> second;
};

// Everything is drawn from one generator started with the seed, so a build repeats the same
// vaults: a failure naming G007-b comes from seed 7. Adding or moving a draw changes all that
// follows it.
Generated Generate(uint32_t seed) {
  std::mt19937 rng(seed);
  // Returns a reference into the list, which must not be empty, as the remainder is taken by its
  // size.
  auto pick = [&](const auto& list) -> const auto& { return list[rng() % list.size()]; };
  // The draw is 0 to 99, so chance(10) holds for 0 to 9 and chance(0) would never hold.
  auto chance = [&](int percent) { return static_cast<int>(rng() % 100) < percent; };
  std::vector<std::string> ids;
  // Drawn up before either vault, so both pick from the same four. Seed 7 with i = 2 gives
  // "01G007" followed by 2 padded with zeros to twenty digits.
  for (int i = 0; i < 4; ++i) ids.push_back(base::Sprintf("01G%03d%020d", static_cast<int64_t>(seed), int64_t{i}));

  // The count is the number of tries, not of notes: a path drawn twice is skipped, so a vault may
  // come out smaller.
  auto make_vault = [&](int count) {
    std::vector<NoteChunks> notes;
    std::set<std::string> taken;
    for (int i = 0; i < count; ++i) {
      const std::string path = pick(kFolders) + pick(kNames) + (chance(10) ? ".MD" : ".md");
      // Compares exact bytes, so "Entropy.md" and "entropy.md" both stay in one vault, which is
      // the collision wanted here.
      if (!taken.insert(path).second) continue;
      testing::NoteSpec spec{.path = path};
      // With four identifiers for up to 18 notes, several notes of one vault often carry the same
      // one.
      if (chance(40)) spec.id = pick(ids);
      notes.push_back(MakeNote(spec));
    }
    for (NoteChunks& nc : notes) {
      const std::string& self = nc.Note.FileStat.Path;
      // Gives 0 to 6 links, so some notes have none and must be absent from the batch answers.
      const int links = static_cast<int>(rng() % 7);
      for (int j = 0; j < links; ++j) {
        const std::string& role = pick(kRoles);
        // Of the ten values, 0 to 4 write a name or path, 5 the note itself, 6 a target that no
        // note has, 7 and 8 an identifier, and 9 a web address.
        const int kind = static_cast<int>(rng() % 10);
        std::string written;
        if (kind <= 4) {
          // Three in ten draw a folder, but one folder of the six is empty, so about a quarter of
          // these links really carry a path. Nothing ensures that the target exists.
          written = (chance(30) ? pick(kFolders) : "") + pick(kNames) + (chance(15) ? ".md" : "");
        } else if (kind == 5) {
          written = chance(50) ? self : shared::note::domain::Basename(self);  // itself
        } else if (kind == 6) {
          written = chance(50) ? "Nowhere" : "x/Nowhere.md";
        } else if (kind <= 8) {
          // One in five names an identifier outside the four, whose last digits are 0 to 3, so no
          // note of this seed carries it.
          written = "note://" + (chance(80) ? pick(ids) : base::Sprintf("01G%03d99999999999999999999",
                                                                        static_cast<int64_t>(seed)));
        } else {
          written = "https://example.org/" + pick(kNames);
        }
        nc.Note.Links.push_back(To(written, role));
      }
    }
    return notes;
  };
  Generated g;
  // The first vault must be drawn before the second, since both take from the same generator.
  g.first = make_vault(18);
  g.second = make_vault(8);
  return g;
}

std::vector<std::string> PathsOf(const std::vector<NoteChunks>& notes) {
  std::vector<std::string> paths;
  for (const auto& nc : notes) paths.push_back(nc.Note.FileStat.Path);
  return paths;
}

TEST_F(GraphTest, AnswersExactlyAsTheResolutionInSQLOverGeneratedVaults) {
  // Counts seeds, and each seed makes a pair, so 120 vaults are compared.
  constexpr uint32_t kVaults = 60;
  std::vector<std::pair<VaultID, std::vector<std::string>>> vaults;
  for (uint32_t seed = 0; seed < kVaults; ++seed) {
    Generated g = Generate(seed);
    // The second vault's identity sorts first, so some identifiers resolve
    // into it from the first.
    const VaultID first(base::Sprintf("G%03d-b", static_cast<int64_t>(seed)));
    const VaultID second(base::Sprintf("G%03d-a", static_cast<int64_t>(seed)));
    // Registered in the opposite order to their identities, so a choice made by order of
    // registration would not pass for one made by identity.
    Register(first);
    Register(second);
    Save(first, g.first);
    Save(second, g.second);
    // Adds a source that has no note, to check that a path known to the index but not as a note
    // answers like an unknown one. No graph is loaded yet, so the cache needs no emptying.
    Exec("INSERT INTO sources (vault_id, path, kind, size, modified_at) "
         "SELECT id, 'Entropy.png', 'image', 1, 1 FROM vaults WHERE identifier = ?1",
         {first.view()});
    vaults.emplace_back(first, PathsOf(g.first));
    vaults.emplace_back(second, PathsOf(g.second));
  }

  // This reader has no cache and answers one path at a time; its answers are what the three others
  // are measured by.
  Queries single(db_->read(), nullptr);
  Queries cached_notes(db_->read(), cache_);
  QueryReads graph(db_->read(), cache_);
  QueryReads batch(db_->read(), nullptr);
  // These totals guard against a pass by emptiness: vaults without links would agree on
  // everything.
  int64_t links_seen = 0;
  int64_t backlinks_seen = 0;
  int64_t ambiguous_seen = 0;
  bool in_parts = false;
  for (const auto& [vault, notes] : vaults) {
    std::vector<std::string> paths = notes;
    paths.push_back("Entropy.png");
    paths.push_back("nowhere.md");
    // Every other graph is resolved in parts side by side, as a large
    // vault's is, and must answer the same.
    in_parts = !in_parts;
    // The pairs were stored first vault, then second, so the flag is set for the larger vault
    // ending in -b, while the one ending in -a is loaded by the batch read below.
    if (in_parts) {
      ASSERT_TRUE(EnsureGraphLoaded(ctx_, db_->read(), cache_.get(), vault, {.links_per_part = 1}));
    }

    auto links = graph.GetLinksOf(ctx_, vault, paths);
    ASSERT_TRUE(links) << links.error().Message();
    // Without this the reader could have answered from the statements, and the comparison would
    // set SQL against SQL.
    ASSERT_TRUE(IsVaultGraphLoaded(cache_.get(), vault)) << vault.str();
    auto backlinks = graph.GetBacklinksOf(ctx_, vault, paths);
    ASSERT_TRUE(backlinks) << backlinks.error().Message();
    auto sql_links = batch.GetLinksOf(ctx_, vault, paths);
    ASSERT_TRUE(sql_links) << sql_links.error().Message();
    auto sql_backlinks = batch.GetBacklinksOf(ctx_, vault, paths);
    ASSERT_TRUE(sql_backlinks) << sql_backlinks.error().Message();

    for (const std::string& path : paths) {
      auto want = single.GetLinks(ctx_, vault, path);
      ASSERT_TRUE(want) << want.error().Message();
      // The printed form is compared first because its failure is readable; the next line then
      // compares the links whole.
      EXPECT_EQ(ShowLinks(At(*links, path)), ShowLinks(*want)) << vault.str() << " " << path;
      EXPECT_EQ(At(*links, path), *want) << vault.str() << " " << path;
      EXPECT_EQ(At(*sql_links, path), *want) << vault.str() << " " << path;

      auto want_back = single.GetBacklinks(ctx_, vault, path);
      ASSERT_TRUE(want_back) << want_back.error().Message();
      EXPECT_EQ(ShowLinks(At(*backlinks, path)), ShowLinks(*want_back)) << vault.str() << " " << path;
      EXPECT_EQ(At(*backlinks, path), *want_back) << vault.str() << " " << path;
      EXPECT_EQ(At(*sql_backlinks, path), *want_back) << vault.str() << " " << path;

      links_seen += static_cast<int64_t>(want->size());
      backlinks_seen += static_cast<int64_t>(want_back->size());
      for (const auto& l : *want) ambiguous_seen += l.IsAmbiguous ? 1 : 0;
    }

    // The shared forms answer the same by place, from the graph and from
    // SQL, a path asked twice included.
    std::vector<std::string> asked = paths;
    // The repeated path sits at both the first and the last place, and each place must be filled.
    // The list is never empty, as two paths were added above.
    asked.push_back(paths.front());
    for (QueryReads* reads : {&graph, &batch}) {
      auto shared_links = reads->GetSharedLinksOf(ctx_, vault, asked);
      ASSERT_TRUE(shared_links) << shared_links.error().Message();
      auto shared_backlinks = reads->GetSharedBacklinksOf(ctx_, vault, asked);
      ASSERT_TRUE(shared_backlinks) << shared_backlinks.error().Message();
      // Sizes are asserted before the loop because it indexes by place.
      ASSERT_EQ(shared_links->size(), asked.size());
      ASSERT_EQ(shared_backlinks->size(), asked.size());
      for (size_t k = 0; k < asked.size(); ++k) {
        // A null entry means no links, so it is turned into an empty list to match what At returns
        // for an absent path.
        auto list = [](const port::search::SharedLinkLists& lists, size_t at) {
          return lists[at] ? *lists[at] : std::vector<ResolvedLink>();
        };
        EXPECT_EQ(list(*shared_links, k), At(*links, asked[k])) << vault.str() << " " << asked[k];
        EXPECT_EQ(list(*shared_backlinks, k), At(*backlinks, asked[k])) << vault.str() << " " << asked[k];
      }
    }
    for (Queries* queries : {&single, &cached_notes}) {
      // The map holds a repeated path once, while the shared form has to answer it at both places.
      auto want = single.GetNotes(ctx_, vault, asked);
      ASSERT_TRUE(want) << want.error().Message();
      auto shared_notes = queries->GetSharedNotes(ctx_, vault, asked);
      ASSERT_TRUE(shared_notes) << shared_notes.error().Message();
      ASSERT_EQ(shared_notes->size(), asked.size());
      for (size_t k = 0; k < asked.size(); ++k) {
        auto it = want->find(asked[k]);
        // An absent map entry and a null pointer both become nullopt, so the two forms can be
        // compared as values.
        const std::optional<NoteRef> wanted = it == want->end() ? std::nullopt : std::optional(it->second);
        const auto& got = (*shared_notes)[k];
        EXPECT_EQ(got ? std::optional(*got) : std::nullopt, wanted) << vault.str() << " " << asked[k];
      }
    }
  }
  // The generator reaches the cases it is meant to.
  EXPECT_GT(links_seen, 1000);
  EXPECT_GT(backlinks_seen, 500);
  EXPECT_GT(ambiguous_seen, 20);
}

// Fixed notes in two vaults, each there for one rule: a name shared across folders, a target
// linked twice with different roles, a note without links, and an identifier carried in both
// vaults.
class GraphCasesTest : public GraphTest {
 protected:
  void SetUp() override {
    GraphTest::SetUp();
    Save(kV1, {
                  MakeNote({.path = "entropy.md", .links = {To("Entropy.md")}}),
                  MakeNote({.path = "notes/Entropy.md", .frontmatter = {{"n", shared::note::yaml::Value::Int(7)}}}),
                  MakeNote({.path = "dup.md", .links = {To("P"), To("P", "parent"), To("note://" + kShared)}}),
                  MakeNote({.path = "P.md"}),
                  MakeNote({.path = "lonely.md"}),
                  MakeNote({.path = "id/here.md", .id = kShared}),
              });
    // Links by the identifier it carries itself, which tells apart a choice of the own note from a
    // choice by the order of the vaults.
    Save(kV2, {MakeNote({.path = "id/there.md", .links = {To("note://" + kShared)}, .id = kShared})});
    // The image goes under vault row 1, which the cases take to be V1's.
    Exec("INSERT INTO sources (vault_id, path, kind, size, modified_at) VALUES (1, 'pic.png', 'image', 1, 1)");
  }

  // Builds a new reader for each call, so whatever is remembered between calls lives in the cache.
  // A failed read is recorded and gives an empty map, and the test goes on.
  LinksByPath LinksOf(const VaultID& vault, const std::vector<std::string>& paths) {
    auto got = QueryReads(db_->read(), cache_).GetLinksOf(ctx_, vault, paths);
    EXPECT_TRUE(got) << got.error().Message();
    return got ? *got : LinksByPath();
  }
  LinksByPath BacklinksOf(const VaultID& vault, const std::vector<std::string>& paths) {
    auto got = QueryReads(db_->read(), cache_).GetBacklinksOf(ctx_, vault, paths);
    EXPECT_TRUE(got) << got.error().Message();
    return got ? *got : LinksByPath();
  }

  // Carried by id/here.md in V1 and id/there.md in V2; links to it land in V1, whose identity
  // sorts first.
  static inline const std::string kShared = "01HZZZZZZZZZZZZZZZZZZZSHRD";
  const VaultID kV1{"V1"};
  const VaultID kV2{"V2"};
};

TEST_F(GraphCasesTest, ALoadedVaultAnswersFromMemory) {
  auto links = LinksOf(kV1, {"entropy.md"});
  ASSERT_TRUE(IsVaultGraphLoaded(cache_.get(), kV1));
  // Both notes are filed under "entropy"; the name with ".md" is the first
  // one's path under folding, so it is no guess.
  EXPECT_EQ(ShowLinks(links["entropy.md"]), (std::vector<std::string>{"entropy.md: name://Entropy.md -> entropy.md @V1 (ref)"}));

  // Clears the statements of the load, so that the count below covers just the reads that follow
  // it.
  ClearTrace();
  links = LinksOf(kV1, {"dup.md", "lonely.md", "pic.png", "nowhere.md"});
  auto backlinks = BacklinksOf(kV1, {"P.md", "lonely.md", "id/here.md"});
  auto notes = Queries(db_->read(), cache_).GetNotes(ctx_, kV1, {"lonely.md", "pic.png"});
  auto types = Queries(db_->read(), cache_).GetTypes(ctx_, kV1, {"notes/Entropy.md", "pic.png"});
  // Takes no database at all, so the heads can come only from the cache.
  auto heads = SplitHeads(cache_.get(), kV1, {"notes/Entropy.md", "pic.png"});
  // The message is evaluated only when the check fails, so front() is never called on an empty
  // trace.
  EXPECT_EQ(traced_.size(), 0u) << traced_.front();

  // One link to P in its own list, the later "parent" in the first place;
  // both in P's backlinks, in the order written.
  EXPECT_EQ(ShowLinks(links["dup.md"]), (std::vector<std::string>{"dup.md: name://P -> P.md @V1 (parent)",
                                                                "dup.md: note://" + kShared + " -> id/here.md @V1 (ref)"}));
  // Four paths were asked and one is present: a note without links, an image and an unknown path
  // are all left out.
  EXPECT_EQ(links.size(), 1u);
  EXPECT_EQ(ShowLinks(backlinks["P.md"]),
            (std::vector<std::string>{"dup.md: name://P -> P.md @V1 (ref)", "dup.md: name://P -> P.md @V1 (parent)"}));
  // The note in V2 links to id/here.md too but is not listed: the backlinks asked of V1 hold links
  // written in V1.
  EXPECT_EQ(ShowLinks(backlinks["id/here.md"]),
            (std::vector<std::string>{"dup.md: note://" + kShared + " -> id/here.md @V1 (ref)"}));
  EXPECT_EQ(backlinks.size(), 2u);

  ASSERT_TRUE(notes);
  EXPECT_EQ(notes->size(), 1u);
  EXPECT_EQ(notes->at("lonely.md"), (NoteRef{"lonely.md", "lonely", ""}));
  ASSERT_TRUE(types);
  EXPECT_EQ(*types, (std::unordered_map<std::string, NoteType>{{"notes/Entropy.md", NoteType("note")}}));
  ASSERT_TRUE(heads) << heads.error().Message();
  ASSERT_EQ(heads->hits.size(), 1u);
  // The image is neither a hit nor missing: the loaded graph already knows that it is no note, so
  // nothing is left to read from the index.
  EXPECT_TRUE(heads->missing.empty());
  ASSERT_TRUE(heads->hits.at("notes/Entropy.md").Values.has_value());
  EXPECT_EQ(heads->hits.at("notes/Entropy.md").Values->at("n"), shared::note::yaml::Value::Int(7));

  // The copy in V2 links by the identifier, which lands on the copy of the
  // vault whose identity sorts first: no backlink of its own.
  EXPECT_TRUE(BacklinksOf(kV2, {"id/there.md"}).empty());
  EXPECT_EQ(ShowLinks(LinksOf(kV2, {"id/there.md"})["id/there.md"]),
            (std::vector<std::string>{"id/there.md: note://" + kShared + " -> id/here.md @V1 (ref)"}));
}

TEST_F(GraphCasesTest, SharedReadsHandOutTheCachedValuesWhichOutliveAChange) {
  QueryReads reads(db_->read(), cache_);
  Queries queries(db_->read(), cache_);
  auto first = reads.GetSharedLinksOf(ctx_, kV1, {"dup.md", "lonely.md"});
  ASSERT_TRUE(first) << first.error().Message();
  ASSERT_TRUE(IsVaultGraphLoaded(cache_.get(), kV1));
  ASSERT_EQ(first->size(), 2u);
  ASSERT_NE((*first)[0], nullptr);
  // The null keeps the place of lonely.md, which has no links; the result stays as long as the
  // question.
  EXPECT_EQ((*first)[1], nullptr);
  auto note = queries.GetSharedNotes(ctx_, kV1, {"lonely.md"});
  ASSERT_TRUE(note) << note.error().Message();
  ASSERT_NE((*note)[0], nullptr);

  // Asked again, the very same list and note: nothing was copied.
  auto again = reads.GetSharedLinksOf(ctx_, kV1, {"dup.md"});
  ASSERT_TRUE(again);
  // Compares the pointers and not the lists, so an equal copy would fail.
  EXPECT_EQ((*again)[0], (*first)[0]);
  auto note_again = queries.GetSharedNotes(ctx_, kV1, {"lonely.md"});
  ASSERT_TRUE(note_again);
  EXPECT_EQ((*note_again)[0], (*note)[0]);

  // A change empties the cache; what was handed out stays as it was, and
  // the next read answers the change.
  const std::vector<ResolvedLink> before = *(*first)[0];
  Save(kV1, {MakeNote({.path = "dup.md", .links = {To("lonely")}})});
  // The cache has let go of the list by now, so it is the caller's share that keeps it alive and
  // unchanged.
  EXPECT_EQ(*(*first)[0], before);
  EXPECT_EQ((*note)[0]->Title, "lonely");
  auto after = reads.GetSharedLinksOf(ctx_, kV1, {"dup.md"});
  ASSERT_TRUE(after);
  ASSERT_NE((*after)[0], nullptr);
  EXPECT_EQ(ShowLinks(*(*after)[0]), (std::vector<std::string>{"dup.md: name://lonely -> lonely.md @V1 (ref)"}));
}

TEST_F(GraphCasesTest, AStoredFrontmatterThatCannotBeReadFailsItsHeadWithThePath) {
  // Cuts the stored JSON off in the middle. The statement does not go through the repository, so
  // it has to run before the graph is first loaded.
  Exec("UPDATE notes SET frontmatter = '{\"n\": ' WHERE source_id = (SELECT id FROM sources WHERE path = 'lonely.md')");
  LinksOf(kV1, {"lonely.md"});
  // The broken frontmatter does not stop the vault from loading; the error comes up only when the
  // head of that note is asked for.
  ASSERT_TRUE(IsVaultGraphLoaded(cache_.get(), kV1));
  auto heads = SplitHeads(cache_.get(), kV1, {"lonely.md"});
  ASSERT_FALSE(heads);
  EXPECT_TRUE(heads.error().Message().starts_with("lonely.md: ")) << heads.error().Message();
}

TEST_F(GraphCasesTest, AVaultTheIndexDoesNotHoldLoadsNothing) {
  // Success with nothing stored, so a caller cannot take the result alone as proof that a graph is
  // there.
  ASSERT_TRUE(EnsureGraphLoaded(ctx_, db_->read(), cache_.get(), VaultID("V9")));
  EXPECT_FALSE(IsVaultGraphLoaded(cache_.get(), VaultID("V9")));
  auto links = QueryReads(db_->read(), cache_).GetLinksOf(ctx_, VaultID("V9"), {"dup.md"});
  ASSERT_TRUE(links);
  EXPECT_TRUE(links->empty());
  // Without a cache there is nowhere to keep a graph.
  ASSERT_TRUE(EnsureGraphLoaded(ctx_, db_->read(), nullptr, kV1));
}

TEST_F(GraphCasesTest, AGraphReadBeforeAChangeIsNotKept) {
  Repository repo(db_->write(), nullptr, db_->feed());
  bool changed = false;
  // The graph's first store comes after its vault row is read: a change
  // commits right there, before the notes and links are read.
  SetStoreHookForTesting(cache_.get(), [&] {
    // Only the first store makes the change. The flag is set before the save, so a store reached
    // from inside it would pass instead of saving again.
    if (changed) return;
    changed = true;
    ASSERT_TRUE(repo.Save(ctx_, kV1, {MakeNote({.path = "lonely.md", .links = {To("P")}})}));
  });
  ASSERT_TRUE(EnsureGraphLoaded(ctx_, db_->read(), cache_.get(), kV1));
  EXPECT_TRUE(changed);
  // The load reported success, yet its graph was dropped: it was begun before the cache was
  // emptied.
  EXPECT_FALSE(IsVaultGraphLoaded(cache_.get(), kV1));
  // The hook refers to locals of this test, while the cache belongs to the fixture and outlives
  // them, so it is taken out before they go.
  SetStoreHookForTesting(cache_.get(), nullptr);
  // The next load sees the change.
  EXPECT_EQ(ShowLinks(LinksOf(kV1, {"lonely.md"})["lonely.md"]),
            (std::vector<std::string>{"lonely.md: name://P -> P.md @V1 (ref)"}));
  EXPECT_TRUE(IsVaultGraphLoaded(cache_.get(), kV1));
}

// Holds the graph's store on the loading thread until let go, so that a
// test acts while a load is under way; the test thread's own stores pass.
// The hook stays with the cache, passing everything once let go: a loading
// thread may be running it still.
class HeldStore {
 public:
  // Must be built on the test's own thread, whose id is recorded here as the one to let through.
  // The hook shares the state rather than pointing to this object, which may be gone while the
  // loading thread still wakes.
  explicit HeldStore(Cache* cache) : state_(std::make_shared<State>()) {
    SetStoreHookForTesting(cache, [state = state_, reader = std::this_thread::get_id()] {
      if (std::this_thread::get_id() == reader) return;
      std::unique_lock lock(state->mu);
      if (state->released) return;
      state->held = true;
      state->changed.notify_all();
      // Waiting gives up the mutex, which is what lets Held and Release get in meanwhile.
      state->changed.wait(lock, [&] { return state->released; });
    });
  }
  // Lets the thread go even when a failed assertion leaves the block early; otherwise the load
  // would wait for ever.
  ~HeldStore() { Release(); }
  // Whether a load reached its store and waits there.
  bool Held() {
    // Once true it stays true, after the release as well.
    std::lock_guard lock(state_->mu);
    return state_->held;
  }
  void Release() {
    std::lock_guard lock(state_->mu);
    // Never set back, so one object holds up one stretch of loading and later stores run straight
    // through.
    state_->released = true;
    state_->changed.notify_all();
  }

 private:
  // Both flags are read and written under the mutex, by the test and by the loading thread.
  struct State {
    std::mutex mu;
    std::condition_variable changed;
    bool held = false;
    bool released = false;
  };
  std::shared_ptr<State> state_;
};

TEST_F(GraphCasesTest, ALargeVaultAnswersByTheStatementsWhileItsGraphLoadsBeside) {
  // Six notes are more than one: the graph loads on the cache's thread.
  QueryReads reads(db_->read(), cache_, {.most_notes_at_once = 1});
  QueryReads statements(db_->read(), nullptr);
  const std::vector<std::string> paths = {"dup.md", "lonely.md", "pic.png", "nowhere.md", "entropy.md"};
  const std::vector<std::string> targets = {"P.md", "lonely.md", "id/here.md", "notes/Entropy.md", "entropy.md"};
  auto want_links = statements.GetLinksOf(ctx_, kV1, paths);
  auto want_backlinks = statements.GetBacklinksOf(ctx_, kV1, targets);
  ASSERT_TRUE(want_links && want_backlinks);
  ASSERT_EQ(want_links->size(), 2u);
  ASSERT_EQ(want_backlinks->size(), 3u);
  {
    // Set before the first read, because that read starts the load; the end of the block releases
    // it.
    HeldStore held(cache_.get());
    // The batches answer while the load cannot finish.
    auto links = reads.GetLinksOf(ctx_, kV1, paths);
    auto backlinks = reads.GetBacklinksOf(ctx_, kV1, targets);
    auto shared = reads.GetSharedBacklinksOf(ctx_, kV1, targets);
    ASSERT_TRUE(links && backlinks && shared);
    EXPECT_EQ(*links, *want_links);
    EXPECT_EQ(*backlinks, *want_backlinks);
    ASSERT_EQ(shared->size(), targets.size());
    for (size_t k = 0; k < targets.size(); ++k) {
      auto it = want_backlinks->find(targets[k]);
      EXPECT_EQ((*shared)[k] ? *(*shared)[k] : std::vector<ResolvedLink>(),
                it == want_backlinks->end() ? std::vector<ResolvedLink>() : it->second)
          << targets[k];
    }
    EXPECT_FALSE(IsVaultGraphLoaded(cache_.get(), kV1));
    // The load was started by the first batch, and the two after it were answered without waiting
    // for it.
    EXPECT_TRUE(cache_->IsLoading(kV1));
    // The thread may still be reading, so its arrival at the store is waited for before the block
    // ends.
    ASSERT_TRUE(base::testing::Eventually([&] { return held.Held(); }));
  }
  ASSERT_TRUE(base::testing::Eventually([&] { return IsVaultGraphLoaded(cache_.get(), kV1); }));
  // Waited for on its own, since the graph may be visible a moment before the load is marked as
  // done.
  EXPECT_TRUE(base::testing::Eventually([&] { return !cache_->IsLoading(kV1); }));

  // Loaded, the graph answers the same without a statement.
  ClearTrace();
  auto links = reads.GetLinksOf(ctx_, kV1, paths);
  auto backlinks = reads.GetBacklinksOf(ctx_, kV1, targets);
  EXPECT_EQ(Traced(""), 0);
  ASSERT_TRUE(links && backlinks);
  EXPECT_EQ(*links, *want_links);
  EXPECT_EQ(*backlinks, *want_backlinks);
}

TEST_F(GraphCasesTest, AChangeCallsOffTheLoadUnderWayAndTheNextBatchLoadsAfresh) {
  QueryReads reads(db_->read(), cache_, {.most_notes_at_once = 1});
  {
    HeldStore held(cache_.get());
    ASSERT_TRUE(reads.GetLinksOf(ctx_, kV1, {"dup.md"}));
    // By now the load has begun on the old links and waits to store, so the save below makes its
    // work stale.
    ASSERT_TRUE(base::testing::Eventually([&] { return held.Held(); }));
    // The change empties the cache: the load read what is stale now.
    Save(kV1, {MakeNote({.path = "dup.md", .links = {To("lonely")}})});
    // Checked while the old thread is still held: the change itself ends the loading state, so the
    // next batch need not wait for that thread to start a new load.
    EXPECT_FALSE(cache_->IsLoading(kV1));
  }
  auto links = reads.GetLinksOf(ctx_, kV1, {"dup.md"});
  ASSERT_TRUE(links) << links.error().Message();
  // The new link must show whether or not the new graph is ready, as the statements answer until
  // it is.
  EXPECT_EQ(ShowLinks(links->at("dup.md")), (std::vector<std::string>{"dup.md: name://lonely -> lonely.md @V1 (ref)"}));
  ASSERT_TRUE(base::testing::Eventually([&] { return IsVaultGraphLoaded(cache_.get(), kV1); }));
  auto backlinks = reads.GetBacklinksOf(ctx_, kV1, {"lonely.md", "P.md"});
  ASSERT_TRUE(backlinks);
  EXPECT_EQ(ShowLinks(backlinks->at("lonely.md")),
            (std::vector<std::string>{"dup.md: name://lonely -> lonely.md @V1 (ref)"}));
  // dup.md was the only note linking to P.md, so a graph kept from before the change would show up
  // here.
  EXPECT_FALSE(backlinks->contains("P.md"));
}

TEST_F(GraphCasesTest, AClosedCacheStartsNoLoadAndItsBatchesReadTheStatements) {
  cache_->Close();
  QueryReads reads(db_->read(), cache_, {.most_notes_at_once = 1});
  auto links = reads.GetLinksOf(ctx_, kV1, {"dup.md"});
  ASSERT_TRUE(links) << links.error().Message();
  // Three links are written in dup.md, but the two to P.md count as one in its own list.
  EXPECT_EQ(links->at("dup.md").size(), 2u);
  EXPECT_FALSE(cache_->IsLoading(kV1));
  EXPECT_FALSE(IsVaultGraphLoaded(cache_.get(), kV1));
  // A vault of few notes still loads on the reader's path.
  ASSERT_TRUE(QueryReads(db_->read(), cache_).GetLinksOf(ctx_, kV1, {"dup.md"}));
  // Closing rules out loads on the cache's thread; a graph loaded by the reader itself can still
  // be stored.
  EXPECT_TRUE(IsVaultGraphLoaded(cache_.get(), kV1));
}

TEST_F(GraphCasesTest, ACancelledLoadStoresNothing) {
  // The cancelled context is derived from the fixture's, which itself stays usable.
  auto [ctx, cancel] = base::WithCancel(ctx_);
  cancel();
  auto loaded = EnsureGraphLoaded(ctx, db_->read(), cache_.get(), kV1);
  // Cancellation is reported as an error, unlike an unknown vault, which loads nothing and
  // succeeds.
  ASSERT_FALSE(loaded);
  EXPECT_FALSE(IsVaultGraphLoaded(cache_.get(), kV1));
}

}  // namespace
}  // namespace quorl::core::kernel::adapter::index::note
