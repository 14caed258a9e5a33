#include "core/kernel/adapter/index/chunk/search.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <random>

#include "base/format.h"
#include "base/testing/eventually.h"
#include "base/unicode.h"
#include "core/kernel/adapter/index/chunk/chunk.h"
#include "core/kernel/adapter/index/testing/temp_index.h"
#include "core/kernel/port/search/errors.h"
#include "platform/sqlite/sqlite_driver.h"

namespace quorl::core::kernel::adapter::index::chunk {
namespace {

using domain::searchquery::WordMatch;
using domain::searchquery::WordQuery;
using domain::source::LexicalQuery;
using shared::note::domain::SearchResult;
using shared::note::domain::SourceKind;

using index::testing::kV1;
using index::testing::kV2;

TEST(ExpressionTest, QuotesEveryWordAndMarksTheLastAsPrefixWhenAsked) {
  struct Case {
    std::string text;
    bool prefix;
    std::string want;
  };
  const Case cases[] = {
      {"", false, ""},
      {"", true, ""},
      {" \t\n ", true, ""},
      {"  alpha   beta  ", false, R"("alpha" "beta")"},
      {"  alpha   beta  ", true, R"("alpha" "beta"*)"},
      {"neural  net", true, R"("neural" "net"*)"},
      {R"(say "hi")", false, R"("say" """hi""")"},
      {"NOT OR", false, R"("NOT" "OR")"},
      {"a*b (c) x:y -z ^w", false, R"x("a*b" "(c)" "x:y" "-z" "^w")x"},
      {"one\u00a0two\u3000three\u0085four", false, R"("one" "two" "three" "four")"},
      {"bad\xff byte", false, "\"bad\xff\" \"byte\""},
      // A NUL separates words like white space: FTS5 would read it as the end.
      {std::string("one\0two\0", 8), true, R"("one" "two"*)"},
      {std::string("\0", 1), false, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Expression(c.text, c.prefix), c.want) << base::Quote(c.text);
  }
}

TEST(FormatPrefixesTest, GivesBothNormalisationForms) {
  auto got = FormatPrefixes({"caf\u00e9/", "x"});
  ASSERT_TRUE(got);
  EXPECT_EQ(got->first, "[\"caf\u00e9/\",\"x\"]");
  EXPECT_EQ(got->second, "[\"cafe\u0301/\",\"x\"]");
  auto none = FormatPrefixes({});
  ASSERT_TRUE(none);
  EXPECT_EQ(none->first, "[]");
  EXPECT_EQ(none->second, "[]");
}

Chunk Text(int64_t start, std::string text, std::vector<std::string> opens = {}) {
  return Chunk{start, static_cast<int64_t>(text.size()), "", std::move(text), std::move(opens), {}};
}

class SearchTest : public testing::IndexTest {
 protected:
  void SetUp() override {
    IndexTest::SetUp();
    Repository repo(db_->write(), db_->feed());
    auto save = [&](const VaultID& vault, const std::string& path, const std::string& kind,
                    const std::vector<Chunk>& chunks) {
      auto done = repo.SaveExtraction(ctx_, vault, Source{path, kind, 1, 1, "hash-" + path, "r", "prod"}, chunks);
      ASSERT_TRUE(done) << done.error().Message();
    };
    // notes/abc.md: one large chunk with two small ones; the second is the
    // best hit for "zebra" (three times in few words).
    Chunk large{100, 50, "page 2", "", {}, {Text(100, "zebra apple", {"Animals"}), Text(120, "zebra zebra zebra")}};
    save(kV1, "notes/abc.md", "note", {large});
    save(kV1, "other/z.pdf", "pdf", {Text(0, "zebra zebra zebra zebra zebra mango")});
    // A path stored decomposed.
    save(kV1, base::ToNFD("caf\u00e9/menu.md"), "note", {Text(5, "zebra coffee", {"Menu card"})});
    save(kV2, "notes/abc.md", "note", {Text(0, "zebra elsewhere")});
    large_ = Id("notes/abc.md", 0);
  }

  std::string Id(const std::string& path, int index) {
    auto ids = Column(
        "SELECT c.id FROM chunks c JOIN sources s ON s.id = c.source_id WHERE s.path = ? AND s.vault_id = 1 "
        "ORDER BY c.id",
        {path});
    return ids.at(index);
  }

  std::vector<std::string> Paths(const std::vector<SearchResult>& results) {
    std::vector<std::string> out;
    for (const auto& r : results) out.push_back(r.ChunkID.str() + " " + r.Path);
    return out;
  }

  base::Result<std::vector<SearchResult>> Find(LexicalQuery q, const VaultID& vault = kV1) {
    if (q.Limit == 0) q.Limit = 10;
    return Search(db_->read()).FindLexical(ctx_, vault, q);
  }

  std::string large_;
};

TEST_F(SearchTest, FindLexicalAnswersBestFirstWithTheEnclosingRange) {
  auto got = Find({.Text = "zebra"});
  ASSERT_TRUE(got) << got.error().Message();
  ASSERT_EQ(got->size(), 4u);
  std::map<std::string, SearchResult> by_id;
  for (size_t i = 0; i < got->size(); ++i) {
    if (i > 0) {
      EXPECT_GE(*(*got)[i - 1].WordScore, *(*got)[i].WordScore);
    }
    by_id[(*got)[i].ChunkID.str()] = (*got)[i];
  }
  // The chunk of one word and the word three times beats the chunk that
  // holds it once among two.
  const std::string triple = Id("notes/abc.md", 2);
  const std::string apple = Id("notes/abc.md", 1);
  EXPECT_GT(*by_id[triple].WordScore, *by_id[apple].WordScore);

  SearchResult want;
  want.ChunkID = shared::note::domain::ChunkID(triple);
  want.Path = "notes/abc.md";
  want.Kind = SourceKind("note");
  want.VersionID = "prod";
  want.FileHash = "hash-notes/abc.md";
  want.Start = 100;
  want.Length = 50;
  want.PlaceLabel = "page 2";
  want.MatchOffset = 20;
  want.WordScore = by_id[triple].WordScore;
  EXPECT_EQ(by_id[triple], want);
  EXPECT_GT(*want.WordScore, 0);
  // Two hits inside one large chunk: one range, two offsets.
  EXPECT_EQ(by_id[apple].Start, 100);
  EXPECT_EQ(by_id[apple].MatchOffset, 0);

  // A chunk without a parent reports its own range and offset 0.
  const SearchResult& pdf = by_id[Id("other/z.pdf", 0)];
  EXPECT_EQ(pdf.Start, 0);
  EXPECT_EQ(pdf.Length, 35);
  EXPECT_EQ(pdf.MatchOffset, 0);
  EXPECT_EQ(pdf.PlaceLabel, "");
}

TEST_F(SearchTest, KindsPrefixesAndLimitsApplyBeforeTheLimitCounts) {
  struct Case {
    LexicalQuery query;
    std::vector<std::string> want;  // paths, best first
  };
  const std::string nfd_menu = base::ToNFD("caf\u00e9/menu.md");
  const Case cases[] = {
      {{.Text = "zebra", .Kinds = {SourceKind("pdf")}}, {"other/z.pdf"}},
      {{.Text = "zebra", .Kinds = {SourceKind("epub")}}, {}},
      {{.Text = "zebra", .PathPrefix = "notes/a", .Limit = 1}, {"notes/abc.md"}},
      {{.Text = "zebra", .PathPrefix = "notes/abc.md/"}, {}},
      // Typed composed, stored decomposed, and the other way round.
      {{.Text = "zebra", .PathPrefix = "caf\u00e9"}, {nfd_menu}},
      {{.Text = "zebra", .PathPrefix = base::ToNFD("caf\u00e9/m")}, {nfd_menu}},
      {{.Text = "zebra", .Kinds = {SourceKind("note"), SourceKind("pdf")}, .PathPrefix = "other", .Limit = 5},
       {"other/z.pdf"}},
      {{.Text = "coff", .IsGrowing = true}, {nfd_menu}},
      {{.Text = "coff"}, {}},
      {{.Text = "zebra mango"}, {"other/z.pdf"}},
  };
  for (const Case& c : cases) {
    auto got = Find(c.query);
    ASSERT_TRUE(got) << c.query.Text << ": " << got.error().Message();
    std::vector<std::string> paths;
    for (const auto& r : *got) paths.push_back(r.Path);
    EXPECT_EQ(paths, c.want) << c.query.Text << " prefix " << c.query.PathPrefix;
  }
}

// The one path prefix of a search by words or by name is tested as a list
// of one: a prefix with bytes that JSON escapes or does not carry (quotes,
// backslashes, control characters, invalid UTF-8, a NUL) passes the paths
// that start with it, and only those, as a plain comparison of the texts.
TEST_F(SearchTest, APrefixPassesThePathsThatStartWithItWhateverItsBytes) {
  Repository repo(db_->write(), db_->feed());
  const std::string odd[] = {"odd\xff\"q\\/a.md", "odd\xff/b.md", "odd\x01\t/c.md", std::string("odd\0/d.md", 9)};
  for (const std::string& path : odd) {
    auto done = repo.SaveExtraction(ctx_, kV1, Source{path, "note", 1, 1, "", "", ""},
                                    {Text(0, "quokka quokka", {"Quokka"})});
    ASSERT_TRUE(done) << done.error().Message();
  }
  const struct {
    std::string prefix;
    std::vector<std::string> want;  // as the comparison of the texts gives them
  } cases[] = {
      {"odd\xff", {odd[0], odd[1]}},
      {"odd\xff\"q\\", {odd[0]}},
      {"odd\xff\"q\\\\", {}},
      {"odd\x01\t", {odd[2]}},
      {"odd\xfe", {}},
      {"odd", {odd[0], odd[1], odd[2], odd[3]}},
      {std::string("odd\0", 4), {}},
  };
  auto sorted = [](std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
  };
  for (const auto& c : cases) {
    const std::string what = base::Quote(c.prefix);
    // What the texts compared in SQL give, as the oracle.
    const auto oracle = Column(
        "SELECT s.path FROM sources s WHERE s.vault_id = 1 AND s.path LIKE 'odd%' AND "
        "(substr(s.path, 1, length(?1)) = ?1 OR substr(s.path, 1, length(?2)) = ?2)",
        {base::ToNFC(c.prefix), base::ToNFD(c.prefix)});
    EXPECT_EQ(sorted(oracle), sorted(c.want)) << what;
    for (const bool names : {false, true}) {
      const LexicalQuery q{.Text = "quokka", .PathPrefix = c.prefix, .Limit = 10};
      auto got = names ? Search(db_->read()).GetNamedSections(ctx_, kV1, q) : Find(q);
      ASSERT_TRUE(got) << what << ": " << got.error().Message();
      std::vector<std::string> paths;
      for (const auto& r : *got) paths.push_back(r.Path);
      EXPECT_EQ(sorted(paths), sorted(c.want)) << what << (names ? " by name" : " by words");
    }
  }
}

TEST_F(SearchTest, RawExpressionsAreTrimmedAndRefusedOnesNamedByTheSentinel) {
  auto raw = Find({.Text = "  zebra AND mango  ", .IsRaw = true});
  ASSERT_TRUE(raw) << raw.error().Message();
  EXPECT_EQ(Paths(*raw).size(), 1u);

  auto bad = Find({.Text = "(zebra", .IsRaw = true});
  ASSERT_FALSE(bad);
  EXPECT_TRUE(base::Is(bad.error(), port::search::ErrInvalidWordsQuery()));
  EXPECT_TRUE(bad.error().Message().starts_with("the words query is not valid FTS5: ")) << bad.error().Message();
  EXPECT_GT(bad.error().Message().size(), std::string("the words query is not valid FTS5: ").size());

  // The same text typed as words is quoted and searched.
  auto typed = Find({.Text = "(zebra"});
  ASSERT_TRUE(typed) << typed.error().Message();
}

TEST_F(SearchTest, ANulInTheWordsSeparatesThem) {
  auto spaced = Find({.Text = "zebra mango"});
  ASSERT_TRUE(spaced) << spaced.error().Message();
  ASSERT_EQ(Paths(*spaced).size(), 1u);
  auto typed = Find({.Text = std::string("zebra\0mango", 11)});
  ASSERT_TRUE(typed) << typed.error().Message();
  EXPECT_EQ(Paths(*typed), Paths(*spaced));
  // A raw expression reads it as a blank too, rather than ending there.
  auto raw = Find({.Text = std::string("zebra\0AND\0mango", 15), .IsRaw = true});
  ASSERT_TRUE(raw) << raw.error().Message();
  EXPECT_EQ(Paths(*raw), Paths(*spaced));
}

// Only what the full-text engine says of the expression reads as an invalid
// words query; any other failure of the statement stays what it is.
TEST_F(SearchTest, OnlyExpressionFailuresAreInvalidWordsQueries) {
  auto column = Find({.Text = "nosuchcolumn : zebra", .IsRaw = true});
  ASSERT_FALSE(column);
  EXPECT_TRUE(base::Is(column.error(), port::search::ErrInvalidWordsQuery())) << column.error().Message();

  ASSERT_TRUE(db_->write().ExecContext(ctx_, "DROP TABLE chunks_fts"));
  auto broken = Find({.Text = "zebra", .IsRaw = true});
  ASSERT_FALSE(broken);
  EXPECT_FALSE(base::Is(broken.error(), port::search::ErrInvalidWordsQuery())) << broken.error().Message();
  auto scores = Search(db_->read()).GetWordScores(ctx_, kV1, "zebra", {shared::note::domain::ChunkID(Id("notes/abc.md", 1))});
  ASSERT_FALSE(scores);
  EXPECT_FALSE(base::Is(scores.error(), port::search::ErrInvalidWordsQuery())) << scores.error().Message();
}

TEST_F(SearchTest, EdgesAnswerWithoutSearching) {
  auto zero = Search(db_->read()).FindLexical(ctx_, kV1, {.Text = "zebra", .Limit = 0});
  ASSERT_FALSE(zero);
  EXPECT_EQ(zero.error().Message(), "a search by words needs a positive limit, got 0");
  auto named = Search(db_->read()).GetNamedSections(ctx_, kV1, {.Text = "zebra", .Limit = -2});
  ASSERT_FALSE(named);
  EXPECT_EQ(named.error().Message(), "a search by name needs a positive limit, got -2");

  // No words: no database needed at all (a closed handle would fail).
  Search closed{platform::sqlite::DB()};
  auto empty = closed.FindLexical(ctx_, kV1, {.Text = " \u3000 ", .Limit = 3, .IsGrowing = true});
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());

  auto unknown = Find({.Text = "zebra"}, VaultID("unknown"));
  ASSERT_TRUE(unknown);
  EXPECT_TRUE(unknown->empty());
}

std::string Words(std::string_view word, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) (out += i > 0 ? " " : "") += word;
  return out;
}

// 100 KB of typed words, as a caller that never went through the search
// box may give them, search as their first 32 words: the words after, which
// no chunk holds, are not asked for (and the search costs what a line costs).
TEST_F(SearchTest, TypedWordsAreHeldToTheFirstWordsOfTheText) {
  std::string tail;
  while (tail.size() < 100'000) tail += " nowhere";
  const std::string words = Words("zebra", 16) + " " + Words("mango", 16);
  auto page = Find({.Text = words + tail});
  ASSERT_TRUE(page) << page.error().Message();
  auto line = Find({.Text = words});
  ASSERT_TRUE(line) << line.error().Message();
  EXPECT_EQ(Paths(*page), Paths(*line));
  EXPECT_EQ(Paths(*page).size(), 1u);

  Search search(db_->read());
  auto sections = search.GetNamedSections(ctx_, kV1, {.Text = Words("menu", 32) + tail, .Limit = 5, .IsGrowing = true});
  ASSERT_TRUE(sections) << sections.error().Message();
  ASSERT_EQ(sections->size(), 1u);
  EXPECT_EQ((*sections)[0].Start, 5);
  // One word longer than the bound: its first 1024 bytes, which no chunk holds.
  auto long_word = Find({.Text = std::string(100'000, 'z')});
  ASSERT_TRUE(long_word) << long_word.error().Message();
  EXPECT_TRUE(long_word->empty());
}

TEST_F(SearchTest, NamedSectionsAnswerTheOpeningChunkWithoutAScore) {
  auto got = Search(db_->read()).GetNamedSections(ctx_, kV1, {.Text = "men", .Limit = 5, .IsGrowing = true});
  ASSERT_TRUE(got) << got.error().Message();
  ASSERT_EQ(got->size(), 1u);
  EXPECT_EQ((*got)[0].Start, 5);
  EXPECT_EQ((*got)[0].MatchOffset, 0);
  EXPECT_FALSE((*got)[0].WordScore.has_value());

  auto animals = Search(db_->read()).GetNamedSections(ctx_, kV1, {.Text = "animals", .Limit = 5});
  ASSERT_TRUE(animals);
  ASSERT_EQ(animals->size(), 1u);
  EXPECT_EQ((*animals)[0].ChunkID.str(), Id("notes/abc.md", 1));
  EXPECT_EQ((*animals)[0].Start, 100);  // its own range, not the enclosing one
  EXPECT_EQ((*animals)[0].Length, 11);
}

// Right after another opening of the file moved a source, the memory still
// holds its old path, and a search under the new one that it would pass no
// hit of ranks no row at all: the data version of that empty ranking tells
// that the memory is behind, and the statements answer from the file as it
// stands, by names and by words.
TEST_F(SearchTest, ARankingOfNoRowOverAMemoryLeftBehindGoesToTheStatements) {
  ASSERT_TRUE(db_->CoarseBits()->Refresh(ctx_));
  Search held = db_->ChunkSearch();
  const LexicalQuery names{.Text = "animals", .PathPrefix = "moved/", .Limit = 5};
  const LexicalQuery words{.Text = "apple", .PathPrefix = "moved/", .Limit = 5};
  auto before = held.GetNamedSections(ctx_, kV1, names);
  ASSERT_TRUE(before) << before.error().Message();
  EXPECT_TRUE(before->empty());

  auto other = Open(ctx_, IndexPath());
  ASSERT_TRUE(other) << other.error().Message();
  auto moved = (*other)->write().ExecContext(
      ctx_, "UPDATE sources SET path = 'moved/abc.md' WHERE path = 'notes/abc.md' AND vault_id = 1");
  ASSERT_TRUE(moved) << moved.error().Message();
  EXPECT_TRUE((*other)->Close());

  auto got = held.GetNamedSections(ctx_, kV1, names);
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ(Paths(*got), std::vector<std::string>{Id("moved/abc.md", 1) + " moved/abc.md"});
  auto found = held.FindLexical(ctx_, kV1, words);
  ASSERT_TRUE(found) << found.error().Message();
  ASSERT_EQ(found->size(), 1u);
  EXPECT_EQ((*found)[0].Path, "moved/abc.md");
}

TEST_F(SearchTest, FindWordsFiltersByPathsOrByPrefixesAndKinds) {
  Search search(db_->read());
  auto by_paths = search.FindWords(ctx_, kV1,
                                   WordQuery{.Expression = "zebra",
                                             .Paths = {"notes/abc.md"},
                                             .PathPrefixes = {"other"},
                                             .SourceKinds = {SourceKind("pdf")},
                                             .Limit = 10});
  ASSERT_TRUE(by_paths) << by_paths.error().Message();
  ASSERT_EQ(by_paths->size(), 2u);
  EXPECT_EQ((*by_paths)[0].Chunk.str(), Id("notes/abc.md", 2));

  auto by_prefix = search.FindWords(
      ctx_, kV1, WordQuery{.Expression = "zebra", .PathPrefixes = {"x", "caf\u00e9"}, .Limit = 10});
  ASSERT_TRUE(by_prefix);
  ASSERT_EQ(by_prefix->size(), 1u);

  auto by_kind =
      search.FindWords(ctx_, kV1, WordQuery{.Expression = "zebra", .SourceKinds = {SourceKind("note")}, .Limit = 10});
  ASSERT_TRUE(by_kind);
  EXPECT_EQ(by_kind->size(), 3u);

  auto all = search.FindWords(ctx_, kV1, WordQuery{.Expression = "zebra", .Limit = -1});
  ASSERT_TRUE(all);
  EXPECT_EQ(all->size(), 4u);

  auto bad = search.FindWords(ctx_, kV1, WordQuery{.Expression = "zebra AND", .Limit = 3});
  ASSERT_FALSE(bad);
  EXPECT_TRUE(base::Is(bad.error(), port::search::ErrInvalidWordsQuery()));

  auto unknown = search.FindWords(ctx_, VaultID("unknown"), WordQuery{.Expression = "zebra", .Limit = 3});
  ASSERT_TRUE(unknown);
  EXPECT_TRUE(unknown->empty());
}

TEST_F(SearchTest, FindWordsBreaksTiesByChunk) {
  Repository repo(db_->write(), db_->feed());
  for (const char* p : {"t/1.md", "t/2.md", "t/3.md"}) {
    ASSERT_TRUE(repo.SaveExtraction(ctx_, kV1, Source{p, "note", 1, 1, "", "", ""}, {Text(0, "quartz")}));
  }
  auto got = Search(db_->read()).FindWords(ctx_, kV1, WordQuery{.Expression = "quartz", .Limit = 10});
  ASSERT_TRUE(got);
  ASSERT_EQ(got->size(), 3u);
  EXPECT_EQ((*got)[0].Score, (*got)[2].Score);
  EXPECT_EQ((*got)[0].Chunk.str(), Id("t/1.md", 0));
  EXPECT_EQ((*got)[1].Chunk.str(), Id("t/2.md", 0));
  EXPECT_EQ((*got)[2].Chunk.str(), Id("t/3.md", 0));
}

TEST_F(SearchTest, WordScoresOfGivenChunks) {
  Search search(db_->read());
  const shared::note::domain::ChunkID apple(Id("notes/abc.md", 1));
  const shared::note::domain::ChunkID triple(Id("notes/abc.md", 2));
  auto got = search.GetWordScores(ctx_, kV1, "apple", {apple, triple});
  ASSERT_TRUE(got) << got.error().Message();
  ASSERT_EQ(got->size(), 1u);
  EXPECT_GT(got->at(apple), 0);

  auto none = search.GetWordScores(ctx_, kV1, "(", {});
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());

  auto bad_id = search.GetWordScores(ctx_, kV1, "apple", {apple, shared::note::domain::ChunkID("12x")});
  ASSERT_FALSE(bad_id);
  EXPECT_EQ(bad_id.error().Message(), "\"12x\" is no chunk of this index");

  auto bad = search.GetWordScores(ctx_, kV1, "apple OR", {apple});
  ASSERT_FALSE(bad);
  EXPECT_TRUE(base::Is(bad.error(), port::search::ErrInvalidWordsQuery()));
}

// An index without a single source still reads a raw expression, and
// refuses an invalid one as such, whatever the vault.
TEST(EmptyIndexSearchTest, InvalidRawExpressionsFailWithoutAnySource) {
  testing::TempIndex index;
  ASSERT_TRUE(index);
  const base::Context ctx = base::Context::Background();
  Search search(index.read());
  for (const VaultID& vault : {VaultID("V1"), VaultID("unknown")}) {
    for (const std::string& text : {std::string("(zebra"), std::string("zebra AND"), std::string("nocolumn : x")}) {
      auto lexical = search.FindLexical(ctx, vault, {.Text = text, .Limit = 5, .IsRaw = true});
      ASSERT_FALSE(lexical) << text;
      EXPECT_TRUE(base::Is(lexical.error(), port::search::ErrInvalidWordsQuery())) << lexical.error().Message();
      auto named = search.GetNamedSections(ctx, vault, {.Text = text, .Limit = 5, .IsRaw = true});
      ASSERT_FALSE(named) << text;
      EXPECT_TRUE(base::Is(named.error(), port::search::ErrInvalidWordsQuery())) << named.error().Message();
      auto words = search.FindWords(ctx, vault, WordQuery{.Expression = text, .Limit = 5});
      ASSERT_FALSE(words) << text;
      EXPECT_TRUE(base::Is(words.error(), port::search::ErrInvalidWordsQuery())) << words.error().Message();
    }
    auto fine = search.FindLexical(ctx, vault, {.Text = "zebra OR mango", .Limit = 5, .IsRaw = true});
    ASSERT_TRUE(fine) << fine.error().Message();
    EXPECT_TRUE(fine->empty());
  }
}

TEST_F(SearchTest, RepeatedSearchesPrepareNothingAgain) {
  Search search(db_->read());
  const std::vector<std::function<bool()>> calls = {
      [&] { return static_cast<bool>(search.FindLexical(ctx_, kV1, {.Text = "zebra", .Limit = 2})); },
      [&] {
        return static_cast<bool>(search.FindLexical(
            ctx_, kV1, {.Text = "zeb", .Kinds = {SourceKind("pdf")}, .PathPrefix = "caf\u00e9", .Limit = 1,
                        .IsGrowing = true}));
      },
      [&] { return static_cast<bool>(search.GetNamedSections(ctx_, kV1, {.Text = "menu", .Limit = 3})); },
      [&] {
        return static_cast<bool>(
            search.FindWords(ctx_, kV1, WordQuery{.Expression = "zebra", .PathPrefixes = {"notes"}, .Limit = 1}));
      },
      [&] {
        return static_cast<bool>(
            search.FindWords(ctx_, kV1, WordQuery{.Expression = "zebra", .Paths = {"other/z.pdf"}, .Limit = 1}));
      },
  };
  for (const auto& call : calls) ASSERT_TRUE(call());
  const platform::sqlite::StatementCounts before = platform::sqlite::Counts();
  for (int round = 0; round < 3; ++round) {
    for (const auto& call : calls) ASSERT_TRUE(call());
  }
  const platform::sqlite::StatementCounts after = platform::sqlite::Counts();
  EXPECT_EQ(after.prepares, before.prepares);
  EXPECT_EQ(after.reprepares, before.reprepares);
}

// The searches against the statements they replaced, which filtered every
// hit before ranking, over generated chunks: same chunks, same order (ties
// by chunk), same scores, for frequent, middling and rare words, selective
// and broad prefixes, kinds and limits.
class GeneratedSearchTest : public testing::IndexTest {
 protected:
  void SetUp() override {
    IndexTest::SetUp();
    std::mt19937_64 rng(4242);
    Repository repo(db_->write(), db_->feed());
    const std::string folders[] = {"f0/", "f1/", "f2/", "f3/", "f3/deep/", "f4/", base::ToNFD("caf\u00e9/")};
    // Word i turns up about 1/(i+1) as often as word 0.
    auto word = [&] {
      std::uniform_real_distribution<double> u(0, 1);
      const double x = u(rng);
      return "w" + std::to_string(static_cast<int>(std::pow(40.0, x * x * x)) - 1);
    };
    auto text = [&](int words) {
      std::string t;
      for (int i = 0; i < words; ++i) t += (i ? " " : "") + word();
      return t;
    };
    for (int s = 0; s < 400; ++s) {
      const VaultID& vault = s % 5 == 4 ? kV2 : kV1;
      const std::string path = folders[s % 7] + "doc" + std::to_string(s) + ".md";
      const std::string kind = s % 3 == 0 ? "pdf" : "note";
      std::vector<Chunk> chunks;
      int64_t at = 0;
      for (int c = 0; c < 1 + static_cast<int>(rng() % 5); ++c) {
        if (rng() % 3 == 0) {
          // Every other passage without a label of its own, and the second
          // chunk of each with one: a hit's label is its passage's, else
          // its own.
          Chunk large{at, 0, c % 2 == 0 ? "p" + std::to_string(c) : "", "", {}, {}};
          for (int k = 0; k < 2; ++k) {
            large.Small.push_back(Text(at, text(3 + static_cast<int>(rng() % 12)), {text(2)}));
            if (k == 1) large.Small.back().Location = "s" + std::to_string(c);
            at += large.Small.back().Length + 1;
          }
          large.Length = at - large.Start;
          chunks.push_back(std::move(large));
        } else {
          chunks.push_back(Text(at, text(3 + static_cast<int>(rng() % 12)), {text(1)}));
          if (c % 2 == 1) chunks.back().Location = "t" + std::to_string(c);
          at += chunks.back().Length + 1;
        }
      }
      auto done = repo.SaveExtraction(ctx_, vault, Source{path, kind, 1, 1, "", "", ""}, chunks);
      ASSERT_TRUE(done) << done.error().Message();
    }
  }

  struct Hit {
    std::string id;
    double score;
    friend bool operator==(const Hit&, const Hit&) = default;
  };
  friend std::ostream& operator<<(std::ostream& os, const Hit& h) { return os << h.id << "@" << h.score; }

  std::vector<Hit> Oracle(const std::string& table, const std::string& expression, int64_t vault,
                          const std::string& kind, const std::string& prefix, int64_t limit) {
    const std::string sql =
        "SELECT t.rowid, -bm25(" + table + ") AS score FROM " + table + " t" +
        " JOIN chunks c ON c.id = t.rowid JOIN sources s ON s.id = c.source_id"
        " WHERE " + table + " MATCH ?1 AND c.vault_id = ?2 AND (?3 = '' OR s.kind = ?3)"
        " AND (substr(s.path, 1, length(?4)) = ?4 OR substr(s.path, 1, length(?5)) = ?5)"
        " ORDER BY score DESC, t.rowid LIMIT ?6";
    auto rows = db_->read().QueryContext(ctx_, sql, {expression, vault, kind, base::ToNFC(prefix),
                                                     base::ToNFD(prefix), limit});
    EXPECT_TRUE(rows) << rows.error().Message();
    std::vector<Hit> out;
    if (!rows) return out;
    while (rows->Next()) {
      int64_t id = 0;
      double score = 0;
      EXPECT_TRUE(rows->Scan(id, score));
      out.push_back(Hit{std::to_string(id), score});
    }
    EXPECT_FALSE(rows->Err());
    return out;
  }
};

TEST_F(GeneratedSearchTest, WordSearchesEqualFilteringEveryHitBeforeRanking) {
  Search search(db_->read());
  const std::string words[] = {"w0", "w1", "w3", "w8", "w20", "w38", "w0 w2", "w5 w9"};
  const std::string prefixes[] = {"", "f3/", "f3/deep/", "caf\u00e9", "f9/"};
  const std::string kinds[] = {"", "pdf"};
  const int64_t limits[] = {1, 7, 20, 150};
  int compared = 0;
  for (const std::string& w : words) {
    const std::string expression = Expression(w, false);
    for (const std::string& prefix : prefixes) {
      for (const std::string& kind : kinds) {
        for (int64_t limit : limits) {
          const std::string what = w + " prefix " + prefix + " kind " + kind + " limit " + std::to_string(limit);
          LexicalQuery q{.Text = w, .PathPrefix = prefix, .Limit = limit};
          if (!kind.empty()) q.Kinds = {SourceKind(kind)};

          auto lexical = search.FindLexical(ctx_, kV1, q);
          ASSERT_TRUE(lexical) << what << ": " << lexical.error().Message();
          std::vector<Hit> got;
          for (const auto& r : *lexical) got.push_back(Hit{r.ChunkID.str(), *r.WordScore});
          const auto want = Oracle("chunks_fts", expression, 1, kind, prefix, limit);
          EXPECT_EQ(got, want) << what;
          compared += static_cast<int>(want.size());

          auto sections = search.GetNamedSections(ctx_, kV1, q);
          ASSERT_TRUE(sections) << what << ": " << sections.error().Message();
          std::vector<std::string> section_ids;
          for (const auto& r : *sections) section_ids.push_back(r.ChunkID.str());
          std::vector<std::string> want_sections;
          for (const Hit& h : Oracle("sections_fts", expression, 1, kind, prefix, limit)) want_sections.push_back(h.id);
          EXPECT_EQ(section_ids, want_sections) << what;

          WordQuery wq{.Expression = expression, .Limit = limit};
          if (!prefix.empty()) wq.PathPrefixes = {prefix};
          if (!kind.empty()) wq.SourceKinds = {SourceKind(kind)};
          auto found = search.FindWords(ctx_, kV1, wq);
          ASSERT_TRUE(found) << what << ": " << found.error().Message();
          std::vector<Hit> matches;
          for (const auto& m : *found) matches.push_back(Hit{m.Chunk.str(), m.Score});
          EXPECT_EQ(matches, want) << what;
        }
      }
    }
  }
  EXPECT_GT(compared, 3000);  // the data reaches past the first window
}

std::string Describe(const std::vector<SearchResult>& results) {
  std::string out;
  for (const SearchResult& r : results) {
    out += base::Sprintf("\n%s %q %s %d+%d %q %q %q @%d %v", r.ChunkID.str(), r.Path, r.Kind.str(), r.Start, r.Length,
                         r.PlaceLabel, r.VersionID, r.FileHash, r.MatchOffset, r.WordScore.value_or(-1));
  }
  return out;
}

std::string Describe(const std::vector<WordMatch>& matches) {
  std::string out;
  for (const WordMatch& m : matches) out += base::Sprintf(" %s@%v", m.Chunk.str(), m.Score);
  return out;
}

// The searches answered from the rows held in memory against the same
// searches answered by the statements alone, over the generated chunks,
// then after the index's own writes (taken into the memory without reading
// the file again) and after a write of another opening of the file (the
// statements answer until the memory is loaded again).
TEST_F(GeneratedSearchTest, SearchesFromMemoryEqualTheStatements) {
  CoarseMemory& memory = *db_->CoarseBits();
  ASSERT_TRUE(memory.Refresh(ctx_));
  Search statements(db_->read());
  Search held = db_->ChunkSearch();
  const std::string words[] = {"w0", "w2", "w8", "w38", "w5 w9", "w1*", "zzz", "moved"};
  const std::string prefixes[] = {"", "f3/", "f3/deep/", "caf\u00e9", "f9/", "g/\u00c0", "g/"};
  const std::string kinds[] = {"", "pdf", "note"};
  const int64_t limits[] = {1, 7, 150};
  const VaultID vaults[] = {kV1, kV2, VaultID("none")};
  // Compares the searches; from_memory: whether the memory must have
  // answered (no statement joined chunks), or the statements. The first
  // comparison covers every combination; the four later ones, after writes,
  // each take every fourth (a different fourth each time, so together they
  // cover them all once; four is prime to the three limits and kinds, so each
  // sample holds every limit and kind), which keeps the test short under the
  // sanitizers.
  int round = 0;
  auto compare = [&](const std::string& when, bool from_memory) {
    const int stride = round == 0 ? 1 : 4;
    const int offset = round++ % stride;
    int combination = 0;
    int compared = 0;
    int joined = 0;  // statements that joined chunks for the searches from memory
    auto traced = [&](const std::string& what) {
      const int n = Traced("LEFT JOIN chunks c");
      if (from_memory) {
        EXPECT_EQ(n, 0) << what;
      }
      joined += n;
      ClearTrace();
    };
    for (const VaultID& vault : vaults) {
      for (const std::string& w : words) {
        for (const std::string& prefix : prefixes) {
          for (const std::string& kind : kinds) {
            for (int64_t limit : limits) {
              if (combination++ % stride != offset) continue;
              const std::string what = when + ": " + vault.str() + " " + w + " prefix " + prefix + " kind " + kind +
                                       " limit " + std::to_string(limit);
              // Every other one bounded per source.
              LexicalQuery q{.Text = w, .PathPrefix = prefix, .Limit = limit, .IsGrowing = limit == 7,
                             .IsRaw = w.ends_with('*'), .PerSource = combination % 2};
              if (!kind.empty()) q.Kinds = {SourceKind(kind)};
              auto want = statements.FindLexical(ctx_, vault, q);
              ClearTrace();
              auto got = held.FindLexical(ctx_, vault, q);
              traced(what);
              ASSERT_TRUE(want && got) << what;
              EXPECT_EQ(Describe(*got), Describe(*want)) << what;
              EXPECT_EQ(*got, *want) << what;
              compared += static_cast<int>(want->size());

              want = statements.GetNamedSections(ctx_, vault, q);
              ClearTrace();
              got = held.GetNamedSections(ctx_, vault, q);
              traced(what);
              ASSERT_TRUE(want && got) << what;
              EXPECT_EQ(Describe(*got), Describe(*want)) << what;
              EXPECT_EQ(*got, *want) << what;

              WordQuery wq{.Expression = Expression(w, false), .Limit = limit};
              if (!prefix.empty()) wq.PathPrefixes = {prefix, "f1/"};
              if (!kind.empty()) wq.SourceKinds = {SourceKind(kind)};
              auto want_words = statements.FindWords(ctx_, vault, wq);
              ClearTrace();
              auto got_words = held.FindWords(ctx_, vault, wq);
              traced(what);
              ASSERT_TRUE(want_words && got_words) << what;
              EXPECT_EQ(Describe(*got_words), Describe(*want_words)) << what;
              EXPECT_EQ(*got_words, *want_words) << what;
            }
          }
        }
        for (const std::vector<std::string>& paths :
             {std::vector<std::string>{"f3/doc3.md", "f1/doc8.md"}, std::vector<std::string>{"g/\u00c0\x80.md"}}) {
          WordQuery wq{.Expression = Expression(w, false), .Paths = paths, .Limit = 20};
          auto want_words = statements.FindWords(ctx_, vault, wq);
          ClearTrace();
          auto got_words = held.FindWords(ctx_, vault, wq);
          ClearTrace();  // a path that is not valid UTF-8 is the statements' to compare
          ASSERT_TRUE(want_words && got_words) << when << " " << w;
          EXPECT_EQ(Describe(*got_words), Describe(*want_words)) << when << " " << w << " " << paths.front();
          EXPECT_EQ(*got_words, *want_words) << when << " " << w;
        }
      }
    }
    EXPECT_GT(compared, 1000 / stride) << when;
    if (!from_memory) {
      EXPECT_GT(joined, 0) << when;
    }
  };
  compare("at first", true);

  // The index's own writes: sources come (one with a path that is not
  // valid UTF-8, cut by SQLite as it counts characters), one is cut again,
  // one moves and changes kind, one goes, a chunk goes, a vault goes.
  const uint64_t loads = memory.Loads();
  Repository repo(db_->write(), db_->feed());
  auto save = [&](const VaultID& vault, const std::string& path, const std::string& kind,
                  const std::vector<Chunk>& chunks) {
    auto done = repo.SaveExtraction(ctx_, vault, Source{path, kind, 1, 1, "hash-" + path, "r", "prod"}, chunks);
    ASSERT_TRUE(done) << done.error().Message();
  };
  Chunk large{0, 60, "page 9", "", {}, {Text(0, "w0 moved w2", {"w8 moved"}), Text(20, "moved w38 w38")}};
  save(kV1, "g/\u00c0\x80.md", "pdf", {large, Text(70, "w5 w9 moved", {"w5"})});
  save(kV2, "g/\u00c0.md", "note", {Text(0, "w0 w0 moved")});
  save(kV1, "f3/doc3.md", "pdf", {Text(0, "moved w1 w2 w8", {"w0 w2"})});
  Exec("UPDATE sources SET path = 'g/away.md', kind = 'note' WHERE path = 'f1/doc8.md'");
  Exec("UPDATE sources SET path = 'f1/doc8.md' WHERE path = 'f1/doc15.md'");
  Exec("DELETE FROM sources WHERE path = 'f2/doc9.md'");
  Exec("DELETE FROM chunks WHERE id = (SELECT min(id) FROM chunks WHERE parent_id IS NOT NULL)");
  compare("after own writes", true);
  EXPECT_EQ(memory.Loads(), loads);
  Exec("DELETE FROM vaults WHERE identifier = 'V2'");
  Exec("INSERT INTO vaults (id, identifier) VALUES (3, 'none')");
  compare("after a vault went and another came", true);
  EXPECT_EQ(memory.Loads(), loads);

  // Another opening of the file writes: until the memory is loaded again
  // the statements answer, and after it the memory does.
  auto other = Open(ctx_, IndexPath());
  ASSERT_TRUE(other) << other.error().Message();
  auto wrote = (*other)->write().ExecContext(ctx_, "UPDATE sources SET path = 'f3/deep/x.md' WHERE path = 'f0/doc7.md'");
  ASSERT_TRUE(wrote) << wrote.error().Message();
  wrote = (*other)->write().ExecContext(ctx_, "DELETE FROM chunks WHERE source_id IN (SELECT id FROM sources WHERE path = 'f4/doc5.md')");
  ASSERT_TRUE(wrote) << wrote.error().Message();
  EXPECT_TRUE((*other)->Close());
  compare("after another opening wrote", false);
  ASSERT_TRUE(base::testing::Eventually([&] { return memory.Loads() > loads; }));
  compare("after the memory loaded again", true);
}

// One source holding a word in thousands of chunks, every hit better than
// those of two small sources: bounded per source, a search by words or by
// names still reaches the small ones, from the statements and from memory.
class CrowdedSearchTest : public testing::IndexTest {
 protected:
  void SetUp() override {
    IndexTest::SetUp();
    Repository repo(db_->write(), db_->feed());
    // Large chunks of two small ones, each small one opening a section.
    std::vector<Chunk> big;
    int64_t at = 0;
    for (int i = 0; i < 1500; ++i) {
      Chunk large{at, 0, "part " + std::to_string(i), "", {}, {}};
      for (int k = 0; k < 2; ++k) {
        large.Small.push_back(Text(at, "fox fox " + std::to_string(i * 2 + k), {"Fox"}));
        at += large.Small.back().Length + 1;
      }
      large.Length = at - large.Start;
      big.push_back(std::move(large));
    }
    auto save = [&](const std::string& path, const std::vector<Chunk>& chunks) {
      auto done = repo.SaveExtraction(ctx_, kV1, Source{path, "note", 1, 1, "", "", ""}, chunks);
      ASSERT_TRUE(done) << done.error().Message();
    };
    save("big.md", big);
    save("a.md", {Text(0, "one fox among a great many other words of a long line", {"A fox among others"})});
    save("b.md", {Text(0, "and here a fox again within many more words than the others", {"Fox and friends too"})});
  }

  // Each result's path and start, in order.
  static std::vector<std::string> Places(const std::vector<SearchResult>& results) {
    std::vector<std::string> out;
    for (const auto& r : results) out.push_back(r.Path + "@" + std::to_string(r.Start));
    return out;
  }
};

TEST_F(CrowdedSearchTest, ABoundPerSourceLeavesRoomForTheOthers) {
  CoarseMemory& memory = *db_->CoarseBits();
  ASSERT_TRUE(memory.Refresh(ctx_));
  Search statements(db_->read());
  Search held = db_->ChunkSearch();
  struct Case {
    int64_t limit;
    int64_t each;
    std::vector<std::string> chunks;    // by words
    std::vector<std::string> sections;  // by names
  };
  const std::vector<Case> cases = {
      // Unbounded, the large source fills the limit.
      {3, 0, {"big.md@0", "big.md@0", "big.md@20"}, {"big.md@0", "big.md@10", "big.md@20"}},
      {5, 1, {"big.md@0", "a.md@0", "b.md@0"}, {"big.md@0", "a.md@0", "b.md@0"}},
      // Two places of the large source, never two hits at one place.
      {5, 2, {"big.md@0", "big.md@20", "a.md@0", "b.md@0"}, {"big.md@0", "big.md@10", "a.md@0", "b.md@0"}},
      {2, 1, {"big.md@0", "a.md@0"}, {"big.md@0", "a.md@0"}},
  };
  for (const Case& c : cases) {
    const LexicalQuery q{.Text = "fox", .Limit = c.limit, .PerSource = c.each};
    const std::string what = base::Sprintf("limit %d each %d", c.limit, c.each);
    for (Search* search : {&statements, &held}) {
      const std::string by = search == &held ? " from memory" : " by the statements";
      ClearTrace();
      auto chunks = search->FindLexical(ctx_, kV1, q);
      ASSERT_TRUE(chunks) << chunks.error().Message();
      EXPECT_EQ(Places(*chunks), c.chunks) << what << by;
      auto sections = search->GetNamedSections(ctx_, kV1, q);
      ASSERT_TRUE(sections) << sections.error().Message();
      EXPECT_EQ(Places(*sections), c.sections) << what << by;
      if (search == &held) {
        EXPECT_EQ(Traced("LEFT JOIN chunks c"), 0) << what << ": the memory answers";
      }
    }
  }
}

}  // namespace
}  // namespace quorl::core::kernel::adapter::index::chunk
