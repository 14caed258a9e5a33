#include "agents-claude/backend/usecase/catalog/catalog.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>

#include "agents-claude/backend/internal/adapter/process/process.h"
#include "base/testing/fake_clock.h"
#include "base/testing/temp_tree.h"

namespace quorl::plugins::agents_claude::backend::usecase::catalog {
namespace {

using model::Model;

// Answers from a script; each load waits until released, so tests can see
// what Get answers while it runs.
class ScriptedLister final : public ModelLister {
 public:
  // Taken from the front, one for each load; once the queue is empty, further loads fail with "no
  // answer". Fill it before the first load, as the tests write to it without the lock.
  std::vector<base::Result<std::vector<Model>>> answers;
  base::Result<std::vector<Model>> ListModels(const base::Context&, const std::vector<std::string>&,
                                              const std::vector<std::string>&) override {
    std::unique_lock lock(mu);
    ++calls;
    cv.notify_all();
    auto answer = answers.empty() ? base::Result<std::vector<Model>>(base::Fail(base::NewError("no answer")))
                                  : answers.front();
    if (!answers.empty()) answers.erase(answers.begin());
    return answer;
  }
  std::mutex mu;
  std::condition_variable cv;
  int calls = 0;
};

// The tests below rely on two things here: opus supports effort but does not list "high", and the
// default model supports no effort at all.
std::vector<Model> Opus() { return {{"opus", "Opus 5", true, {"max", "low", "xhigh"}}, {"default", "Default", false, {}}}; }

// Waits until the cache's background load has stored what it got.
template <typename F>
void WaitFor(F condition) {
  while (!condition()) std::this_thread::yield();
}

TEST(CatalogTest, FirstListIsEmptyThenTheModels) {
  base::testing::TempTree tree;
  auto lister = std::make_shared<ScriptedLister>();
  lister->answers.push_back(Opus());
  std::vector<std::string> reported;
  auto catalog = Catalog::New(lister, [&](const base::Error& e) { reported.push_back(e.Message()); }, true,
                              {.dir = tree.Path().string()});
  ASSERT_TRUE(catalog);
  // With async on, the first call only starts the load. Nothing is stored and nothing has failed
  // yet, so the list is empty and no error is reported.
  EXPECT_TRUE((*catalog)->List(base::Context::Background(), "/bin/claude", {}, {}).empty());
  // The wait polls through List itself, so the single call counted below also shows that asking
  // again during a load starts no second one.
  WaitFor([&] { return !(*catalog)->List(base::Context::Background(), "/bin/claude", {}, {}).empty(); });
  EXPECT_EQ((*catalog)->List(base::Context::Background(), "/bin/claude", {}, {}), Opus());
  EXPECT_EQ(lister->calls, 1);
  // Levels come from the listed model.
  EXPECT_EQ((*catalog)->GetReasoning("opus", "xhigh"), "xhigh");
  // A known level, but the listed model has the last word over the general check.
  EXPECT_EQ((*catalog)->GetReasoning("opus", "high"), "");
  EXPECT_EQ((*catalog)->GetReasoning("", "high"), "");  // "default" has no effort support
  // No list holds this model, so only the general check is left: "high" passes it and "turbo" does
  // not.
  EXPECT_EQ((*catalog)->GetReasoning("unknown", "high"), "high");
  EXPECT_EQ((*catalog)->GetReasoning("unknown", "turbo"), "");
  EXPECT_TRUE(reported.empty());
  // An empty program: the fallback and one report.
  EXPECT_EQ((*catalog)->List(base::Context::Background(), "", {}, {}), model::GetFallback());
  EXPECT_EQ(reported, std::vector<std::string>{"the program is not installed"});
}

TEST(CatalogTest, FailedLoadAnswersTheFallbackUntilOneSucceeds) {
  base::testing::TempTree tree;
  auto lister = std::make_shared<ScriptedLister>();
  lister->answers.push_back(base::Fail(base::NewError("the program rejected the request: no")));
  auto catalog = Catalog::New(lister, [](const base::Error&) {}, true, {.dir = tree.Path().string()});
  ASSERT_TRUE(catalog);
  (void)(*catalog)->List(base::Context::Background(), "/bin/claude", {"--x"}, {});
  // The failure comes as a fallback list and not as an error, hence the polling on the value.
  // Should the cache load again meanwhile, the script is used up and that load fails too, so the
  // answer stays the same.
  WaitFor([&] { return (*catalog)->List(base::Context::Background(), "/bin/claude", {"--x"}, {}) == model::GetFallback(); });
}

TEST(CatalogTest, FreshForTenMinutes) {
  base::testing::TempTree tree;
  base::testing::FakeClock clock;
  auto lister = std::make_shared<ScriptedLister>();
  lister->answers = {Opus(), std::vector<Model>{{"sonnet", "Sonnet 5", false, {}}}};
  // With async off, Get loads within the call, so its result can be checked at once. The fake
  // clock moves the age of the entry without real waiting.
  auto catalog = Catalog::New(lister, [](const base::Error&) {}, false, {.dir = tree.Path().string(), .clock = &clock});
  ASSERT_TRUE(catalog);
  const std::vector<std::string> command = {"/bin/claude"};
  EXPECT_EQ(*(*catalog)->Get(base::Context::Background(), command, {}), Opus());
  // Nine minutes is within the default lifetime of ten, so the second answer stays in the queue.
  clock.Advance(std::chrono::minutes(9));
  EXPECT_EQ(*(*catalog)->Get(base::Context::Background(), command, {}), Opus());
  EXPECT_EQ(lister->calls, 1);
  // Nine and one make exactly ten: an entry whose age equals its lifetime is already stale, and
  // Get returns the newly loaded list.
  clock.Advance(std::chrono::minutes(1));
  EXPECT_EQ((*(*catalog)->Get(base::Context::Background(), command, {}))[0].Value, "sonnet");
  EXPECT_EQ(lister->calls, 2);
}

TEST(CatalogTest, RequiredParts) {
  auto no_lister = Catalog::New(nullptr, [](const base::Error&) {}, true);
  ASSERT_FALSE(no_lister);
  EXPECT_EQ(no_lister.error().Message(), "catalog: the model lister is required");
  // The nullptr becomes an empty std::function, which New tests as false.
  auto no_report = Catalog::New(std::make_shared<ScriptedLister>(), nullptr, true);
  ASSERT_FALSE(no_report);
  EXPECT_EQ(no_report.error().Message(), "catalog: the report function is required");
}

// The real lister over the stand-in program.
class ListerTest : public ::testing::Test {
 protected:
  // Call this before Env, which passes the path on. The temporary stream closes at the end of the
  // statement, so the file is complete before a program starts, and a second call replaces the
  // earlier content.
  void Scenario(const std::string& json) {
    scenario_ = tree_.Path("scenario.json").string();
    std::ofstream(scenario_) << json;
  }
  // PATH must be set in the test's own environment. CLAUDE_PID is included so that a test can see
  // it removed.
  std::vector<std::string> Env() { return {"PATH=" + std::string(std::getenv("PATH")), "QUORL_STUB_SCENARIO=" + scenario_, "CLAUDE_PID=1"}; }
  static std::string Stub() { return std::string(QUORL_SOURCE_DIR) + "/libs/plugin/agents/testing/claude/claude.js"; }
  base::testing::TempTree tree_;
  std::string scenario_;
};

TEST_F(ListerTest, ReadsTheAnswerAndSkipsOthers) {
  // The JSON around the padding takes far less than the 200 bytes left over.
  const std::string big(model::kAnswerLineLimit - 200, 'q');  // a line within the bound
  // Two lines come before the real answer: a well-formed one under another request id, whose model
  // "x" must not show up, and a long one of another type. The lister has to pass over both and
  // take the answer with its own id.
  Scenario(R"({"log":")" + tree_.Path("log").string() + R"(","listing":{"before":[
      {"type":"control_response","response":{"subtype":"success","request_id":"other","response":{"models":[{"value":"x"}]}}},
      {"type":"noise","pad":")" + big + R"("}],
    "answer":{"type":"control_response","response":{"subtype":"success","request_id":"quorl-models",
      "response":{"models":[{"value":"opus","displayName":"Opus","supportsEffort":true,"supportedEffortLevels":["high","low"]}]}}}}})");
  internal::adapter::process::Lister lister;
  auto models = lister.ListModels(base::Context::Background(), {Stub()}, Env());
  ASSERT_TRUE(models) << models.error().Message();
  ASSERT_EQ(models->size(), 1u);
  EXPECT_EQ((*models)[0].Value, "opus");
  std::vector<std::string> names;
  for (const auto& l : (*models)[0].GetLevels()) names.push_back(l.Name);
  // The program named high before low; GetLevels puts them in its own order.
  EXPECT_EQ(names, (std::vector<std::string>{"low", "high"}));
  std::ifstream log(tree_.Path("log"));
  std::string line;
  std::getline(log, line);
  auto entry = nlohmann::json::parse(line);
  // The whole input is compared as text, so the order of the keys and the closing newline count
  // too.
  EXPECT_EQ(entry["stdin"], R"({"type":"control_request","request_id":"quorl-models","request":{"subtype":"initialize"}})" "\n");
  EXPECT_EQ(entry["argv"].size(), 8u);
  // Env put this variable in and the lister was called directly, so the lister itself must take it
  // out.
  EXPECT_FALSE(entry["env"].contains("CLAUDE_PID"));
}

