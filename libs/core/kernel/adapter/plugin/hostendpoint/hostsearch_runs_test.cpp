// The kept searches and the text search of HostSearchService, over the
// kept-search use cases with an injected clock and a scripted evaluator.
#include <condition_variable>
#include <cstdio>
#include <future>
#include <regex>

#include <google/protobuf/util/json_util.h>
#include <gtest/gtest.h>

#include "base/base64.h"
#include "base/format.h"
#include "base/testing/eventually.h"
#include "base/testing/fake_clock.h"
#include "core/kernel/adapter/plugin/hostendpoint/endpoint.h"
#include "core/kernel/adapter/plugin/hostendpoint/hostsearch.h"
#include "core/kernel/adapter/plugin/hostendpoint/testing/calls.h"
#include "core/kernel/adapter/plugin/hostendpoint/testing/identity.h"
#include "core/kernel/port/plugin/testing/names.h"
#include "core/kernel/usecase/hostsearch/search.h"
#include "core/kernel/usecase/tasks/tasks.h"

namespace quorl::core::kernel::adapter::plugin::hostendpoint {
namespace {

namespace connect = shared::protocol::connect;
namespace hs = port::hostsearch;
namespace sq = domain::searchquery;
namespace sr = usecase::searchrun;
namespace v1 = quorl::v1;
using base::testing::Eventually;
using testing::Answer;
using testing::Call;

// Queries "n=<count>" answer that many results; "hold..." waits until
// released or cancelled.
class Evaluator final : public port::search::QuerySearch {
 public:
  // The text picks the behaviour. A count is cut to the request's own limit, so "n=150" under a
  // limit of 100 gives 100 results. Text with neither prefix gives an empty answer that still
  // succeeds.
  base::Result<sq::SearchResults> Execute(const base::Context& ctx, const shared::note::domain::Vault&,
                                          const sq::Request& request) const override {
    if (request.Text.starts_with("hold")) {
      // The wait wakes every 5 ms because a cancelled context does not notify cv_. Cancellation is
      // looked at again after the loop, so it wins even if Release came at the same moment. A
      // released hold goes on to an empty result, since its text has no count.
      std::unique_lock lock(mu_);
      while (!released_ && !ctx.Done()) cv_.wait_for(lock, std::chrono::milliseconds(5));
      if (ctx.Done()) return base::Fail(ctx.Err());
    }
    sq::SearchResults out;
    const int n = request.Text.starts_with("n=") ? std::min(std::stoi(request.Text.substr(2)), request.Limit) : 0;
    for (int i = 0; i < n; ++i) {
      auto& r = out.Results.emplace_back();
      // The path carries the position in two digits, so a test can tell from r20.md that a page
      // began at offset 20.
      r.Document.Path = base::Sprintf("r%02d.md", i);
      r.Document.Title = "R" + std::to_string(i);
      r.Chunks = {{shared::note::domain::ChunkID("c"), 3, 4}};
      // The reply gives a range instead of a length: start 3 and length 4 are read back as 3 to 7.
      r.Start = 3;
      r.Length = 4;
      r.Score = 0.5;
    }
    out.ScoreKind = sq::ScoreKind::kFused;
    return out;
  }
  void Release() {
    std::lock_guard lock(mu_);
    released_ = true;
    cv_.notify_all();
  }

