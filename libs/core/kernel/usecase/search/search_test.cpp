/*
 * Checks the search use case at two levels: ranking arithmetic on hand-written hits, and whole
 * searches with scripted rankers over real files. Combine and Merge take rankings directly, so the
 * expected orders follow from ranks alone. The fixture's searches run Execute against a
 * ScriptedIndex for words and names and ScriptedSource participants, then read back what each was
 * asked and which problems were recorded. Index and problem recorder are shared by the searches of
 * one test, so their counts accumulate from one Execute to the next. Blocking sources are held by
 * a signal, which a test fires before it ends.
 */
#include "core/kernel/usecase/search/search.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>

#include "base/format.h"
#include "base/signal.h"
#include "base/testing/eventually.h"
#include "base/testing/temp_tree.h"
#include "core/kernel/internal/adapter/filesystem/vaultreader/vaultreader.h"
#include "core/kernel/usecase/search/testing/problems.h"

namespace quorl::core::kernel::usecase::search {
namespace {

using base::testing::Eventually;
using shared::note::domain::ChunkID;

// Start and length make up the place of a hit within its file. With the defaults, two hits in one
// file share the place 0 to 5 and are folded into one result even when their chunk ids differ, so
// a test that wants separate passages of a file must pass different starts.
SearchResult Hit(std::string path, std::string chunk, int64_t start = 0, int64_t length = 5) {
  SearchResult r;
  r.Path = std::move(path);
  r.ChunkID = ChunkID(std::move(chunk));
  r.Start = start;
  r.Length = length;
  return r;
}

// An empty optional means the ranker gave no such score, which is different from a score of 0.
SearchResult Scored(SearchResult r, std::optional<double> word, std::optional<double> similarity = std::nullopt) {
  r.WordScore = word;
  r.Similarity = similarity;
  return r;
}

// Reduces results to their chunk ids in order, so one comparison checks which hits survived and
// how they were sorted.
std::vector<std::string> Chunks(const std::vector<SearchResult>& results) {
  std::vector<std::string> out;
  for (const auto& r : results) out.push_back(r.ChunkID.str());
  return out;
}

// A hit at rank r, counted from 1, adds 1/(60 + r) to its chunk's score. The flag after the hits
// of a ranking is true for name hits, which get precedence within their file. In the low-fused
// case b.md takes its position from chunk 20 at 1/61, ahead of c.md by path, yet shows chunk 32,
// whose own score is only 1/63.
TEST(CombineTest, FusesCutsAndFoldsScriptedRankings) {
  struct Case {
    std::string name;
    std::vector<Ranking> rankings;
    int64_t each, limit;
    std::vector<std::string> chunks;
  };
  // Shared by two cases: fused with names in the first, and alone where the limit of 2 drops chunk
  // 3.
  const Ranking words{{Hit("a.md", "1"), Hit("b.md", "2"), Hit("c.md", "3")}, false};
  const std::vector<Case> cases = {
      // Chunk 1 is first by words and third by names: 1/61 + 1/63 leads.
      {"word first, name third",
       {words, Ranking{{Hit("x.md", "8", 100), Hit("y.md", "9", 100), Hit("a.md", "1")}, true}},
       3, 10, {"1", "8", "2", "9", "3"}},
      {"equal scores by path, then chunk id",
       {Ranking{{Hit("b.md", "5")}, false}, Ranking{{Hit("a.md", "7")}, false}, Ranking{{Hit("a.md", "6", 9)}, false}},
       3, 10, {"6", "7", "5"}},
      // The name hit of b ranks last in fusion; b's passage ranks first: the
      // name hit stands first, and with one a file the passage is not taken.
      {"a low-fused name hit leads its file",
       {Ranking{{Hit("b.md", "20"), Hit("a.md", "21")}, false},
        Ranking{{Hit("c.md", "30", 50), Hit("d.md", "31", 50), Hit("b.md", "32", 70)}, true}},
       1, 10, {"32", "30", "21", "31"}},
      {"one place taken once",
       {Ranking{{Hit("a.md", "1", 0, 5)}, false}, Ranking{{Hit("a.md", "2", 0, 5)}, true}}, 3, 10, {"2"}},
      {"limit stops the walk", {words}, 1, 2, {"1", "2"}},
      {"each file at most each",
       {Ranking{{Hit("a.md", "1", 0), Hit("a.md", "2", 10), Hit("a.md", "3", 20), Hit("b.md", "4")}, false}}, 2, 10,
       {"1", "2", "4"}},
      {"no rankings", {}, 1, 20, {}},
  };
  for (const Case& c : cases) {
    // The case name is printed on a mismatch, since the loop goes on to the remaining cases.
    EXPECT_EQ(Chunks(Combine(c.rankings, c.each, c.limit)), c.chunks) << c.name;
  }
}

// Merge is tested below Combine, where the fused scores are still visible and nothing has been cut
// per file or by limit. Five hits become four entries because chunk 1 appears in both rankings.
TEST(MergeTest, AChunkFirstByWordsAndThirdByNamesKeepsTheWordResult) {
  SearchResult word = Hit("a.md", "1");
  // Marks the word hit, as the name ranking's copy of chunk 1 lacks this offset. Comparing the
  // whole result below then shows which of the two was kept.
  word.MatchOffset = 3;
  const std::vector<Ranking> rankings = {
      Ranking{{word, Hit("b.md", "2")}, false},
      Ranking{{Hit("x.md", "8", 100), Hit("y.md", "9", 100), Hit("a.md", "1")}, true},
  };
  auto fused = Merge(rankings);
  ASSERT_EQ(fused.size(), 4u);
  EXPECT_EQ(fused[0].Result, word);
  // First by words gives 1/61 and third by names gives 1/63, about 0.0323 together, nearly twice
  // what a single first rank yields.
  EXPECT_DOUBLE_EQ(fused[0].Score, 1.0 / 61 + 1.0 / 63);
  EXPECT_EQ(fused[1].Result.ChunkID.str(), "8");  // 1/61
  EXPECT_EQ(fused[2].Result.ChunkID.str(), "2");  // 1/62, b before y
  EXPECT_EQ(fused[3].Result.ChunkID.str(), "9");
}

TEST(CombineTest, TheKeptResultCarriesTheBestScoresOfItsPlace) {
  const std::vector<Ranking> rankings = {
      Ranking{{Scored(Hit("a.md", "1"), 2.5)}, false},
      Ranking{{Scored(Hit("a.md", "2"), 0.0)}, true},
      Ranking{{Scored(Hit("a.md", "3"), std::nullopt, 0.71), Scored(Hit("b.md", "4"), std::nullopt, 0.4)}, false},
  };
  auto got = Combine(rankings, 1, 10);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].ChunkID.str(), "2");  // the name hit, leading
  EXPECT_EQ(got[0].WordScore, 2.5);
  EXPECT_EQ(got[0].Similarity, 0.71);
  EXPECT_EQ(got[1].WordScore, std::nullopt);  // absent stays absent
  EXPECT_EQ(got[1].Similarity, 0.4);
}

