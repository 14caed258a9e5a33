// The search service through the page handler over loopback HTTP, over the
// real search of a fixture vault with its real index: the modes, the
// limits, the snippets as the page counts them, the heading and note parts
// of the answers, the cancels, their five seconds on a fake clock, and the
// answers of a query run once (its problems, its results) as the wire
// carries them.
#include "core/kernel/adapter/window/searchsvc/searchsvc.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/format.h"
#include "base/signal.h"
#include "base/testing/eventually.h"
#include "base/testing/fake_clock.h"
#include "base/testing/temp_tree.h"
#include "core/kernel/adapter/index/note/queries.h"
#include "core/kernel/container/testing/search/fixture.h"
#include "core/kernel/adapter/window/page/testing/shown_vault.h"
#include "core/kernel/container/testing/window/window_road.h"
#include "core/kernel/domain/searchquery/problems.h"
#include "core/kernel/usecase/search/text.h"
#include "core/kernel/usecase/searchcancel/searches.h"
#include "shared/protocol/json.h"

namespace quorl::core::kernel::adapter::window::searchsvc {
namespace {

namespace road = container::testing::window;
namespace search = usecase::search;
using base::testing::Eventually;
using container::testing::search::FixtureIndex;
using container::testing::search::FixtureNote;
using container::testing::search::FixtureText;
using namespace std::chrono_literals;

// A Connect unary call is a POST to /package.Service/Method, so these four paths must match the
// service and method names exactly; a renamed method fails here at run time, not when the test is
// compiled.
constexpr char kText[] = "/quorl.v1.SearchService/SearchText";
constexpr char kNames[] = "/quorl.v1.SearchService/SearchNames";
constexpr char kCancel[] = "/quorl.v1.SearchService/CancelSearch";
constexpr char kQuery[] = "/quorl.v1.SearchService/RunQuery";
namespace sq = domain::searchquery;
using shared::note::domain::ChunkID;
using shared::note::domain::SourceKind;

// The plain search, counting its runs; a search for "wait here" waits
// until its context ends.
class SpyFinder final : public search::Finder {
 public:
  explicit SpyFinder(search::Search inner) : inner_(std::move(inner)) {}
  base::Result<std::vector<SearchResult>> Execute(const base::Context& ctx, const Vault& vault,
                                                  std::string_view text, search::Parameters params) const override {
    // Counted on entry, before the wait and before the inner search, so a run that is cancelled or
    // fails still counts, and a count of 0 proves the finder was never entered.
    ++runs;
    {
      // The lock covers only the push. Held across ctx.Wait() below, it would block a test that
      // reads asked while a search is parked.
      std::lock_guard lock(mu);
      asked.push_back(params);
    }
    if (text == "wait here") {
      // Fired before the wait, so a test can hold its cancel until the search is really in flight
      // rather than guess with a sleep.
      waiting.Fire();
      ctx.Wait();
      // The context's own error is passed on, which is what lets the page's reply come out as
      // "canceled".
      return base::Fail(ctx.Err());
    }
    return inner_.Execute(ctx, vault, text, std::move(params));
  }
  mutable std::atomic<int> runs{0};
  base::Signal waiting;
  mutable std::mutex mu;
  // Guarded by mu and in call order. It is mutable, like the counter and the mutex, because
  // Execute is const.
  mutable std::vector<search::Parameters> asked;

