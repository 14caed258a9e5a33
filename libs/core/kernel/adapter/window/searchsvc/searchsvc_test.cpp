// The search service through the page handler over loopback HTTP, over the
// real search of a fixture vault with its real index: the modes, the
// limits, the snippets as the page counts them, the heading and note parts
// of the answers, and the cancels, their five seconds on a fake clock.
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
#include "core/kernel/container/pageservices/vaultsearch.h"
#include "core/kernel/container/testing/search/fixture.h"
#include "core/kernel/container/testing/window/road.h"
#include "core/kernel/usecase/search/text.h"
#include "core/kernel/usecase/searchcancel/searches.h"
#include "shared/protocol/json.h"

namespace quorl::core::kernel::adapter::window::searchsvc {
namespace {

namespace road = container::testing::window;
namespace wiring = container::pageservices;
namespace search = usecase::search;
using base::testing::Eventually;
using container::testing::search::FixtureIndex;
using container::testing::search::FixtureNote;
using container::testing::search::FixtureText;
using namespace std::chrono_literals;

constexpr char kText[] = "/quorl.v1.SearchService/SearchText";
constexpr char kNames[] = "/quorl.v1.SearchService/SearchNames";
constexpr char kCancel[] = "/quorl.v1.SearchService/CancelSearch";

// The plain search, counting its runs; a search for "wait here" waits
// until its context ends.
class SpyFinder final : public search::Finder {
 public:
  explicit SpyFinder(search::Search inner) : inner_(std::move(inner)) {}
  base::Result<std::vector<SearchResult>> Execute(const base::Context& ctx, const Vault& vault,
                                                  std::string_view text, search::Parameters params) const override {
    ++runs;
    {
      std::lock_guard lock(mu);
      asked.push_back(params);
    }
    if (text == "wait here") {
      waiting.Fire();
      ctx.Wait();
      return base::Fail(ctx.Err());
    }
    return inner_.Execute(ctx, vault, text, std::move(params));
  }
  mutable std::atomic<int> runs{0};
  base::Signal waiting;
  mutable std::mutex mu;
  mutable std::vector<search::Parameters> asked;

 private:
  search::Search inner_;
};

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

// One paragraph of lines of "café" (two bytes for one unit) whose line
// "😀 zebra" (four bytes for two units) begins 10,000 characters in.
std::string LongParagraph() {
  std::string line;
  for (int i = 0; i < 20; ++i) line += i == 0 ? "café" : " café";
  std::string text;
  for (int i = 0; i < 100; ++i) text += line + "\n";  // 100 characters a line
  text += "😀 zebra café\n";
  for (int i = 0; i < 20; ++i) text += line + "\n";
  return text;
}

std::vector<FixtureNote> Notes() {
  std::vector<FixtureNote> notes = {
      {"garden.md", "---\ntitle: Garden\ntype: plan\n---\n# Tomatoes\n\nTomatoes need sun.\n\n## Pests\n\nAphids eat.\n"},
      {"kitchen.md", "# Recipes\n\nA sauce of tomatoes and basil.\n"},
      {"long.md", "# Long\n\n" + LongParagraph()},
  };
  for (int i = 0; i < 230; ++i) notes.push_back({base::Sprintf("many/%03d.md", i), "# Many\n\ncommon ground\n"});
  return notes;
}

class SearchRoad : public ::testing::Test {
 protected:
  SearchRoad()
      : fixture_(Notes(), {{.path = "manual.pdf",
                            .version = "ocr/main",
                            .segments = {{"Oil the chain weekly.", "", shared::note::domain::Selector("{\"page\":2}")}}}}),
        road_({}, road::RoadExtras{.services = [this](road::Road&, page::WindowServices& services) {
          services.search = std::make_shared<Handler>(SearchParts{
              .vaults = session_, .calls = Calls(), .searches = wiring::NewSearchCancels(searches_)});
        }}) {
    session_->Show(fixture_.vault());
    road_.session().Show(fixture_.vault());
  }

  SearchCalls Calls() {
    auto queries = std::make_shared<adapter::index::note::Queries>(fixture_.db().NoteQueries());
    finder_ = std::make_shared<SpyFinder>(search::Search::New(
        fixture_.search(), fixture_.readers(), fixture_.texts(),
        {std::make_shared<search::Source>(fixture_.source(), fixture_.search())}, nullptr, nullptr));
    auto kinds = std::make_shared<Kinds>();
    SearchCalls calls = wiring::NewSearchCalls(
        {.names = std::make_shared<search::FindNames>(search::GetNameMatches(queries), kinds),
         .text = std::make_shared<search::FindText>(finder_, queries, queries, kinds)});
    // The modes as the use case receives them.
    calls.FindText = [this, inner = calls.FindText](const base::Context& ctx, const Vault& vault,
                                                   std::string_view query, Mode mode, int64_t limit) {
      {
        std::lock_guard lock(mu_);
        modes_.push_back(static_cast<int>(mode));
      }
      return inner(ctx, vault, query, mode, limit);
    };
    return calls;
  }

  v1::SearchTextResponse Text(const std::string& json) { return road_.Call<v1::SearchTextResponse>(kText, json); }
  // The Connect code of a call that must fail.
  static std::string CodeOf(const road::Reply& reply) {
    auto parsed = nlohmann::json::parse(reply.body, nullptr, false);
    if (!parsed.is_object() || !parsed.contains("code")) return "status " + std::to_string(reply.status) + ": " + reply.body;
    return parsed["code"].get<std::string>();
  }
  std::vector<int> Modes() {
    std::lock_guard lock(mu_);
    return modes_;
  }