// Scripted word and name rankings over the lexical port, recording what was
// asked.
class ScriptedIndex final : public port::search::LexicalQueries {
 public:
  std::vector<SearchResult> words, names;
  // When set, fails word queries only; name queries have no such switch.
  base::Error fail_words;

  base::Result<std::vector<SearchResult>> FindLexical(const base::Context& ctx, const shared::note::domain::VaultID&,
                                                      const domain::source::LexicalQuery& q) override {
    // Recorded before any failure or cancellation is looked at, so a refused query still counts as
    // asked.
    Record(q, true);
    if (fail_words) return base::Fail(fail_words);
    if (ctx.Done()) return base::Fail(ctx.Err());
    // The scripted list is cut to the asked limit, so a test can script more hits than a search
    // should receive.
    return Cut(words, q.Limit);
  }
  base::Result<std::vector<SearchResult>> GetNamedSections(const base::Context& ctx,
                                                           const shared::note::domain::VaultID&,
                                                           const domain::source::LexicalQuery& q) override {
    Record(q, false);
    if (ctx.Done()) return base::Fail(ctx.Err());
    return Cut(names, q.Limit);
  }
  // Returns a copy made under the lock, which stays valid while further queries are recorded.
  std::vector<domain::source::LexicalQuery> Asked(bool lexical) {
    std::lock_guard lock(mu_);
    return lexical ? asked_words_ : asked_names_;
  }