 private:
  search::Search inner_;
};

// Scripted tab kinds for two fixture paths. A path without one is left out of the map, not given
// an empty string. The PDF has a kind on purpose: it lets a test show that a file that is no note
// is still answered without one.
class Kinds final : public port::notequery::TabKinds {
 public:
  base::Result<std::unordered_map<std::string, std::string>> ListTabKinds(
      const base::Context&, const Vault&, const std::vector<std::string>& paths) override {
    std::unordered_map<std::string, std::string> out;
    for (const auto& p : paths) {
      if (p == "kitchen.md" || p == "manual.pdf") out[p] = "recipe-board";
    }
    return out;
  }
};

// The lookups and the search of a test that never asks them.
class Unasked final : public search::Finder,
                      public port::notequery::NoteRefs,
                      public port::notequery::NoteTypes,
                      public port::notequery::NameMatches,
                      public port::notequery::TabKinds {
 public:
  // Each method here fails instead of answering with an empty result, so a lookup made by mistake
  // shows up as an error and cannot pass for a search that found nothing.
  base::Result<std::vector<SearchResult>> Execute(const base::Context&, const Vault&, std::string_view,
                                                  search::Parameters) const override {
    return base::Fail(base::NewError("not asked"));
  }
  base::Result<std::unordered_map<std::string, shared::note::domain::NoteRef>> GetNotes(
      const base::Context&, const shared::note::domain::VaultID&, const std::vector<std::string>&) override {
    return base::Fail(base::NewError("not asked"));
  }
  base::Result<std::unordered_map<std::string, shared::note::domain::NoteType>> GetTypes(
      const base::Context&, const shared::note::domain::VaultID&, const std::vector<std::string>&) override {
    return base::Fail(base::NewError("not asked"));
  }
  base::Result<std::vector<shared::note::domain::NameMatch>> GetNameMatches(const base::Context&,
                                                                            const shared::note::domain::VaultID&,
                                                                            std::string_view, int64_t) override {
    return base::Fail(base::NewError("not asked"));
  }
  base::Result<std::unordered_map<std::string, std::string>> ListTabKinds(const base::Context&, const Vault&,
                                                                          const std::vector<std::string>&) override {
    return base::Fail(base::NewError("not asked"));
  }
};

// One paragraph of lines of "café" (two bytes for one unit) whose line
// "😀 zebra" (four bytes for two units) begins 10,000 characters in.
std::string LongParagraph() {
  // Twenty words of four letters and nineteen spaces make 99 characters, and the newline added
  // below makes 100. In UTF-8 the same line is 120 bytes, so after 100 lines a byte offset has run
  // 2,000 ahead of a character offset, and code that mixes the two cuts in the wrong place.
  std::string line;
  for (int i = 0; i < 20; ++i) line += i == 0 ? "café" : " café";
  std::string text;
  for (int i = 0; i < 100; ++i) text += line + "\n";  // 100 characters a line
  text += "😀 zebra café\n";
  // Another 2,000 characters follow the match, so the snippet has to be cut at its end as well as
  // at its start.
  for (int i = 0; i < 20; ++i) text += line + "\n";
  return text;
}

// The tests count hits, so the words matter: "basil" stands only in kitchen.md, "zebra" only in
// long.md, "pests" only in garden.md, and "common" in each of the many/ notes. Adding one of these
// words to another note changes the expected numbers.
std::vector<FixtureNote> Notes() {
  std::vector<FixtureNote> notes = {
      {"garden.md", "---\ntitle: Garden\ntype: plan\n---\n# Tomatoes\n\nTomatoes need sun.\n\n## Pests\n\nAphids eat.\n"},
      {"kitchen.md", "# Recipes\n\nA sauce of tomatoes and basil.\n"},
      {"long.md", "# Long\n\n" + LongParagraph()},
  };
  // 230 notes are more than the 200 a search may answer, so the upper limit is what stops the
  // count and not a lack of matches. The padded number gives distinct paths from many/000.md to
  // many/229.md.
  for (int i = 0; i < 230; ++i) notes.push_back({base::Sprintf("many/%03d.md", i), "# Many\n\ncommon ground\n"});
  return notes;
}

// The query language's results, as the handler is given them.
using QueryFound = domain::searchquery::SearchResults;

// The text search, recording the modes it is asked in.
class ModeSpy final : public port::search::TextFinder {
 public:
  // Everything is held by reference: the wrapped search, the mutex and the list belong to the
  // fixture and must outlive this spy.
  ModeSpy(const port::search::TextFinder& inner, std::mutex& mu, std::vector<int>& modes)
      : inner_(inner), mu_(mu), modes_(modes) {}
  base::Result<port::search::TextFound> Execute(const base::Context& ctx, const Vault& vault, std::string_view query,
                                                Mode mode, int64_t limit) const override {
    {
      std::lock_guard lock(mu_);
      // Stored as the bare number of the search's enum, so that a test can compare it with the
      // wire's number for the same mode.
      modes_.push_back(static_cast<int>(mode));
    }
    return inner_.Execute(ctx, vault, query, mode, limit);
  }

 private:
  const port::search::TextFinder& inner_;
  std::mutex& mu_;
  std::vector<int>& modes_;
};

// The query language, its answers scripted: the language itself is tested
// on its own, and end to end from the page.
class ScriptedQueries final : public port::search::TypedQueries {
 public:
  using Answer = std::function<base::Result<QueryFound>(const Vault&)>;
  // The answer is kept by reference, not copied, so a test that assigns a new function to the
  // fixture's answer_ changes what the next query gets without rebuilding the window.
  ScriptedQueries(std::mutex& mu, std::vector<std::pair<std::string, int>>& asked, const Answer& answer)
      : mu_(mu), asked_(asked), answer_(answer) {}
  base::Result<QueryFound> Run(const base::Context& ctx, const Vault& vault, std::string_view query,
                               int limit) const override {
    {
      std::lock_guard lock(mu_);
      // Noted before the context is looked at, so even a query that arrives already cancelled
      // leaves an entry. The cancel test relies on this: an unchanged list means the handler
      // stopped before calling here. The text is copied because a string_view does not own its
      // characters.
      asked_.push_back({std::string(query), limit});
    }
    if (ctx.Done()) return base::Fail(ctx.Err());
    return answer_(vault);
  }

