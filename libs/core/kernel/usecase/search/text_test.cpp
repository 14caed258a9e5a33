/*
 * Checks how limits, modes and typed text reach the searches, and how passages are cut.
 * RecordingFinder and Lookups take the place of the plain search and the index: they answer fixed
 * data and keep what they were asked, so a test runs a use case and then compares the record with
 * what it expects. The searches only borrow these objects, so each test holds them for as long as
 * the search runs. GetTypingParameters, TypedText and ShortenPassage are also tested directly.
 */
#include "core/kernel/usecase/search/text.h"

#include <gtest/gtest.h>

#include <mutex>

namespace quorl::core::kernel::usecase::search {
namespace {

// A finder that records the parameters it was given and answers a script.
class RecordingFinder final : public Finder {
 public:
  std::vector<SearchResult> answer;
  // The record is mutable because Execute is const, and the lock keeps it whole should searches
  // ask from several threads.
  mutable std::mutex mu;
  mutable std::vector<std::pair<std::string, Parameters>> asked;

  base::Result<std::vector<SearchResult>> Execute(const base::Context&, const Vault&, std::string_view text,
                                                  Parameters params) const override {
    std::lock_guard lock(mu);
    asked.push_back({std::string(text), params});
    return answer;
  }
};

// A limit below 1 becomes 20 before the counts are derived, so -3 under kAll wants Lexical 100.
// The whole struct is compared, so a change to the other fields fails here too.
TEST(TypingParametersTest, EachModeAsksItsRankers) {
  struct Case {
    Mode mode;
    int64_t limit;
    int64_t want_limit, lexical, sources, named;
  };
  const std::vector<Case> cases = {
      {Mode::kAll, 10, 10, 50, 10, 10},
      {Mode::kWords, 10, 10, 50, 0, 0},
      {Mode::kMeaning, 10, 10, 0, 10, 0},
      {Mode::kNames, 0, 20, 0, 0, 20},
      {Mode::kAll, -3, 20, 100, 20, 20},
  };
  for (const Case& c : cases) {
    const Parameters p = GetTypingParameters(c.mode, c.limit);
    EXPECT_EQ(p, (Parameters{.Limit = c.want_limit, .Each = 1, .Lexical = c.lexical, .Sources = c.sources,
                             .Named = c.named, .Floor = 0, .IsGrowing = true}))
        << static_cast<int>(c.mode) << " " << c.limit;
  }
}

// One object serves as all four lookups, so a test passes it for each and reads every request in
// one place. Notes and types are answered only for paths ending in .md, and other paths are left
// out of the maps.
class Lookups final : public port::notequery::NoteRefs,
                      public port::notequery::NoteTypes,
                      public port::notequery::TabKinds,
                      public port::notequery::NameMatches {
 public:
  std::vector<std::vector<std::string>> asked_tabs;
  int64_t asked_limit = 0;
  std::string asked_query;
  // While this is empty GetTypes succeeds; once set, it is returned as the failure.
  base::Error fail_types;

  base::Result<std::unordered_map<std::string, NoteRef>> GetNotes(const base::Context&,
                                                                  const shared::note::domain::VaultID&,
                                                                  const std::vector<std::string>& paths) override {
    std::unordered_map<std::string, NoteRef> out;
    for (const auto& p : paths) {
      if (p.ends_with(".md")) out[p] = NoteRef{p, "Title " + p, ""};
    }
    return out;
  }
  base::Result<std::unordered_map<std::string, NoteType>> GetTypes(const base::Context&,
                                                                   const shared::note::domain::VaultID&,
                                                                   const std::vector<std::string>& paths) override {
    if (fail_types) return base::Fail(fail_types);
    std::unordered_map<std::string, NoteType> out;
    for (const auto& p : paths) {
      if (p.ends_with(".md")) out[p] = NoteType("note");
    }
    return out;
  }
  base::Result<std::unordered_map<std::string, std::string>> ListTabKinds(
      const base::Context&, const Vault&, const std::vector<std::string>& paths) override {
    asked_tabs.push_back(paths);
    // The answer is the same whatever the paths, so asked_tabs is what shows which paths were
    // sent.
    return std::unordered_map<std::string, std::string>{{"b.pdf", "pdf-view"}};
  }
  base::Result<std::vector<NameMatch>> GetNameMatches(const base::Context&, const shared::note::domain::VaultID&,
                                                      std::string_view query, int64_t limit) override {
    asked_limit = limit;
    asked_query = std::string(query);
    // a.md matches twice, by title and by heading, to give the caller a repeated path.
    return std::vector<NameMatch>{NameMatch{.Path = "a.md", .Title = "A"}, NameMatch{.Path = "a.md", .Heading = "H"},
                                  NameMatch{.Path = "b.md", .Title = "B"}};
  }
};

SearchResult Of(std::string path) {
  SearchResult r;
  r.Path = std::move(path);
  return r;
}

// The two hits of a.md stay two results, but the lookups get its path once, in the order of first
// hits.
TEST(FindTextTest, CapsTheLimitAndAsksTheLookupsOfEachPathOnce) {
  auto finder = std::make_shared<RecordingFinder>();
  finder->answer = {Of("a.md"), Of("b.pdf"), Of("a.md")};
  auto lookups = std::make_shared<Lookups>();
  FindText find(*finder, *lookups, *lookups, *lookups);
  // Each pair is the limit asked and the limit that must reach the finder.
  for (auto [limit, used] : {std::pair{1000, 200}, {0, 20}, {7, 7}}) {
    auto got = find.Execute(base::Context::Background(), Vault{}, "q", Mode::kWords, limit);
    ASSERT_TRUE(got);
    EXPECT_EQ(finder->asked.back().second, GetTypingParameters(Mode::kWords, used)) << limit;
    EXPECT_EQ(got->Results.size(), 3u);
    // Only a.md has a note; b.pdf is missing from the map.
    EXPECT_EQ(got->Notes.size(), 1u);
    EXPECT_EQ(got->Types.at("a.md").str(), "note");
    EXPECT_EQ(got->TabKinds.at("b.pdf"), "pdf-view");
    EXPECT_EQ(lookups->asked_tabs.back(), (std::vector<std::string>{"a.md", "b.pdf"}));
  }
  // A failed lookup fails the search although the finder answered, and the error comes back
  // unchanged.
  lookups->fail_types = base::NewError("index gone");
  auto failed = find.Execute(base::Context::Background(), Vault{}, "q", Mode::kAll, 10);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), lookups->fail_types);
}

