#include "core/kernel/adapter/index/chunk/search.h"

#include <gtest/gtest.h>

#include <map>

#include "base/format.h"
#include "base/unicode.h"
#include "core/kernel/adapter/index/chunk/chunk.h"
#include "core/kernel/adapter/index/testing/temp_index.h"
#include "core/kernel/port/search/errors.h"

namespace quorl::core::kernel::adapter::index::chunk {
namespace {

using domain::searchquery::WordMatch;
using domain::searchquery::WordQuery;
using domain::source::LexicalQuery;
using shared::note::domain::SearchResult;
using shared::note::domain::SourceKind;

const VaultID kV1("V1");
const VaultID kV2("V2");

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

}  // namespace
}  // namespace quorl::core::kernel::adapter::index::chunk