 private:
  std::mutex& mu_;
  std::vector<std::pair<std::string, int>>& asked_;
  const Answer& answer_;
};

// The programs' window serving the test's search service in place of its
// own: over the fixture's index and vault, with spies on the use cases.
class SearchRoad : public ::testing::Test {
 protected:
  SearchRoad()
      : fixture_(Notes(), {{.path = "manual.pdf",
                            .version = "ocr/main",
                            .segments = {{"Oil the chain weekly.", "", shared::note::domain::Selector("{\"page\":2}")}}}}),
        road_({}, road::WindowRoadOptions{.services = [this](page::WindowServices& services,
                                                             const container::editor::WindowParts&) {
          // Has to come first: the SearchParts below dereference names_ and modes_spy_, which are
          // null until UseCases has made them.
          UseCases();
          services.search = std::make_shared<Handler>(SearchParts{.vaults = session_,
                                                                  .names = *names_,
                                                                  .texts = *modes_spy_,
                                                                  .queries = &scripted_,
                                                                  .searches = *searches_});
        }}) {
    // The vault is set in two places, the session the handler was given and the one the road
    // holds. Tests that take the vault away clear both as well.
    session_->Show(fixture_.vault());
    road_.shown().SetVault(fixture_.vault());
  }

  // Builds the chain from the inside out, since each object is given the ones made before it. A
  // text search then runs through ModeSpy, FindText, SpyFinder and the real Search, so a test can
  // see both the mode the handler chose and the parameters that came of it.
  void UseCases() {
    queries_index_ = std::make_unique<adapter::index::note::Queries>(fixture_.db().NoteQueries());
    finder_ = std::make_unique<SpyFinder>(search::Search::New(
        fixture_.search(), fixture_.readers(), fixture_.texts(),
        {std::make_shared<search::Source>(fixture_.source(), fixture_.search())}, nullptr));
    names_ = std::make_unique<search::FindNames>(search::GetNameMatches(*queries_index_), kinds_);
    // The index queries go in twice because one object fills two of the lookup roles, the notes'
    // references and their types.
    text_ = std::make_unique<search::FindText>(*finder_, *queries_index_, *queries_index_, kinds_);
    modes_spy_ = std::make_unique<ModeSpy>(*text_, mu_, modes_);
  }

  // For calls expected to succeed, as it hands back only the decoded message. A test of a refusal
  // uses Post, which keeps the status and the body.
  v1::SearchTextResponse Text(const std::string& json) { return road_.Call<v1::SearchTextResponse>(kText, json); }
  // The Connect code of a call that must fail.
  static std::string CodeOf(const road::WindowReply& reply) {
    // With false as its last argument the parser returns a discarded value for bad JSON instead of
    // throwing. That value is no object, so it takes the branch below.
    auto parsed = nlohmann::json::parse(reply.body, nullptr, false);
    // A reply without a code becomes text such as "status 200: {...}", which equals no Connect
    // code, so the comparison fails and prints the whole reply.
    if (!parsed.is_object() || !parsed.contains("code")) return "status " + std::to_string(reply.status) + ": " + reply.body;
    return parsed["code"].get<std::string>();
  }
  // Returns a copy taken under the lock, so the caller can compare it freely while the window is
  // still serving.
  std::vector<int> Modes() {
    std::lock_guard lock(mu_);
    return modes_;
  }

  // Declared first because the constructor reads its vault and UseCases its index, and the members
  // below are built on it. Members are destroyed in reverse order, so it also goes last.
  FixtureIndex fixture_;
  std::shared_ptr<page::testing::ShownVault> session_ = std::make_shared<page::testing::ShownVault>();
  std::shared_ptr<base::testing::FakeClock> clock_ = std::make_shared<base::testing::FakeClock>();
  // Takes clock_, which must therefore be declared above it. Sharing that clock lets a test move
  // the time by which early cancels expire.
  std::shared_ptr<usecase::searchcancel::Searches> searches_ =
      std::make_shared<usecase::searchcancel::Searches>(clock_);
  std::vector<std::pair<std::string, int>> Queries() {
    std::lock_guard lock(mu_);
    return queries_;
  }