TEST_F(ListerTest, Failures) {
  struct Case {
    std::string listing;
    std::string want;
  };
  // Three ways to get no models: a refusal, whose text is carried into the error; a success with
  // an empty list, which counts as a failure; and output that ends after a line that is not JSON,
  // which is skipped without an error of its own.
  const std::vector<Case> cases = {
      {R"({"answer":{"type":"control_response","response":{"subtype":"error","request_id":"quorl-models","error":"not logged in"}}})",
       "the program rejected the request: not logged in"},
      {R"({"answer":{"type":"control_response","response":{"subtype":"success","request_id":"quorl-models","response":{"models":[]}}}})",
       "the program listed no model"},
      {R"({"before":["not json"]})", "the program ended without listing its models"},
  };
  for (const auto& c : cases) {
    Scenario(R"({"listing":)" + c.listing + "}");
    internal::adapter::process::Lister lister;
    auto models = lister.ListModels(base::Context::Background(), {Stub()}, Env());
    ASSERT_FALSE(models) << c.listing;
    EXPECT_EQ(models.error().Message(), c.want);
  }
}

TEST_F(ListerTest, NoAnswerWithinTheLimit) {
  Scenario(R"({"listing":{"answer":null}})");
  // The background context has no deadline, so the expected error can only come from this limit of
  // the lister's own.
  internal::adapter::process::Lister lister(std::chrono::milliseconds(200));
  auto models = lister.ListModels(base::Context::Background(), {Stub()}, Env());
  ASSERT_FALSE(models);
  EXPECT_TRUE(base::Is(models.error(), base::ErrDeadlineExceeded())) << models.error().Message();
}

}  // namespace
}  // namespace quorl::plugins::agents_claude::backend::usecase::catalog