  FixtureIndex fixture_;
  std::shared_ptr<road::Session> session_ = std::make_shared<road::Session>();
  std::shared_ptr<base::testing::FakeClock> clock_ = std::make_shared<base::testing::FakeClock>();
  std::shared_ptr<usecase::searchcancel::Searches> searches_ =
      std::make_shared<usecase::searchcancel::Searches>(clock_);
  std::shared_ptr<SpyFinder> finder_;
  std::mutex mu_;
  std::vector<int> modes_;
  road::Road road_;
};

TEST_F(SearchRoad, WireModesReachTheSearchInItsOwnNumbering) {
  for (int wire : {1, 2, 3, 4}) Text(base::Sprintf(R"({"query":"tomatoes","mode":%d})", wire));
  EXPECT_EQ(Modes(), (std::vector<int>{1, 2, 3, 0}));
  // And the search asked with that mode's typing parameters.
  std::lock_guard lock(finder_->mu);
  ASSERT_EQ(finder_->asked.size(), 4u);
  const search::Mode modes[] = {search::Mode::kWords, search::Mode::kMeaning, search::Mode::kNames,
                                search::Mode::kAll};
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
  for (const Case& c : cases) {
    road::Reply reply = road_.Post(kText, c.json);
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

  road_.session().Show({});
  session_->Show({});
  EXPECT_EQ(Text(R"({"query":"basil","mode":"SEARCH_MODE_WORDS"})").found_size(), 0);
  EXPECT_EQ(road_.Call<v1::SearchNamesResponse>(kNames, R"({"query":"garden"})").found_size(), 0);
}

TEST_F(SearchRoad, ACancelThatComesFirstHoldsForFiveSeconds) {
  road_.Call<v1::CancelSearchResponse>(kCancel, R"({"search_id":"early"})");
  road::Reply refused = road_.Post(kText, R"({"query":"basil","mode":1,"search_id":"early"})");
  EXPECT_EQ(CodeOf(refused), "canceled");
  road::Reply names = road_.Post(kNames, R"({"query":"garden","search_id":"early2"})");
  EXPECT_EQ(names.status, 200);
  EXPECT_EQ(finder_->runs.load(), 0);  // the index was never read

  road_.Call<v1::CancelSearchResponse>(kCancel, R"({"search_id":"late"})");
  clock_->Advance(5100ms);
  EXPECT_EQ(Text(R"({"query":"basil","mode":1,"search_id":"late"})").found_size(), 1);
  EXPECT_EQ(finder_->runs.load(), 1);
}

TEST_F(SearchRoad, ACancelDuringASearchEndsIt) {
  auto running = std::async(std::launch::async, [&] {
    return road_.Post(kText, R"({"query":"wait here","mode":1,"search_id":"s1"})");
  });
  ASSERT_TRUE(finder_->waiting.Wait(base::Context::Background()));
  EXPECT_EQ(searches_->Running(), 1u);
  road_.Call<v1::CancelSearchResponse>(kCancel, R"({"search_id":"s1"})");
  road::Reply reply = running.get();
  EXPECT_EQ(CodeOf(reply), "canceled") << reply.body;
  EXPECT_EQ(searches_->Running(), 0u);
  EXPECT_EQ(searches_->Early(), 0u);  // the cancel found its search
}

TEST_F(SearchRoad, EarlyCancelsAreBoundedAndEmptyIdsNeverKept) {
  for (int i = 0; i < 300; ++i) road_.Call<v1::CancelSearchResponse>(kCancel, base::Sprintf(R"({"search_id":"c%d"})", i));
  EXPECT_EQ(searches_->Early(), usecase::searchcancel::kMaxEarly);

  road_.Call<v1::CancelSearchResponse>(kCancel, R"({"search_id":""})");
  road_.Call<v1::CancelSearchResponse>(kCancel, "{}");
  EXPECT_EQ(searches_->Early(), usecase::searchcancel::kMaxEarly);
  EXPECT_EQ(Text(R"({"query":"basil","mode":1,"search_id":""})").found_size(), 1);
  EXPECT_EQ(searches_->Running(), 0u);
}

TEST_F(SearchRoad, LimitsAreTwentyBelowOneAndTwoHundredAtMost) {
  struct Case {
    int limit;
    int found;
  };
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
  road::Reply reply = road_.Post(kText, R"({"query":"zebra","mode":"SEARCH_MODE_WORDS"})");
  ASSERT_EQ(reply.status, 200) << reply.body;
  v1::SearchTextResponse got;
  ASSERT_TRUE(shared::protocol::FromJson(reply.body, got));
  ASSERT_EQ(got.found_size(), 1);
  const v1::SearchResult& r = got.found(0);
  EXPECT_EQ(r.path(), "long.md");
  EXPECT_TRUE(r.text().starts_with("…")) << r.text().substr(0, 20);
  ASSERT_EQ(r.match_ranges_size(), 1);

  base::testing::TempTree tree({base::testing::File("reply.json", reply.body)});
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
  EXPECT_EQ(n.note().title(), "kitchen");
  EXPECT_EQ(n.type(), "");
  EXPECT_EQ(n.tab_kind(), "recipe-board");
  EXPECT_EQ(n.byte_range().end() - n.byte_range().start(), static_cast<int32_t>(n.text().size()));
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

}  // namespace
}  // namespace quorl::core::kernel::adapter::window::searchsvc
