/*
 * Tests how plugin answers are gathered, against a plugin that follows a script and records what
 * it is asked. The tests check which calls are asked for whole answers and which path by path, how
 * paths are split into batches, and how failures are reported. To make the concurrent cases
 * repeatable, the plugin can hold its batches until four have met, so neither the peak nor the
 * number of cancelled batches hangs on timing.
 */
#include "core/kernel/usecase/searchquery/function_calls.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <set>

#include "base/format.h"
#include "core/kernel/domain/searchquery/problems.h"
#include "core/kernel/port/search/errors.h"

namespace quorl::core::kernel::usecase::searchquery {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// A plugin that answers from a script: the paths of each function, a warning,
// and an optional failure; it records every request and the peak of batches
// in flight.
class ScriptedFunctions : public port::search::SearchFunctions {
 public:
  std::map<std::string, std::vector<std::string>> Matches;  // function -> paths that satisfy it
  std::map<std::string, std::string> Warning;               // function -> warning
  std::map<std::string, std::vector<std::string>> Extra;    // paths answered though never asked
  // Decides for each batch whether it fails; left unset, no batch does.
  std::function<base::Error(const std::vector<std::string>& paths)> FailMatch;
  base::Error FailFind;
  bool HoldBatches = false;  // batches wait until four are in flight or the context ends

  std::vector<std::pair<std::string, int64_t>> Finds;  // function, limit
  std::vector<std::vector<std::string>> Batches;
  std::atomic<int> in_flight{0};
  std::atomic<int> peak{0};
  std::atomic<int> canceled{0};

  base::Result<sq::FunctionAnswer> FindDocuments(const base::Context&, const sq::FunctionCall& call,
                                                 int64_t limit) override {
    // Recorded ahead of the scripted failure, so a failed request is listed too.
    Finds.emplace_back(call.Function, limit);
    if (FailFind) return base::Fail(FailFind);
    // The square brackets add an entry for an unknown function. That is fine here, since Find asks
    // one call after another, but not in MatchDocuments, which runs on several threads.
    const auto& all = Matches[call.Function];
    sq::FunctionAnswer answer;
    // Honours the limit like a plugin would, without running past the end of a shorter list.
    answer.Paths.assign(all.begin(), all.begin() + std::min<int64_t>(limit, static_cast<int64_t>(all.size())));
    answer.EstimatedCount = static_cast<int64_t>(all.size());
    answer.Warning = Warning[call.Function];
    return answer;
  }

  base::Result<sq::FunctionAnswer> MatchDocuments(const base::Context& ctx, const sq::FunctionCall& call,
                                                  const std::vector<std::string>& paths) override {
    const int now = ++in_flight;
    int seen = peak.load();
    // Raises peak to now unless another batch has set it higher. A failed exchange loads the
    // current peak into seen, so the loop ends once either holds.
    while (now > seen && !peak.compare_exchange_weak(seen, now)) {
    }
    {
      std::lock_guard lock(mu_);
      Batches.push_back(paths);
    }
    if (HoldBatches) {
      std::unique_lock lock(mu_);
      cv_.notify_all();
      // Poll: the batches meet when four are in flight, or the group ends them.
      cv_.wait_for(lock, std::chrono::seconds(10), [&] { return peak.load() >= 4 || ctx.Done(); });
    }
    // Asked only after the batches have met, so when one fails the others are already in flight
    // and can be cancelled.
    base::Error fail = FailMatch ? FailMatch(paths) : base::Error();
    if (!fail && HoldBatches && FailMatch) {
      // Batches that do not fail wait for the failing one to cancel them.
      ctx.WaitFor(std::chrono::seconds(10));
      // Counts just the batches that saw the context end, not those whose wait ran out.
      if (ctx.Done()) ++canceled;
    }
    --in_flight;
    {
      std::lock_guard lock(mu_);
      cv_.notify_all();
    }
    if (fail) return base::Fail(fail);
    if (ctx.Done()) return base::Fail(ctx.Err());
    sq::FunctionAnswer answer;
    const auto all = Of(Matches, call.Function);
    for (const auto& path : paths) {
      if (std::find(all.begin(), all.end(), path) != all.end()) answer.Paths.push_back(path);
    }
    // Added whatever was asked, to play a plugin that names paths outside its batch.
    for (const auto& path : Of(Extra, call.Function)) answer.Paths.push_back(path);
    answer.Warning = Of(Warning, call.Function);
    return answer;
  }

 private:
  // The script's entry for function, without adding one: batches read the
  // script from several threads at once.
  template <typename T>
  static T Of(const std::map<std::string, T>& script, const std::string& function) {
    const auto it = script.find(function);
    return it == script.end() ? T() : it->second;
  }