// Unlike the text search, the name search passes its paths on with repeats, so three matches send
// three paths.
TEST(FindNamesTest, CapsTheLimitAndAsksTabKindsOfEveryMatch) {
  auto lookups = std::make_shared<Lookups>();
  FindNames find(GetNameMatches(*lookups), *lookups);
  auto got = find.Execute(base::Context::Background(), Vault{}, "a", 500);
  ASSERT_TRUE(got);
  EXPECT_EQ(lookups->asked_limit, 200);
  EXPECT_EQ(got->Matches.size(), 3u);
  EXPECT_EQ(lookups->asked_tabs.back(), (std::vector<std::string>{"a.md", "a.md", "b.md"}));
  ASSERT_TRUE(find.Execute(base::Context::Background(), Vault{}, "a", 0));
  EXPECT_EQ(lookups->asked_limit, 20);
}

// Puts single spaces between the copies and none at the ends, so 32 times "zebra" takes 32 * 5 +
// 31 = 191 bytes.
std::string Words(std::string_view word, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += (i > 0 ? " " : "") + std::string(word);
  return out;
}

// Two bounds are at work, 32 words and 1024 bytes, and the first one reached cuts. Three words of
// 300 bytes take 902 bytes and a fourth would make 1203, so it is dropped whole, while a single
// word over the bound is cut inside. Two-byte accents fill 1024 bytes exactly, but after a leading
// x the cut falls back to 1023 so as not to split one.
TEST(TypedTextTest, KeepsTheFirstWordsWithinTheBound) {
  const std::string long_word(2000, 'x');
  std::string accents;
  while (accents.size() < 1500) accents += "\xc3\xa9";
  struct Case {
    std::string text;
    std::string want;
  };
  const Case cases[] = {
      {"", ""},
      {"  zebra  crossing ", "  zebra  crossing"},
      {Words("zebra", 20000), Words("zebra", 32)},
      {Words(std::string(300, 'w'), 5), Words(std::string(300, 'w'), 3)},
      {long_word + " tail", std::string(1024, 'x')},
      {accents, accents.substr(0, 1024)},
      {"x" + accents, "x" + accents.substr(0, 1022)},
  };
  for (const Case& c : cases) EXPECT_EQ(TypedText(c.text), c.want) << c.text.substr(0, 40);
}

// A page pasted into the box searches as its first words.
TEST(TypedTextTest, EveryTypedSearchReadsTheBoundedText) {
  // The first 32 words take 191 bytes, so here the word bound cuts, not the byte bound.
  const std::string pasted = Words("zebra", 20000);
  auto lookups = std::make_shared<Lookups>();
  ASSERT_TRUE(FindNames(GetNameMatches(*lookups), *lookups).Execute(base::Context::Background(), Vault{}, pasted, 0));
  EXPECT_EQ(lookups->asked_query, Words("zebra", 32));
  auto finder = std::make_shared<RecordingFinder>();
  ASSERT_TRUE(FindText(*finder, *lookups, *lookups, *lookups).Execute(base::Context::Background(), Vault{}, pasted,
                                                                  Mode::kNames, 0));
  ASSERT_TRUE(SearchText(*finder).Execute(base::Context::Background(), Vault{}, SearchResultQuery{.Query = pasted}));
  // FindNames does not use the finder, so only the two text searches are recorded, in the order
  // they ran.
  ASSERT_EQ(finder->asked.size(), 2u);
  EXPECT_EQ(finder->asked[0].first, Words("zebra", 32));
  EXPECT_EQ(finder->asked[1].first, Words("zebra", 32));
}