 private:
  static std::vector<SearchResult> Cut(std::vector<SearchResult> r, int64_t limit) {
    if (static_cast<int64_t>(r.size()) > limit) r.resize(static_cast<size_t>(limit));
    return r;
  }
  // One lock covers both lists, so word and name queries may arrive on different threads.
  void Record(const domain::source::LexicalQuery& q, bool lexical) {
    std::lock_guard lock(mu_);
    (lexical ? asked_words_ : asked_names_).push_back(q);
  }
  std::mutex mu_;
  std::vector<domain::source::LexicalQuery> asked_words_, asked_names_;
};

// A meaning source answering a ranking, optionally only once released.
class ScriptedSource final : public Participant {
 public:
  Ranking ranking;
  base::Error failure;
  std::optional<base::Signal> release;  // set: wait for it, whatever the context says
  // Calls rises on entry and ended after the wait, so the difference is the number of calls still
  // held by the signal. Both are atomic because tests read them while abandoned calls are running.
  std::atomic<int> calls{0}, ended{0};
  std::mutex mu;
  std::vector<Query> asked;

  base::Result<Ranking> Rank(const base::Context&, const Vault&, const Query& query) override {
    ++calls;
    {
      // The lock is released before the wait below; holding it would stop other calls to this
      // source from recording their query.
      std::lock_guard lock(mu);
      asked.push_back(query);
    }
    if (release) (void)release->Wait(base::Context::Background());  // ignores the context on purpose
    // Counted before the failure check, so a call that fails has ended too. Once a test sees this
    // count, the call no longer waits on the signal.
    ++ended;
    if (failure) return base::Fail(failure);
    return ranking;
  }
};

// Gives each test a temporary vault with real files, because Execute reads the text of a passage
// from disk.
class SearchTest : public ::testing::Test {
 protected:
  SearchTest() {
    std::vector<base::testing::TreeEntry> files;
    // Single-letter notes, a.md to z.md, for the tests that script a few hits by hand.
    for (char c = 'a'; c <= 'z'; ++c) files.push_back(base::testing::File(std::string(1, c) + ".md", "some text\n"));
    // Notes n/000.md to n/149.md, enough different files to overfill a default result list.
    for (int i = 0; i < 150; ++i) files.push_back(base::testing::File(base::Sprintf("n/%03d.md", i), "note\n"));
    tree_ = base::testing::TempTree(files);
    vault_.ID = shared::note::domain::VaultID("V1");
    vault_.Path = tree_.Path().string();
  }

  // Builds a search over the fixture's index and problem recorder. Sources keep the order given
  // here, which decides the number they are reported under.
  Search Make(std::vector<std::shared_ptr<Participant>> sources) {
    Search s = Search::New(index_, std::make_shared<internal::adapter::filesystem::vaultreader::Readers>(), nullptr,
                           std::move(sources), problems_);
    // Long enough for a call to reach the source before it is given up.
    s.SourceTimeout = std::chrono::milliseconds(300);
    return s;
  }

  std::vector<base::Error> Errors() { return problems_->Errors(); }

  const base::Context ctx_ = base::Context::Background();
  base::testing::TempTree tree_;
  Vault vault_;
  std::shared_ptr<ScriptedIndex> index_ = std::make_shared<ScriptedIndex>();
  std::shared_ptr<testing::RecordedProblems> problems_ = std::make_shared<testing::RecordedProblems>();
};