 private:
  // Mutable because Execute is const and still has to lock and wait.
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  bool released_ = false;
};

// A text search that answers what the test sets.
class Texts final : public hs::TextSearch {
 public:
  base::Result<std::vector<shared::note::domain::SearchResult>> SearchText(const base::Context&, const hs::Vault&,
                                                                          const hs::TextQuery& query) const override {
    // Kept so a test can check which limits came through the RPC; the next call overwrites it.
    asked = query;
    return results;
  }
  base::Result<std::vector<domain::searchsource::Match>> FindNearestChunks(const base::Context&, const hs::Vault&,
                                                                           const hs::NearestRequest&) const override {
    return std::vector<domain::searchsource::Match>{};
  }
  std::vector<shared::note::domain::SearchResult> results;
  mutable hs::TextQuery asked;
};

// Many members hold raw pointers or references to earlier ones, and destruction runs from the last
// to the first. A new part therefore belongs after what it uses and before what uses it.
struct RunsFixture {
  const shared::note::domain::Vault vault{shared::note::domain::VaultID("01VAULT"), "Notes", "/notes"};
  std::shared_ptr<base::testing::FakeClock> clock = std::make_shared<base::testing::FakeClock>();
  std::shared_ptr<usecase::tasks::Tasks> tasks = std::make_shared<usecase::tasks::Tasks>();
  std::shared_ptr<usecase::searchcancel::Searches> cancels = std::make_shared<usecase::searchcancel::Searches>(clock);
  std::shared_ptr<usecase::indexgeneration::Generations> generations =
      std::make_shared<usecase::indexgeneration::Generations>();
  // Four slots are fewer than the twenty searches one test keeps running, so that test's limit
  // cannot be the number of slots.
  std::shared_ptr<usecase::searchslot::Slots> slots = std::make_shared<usecase::searchslot::Slots>(4);
  std::shared_ptr<Evaluator> evaluator = std::make_shared<Evaluator>();
  const port::plugin::testing::PrefixNames names{"Plugin "};
  std::shared_ptr<sr::Searches> registry =
      std::make_shared<sr::Searches>(cancels, *tasks, *clock, domain::searchrun::Policy{});
  sr::SearchRuns runs{
      .Start = sr::StartSearch({.Registry = registry.get(),
                                .Generations = generations.get(),
                                .Execute = evaluator.get(),
                                .Names = &names,
                                .Slots = slots.get(),
                                .MaxResults = 100}),
      .Get = sr::GetSearch(*registry, *generations),
      .Remove = sr::RemoveSearch(*registry),
      .Functions = sr::ListSearchFunctions(nullptr),
  };
  usecase::hostsearch::Runs kept{&runs};
  // Built from empty parts, with no model or index behind it. The text search is answered by texts
  // and the kept searches by kept.
  usecase::hostsearch::Search index{usecase::hostsearch::Parts{}};
  Texts texts;
  SearchAccess access{&index, &texts, &index, &kept};
  // Two tokens stand for two plugins, so one test can act as the owner of a search and as a
  // stranger to it.
  testing::TokenIdentity identity{{{"tok-a", "p.a"}, {"tok-b", "p.b"}}};
  Lender lender;
  std::unique_ptr<Server> server;
  int port = 0;