  std::unique_ptr<adapter::index::note::Queries> queries_index_;
  Kinds kinds_;
  std::unique_ptr<SpyFinder> finder_;
  // Guards both modes_ and queries_, which the spies write while a call is served and the tests
  // read through Modes() and Queries().
  std::mutex mu_;
  std::vector<int> modes_;
  std::vector<std::pair<std::string, int>> queries_;  // query and limit, as the language was asked
  // Unless a test scripts something else, a query succeeds with no results, no problems and no
  // warnings.
  ScriptedQueries::Answer answer_ = [](const Vault&) { return QueryFound{}; };
  // Binds references to the three members before it, so it has to stay below them.
  ScriptedQueries scripted_{mu_, queries_, answer_};
  std::unique_ptr<search::FindNames> names_;
  std::unique_ptr<search::FindText> text_;
  std::unique_ptr<ModeSpy> modes_spy_;
  // Last on purpose: the services callback given to it uses the members above, which are all
  // constructed by then, and it is destroyed before them, so the window is gone before the spies
  // its handler refers to.
  road::WindowRoad road_;
};

TEST_F(SearchRoad, WireModesReachTheSearchInItsOwnNumbering) {
  // The wire counts words, meaning, names and all as 1 to 4, while the search has all as 0, so
  // wire mode 4 must arrive as 0. A plain cast of the wire's number would get the first three
  // right and miss only this one.
  for (int wire : {1, 2, 3, 4}) Text(base::Sprintf(R"({"query":"tomatoes","mode":%d})", wire));
  EXPECT_EQ(Modes(), (std::vector<int>{1, 2, 3, 0}));
  // And the search asked with that mode's typing parameters.
  std::lock_guard lock(finder_->mu);
  // Must be an ASSERT, since the loop below indexes asked up to 3 and would read past the end of a
  // shorter list.
  ASSERT_EQ(finder_->asked.size(), 4u);
  const search::Mode modes[] = {search::Mode::kWords, search::Mode::kMeaning, search::Mode::kNames,
                                search::Mode::kAll};
  // The requests gave no limit, so the parameters are compared with those for the default of 20.
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(finder_->asked[i], search::GetTypingParameters(modes[i], 20)) << i;
}

TEST_F(SearchRoad, BlankTextAndMissingModes) {
  struct Case {
    std::string json;
    int status;
    std::string answer;  // the error's message, or the number of results
  };
  const std::vector<Case> cases = {
      {R"({"query":"   "})", 200, "0"},
      {R"({"query":" \t ","mode":"SEARCH_MODE_WORDS"})", 200, "0"},
      {R"({"query":"tomatoes"})", 400, "a search requires a mode"},
      {R"({"query":"tomatoes","mode":9})", 400, "a search requires a mode"},
      {R"({"query":"\") OR *","mode":"SEARCH_MODE_WORDS"})", 200, "0"},  // typed, not query syntax
      {R"({"query":"basil","mode":"SEARCH_MODE_WORDS"})", 200, "1"},
  };
  // The first case has neither text nor mode and still answers 200, so blank text is settled
  // before the mode is checked. With text, a missing mode and the unknown mode 9 are refused
  // alike.
  for (const Case& c : cases) {
    road::WindowReply reply = road_.Post(kText, c.json);
    EXPECT_EQ(reply.status, c.status) << c.json << ": " << reply.body;
    if (c.status == 200) {
      v1::SearchTextResponse got;
      ASSERT_TRUE(shared::protocol::FromJson(reply.body, got)) << reply.body;
      EXPECT_EQ(std::to_string(got.found_size()), c.answer) << c.json;
    } else {
      EXPECT_EQ(CodeOf(reply), "invalid_argument") << c.json;
      EXPECT_NE(reply.body.find(c.answer), std::string::npos) << reply.body;
    }
  }
  // Neither blank text nor a missing mode reached the search.
  EXPECT_EQ(finder_->runs.load(), 2);