// Of the 150 scripted hits, the word limit lets through 0 to 99, which lie in files n/000.md to
// n/033.md. That leaves 34 files for 20 places, so the result is full and must hold 20 different
// files. The source answers with an empty ranking and adds nothing.
TEST_F(SearchTest, DefaultsAskOneHundredWordsTwentyNamesAndTwentyPerSource) {
  for (int i = 0; i < 150; ++i) {
    // Three passages of every file, so only one a file survives.
    index_->words.push_back(Hit(base::Sprintf("n/%03d.md", i / 3), base::Sprintf("%d", i), (i % 3) * 2, 2));
  }
  auto source = std::make_shared<ScriptedSource>();
  auto got = Make({source}).Execute(ctx_, vault_, "note", Parameters{});
  ASSERT_TRUE(got) << got.error().Message();
  ASSERT_EQ(index_->Asked(true).size(), 1u);
  EXPECT_EQ(index_->Asked(true)[0].Limit, 100);
  EXPECT_FALSE(index_->Asked(true)[0].IsRaw);
  ASSERT_EQ(index_->Asked(false).size(), 1u);
  EXPECT_EQ(index_->Asked(false)[0].Limit, 20);
  ASSERT_EQ(source->asked.size(), 1u);
  EXPECT_EQ(source->asked[0].Limit, 20);
  EXPECT_EQ(got->size(), 20u);
  std::set<std::string> files;
  for (const auto& r : *got) files.insert(r.Path);
  EXPECT_EQ(files.size(), 20u);
  EXPECT_EQ((*got)[0].Text, "no");  // the passage is read from the file
}

// The counts are all different, so a value passed to the wrong ranker would show up. Each reaches
// the word query as PerSource, while Floor goes to the sources only.
TEST_F(SearchTest, ParametersReachEveryRankerAndZeroCountsAskNothing) {
  index_->words = {Hit("a.md", "1")};
  index_->names = {Hit("b.md", "2")};
  auto source = std::make_shared<ScriptedSource>();
  Parameters p{.Limit = 3, .Each = 2, .Lexical = 7, .Sources = 0, .Named = 4, .Floor = 0.25, .IsGrowing = true,
               .Kinds = {SourceKind("note")}, .PathPrefix = "n/"};
  ASSERT_TRUE(Make({source}).Execute(ctx_, vault_, "typed", p));
  auto words = index_->Asked(true);
  ASSERT_EQ(words.size(), 1u);
  EXPECT_EQ(words[0], (domain::source::LexicalQuery{.Text = "typed", .Kinds = {SourceKind("note")},
                                                    .PathPrefix = "n/", .Limit = 7, .IsGrowing = true,
                                                    .PerSource = 2}));
  EXPECT_EQ(index_->Asked(false).at(0).Limit, 4);
  EXPECT_EQ(source->calls.load(), 0);

  p.Lexical = 0;
  p.Named = 0;
  p.Sources = 6;
  ASSERT_TRUE(Make({source}).Execute(ctx_, vault_, "typed", p));
  // Still the one query of the first search: a word count of 0 added none.
  EXPECT_EQ(index_->Asked(true).size(), 1u);
  ASSERT_EQ(source->asked.size(), 1u);
  EXPECT_EQ(source->asked[0], (Query{.Text = "typed", .Kinds = {SourceKind("note")}, .PathPrefix = "n/", .Limit = 6,
                                     .IsGrowing = true, .Floor = 0.25, .Each = 2}));
}

// Words are required, unlike the sources, whose failures leave the search successful. The error
// comes back as the index gave it.
TEST_F(SearchTest, AWordFailureFailsTheSearch) {
  index_->fail_words = base::NewError("a search by words needs a positive limit, got 0");
  auto got = Make({}).Execute(ctx_, vault_, "x", Parameters{.Lexical = 1, .Named = 1});
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), index_->fail_words);
}

// The slow source blocks past the timeout, so the search returns without its hit and reports a
// deadline error. Numbers start at 1, hence source 2 for the second in the list. The quick
// source's empty ranking counts as an answer and clears once.
TEST_F(SearchTest, ASlowSourceIsLeftOutAndReportedByNumber) {
  index_->words = {Hit("a.md", "1")};
  index_->names = {Hit("b.md", "2")};
  auto quick = std::make_shared<ScriptedSource>();
  auto slow = std::make_shared<ScriptedSource>();
  slow->release.emplace();
  slow->ranking = Ranking{{Hit("c.md", "3")}, false};
  Search search = Make({quick, slow});

  auto got = search.Execute(ctx_, vault_, "x", Parameters{});
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ(Chunks(*got), (std::vector<std::string>{"1", "2"}));
  auto errors = Errors();
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_TRUE(errors[0].Message().starts_with("search source 2: ")) << errors[0].Message();
  EXPECT_TRUE(base::Is(errors[0], base::ErrDeadlineExceeded()));
  EXPECT_EQ(problems_->Cleared(), 1);  // the quick source only

  // The abandoned call ends later without reporting and gives its place back.
  slow->release->Fire();
  // The signal may be destroyed by the reset below only after the waiting call has left it.
  ASSERT_TRUE(Eventually([&] { return slow->ended.load() == 1; }));
  EXPECT_EQ(problems_->Cleared(), 1);
  slow->release.reset();
  got = search.Execute(ctx_, vault_, "x", Parameters{});
  ASSERT_TRUE(got);
  EXPECT_EQ(Chunks(*got), (std::vector<std::string>{"1", "2", "3"}));
  // One from the first search and two from this one, in which both sources answered.
  EXPECT_EQ(problems_->Cleared(), 3);
  EXPECT_EQ(Errors().size(), 1u);
}