  std::mutex mu_;
  std::condition_variable cv_;
};

// The column lets a test check that a refusal points at the place of the call in the text.
sq::Call MakeCall(std::string function, bool positive, int column = 1) {
  sq::Call call;
  call.PluginID = "tagger";
  call.Function = std::move(function);
  call.IsPositive = positive;
  call.Position = {1, column};
  return call;
}

// Paths such as n/00000.md and n/00001.md, all different, so none is dropped as a repeat.
std::vector<std::string> Paths(int n, const std::string& prefix = "n/") {
  std::vector<std::string> out;
  for (int i = 0; i < n; ++i) out.push_back(base::Sprintf("%s%05d.md", prefix, i));
  return out;
}

sq::Document DocumentAt(const std::string& path) {
  sq::Document d;
  d.Path = path;
  return d;
}

// A missing port matters only when there is something to ask: the query with no calls succeeds
// with the same null.
TEST(FunctionCalls, WithoutThePortNothingIsAsked) {
  sq::Query query;
  query.Calls = {MakeCall("tagged", true)};
  FunctionCalls calls(nullptr, query, "v1", "g1", {});
  auto got = calls.Find(base::Context::Background());
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().Message(), "plugin functions are not answered here");

  sq::Query none;
  FunctionCalls empty(nullptr, none, "v1", "g1", {});
  EXPECT_TRUE(empty.Find(base::Context::Background()));
}

// With a limit of 2 the request is for 3, and 2 paths come back, so the answer is known to be
// whole. It then settles b.md as well, which the plugin never named, without a single batch.
TEST(FunctionCalls, AWholeAnswerUnderTheLimitIsTakenAndNeverAskedPathByPath) {
  ScriptedFunctions plugin;
  plugin.Matches["tagged"] = {"a.md", "c.md"};
  sq::Query query;
  query.Calls = {MakeCall("tagged", true)};
  sq::Limits limits;
  limits.MaxDocuments = 2;
  FunctionCalls calls(&plugin, query, "v1", "g7", limits);
  ASSERT_TRUE(calls.Find(base::Context::Background()));
  EXPECT_THAT(plugin.Finds, ElementsAre(std::pair<std::string, int64_t>("tagged", 3)));
  EXPECT_THAT(calls.Found().at(0), ElementsAre("a.md", "c.md"));

  ASSERT_TRUE(calls.Match(base::Context::Background(), {"a.md", "b.md"}));
  EXPECT_THAT(plugin.Batches, IsEmpty());
  EXPECT_THAT(calls.WithCalls(DocumentAt("a.md")).MatchedCalls, ElementsAre(true));
  EXPECT_THAT(calls.WithCalls(DocumentAt("b.md")).MatchedCalls, ElementsAre(false));
}

// The answer for big has 3 paths against a limit of 2, so it is dropped and the call falls back to
// paths, as the negated one does from the start.
TEST(FunctionCalls, ALargerAnswerAndNegatedCallsAreAskedAboutThePathsMet) {
  ScriptedFunctions plugin;
  plugin.Matches["big"] = {"a.md", "b.md", "c.md"};
  plugin.Matches["neg"] = {"b.md"};
  plugin.Extra["big"] = {"z.md"};  // named but never asked: must not match
  sq::Query query;
  query.Calls = {MakeCall("big", true), MakeCall("neg", false)};
  sq::Limits limits;
  limits.MaxDocuments = 2;
  FunctionCalls calls(&plugin, query, "v1", "g1", limits);
  ASSERT_TRUE(calls.Find(base::Context::Background()));
  EXPECT_EQ(plugin.Finds.size(), 1u);  // the negated call is never asked whole
  EXPECT_TRUE(calls.Found().empty());

  ASSERT_TRUE(calls.Match(base::Context::Background(), {"b.md", "x.md", "b.md"}));
  ASSERT_TRUE(calls.Match(base::Context::Background(), {"x.md", "a.md"}));  // x.md is not asked twice
  // The first Match asks big and then neg about b.md and x.md, with the second b.md left out. The
  // next one has only a.md left to ask, again once for each call.
  std::vector<std::vector<std::string>> expected = {{"b.md", "x.md"}, {"b.md", "x.md"}, {"a.md"}, {"a.md"}};
  EXPECT_EQ(plugin.Batches, expected);

  struct Case {
    std::string path;
    std::vector<bool> matched;
  };
  // z.md was named by the plugin without being asked about, and never.md was not met at all; both
  // count as not matching.
  for (const Case& c : std::vector<Case>{{"a.md", {true, false}},
                                         {"b.md", {true, true}},
                                         {"x.md", {false, false}},
                                         {"z.md", {false, false}},
                                         {"never.md", {false, false}}}) {
    EXPECT_EQ(calls.WithCalls(DocumentAt(c.path)).MatchedCalls, c.matched) << c.path;
  }
}