  // With no vault shown both searches answer an empty list, not an error, though the same words
  // found something in the fixture's vault.
  road_.shown().SetVault({});
  session_->Show({});
  EXPECT_EQ(Text(R"({"query":"basil","mode":"SEARCH_MODE_WORDS"})").found_size(), 0);
  EXPECT_EQ(road_.Call<v1::SearchNamesResponse>(kNames, R"({"query":"garden"})").found_size(), 0);
}

TEST_F(SearchRoad, ACancelThatComesFirstHoldsForFiveSeconds) {
  road_.Call<v1::CancelSearchResponse>(kCancel, R"({"search_id":"early"})");
  road::WindowReply refused = road_.Post(kText, R"({"query":"basil","mode":1,"search_id":"early"})");
  EXPECT_EQ(CodeOf(refused), "canceled");
  // Cancels go by the exact id: "early2" was never cancelled and runs, though it begins with the
  // cancelled "early".
  road::WindowReply names = road_.Post(kNames, R"({"query":"garden","search_id":"early2"})");
  EXPECT_EQ(names.status, 200);
  EXPECT_EQ(finder_->runs.load(), 0);  // the index was never read

  road_.Call<v1::CancelSearchResponse>(kCancel, R"({"search_id":"late"})");
  // Just past the five seconds an early cancel is kept, so the search with the same id below runs
  // as if nothing had been cancelled.
  clock_->Advance(5100ms);
  EXPECT_EQ(Text(R"({"query":"basil","mode":1,"search_id":"late"})").found_size(), 1);
  EXPECT_EQ(finder_->runs.load(), 1);
}

TEST_F(SearchRoad, ACancelDuringASearchEndsIt) {
  // The post blocks until the search ends, so it needs its own thread. std::launch::async forces
  // one; a deferred task would start only at get(), and the wait below would never see the search
  // begin.
  auto running = std::async(std::launch::async, [&] {
    return road_.Post(kText, R"({"query":"wait here","mode":1,"search_id":"s1"})");
  });
  // Without this wait the cancel could overtake the search and be kept as an early one, and the
  // test would exercise the other path.
  ASSERT_TRUE(finder_->waiting.Wait(base::Context::Background()));
  EXPECT_EQ(searches_->Running(), 1u);
  road_.Call<v1::CancelSearchResponse>(kCancel, R"({"search_id":"s1"})");
  road::WindowReply reply = running.get();
  EXPECT_EQ(CodeOf(reply), "canceled") << reply.body;
  // The search is taken off the list when it ends by a cancel too, so its id does not linger.
  EXPECT_EQ(searches_->Running(), 0u);
  EXPECT_EQ(searches_->Early(), 0u);  // the cancel found its search
}

TEST_F(SearchRoad, EarlyCancelsAreBoundedAndEmptyIdsNeverKept) {
  // More cancels than the store may keep, each with its own id and none matching a search. The
  // count must stop at the bound, so a page that keeps cancelling cannot make it grow without end.
  for (int i = 0; i < 300; ++i) road_.Call<v1::CancelSearchResponse>(kCancel, base::Sprintf(R"({"search_id":"c%d"})", i));
  EXPECT_EQ(searches_->Early(), usecase::searchcancel::kMaxEarly);

  road_.Call<v1::CancelSearchResponse>(kCancel, R"({"search_id":""})");
  // In proto3 a missing string field reads as empty, so this is the same case as the line before.
  road_.Call<v1::CancelSearchResponse>(kCancel, "{}");
  EXPECT_EQ(searches_->Early(), usecase::searchcancel::kMaxEarly);
  // Had an empty id been kept, it would cancel this search and any other that sends no id.
  EXPECT_EQ(Text(R"({"query":"basil","mode":1,"search_id":""})").found_size(), 1);
  EXPECT_EQ(searches_->Running(), 0u);
}

TEST_F(SearchRoad, LimitsAreTwentyBelowOneAndTwoHundredAtMost) {
  struct Case {
    int limit;
    int found;
  };
  // With 230 matches, 0 and -3 both fall back to 20, 7 is taken as it is, and 1000 is held at 200.
  // The same four cases go through the name search, which has to keep the same limits.
  for (const Case& c : {Case{0, 20}, Case{-3, 20}, Case{7, 7}, Case{1000, 200}}) {
    auto got = Text(base::Sprintf(R"({"query":"common","mode":1,"limit":%d})", c.limit));
    EXPECT_EQ(got.found_size(), c.found) << c.limit;
    auto names = road_.Call<v1::SearchNamesResponse>(kNames, base::Sprintf(R"({"query":"many","limit":%d})", c.limit));
    EXPECT_EQ(names.found_size(), c.found) << c.limit;
  }
}

// Node reads the snippet as the page does: its length, its first
// character and the text of each range, all in UTF-16 code units.
TEST_F(SearchRoad, ASnippetDeepInALongTextIsCutAsThePageCounts) {
  road::WindowReply reply = road_.Post(kText, R"({"query":"zebra","mode":"SEARCH_MODE_WORDS"})");
  ASSERT_EQ(reply.status, 200) << reply.body;
  v1::SearchTextResponse got;
  ASSERT_TRUE(shared::protocol::FromJson(reply.body, got));
  ASSERT_EQ(got.found_size(), 1);
  const v1::SearchResult& r = got.found(0);
  EXPECT_EQ(r.path(), "long.md");
  EXPECT_TRUE(r.text().starts_with("…")) << r.text().substr(0, 20);
  ASSERT_EQ(r.match_ranges_size(), 1);

  // The reply is saved byte for byte, so Node parses exactly what a page would get. JavaScript
  // strings count UTF-16 units, whereas the C++ strings here count UTF-8 bytes and could not check
  // the ranges directly.
  base::testing::TempTree tree({base::testing::File("reply.json", reply.body)});
  // The script uses only single quotes because the shell command wraps it in double ones. A start
  // of 0 may be missing, as protobuf's JSON leaves out default values, hence the "|| 0".
  const std::string script =
      "const r = JSON.parse(require('fs').readFileSync(process.argv[1], 'utf8')).found[0];"
      "console.log(JSON.stringify({length: r.text.length, first: r.text[0], at: r.text.indexOf('zebra'),"
      " ranges: r.matchRanges.map(x => r.text.slice(x.start || 0, x.end))}));";
  const std::string command = "node -e \"" + script + "\" '" + tree.Path("reply.json").string() + "'";
  FILE* node = ::popen(command.c_str(), "r");
  ASSERT_NE(node, nullptr);
  std::string out;
  char buffer[4096];
  while (size_t n = std::fread(buffer, 1, sizeof buffer, node)) out.append(buffer, n);
  // pclose waits for the process and returns its status, so a missing Node or a script that threw
  // fails here with its output, before the text is parsed.
  ASSERT_EQ(::pclose(node), 0) << out;
  auto seen = nlohmann::json::parse(out, nullptr, false);
  ASSERT_TRUE(seen.is_object()) << out;
  EXPECT_EQ(seen["first"], "…");
  const int64_t length = seen["length"].get<int64_t>();
  EXPECT_GE(length, 240);  // 240 units and its marks
  EXPECT_LE(length, 242);
  ASSERT_EQ(seen["ranges"].size(), 1u);
  EXPECT_EQ(seen["ranges"][0], "zebra");
  EXPECT_EQ(seen["at"].get<int64_t>(), r.match_ranges(0).start());
  // 60 units before the match, the mark included.
  EXPECT_EQ(r.match_ranges(0).start(), 61);
}

TEST_F(SearchRoad, NotesHeadingsAndOtherFiles) {
  auto names = road_.Call<v1::SearchNamesResponse>(kNames, R"({"query":"pests"})");
  ASSERT_EQ(names.found_size(), 1);
  EXPECT_EQ(names.found(0).note().path(), "garden.md");
  ASSERT_TRUE(names.found(0).has_heading());
  EXPECT_EQ(names.found(0).heading().text(), "Pests");
  EXPECT_GT(names.found(0).heading().line(), 0);
  // "## Pests" is a second-level heading in the note, but a name match carries no level and the
  // field stays 0.
  EXPECT_EQ(names.found(0).heading().level(), 0);
  EXPECT_EQ(names.found(0).type(), "plan");

  auto title = road_.Call<v1::SearchNamesResponse>(kNames, R"({"query":"kitchen"})");
  ASSERT_EQ(title.found_size(), 1);
  EXPECT_FALSE(title.found(0).has_heading());
  EXPECT_EQ(title.found(0).type(), "");  // "note" is written empty
  EXPECT_EQ(title.found(0).tab_kind(), "recipe-board");
  EXPECT_FALSE(title.found(0).ranges().empty());

  auto note = Text(R"({"query":"basil","mode":"SEARCH_MODE_WORDS"})");
  ASSERT_EQ(note.found_size(), 1);
  const v1::SearchResult& n = note.found(0);
  ASSERT_TRUE(n.has_note());
  EXPECT_EQ(n.note().path(), "kitchen.md");
  // The title comes from the file name, not from the heading "# Recipes", as this note has no
  // title in its front matter.
  EXPECT_EQ(n.note().title(), "kitchen");
  EXPECT_EQ(n.type(), "");
  EXPECT_EQ(n.tab_kind(), "recipe-board");
  // The short paragraph comes back uncut, so the range in the note is as long as the text in
  // bytes. In a cut snippet the marks would add bytes that the note does not have.
  EXPECT_EQ(n.byte_range().end() - n.byte_range().start(), static_cast<int32_t>(n.text().size()));
  // These are fields that a query's result fills and a text search leaves unset.
  EXPECT_TRUE(n.kind().empty() && n.title().empty() && !n.has_score() && !n.is_whole_file());

  auto file = Text(R"({"query":"chain","mode":"SEARCH_MODE_WORDS"})");
  ASSERT_EQ(file.found_size(), 1);
  const v1::SearchResult& f = file.found(0);
  EXPECT_EQ(f.path(), "manual.pdf");
  EXPECT_FALSE(f.has_note());
  EXPECT_EQ(f.type(), "");
  EXPECT_EQ(f.tab_kind(), "");  // a kind that opens it, but it is no note
  EXPECT_EQ(f.selector(), "{\"page\":2}");
  EXPECT_EQ(f.text(), "Oil the chain weekly.");
}

TEST_F(SearchRoad, AQueryThatCannotRunAnswersEachProblemInItsPlace) {
  answer_ = [](const Vault&) -> base::Result<QueryFound> {
    return base::Fail(sq::NewParseError({
        {.Position = {1, 6}, .End = {1, 15}, .Message = "undeclared reference to 'startWith'", .Suggestion = "startsWith"},
        {.Position = {2, 1}, .Message = "Syntax error: mismatched input '<EOF>'"},
    }));
  };
  auto got = road_.Call<v1::RunQueryResponse>(kQuery, R"j({"query":"path.startWith(\"x\")\n("})j");
  // The call itself succeeds: problems of the query travel inside an ordinary response, so the
  // page can mark them in the text instead of showing a failed request.
  EXPECT_EQ(got.found_size(), 0);
  ASSERT_EQ(got.problems_size(), 2);
  const v1::QueryProblem& first = got.problems(0);
  // Lines and columns count from 1 and the end is one past the last character: "path." takes
  // columns 1 to 5, and the nine letters of "startWith" columns 6 to 14, which gives 6 and 15.
  EXPECT_EQ(std::make_tuple(first.line(), first.column(), first.end_line(), first.end_column()),
            std::make_tuple(1, 6, 1, 15));
  EXPECT_EQ(first.message(), "undeclared reference to 'startWith'");
  EXPECT_EQ(first.suggestion(), "startsWith");
  const v1::QueryProblem& second = got.problems(1);
  // A problem without an end is sent with zeros, which cannot be mistaken for a real place because
  // those start at 1.
  EXPECT_EQ(std::make_tuple(second.line(), second.column(), second.end_line(), second.end_column()),
            std::make_tuple(2, 1, 0, 0));
  EXPECT_EQ(second.suggestion(), "");
}

TEST_F(SearchRoad, QueryResultsCarryTheirDocumentsAndPlaces) {
  answer_ = [](const Vault&) -> base::Result<QueryFound> {
    sq::SearchResult passage{
        .Document = {.Path = "Projects/Plan.md", .Title = "Plan", .SourceKind = SourceKind("note"), .Kind = "note"},
        .Chunks = {{.ID = ChunkID("c1"), .Start = 40, .Length = 12}},
        .Start = 40,
        .Length = 12,
        .PlaceLabel = "Plan > Goals",
        .MatchLine = 4,
        .Text = "<b>goals</b> here",
        .Score = 0.75};
    sq::SearchResult whole{
        .Document = {.Path = "manual.pdf", .Title = "Manual", .SourceKind = SourceKind("pdf"), .Kind = "pdf"},
        .Selector = shared::note::domain::Selector("{\"page\":2}"),
        .Text = "Oil the chain."};
    return QueryFound{.Results = {passage, whole}, .Warnings = {"the function f is slow"}};
  };
  // The raw string needs the delimiter j, as the query itself contains a parenthesis followed by a
  // quote, which would end a plain one early.
  auto got = road_.Call<v1::RunQueryResponse>(kQuery, R"j({"query":"path.startsWith(\"Projects/\")"})j");
  ASSERT_EQ(got.found_size(), 2);
  const v1::SearchResult& n = got.found(0);
  EXPECT_EQ(n.path(), "Projects/Plan.md");
  ASSERT_TRUE(n.has_note());
  EXPECT_EQ(n.note().path(), "Projects/Plan.md");
  EXPECT_EQ(n.note().title(), "Plan");
  EXPECT_EQ(std::make_tuple(n.title(), n.kind(), n.text(), n.place_label(), n.match_line()),
            std::make_tuple(std::string("Plan"), std::string("note"), std::string("<b>goals</b> here"),
                            std::string("Plan > Goals"), 4));
  // The wire carries start and end where the result has start and length: 40 and 12 become 40 and
  // 52.
  EXPECT_EQ(std::make_pair(n.byte_range().start(), n.byte_range().end()), std::make_pair(40, 52));
  ASSERT_TRUE(n.has_score());
  // 0.75 has an exact binary form, so comparing for equality is sound here.
  EXPECT_EQ(n.score(), 0.75);
  EXPECT_FALSE(n.is_whole_file());

  const v1::SearchResult& f = got.found(1);
  EXPECT_FALSE(f.has_note());
  EXPECT_TRUE(f.is_whole_file());
  // A whole-file result has no place, and the missing field says so; a range of 0 to 0 would look
  // like a real, empty one.
  EXPECT_FALSE(f.has_byte_range());
  EXPECT_FALSE(f.has_score());
  EXPECT_EQ(std::make_tuple(f.title(), f.kind(), f.selector()),
            std::make_tuple(std::string("Manual"), std::string("pdf"), std::string("{\"page\":2}")));
  EXPECT_EQ(std::vector<std::string>(got.warnings().begin(), got.warnings().end()),
            std::vector<std::string>{"the function f is slow"});

  // A result whose place does not fit the wire is refused, not cut.
  answer_ = [](const Vault&) -> base::Result<QueryFound> {
    // 2^32 is the telling value: cut to 32 bits it becomes 0, a believable place at the start of
    // the file, so the error would go unseen. One such result fails the whole reply.
    return QueryFound{.Results = {{.Document = {.Path = "huge.md"},
                                   .Chunks = {{.ID = ChunkID("c"), .Start = 0, .Length = 1}},
                                   .Start = int64_t{1} << 32,
                                   .Length = 1}}};
  };
  road::WindowReply huge = road_.Post(kQuery, R"({"query":"x"})");
  EXPECT_EQ(CodeOf(huge), "out_of_range") << huge.body;
  EXPECT_NE(huge.body.find("the result of huge.md at 4294967296+1, line 0, exceeds the 32-bit range"),
            std::string::npos)
      << huge.body;
}

TEST_F(SearchRoad, QueriesRunOnlyWithTextAndAVaultAndFailAsTheOtherSearches) {
  struct Case {
    std::string json;
    std::string answer;  // "ok", or the Connect code
    std::vector<std::pair<std::string, int>> asked;
  };
  answer_ = [](const Vault& vault) -> base::Result<QueryFound> {
    if (vault.ID.str().empty()) return base::Fail(base::Errorf("searched without a vault"));
    return QueryFound{};
  };
  const std::vector<Case> cases = {
      {R"({"query":"  \n "})", "ok", {}},
      {R"j({"query":"title == \"a\"","limit":-4})j", "ok", {{"title == \"a\"", 0}}},
      {R"({"query":"x","limit":7})", "ok", {{"x", 7}}},
  };
  for (const Case& c : cases) {
    // The log grows over the whole test, so each case remembers its length and compares only what
    // was added after it. The blank query must add nothing, and a limit of -4 must reach the
    // language as 0, not as the 20 of the other searches.
    const size_t before = Queries().size();
    road::WindowReply reply = road_.Post(kQuery, c.json);
    EXPECT_EQ(reply.status == 200 ? "ok" : CodeOf(reply), c.answer) << c.json << ": " << reply.body;
    auto asked = Queries();
    EXPECT_EQ(std::vector(asked.begin() + static_cast<std::ptrdiff_t>(before), asked.end()), c.asked) << c.json;
  }

  // A failure that is no problem of the query is the search's own.
  answer_ = [](const Vault&) -> base::Result<QueryFound> { return base::Fail(base::Errorf("the index is gone")); };
  road::WindowReply failed = road_.Post(kQuery, R"({"query":"x"})");
  // Only parse errors become problems in a successful answer; any other failure is a failed call
  // that keeps its message.
  EXPECT_EQ(CodeOf(failed), "internal");
  EXPECT_NE(failed.body.find("the index is gone"), std::string::npos) << failed.body;

  // A cancel that came first stops it before the language is asked.
  const size_t before = Queries().size();
  road_.Call<v1::CancelSearchResponse>(kCancel, R"({"search_id":"q1"})");
  EXPECT_EQ(CodeOf(road_.Post(kQuery, R"({"query":"x","search_id":"q1"})")), "canceled");
  EXPECT_EQ(Queries().size(), before);

  // No vault shown: nothing runs.
  road_.shown().SetVault({});
  // The scripted answer would fail if it were asked now, so an empty success together with an
  // unchanged log shows that the handler answered by itself.
  session_->Show({});
  EXPECT_EQ(road_.Call<v1::RunQueryResponse>(kQuery, R"({"query":"x"})").found_size(), 0);
  EXPECT_EQ(Queries().size(), before);
}