  RunsFixture() {
    // The access is lent by pointer. A test that changes it later, for example by clearing Runs,
    // changes what the next call finds without another Update.
    lender.Update([&](Lent& lent) {
      lent.Search = &access;
      lent.Vault = vault::NewAccess({.shown = std::make_shared<const vault::FixedVault>(vault)});
    });
    server = std::make_unique<Server>(EndpointOptions{}, Callers{&identity, &lender});
    // A failed Open becomes port 0, which the check below reports.
    port = server->Open(base::Context::Background()).value_or(0);
    EXPECT_GT(port, 0);
  }
  ~RunsFixture() {
    // Held evaluations are let go before the server is taken down, so a search still on hold can
    // end instead of waiting while the parts it uses are destroyed.
    evaluator->Release();
    server.reset();
  }
  Answer Ask(const std::string& method, const std::string& json, const std::string& token = "tok-a") {
    return Call(port, "/quorl.v1.HostSearchService/" + method, "Bearer " + token, json);
  }
  // The query is pasted into the JSON unescaped, so it must hold no quote or backslash. A reply
  // without an id records a failure and returns an empty string, and the test goes on.
  std::string Start(const std::string& query, const std::string& token = "tok-a", bool background = false) {
    const Answer a = Ask("StartSearch", R"({"query":")" + query + R"(","isBackground":)" +
                                            (background ? "true" : "false") + "}", token);
    std::smatch m;
    EXPECT_TRUE(std::regex_search(a.body, m, std::regex("\"id\":\"([0-9A-Z]+)\""))) << a.body;
    return m.size() > 1 ? m[1].str() : "";
  }
  // The extra text is pasted right after the id, so it must start with a comma, as in
  // ,"pageSize":500. An error reply parses too, and shows in the response's error field.
  v1::GetSearchResponse Get(const std::string& id, const std::string& extra = "", const std::string& token = "tok-a") {
    const Answer a = Ask("GetSearch", R"({"id":")" + id + R"(")" + extra + "}", token);
    v1::GetSearchResponse out;
    EXPECT_TRUE(google::protobuf::util::JsonStringToMessage(a.body, &out).ok()) << a.body;
    return out;
  }
  // Asks the registry directly instead of through the RPC. An unknown or removed id also gives
  // false, so waiting for a removed search to be done would time out.
  bool Done(const std::string& id) {
    auto found = registry->store().FindSearch(id);
    return found && !found->Record.IsRunning;
  }
};

// The token as a shell makes it, apart from the host's own encoder.
std::string ShellToken(const std::string& plain) {
  // The text sits in single quotes and must not contain one. The tr step drops the padding and the
  // line breaks, because the host's token has neither.
  const std::string cmd = "printf '%s' '" + plain + "' | basenc --base64url | tr -d '=\\n'";
  FILE* pipe = ::popen(cmd.c_str(), "r");
  std::string out;
  char buf[256];
  while (pipe != nullptr && std::fgets(buf, sizeof buf, pipe) != nullptr) out += buf;
  if (pipe != nullptr) ::pclose(pipe);
  return out;
}

// The page token is the search id, a colon and the next offset in base64url. With 45 results the
// offsets run 0, 20, 40, and the page of five that reaches the end carries no token.
TEST(HostSearchRunsTest, FortyFiveResultsReadTwentyTwentyAndFive) {
  RunsFixture f;
  const std::string id = f.Start("n=45");
  ASSERT_TRUE(Eventually([&] { return f.Done(id); }));
  auto first = f.Get(id);
  EXPECT_EQ(first.search().results_size(), 20);
  EXPECT_EQ(first.search().total_results(), 45);
  EXPECT_EQ(first.search().next_page_token(), ShellToken(id + ":20"));
  EXPECT_EQ(first.search().progress().step(), "done");
  EXPECT_EQ(first.search().score_kind(), "fused");
  const auto& r = first.search().results(0);
  EXPECT_EQ(r.path(), "r00.md");
  EXPECT_EQ(r.title(), "R0");
  EXPECT_EQ(r.byte_range().start(), 3);
  EXPECT_EQ(r.byte_range().end(), 7);
  EXPECT_FALSE(r.is_whole_file());
  auto second = f.Get(id, R"(,"pageToken":")" + first.search().next_page_token() + R"(")");
  EXPECT_EQ(second.search().results(0).path(), "r20.md");
  EXPECT_EQ(second.search().next_page_token(), ShellToken(id + ":40"));
  auto last = f.Get(id, R"(,"pageToken":")" + second.search().next_page_token() + R"(")");
  EXPECT_EQ(last.search().results_size(), 5);
  EXPECT_EQ(last.search().next_page_token(), "");

  const std::string other = f.Start("n=3");
  // Three ways to be invalid: an offset past the end (46 of 45), a good token that names another
  // search, and text that is not base64url at all.
  for (const std::string& token : {ShellToken(id + ":46"), ShellToken(other + ":0"), std::string("not a token")}) {
    EXPECT_EQ(f.Get(id, R"(,"pageToken":")" + token + R"(")").error(), v1::HOST_SEARCH_ERROR_CODE_INVALID_PAGE_TOKEN)
        << token;
  }
  // A page size of 500 is not refused; the read simply gives 100 results.
  const std::string many = f.Start("n=150");
  ASSERT_TRUE(Eventually([&] { return f.Done(many); }));
  EXPECT_EQ(f.Get(many, R"(,"pageSize":500)").search().results_size(), 100);

  // A change of the vault's index makes what was found stale.
  EXPECT_FALSE(f.Get(id).search().is_stale());
  // Staleness is worked out at read time: the same finished search reads fresh before the
  // generation moves and stale after it, without being run again.
  f.generations->IncreaseGeneration(f.vault.ID);
  EXPECT_TRUE(f.Get(id).search().is_stale());
}

TEST(HostSearchRunsTest, ASearchBelongsToThePluginThatStartedIt) {
  RunsFixture f;
  const std::string id = f.Start("hold on");
  // Blanks around the query do not count, so this joins the running search instead of starting
  // another. It still counts as a second start, which is why two removes are needed below.
  EXPECT_EQ(f.Start("  hold on "), id);
  const std::string theirs = f.Start("hold on", "tok-b");
  EXPECT_NE(theirs, id);
  // Another plugin's id gets the same answer as an unknown one, so the reply does not tell that
  // the search exists. The refused remove below also uses up neither of the owner's two starts.
  EXPECT_EQ(f.Get(id, "", "tok-b").error(), v1::HOST_SEARCH_ERROR_CODE_SEARCH_NOT_FOUND);
  EXPECT_EQ(f.Ask("RemoveSearch", R"({"id":")" + id + R"("})", "tok-b").body,
            R"({"error":"HOST_SEARCH_ERROR_CODE_SEARCH_NOT_FOUND"})");
  // Two starts, two removes.
  EXPECT_EQ(f.Ask("RemoveSearch", R"({"id":")" + id + R"("})").body, "{}");
  // The first remove only takes back one start; the search runs on until the second.
  EXPECT_TRUE(f.Get(id).search().is_running());
  EXPECT_EQ(f.Ask("RemoveSearch", R"({"id":")" + id + R"("})").body, "{}");
  EXPECT_EQ(f.Get(id).error(), v1::HOST_SEARCH_ERROR_CODE_SEARCH_NOT_FOUND);
}

TEST(HostSearchRunsTest, TheTwentyFirstRunningSearchIsTooMany) {
  RunsFixture f;
  // The numbers keep the queries different. Equal ones would join a single search and never reach
  // the limit.
  for (int i = 0; i < 20; ++i) EXPECT_FALSE(f.Start("hold " + std::to_string(i)).empty());
  EXPECT_EQ(f.Ask("StartSearch", R"({"query":"hold 20"})").body,
            R"({"error":"HOST_SEARCH_ERROR_CODE_TOO_MANY_SEARCHES"})");
}

TEST(HostSearchRunsTest, AWaitIsAtMostThirtySecondsOfTheClock) {
  RunsFixture f;
  const std::string id = f.Start("hold");
  // The read blocks until the clock moves, so it needs its own thread. The 120000 ms asked for are
  // cut to 30000.
  auto waiting = std::async(std::launch::async, [&] { return f.Get(id, R"(,"waitMs":"120000")"); });
  // The timer must be set before the clock moves. Otherwise the advance could pass first, and the
  // wait would count its 30 seconds from the later time.
  ASSERT_TRUE(Eventually([&] { return f.clock->PendingTimers() >= 1; }));
  f.clock->Advance(std::chrono::seconds(30) - std::chrono::milliseconds(1));
  // At 29.999 seconds the read must still be waiting; the 50 ms here are real time, given to a
  // reply that would come too early.
  EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  f.clock->Advance(std::chrono::milliseconds(1));
  auto read = waiting.get();
  // Running out of time is no error: the reply shows the search as it stands, still running.
  EXPECT_TRUE(read.search().is_running());
  EXPECT_EQ(read.search().progress().step(), "candidates");
}

TEST(HostSearchRunsTest, OnlyAForegroundSearchShowsATask) {
  RunsFixture f;
  const std::string shown = f.Start("hold shown");
  const std::string hidden = f.Start("hold hidden", "tok-a", true);
  // Two searches run but one task is listed. Its id is "search " and the search's id, which ties
  // the two together.
  auto list = f.tasks->List();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].ID, "search " + shown);
  EXPECT_EQ(list[0].Title, "Search");
  // Cancelling the task ends the search with its problem.
  ASSERT_TRUE(f.tasks->Cancel(list[0].ID));
  ASSERT_TRUE(Eventually([&] { return f.Done(shown); }));
  auto read = f.Get(shown);
  ASSERT_EQ(read.search().errors_size(), 1);
  EXPECT_EQ(read.search().errors(0).message(), "the search was canceled");
  // The cancel reached one search alone; the background one is still on hold.
  EXPECT_FALSE(f.Done(hidden));
}