TEST(SearchTextTest, TrimsTheQueryAndABlankOneSearchesNothing) {
  auto finder = std::make_shared<RecordingFinder>();
  SearchText search(*finder);
  auto blank = search.Execute(base::Context::Background(), Vault{}, SearchResultQuery{.Query = "   "});
  ASSERT_TRUE(blank);
  EXPECT_TRUE(blank->empty());
  EXPECT_TRUE(finder->asked.empty());
  ASSERT_TRUE(search.Execute(base::Context::Background(), Vault{}, SearchResultQuery{.Query = "  x  "}));
  ASSERT_EQ(finder->asked.size(), 1u);
  EXPECT_EQ(finder->asked[0].first, "x");
}

TEST(SearchTextTest, ParametersFromTheRequest) {
  struct Case {
    int64_t limit, per_source;
    int64_t want_limit, each;
  };
  // The default of 3 results a file gives way to a limit of 2. Limits 0 and -5 become 20, and 900
  // becomes 500.
  const std::vector<Case> cases = {
      {10, 5, 10, 5}, {10, 0, 10, 3}, {2, 0, 2, 2}, {0, 0, 20, 3}, {-5, 1, 20, 1}, {900, 0, 500, 3},
  };
  for (const Case& c : cases) {
    auto finder = std::make_shared<RecordingFinder>();
    SearchText search(*finder);
    ASSERT_TRUE(search.Execute(base::Context::Background(), Vault{},
                               SearchResultQuery{.Query = "q", .Limit = c.limit, .ResultsPerSource = c.per_source,
                                                 .Kinds = {SourceKind("pdf")}, .PathPrefix = "docs/"}));
    const Parameters& p = finder->asked.at(0).second;
    EXPECT_EQ(p.Limit, c.want_limit) << c.limit << " " << c.per_source;
    EXPECT_EQ(p.Each, c.each) << c.limit << " " << c.per_source;
    // Lexical follows the corrected limit: 900 gives 2500, not 4500.
    EXPECT_EQ(p.Lexical, 5 * c.want_limit);
    EXPECT_FALSE(p.IsGrowing);
    EXPECT_EQ(p.Kinds, std::vector<SourceKind>{SourceKind("pdf")});
    EXPECT_EQ(p.PathPrefix, "docs/");
  }
}

TEST(ShortenPassageTest, CutsAroundTheMatchAndMovesTheRange) {
  struct Case {
    int64_t size, match;
    int64_t from, to;
  };
  // A match at 4900 leaves 400 bytes, as the text ends there. A text of exactly 1200 bytes stays
  // whole even with its match at 1100, where a cut would have begun at 800.
  const std::vector<Case> cases = {
      {5000, 100, 0, 1200}, {5000, 2000, 1700, 2900}, {5000, 4900, 4600, 5000}, {1200, 1100, 0, 1200},
  };
  for (const Case& c : cases) {
    std::string text;
    // Neighbouring letters differ, so a cut shifted by one byte gives a different text.
    for (int64_t i = 0; i < c.size; ++i) text.push_back(static_cast<char>('a' + i % 26));
    SearchResult r;
    // A Start other than 0 shows that the cut's offset is added to it and does not replace it.
    r.Start = 1000;
    r.Length = c.size;
    r.MatchOffset = c.match;
    r.Text = text;
    ShortenPassage(r);
    EXPECT_EQ(r.Text, text.substr(static_cast<size_t>(c.from), static_cast<size_t>(c.to - c.from))) << c.match;
    EXPECT_EQ(r.Start, 1000 + c.from);
    EXPECT_EQ(r.Length, c.to - c.from);
    EXPECT_EQ(r.MatchOffset, c.match - c.from);
  }
}

TEST(ShortenPassageTest, KeepsWholeCharacters) {
  // Three-byte characters: no cut falls on a boundary by chance.
  std::string text;
  for (int i = 0; i < 2000; ++i) text += "\u20AC";
  // Match 301 first gives bytes 1 to 1201, both inside characters; start moves on to 3 and end
  // back to 1200, leaving 1197 bytes. Match 5999 gives start 5699, which moves to 5700 and leaves
  // the last 300 bytes.
  for (int64_t match : {0, 301, 1000, 2999, 5999}) {
    SearchResult r;
    r.Text = text;
    r.Length = static_cast<int64_t>(text.size());
    r.MatchOffset = match;
    ShortenPassage(r);
    EXPECT_LE(r.Text.size(), 1200u);
    EXPECT_EQ(r.Text.size() % 3, 0u) << match;
    EXPECT_EQ(r.Start % 3, 0) << match;
    // Start was 0 before the cut, so Start and Length must find the passage in the full text.
    EXPECT_EQ(text.substr(static_cast<size_t>(r.Start), static_cast<size_t>(r.Length)), r.Text);
  }
}

}  // namespace
}  // namespace quorl::core::kernel::usecase::search