// The error arrives without the numbered prefix that a timeout gets.
TEST_F(SearchTest, SourceFailuresGoToTheHandlerUnchangedAndNeverReportAnswered) {
  index_->words = {Hit("a.md", "1")};
  auto failing = std::make_shared<ScriptedSource>();
  failing->failure = base::NewError("the plugin stopped");
  auto got = Make({failing}).Execute(ctx_, vault_, "x", Parameters{});
  ASSERT_TRUE(got);
  EXPECT_EQ(Chunks(*got), (std::vector<std::string>{"1"}));
  ASSERT_EQ(Errors().size(), 1u);
  EXPECT_EQ(Errors()[0], failing->failure);
  EXPECT_EQ(problems_->Cleared(), 0);
}

// A call that outlives its timeout keeps its place until it really ends, so a stuck source holds
// at most four calls.
TEST_F(SearchTest, FourCallsToOneSourceAtATime) {
  auto slow = std::make_shared<ScriptedSource>();
  slow->release.emplace();
  Search search = Make({slow});
  search.SourceTimeout = std::chrono::milliseconds(100);
  // A call can be given up before it reaches the source, so more than four searches may be needed;
  // twenty attempts bound the loop.
  for (int i = 0; i < 20 && slow->calls.load() < 4; ++i) {
    ASSERT_TRUE(search.Execute(ctx_, vault_, "x", Parameters{.Sources = 1}));
  }
  ASSERT_EQ(slow->calls.load(), 4);
  // Four abandoned calls hold the four places: later searches call nothing.
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(search.Execute(ctx_, vault_, "x", Parameters{.Sources = 1}));
  EXPECT_EQ(slow->calls.load(), 4);
  slow->release->Fire();
  // Waits for the held calls to finish before the test lets go of the source and its signal.
  ASSERT_TRUE(Eventually([&] { return slow->ended.load() == 4; }));
}

// Cancelled before Execute starts, and the caller gets the cancellation error itself, not a
// wrapped one.
TEST_F(SearchTest, ADoneContextFailsTheSearch) {
  auto [ctx, cancel] = base::WithCancel(ctx_);
  cancel();
  auto got = Make({}).Execute(ctx, vault_, "x", Parameters{});
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), base::ErrCanceled());
}

// A search source describing no model yet.
class Undescribed final : public domain::searchsource::Searcher {
 public:
  domain::searchsource::Description Describe() const override { return {}; }
  double GetFloorHint() const override { return 0; }
  base::Result<std::vector<domain::searchsource::Match>> SearchChunks(const base::Context&,
                                                                      const domain::searchsource::Place&,
                                                                      const domain::searchsource::Query&) override {
    // A non-fatal failure is used because the fatal assertions of the test library cannot stand in
    // a function that returns a value.
    ADD_FAILURE() << "an undescribed source is not asked";
    return std::vector<domain::searchsource::Match>{};
  }
};

// Having no description yet is a normal state, not a failure: the word result comes back and no
// problem is recorded.
TEST_F(SearchTest, AnUndescribedSourceAddsNothingAndNoError) {
  index_->words = {Hit("a.md", "1")};
  auto got = Make({std::make_shared<Source>(std::make_shared<Undescribed>(), nullptr)})
                 .Execute(ctx_, vault_, "x", Parameters{});
  ASSERT_TRUE(got);
  EXPECT_EQ(Chunks(*got), (std::vector<std::string>{"1"}));
  EXPECT_TRUE(Errors().empty());
}

}  // namespace
}  // namespace quorl::core::kernel::usecase::search
