/*
 * Checks the note query cache by storing answers and splitting lists of asked paths, without a
 * database or a second thread. The usual course is to take the current generation, store under it,
 * then see which paths come back as hits, which are settled as having nothing and which are
 * missing. Tests of a loaded graph write the VaultCache themselves through StoreInVault, since the
 * loaded flag, the GraphIndex and the raw frontmatter live there. The closing test covers the
 * frontmatter decoding whose errors SplitHeads reports with the path in front.
 */
#include "core/kernel/adapter/index/note/cache.h"

#include <gtest/gtest.h>

#include <cmath>

#include "core/kernel/adapter/index/testing/temp_index.h"

namespace quorl::core::kernel::adapter::index::note {
namespace {

using shared::note::domain::Frontmatter;
using shared::note::yaml::Value;

using index::testing::kV1;
using index::testing::kV2;

// The second field is derived from the path, so Ref("a.md") is {"a.md", "T a.md", ""}. An equality
// check therefore shows that the note stored for that very path came back, not just some note.
NoteRef Ref(const std::string& path) { return NoteRef{path, "T " + path, ""}; }

TEST(CacheTest, WithoutACacheNothingIsCachedAndStoresDoNothing) {
  Cache* none = nullptr;
  EXPECT_EQ(GetGeneration(none), 0u);
  SetVaultRow(none, 0, kV1, 3);
  EXPECT_FALSE(GetVaultRow(none, kV1).has_value());
  SetNotes(none, 0, kV1, {"a.md"}, {{"a.md", Ref("a.md")}});
  // With no cache the asked list is handed back as it came, so a.md stays in it twice. Repeats are
  // dropped only once the vault has something cached.
  auto notes = SplitNotes(none, kV1, {"a.md", "b.md", "a.md"});
  EXPECT_TRUE(notes.hits.empty());
  EXPECT_EQ(notes.missing, (std::vector<std::string>{"a.md", "b.md", "a.md"}));
  auto heads = SplitHeads(none, kV1, {"a.md"});
  // A missing cache is not an error: the split succeeds and leaves the paths to the database.
  ASSERT_TRUE(heads);
  EXPECT_EQ(heads->missing, (std::vector<std::string>{"a.md"}));
  EXPECT_FALSE(IsVaultGraphLoaded(none, kV1));
}

TEST(CacheTest, SplitsAnswerHitsSettleNegativesAndListTheRestOnce) {
  Cache cache;
  const uint64_t g = GetGeneration(&cache);
  // Nothing of the vault yet: every path missing, as asked.
  EXPECT_EQ(SplitTypes(&cache, kV1, {"a.md", "a.md"}).missing, (std::vector<std::string>{"a.md", "a.md"}));

  // none.md is listed but absent from the map, which stores the knowledge that no note is there.
  // That gives the split below three cases: a hit (a.md), a settled negative (none.md) and unknown
  // paths (x.md, y.md).
  SetNotes(&cache, g, kV1, {"a.md", "none.md"}, {{"a.md", Ref("a.md")}});
  auto split = SplitNotes(&cache, kV1, {"x.md", "a.md", "none.md", "x.md", "y.md"});
  EXPECT_EQ(split.generation, g);
  EXPECT_EQ(split.hits.size(), 1u);
  EXPECT_EQ(split.hits.at("a.md"), Ref("a.md"));
  // none.md is in neither hits nor missing, so a reader will not ask the database for it again.
  // x.md was asked twice and is listed once, in first-seen order.
  EXPECT_EQ(split.missing, (std::vector<std::string>{"x.md", "y.md"}));

  SetLinksOf(&cache, g, kV1, {"a.md", "b.md"}, {{"a.md", {ResolvedLink{}}}});
  auto links = SplitLinksOf(&cache, kV1, {"a.md", "b.md", "c.md"});
  EXPECT_EQ(links.hits.size(), 1u);  // b.md is settled: no links
  EXPECT_EQ(links.missing, (std::vector<std::string>{"c.md"}));
  // Links and backlinks are settled separately: storing the links of a.md says nothing about its
  // backlinks.
  EXPECT_EQ(SplitBacklinksOf(&cache, kV1, {"a.md"}).missing, (std::vector<std::string>{"a.md"}));

  // Another vault knows nothing of it.
  EXPECT_EQ(SplitNotes(&cache, kV2, {"a.md"}).missing, (std::vector<std::string>{"a.md"}));
}

TEST(CacheTest, SharedSplitsHandOutTheStoredValuesByPlace) {
  Cache cache;
  const uint64_t g = GetGeneration(&cache);
  // Without a cache, or before the vault has any: every path missing.
  EXPECT_EQ(SplitSharedNotes(nullptr, kV1, {"a.md", "a.md"}).missing, (std::vector<std::string>{"a.md", "a.md"}));
  EXPECT_EQ(SplitSharedLinksOf(&cache, kV1, {"a.md"}).missing, (std::vector<std::string>{"a.md"}));

  SetNotes(&cache, g, kV1, {"a.md", "none.md"}, {{"a.md", Ref("a.md")}});
  ResolvedLink link;
  link.From = "a.md";
  link.To = "b.md";
  // b.md gets an explicit empty list here, where the test above left it out of the map; both
  // settle the path as having no links.
  SetLinksOf(&cache, g, kV1, {"a.md", "b.md"}, {{"a.md", {link}}, {"b.md", {}}});
  SetBacklinksOf(&cache, g, kV1, {"b.md"}, {{"b.md", {link}}});

  auto notes = SplitSharedNotes(&cache, kV1, {"x.md", "a.md", "none.md", "x.md", "a.md"});
  EXPECT_EQ(notes.generation, g);
  // found keeps one place per asked path, repeats included, so five paths give five places while
  // missing holds x.md once. Callers can match answers to paths by position.
  ASSERT_EQ(notes.found.size(), 5u);
  ASSERT_NE(notes.found[1], nullptr);
  EXPECT_EQ(*notes.found[1], Ref("a.md"));
  EXPECT_EQ(notes.found[4], notes.found[1]);  // the one stored note, not copies
  EXPECT_EQ(notes.found[0], nullptr);
  EXPECT_EQ(notes.found[2], nullptr);  // settled: no note
  EXPECT_EQ(notes.missing, (std::vector<std::string>{"x.md"}));

  // An empty list answers nothing, as in the copying split.
  auto links = SplitSharedLinksOf(&cache, kV1, {"a.md", "b.md", "c.md"});
  ASSERT_EQ(links.found.size(), 3u);
  ASSERT_NE(links.found[0], nullptr);
  EXPECT_EQ(*links.found[0], std::vector<ResolvedLink>{link});
  EXPECT_EQ(links.found[1], nullptr);
  EXPECT_EQ(links.missing, (std::vector<std::string>{"c.md"}));
  EXPECT_EQ(SplitSharedLinksOf(&cache, kV1, {"a.md"}).found[0], links.found[0]);
  auto backlinks = SplitSharedBacklinksOf(&cache, kV1, {"b.md", "a.md"});
  ASSERT_NE(backlinks.found[0], nullptr);
  EXPECT_EQ(*backlinks.found[0], std::vector<ResolvedLink>{link});
  // a.md has a null place here too, but it is also missing, because its backlinks were never
  // stored. A null alone cannot tell "none" from "not cached"; missing decides.
  EXPECT_EQ(backlinks.missing, (std::vector<std::string>{"a.md"}));

  // Emptying the cache leaves what was handed out as it was.
  const SharedLinks held = links.found[0];
  cache.Invalidate();
  EXPECT_EQ(*held, std::vector<ResolvedLink>{link});
  EXPECT_EQ(SplitSharedLinksOf(&cache, kV1, {"a.md"}).missing, (std::vector<std::string>{"a.md"}));
}

TEST(CacheTest, TheGraphIndexFindsEveryPathItHoldsAndNoOther) {
  EXPECT_EQ(GraphIndex({}).Find("a.md"), nullptr);
  // Enough paths that probes run into each other and wrap around the table.
  std::vector<GraphIndex::Entry> entries;
  for (int i = 0; i < 1000; ++i) {
    const std::string path = "notes/n" + std::to_string(i) + ".md";
    entries.push_back(GraphIndex::Entry{.path = path, .note = std::make_shared<const NoteRef>(Ref(path))});
  }
  // The empty path is an ordinary key, and this entry has no note. Find must still return the
  // entry, so a null note and a null result mean different things.
  entries.push_back(GraphIndex::Entry{.path = ""});
  // The index takes its entries by value, so this passes a copy and leaves the originals for the
  // comparison below.
  const GraphIndex index(entries);
  for (const GraphIndex::Entry& want : entries) {
    const GraphIndex::Entry* got = index.Find(want.path);
    ASSERT_NE(got, nullptr) << want.path;
    EXPECT_EQ(got->path, want.path);
    EXPECT_EQ(got->note, want.note);
  }
  // Near misses: one past the last number, a held path cut short, one with a trailing space, and
  // one without its directory. A slot keeps only half of a path's hash, so a match there has to be
  // confirmed against the full path.
  for (const std::string path : {"notes/n1000.md", "notes/n1.m", "notes/n1.md ", "n1.md", "x"}) {
    EXPECT_EQ(index.Find(path), nullptr) << path;
  }
}

TEST(CacheTest, SharedSplitsOfALoadedGraphAnswerFromItsIndex) {
  Cache cache;
  ResolvedLink link;
  link.From = "a.md";
  link.To = "b.md";
  const auto links = std::make_shared<const std::vector<ResolvedLink>>(std::vector<ResolvedLink>{link});
  const auto note = std::make_shared<const NoteRef>(Ref("a.md"));
  // A new cache starts at generation 0, so a store under 0 is current and runs. Only the graph is
  // filled while linksOf, backlinksOf and notes stay empty, so the answers below can come only
  // from the index.
  ASSERT_TRUE(StoreInVault(&cache, 0, kV1, [&](VaultCache& vc) {
    vc.isGraphLoaded = true;
    vc.graph = std::make_shared<const GraphIndex>(std::vector<GraphIndex::Entry>{
        {.path = "a.md", .note = note, .links = links},
        {.path = "b.md", .links = std::make_shared<const std::vector<ResolvedLink>>(), .backlinks = links}});
  }));
  auto found = SplitSharedLinksOf(&cache, kV1, {"b.md", "a.md", "gone.md", "a.md"});
  EXPECT_TRUE(found.missing.empty());  // the graph settles every path
  EXPECT_EQ(found.found, (std::vector<SharedLinks>{nullptr, links, nullptr, links}));  // an empty list answers nothing
  EXPECT_EQ(SplitSharedBacklinksOf(&cache, kV1, {"a.md", "b.md"}).found, (std::vector<SharedLinks>{nullptr, links}));
  EXPECT_EQ(SplitSharedNotes(&cache, kV1, {"b.md", "a.md"}).found, (std::vector<SharedNote>{nullptr, note}));
}

TEST(CacheTest, ALoadedGraphSettlesEveryPath) {
  Cache cache;
  ASSERT_TRUE(StoreInVault(&cache, 0, kV1, [](VaultCache& vc) {
    vc.isGraphLoaded = true;
    vc.types["a.md"] = CachedEntry<NoteType>{NoteType("paper"), true};
    vc.rawFrontmatter["a.md"] = R"({"n":7,"x":1.5})";
    vc.types["b.md"] = CachedEntry<NoteType>{NoteType("note"), true};
    // A stored NULL: the note exists and gets a head with its type, but that head has no Values.
    vc.rawFrontmatter["b.md"] = std::nullopt;
    vc.types["bad.md"] = CachedEntry<NoteType>{NoteType("note"), true};
    // Unfinished JSON does no harm while it is only stored; decoding happens when a split asks for
    // this path. The split of the other paths below therefore succeeds.
    vc.rawFrontmatter["bad.md"] = "{";
  }));
  EXPECT_TRUE(IsVaultGraphLoaded(&cache, kV1));
  auto types = SplitTypes(&cache, kV1, {"a.md", "gone.md"});
  EXPECT_TRUE(types.missing.empty());
  EXPECT_EQ(types.hits.size(), 1u);

  auto heads = SplitHeads(&cache, kV1, {"a.md", "b.md", "gone.md", "a.md"});
  ASSERT_TRUE(heads) << heads.error().Message();
  EXPECT_TRUE(heads->missing.empty());
  // Four paths give two hits: a.md is asked twice, and gone.md is settled as absent because the
  // graph is loaded.
  ASSERT_EQ(heads->hits.size(), 2u);
  EXPECT_EQ(heads->hits.at("a.md").Type, NoteType("paper"));
  EXPECT_EQ(heads->hits.at("a.md").Values->at("n"), Value::Int(7));
  EXPECT_FALSE(heads->hits.at("b.md").Values.has_value());
  // The decoded heads were stored: a second split reads them back.
  ASSERT_TRUE(ReadVault(&cache, kV1, [](uint64_t, const VaultCache* vc) {
    ASSERT_NE(vc, nullptr);
    EXPECT_TRUE(vc->heads.contains("a.md"));
  }));

  auto bad = SplitHeads(&cache, kV1, {"bad.md"});
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().Message().starts_with("bad.md: read the stored frontmatter: ")) << bad.error().Message();
}

TEST(CacheTest, InvalidateDropsEverythingAndStaleStoresAreDropped) {
  Cache cache;
  const uint64_t g = GetGeneration(&cache);
  SetVaultRow(&cache, g, kV1, 4);
  SetNamed(&cache, g, kV1, {"Entropy", "Missing"}, {{"Entropy", {"a.md"}}});
  std::unordered_map<std::string, std::vector<std::string>> named{{"Entropy", {"kept.md"}}};
  // Entropy is already in the destination and keeps its own list, Missing is copied as a known
  // empty list, and Other is left out because nothing is cached for it.
  CopyNamedInto(&cache, kV1, {"Entropy", "Missing", "Other"}, named);
  EXPECT_EQ(named, (std::unordered_map<std::string, std::vector<std::string>>{{"Entropy", {"kept.md"}},
                                                                             {"Missing", {}}}));

  cache.Invalidate();
  EXPECT_EQ(GetGeneration(&cache), g + 1);
  EXPECT_FALSE(GetVaultRow(&cache, kV1).has_value());
  // If g is 0, Invalidate has raised the generation to 1, so this store under 0 is dropped and the
  // row stays unknown. The later store under g + 1 is accepted.
  SetVaultRow(&cache, g, kV1, 4);  // read before the change
  EXPECT_FALSE(GetVaultRow(&cache, kV1).has_value());
  SetVaultRow(&cache, g + 1, kV1, 5);
  EXPECT_EQ(GetVaultRow(&cache, kV1), std::optional<int64_t>(5));
}

TEST(ReadHeadValuesTest, NumbersBecomeIntegersThenFloatsThenStayAsWritten) {
  EXPECT_FALSE(ReadHeadValues(std::nullopt)->has_value());

  auto got = ReadHeadValues(std::optional<std::string>(
      R"({"i":7,"f":1.5,"big":123456789012345678901,"huge":1e400,"neg":-0,)"
      R"("list":[1,2.5,{"deep":3}],"map":{"x":[4]},"s":"7","b":true,"n":null,)"
      R"("e":"caf\u00e9 \ud83d\ude00 \"q\"\n\/"})"));
  ASSERT_TRUE(got) << got.error().Message();
  // The first dereference opens the result, the second the optional inside it, which is empty only
  // for a stored NULL.
  const Frontmatter& v = **got;
  EXPECT_EQ(v.at("i"), Value::Int(7));
  // A converted number no longer carries its source text; a filled literal marks one kept as
  // written.
  EXPECT_TRUE(v.at("i").literal().empty());
  EXPECT_EQ(v.at("f"), Value::Float(1.5));
  // This value is above the 64-bit integer limit of about 9.22e18, so it falls through to a
  // floating-point number.
  EXPECT_TRUE(v.at("big").is_float());
  EXPECT_DOUBLE_EQ(v.at("big").float_value(), 123456789012345678901.0);
  EXPECT_TRUE(v.at("huge").is_float());
  // 1e400 is beyond the largest double, about 1.8e308, so the text is kept, though the value still
  // counts as a float.
  EXPECT_EQ(v.at("huge").literal(), "1e400");
  EXPECT_EQ(v.at("neg"), Value::Int(0));
  EXPECT_EQ(v.at("list").items()[0], Value::Int(1));
  EXPECT_EQ(v.at("list").items()[1], Value::Float(2.5));
  // Conversion reaches numbers nested in a map inside a list, not just top-level values.
  EXPECT_EQ(*v.at("list").items()[2].Find("deep"), Value::Int(3));
  EXPECT_TRUE(v.at("list").items()[2].Find("deep")->literal().empty());
  EXPECT_EQ(v.at("map").Find("x")->items()[0], Value::Int(4));
  EXPECT_EQ(v.at("s"), Value::String("7"));
  EXPECT_EQ(v.at("b"), Value::Bool(true));
  EXPECT_TRUE(v.at("n").is_null());
  EXPECT_EQ(v.at("e"), Value::String("caf\u00e9 \U0001F600 \"q\"\n/"));

  // Valid JSON is not enough: the array fails because frontmatter must be an object, and text
  // after a complete object fails as well.
  for (const char* bad : {"", "{", "[1]", "{\"a\":1} x", "nope"}) {
    auto failed = ReadHeadValues(std::optional<std::string>(bad));
    ASSERT_FALSE(failed) << bad;
    EXPECT_TRUE(failed.error().Message().starts_with("read the stored frontmatter: ")) << failed.error().Message();
  }
}

}  // namespace
}  // namespace quorl::core::kernel::adapter::index::note