// Calls the handler directly, without the road, because the road's handler is always given a query
// language.
TEST(SearchHandler, AWindowWithoutTheQueryLanguageSaysSo) {
  auto session = std::make_shared<page::testing::ShownVault>();
  session->Show(Vault{.ID = shared::note::domain::VaultID("01J0000000000000000000000V"), .Name = "v", .Path = "/v"});
  // Neither search is asked.
  Unasked unasked;
  const search::FindNames names(search::GetNameMatches(unasked), unasked);
  const search::FindText text(unasked, unasked, unasked, unasked);
  usecase::searchcancel::Searches searches(std::make_shared<base::testing::FakeClock>());
  // .queries is left out and so stays null, the one optional part of SearchParts.
  Handler handler(SearchParts{.vaults = session, .names = names, .texts = text, .searches = searches});
  v1::RunQueryRequest in;
  // Both a vault and some text are present, so neither of the cases that answer empty can hide the
  // missing language.
  in.set_query("title == \"a\"");
  auto reply = handler.RunQuery(base::Context::Background(), connect::Request<v1::RunQueryRequest>(in));
  // Must stop the test if the call succeeded, as the lines below read the error.
  ASSERT_FALSE(reply);
  EXPECT_EQ(connect::CodeOf(reply.error()), connect::Code::kUnimplemented);
  EXPECT_EQ(connect::MessageOf(reply.error()), "this window runs no queries");
}

}  // namespace
}  // namespace quorl::core::kernel::adapter::window::searchsvc