TEST(FunctionCalls, BatchesOfAThousandAtMostFourInFlightAndOneWarning) {
  ScriptedFunctions plugin;
  plugin.HoldBatches = true;
  plugin.Warning["neg"] = "index is stale";
  const auto paths = Paths(6500);
  plugin.Matches["neg"] = {paths[0], paths[6499]};
  sq::Query query;
  query.Calls = {MakeCall("neg", false)};
  FunctionCalls calls(&plugin, query, "v1", "g1", {});
  // Succeeds without a request, since the only call is negated.
  ASSERT_TRUE(calls.Find(base::Context::Background()));
  ASSERT_TRUE(calls.Match(base::Context::Background(), paths));

  // 6500 paths make six batches of 1000 and one of 500. The sizes are sorted first because batches
  // are recorded in whatever order the threads arrive.
  ASSERT_EQ(plugin.Batches.size(), 7u);
  std::vector<size_t> sizes;
  for (const auto& b : plugin.Batches) sizes.push_back(b.size());
  std::sort(sizes.begin(), sizes.end());
  EXPECT_THAT(sizes, ElementsAre(500, 1000, 1000, 1000, 1000, 1000, 1000));
  // Holding the batches makes sure four do meet, and a fifth let in beside them would push the
  // peak higher.
  EXPECT_EQ(plugin.peak.load(), 4);
  // All seven batches carry the same warning, which is listed once.
  EXPECT_THAT(calls.Warnings(), ElementsAre("neg: index is stale"));
  EXPECT_THAT(calls.WithCalls(DocumentAt(paths[6499])).MatchedCalls, ElementsAre(true));
  EXPECT_THAT(calls.WithCalls(DocumentAt(paths[3000])).MatchedCalls, ElementsAre(false));
}

TEST(FunctionCalls, TheFirstFailingBatchCancelsTheOthers) {
  ScriptedFunctions plugin;
  plugin.HoldBatches = true;
  const auto paths = Paths(4000);
  // The 4000 paths make four batches, starting at 0, 1000, 2000 and 3000, so this path is the
  // front of the third.
  const std::string failing = paths[2000];
  plugin.FailMatch = [&](const std::vector<std::string>& batch) {
    return batch.front() == failing ? base::NewError("plugin crashed") : base::Error();
  };
  sq::Query query;
  query.Calls = {MakeCall("neg", false)};
  FunctionCalls calls(&plugin, query, "v1", "g1", {});
  // Works without Find before it: a call with no whole answer is simply asked about the paths.
  auto got = calls.Match(base::Context::Background(), paths);
  ASSERT_FALSE(got);
  // The caller gets the failure that started it and not the cancellation it set off in the others.
  EXPECT_EQ(got.error().Message(), "the function neg failed: plugin crashed");
  // The three batches that did not fail each saw their context end.
  EXPECT_EQ(plugin.canceled.load(), 3);
}

TEST(FunctionCalls, FailuresOfAWholeAnswer) {
  struct Case {
    std::string name;
    base::Error failure;
    std::string message;
    bool is_problem;
  };
  const std::vector<Case> cases = {
      {"refusal", base::Errorf("%w: tag must not be empty", port::search::ErrFunctionRejectsArguments()),
       "the query is not valid: 1:9: the function rejects these arguments: tag must not be empty", true},
      {"other", base::NewError("plugin tagger: unavailable"), "the function tagged failed: plugin tagger: unavailable",
       false},
  };
  for (const Case& c : cases) {
    ScriptedFunctions plugin;
    plugin.FailFind = c.failure;
    sq::Query query;
    query.Calls = {MakeCall("tagged", true, 9)};
    FunctionCalls calls(&plugin, query, "v1", "g1", {});
    auto got = calls.Find(base::Context::Background());
    ASSERT_FALSE(got) << c.name;
    EXPECT_EQ(got.error().Message(), c.message) << c.name;
    auto* problems = base::As<sq::ParseError>(got.error());
    ASSERT_EQ(problems != nullptr, c.is_problem) << c.name;
    if (problems) {
      ASSERT_EQ(problems->Problems.size(), 1u);
      EXPECT_EQ(problems->Problems[0].Position, (sq::Position{1, 9}));
    }
  }
}

// The plugin fails with a message of its own while the context has already ended. The caller must
// see the cancellation and not the word interrupted.
TEST(FunctionCalls, AnEndedContextIsAnsweredWithItsError) {
  ScriptedFunctions plugin;
  plugin.FailFind = base::NewError("interrupted");
  sq::Query query;
  query.Calls = {MakeCall("tagged", true)};
  FunctionCalls calls(&plugin, query, "v1", "g1", {});
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  cancel();
  auto got = calls.Find(ctx);
  ASSERT_FALSE(got);
  EXPECT_TRUE(base::Is(got.error(), base::ErrCanceled()));
}

}  // namespace
}  // namespace quorl::core::kernel::usecase::searchquery