TEST(HostSearchRunsTest, FunctionsAndTheTextSearch) {
  RunsFixture f;
  v1::ListSearchFunctionsResponse functions;
  ASSERT_TRUE(google::protobuf::util::JsonStringToMessage(f.Ask("ListSearchFunctions", "{}").body, &functions).ok());
  EXPECT_GT(functions.functions_size(), 0);
  EXPECT_FALSE(functions.revision().empty());
  for (const auto& fn : functions.functions()) {
    EXPECT_TRUE(fn.kind() == "function" || fn.kind() == "variable" || fn.kind() == "stage") << fn.name();
    // A stage has no level, and a function or variable must have one; the comparison checks both
    // directions.
    EXPECT_EQ(fn.kind() == "stage", fn.level().empty()) << fn.name();
  }

  shared::note::domain::SearchResult passage;
  passage.Path = "a.md";
  passage.Start = 10;
  passage.Length = 5;
  passage.MatchLine = 2;
  passage.Text = "river";
  passage.PlaceLabel = "Intro";
  f.texts.results = {passage};
  EXPECT_EQ(f.Ask("SearchText", R"({"query":"river","limit":7,"kinds":["note"],"resultsPerSource":2})").body,
            R"({"results":[{"path":"a.md","text":"river","placeLabel":"Intro","byteRange":{"start":10,"end":15},)"
            R"("matchLine":2}]})");
  // The limits arrive at the backend unchanged.
  EXPECT_EQ(f.texts.asked.Limit, 7);
  EXPECT_EQ(f.texts.asked.ResultsPerSource, 2);
  EXPECT_EQ(f.Ask("SearchText", R"({"query":"river","kinds":["pdf"]})").code, "invalid_argument");
  // The start still fits in 32 bits, but start plus 5 is 2147483652 and does not. The call must
  // fail and must not wrap to a negative end.
  f.texts.results[0].Start = 2147483647;
  const Answer wide = f.Ask("SearchText", R"({"query":"river"})");
  EXPECT_EQ(wide.code, "out_of_range");
  EXPECT_NE(wide.body.find("the passage of a.md at 2147483647+5, line 2, exceeds the 32-bit range"), std::string::npos);

  // Without the kept searches lent, they answer NO_MODEL; the text search still runs.
  f.access.Runs = nullptr;
  // The bodies lack even an id or query, so the missing access has to be noticed before the
  // request's contents are judged.
  for (const std::string method : {"StartSearch", "GetSearch", "RemoveSearch", "ListSearchFunctions"}) {
    EXPECT_EQ(f.Ask(method, "{}").body, R"({"error":"HOST_SEARCH_ERROR_CODE_NO_MODEL"})") << method;
  }
  // Back to a range that fits, or the call would fail for its range and say nothing about the
  // missing kept searches.
  f.texts.results[0].Start = 10;
  EXPECT_NE(f.Ask("SearchText", R"({"query":"river"})").body.find(R"("path":"a.md")"), std::string::npos);
}

}  // namespace
}  // namespace quorl::core::kernel::adapter::plugin::hostendpoint
