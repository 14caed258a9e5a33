/*
 * Drives the bridge against a test plugin that is steered and watched through two files: one holds
 * the answer it is to give, the other gathers a line for each call it receives. A test writes the
 * answer, calls FindDocuments or MatchDocuments, then compares both the result and the last logged
 * line, so that what is sent is pinned as firmly as what comes back. Lease counts are read from
 * the plugin's supervisor, to show that a call leaves nothing held.
 */
#include "core/kernel/internal/adapter/plugin/searchfunctionbridge/searchfunctionbridge.h"

#include <fstream>

#include <gtest/gtest.h>

#include "base/testing/eventually.h"
#include "core/kernel/internal/adapter/plugin/lifecycle/testing/host/fixture.h"
#include "core/kernel/port/search/errors.h"

namespace quorl::core::kernel::internal::adapter::plugin::searchfunctionbridge {
namespace {

namespace sq = domain::searchquery;
using base::testing::Eventually;
using lifecycle::testing::LogLines;
using lifecycle::testing::PluginHost;

constexpr const char* kID = "t.fn";

// The order of the members matters: both paths are built from host.root and functions borrows the
// host's activator, so host must be constructed first and destroyed last.
struct Fixture {
  PluginHost host;
  std::string answer = host.root + "/function.answer";
  std::string calls = host.root + "/function.calls";
  Functions functions{host.activation.get()};

  Fixture() {
    host.Install(kID);
    host.Set("QUORL_TEST_FUNCTION_ANSWER", answer);
    host.Set("QUORL_TEST_FUNCTION_CALLS", calls);
  }
  // The stream is a temporary that closes at the end of the statement, so the text is in the file
  // before the next call. Each use replaces the former answer.
  void Answer(const std::string& text) { std::ofstream(answer) << text; }
  // A plugin without a supervisor, or whose supervisor has no usage, counts as zero leases.
  size_t Leases() {
    auto sup = host.sups->Get(kID);
    auto usage = sup ? sup->GetUsage() : std::nullopt;
    return usage ? usage->LeaseCount : 0;
  }
};

sq::FunctionCall Call(std::vector<sq::Argument> args = {}) {
  return sq::FunctionCall{kID, "cited", std::move(args), "01VAULT", "start.7"};
}

TEST(SearchFunctionBridgeTest, FindDocumentsKeepsTheLimitAndRaisesTheEstimate) {
  Fixture f;
  // The estimate of 2 is lower than the five paths, so it is raised to the number of paths kept: a
  // limit of 3 cuts the paths to three and gives 3, a limit of 10 keeps five and gives 5. With a
  // limit of 0 no path is kept and the 2 stands. The limit of 1 << 40 is sent as kMaxLimit.
  f.Answer(R"({"paths":["a.md","b.md","c.md","d.md","e.md"],"estimatedCount":"2","warning":"slow"})");
  const struct {
    int64_t limit;
    size_t paths;
    int64_t estimate;
    std::string sent;
  } cases[] = {
      {3, 3, 3, R"("limit":3)"},
      {0, 0, 2, R"("limit")"},  // a zero limit is not written at all
      {10, 5, 5, R"("limit":10)"},
      {int64_t{1} << 40, 5, 5, R"("limit":1073741824)"},
  };
  for (const auto& c : cases) {
    auto answer = f.functions.FindDocuments(base::Context::Background(), Call(), c.limit);
    ASSERT_TRUE(answer.has_value()) << answer.error().Message();
    EXPECT_EQ(answer->Paths.size(), c.paths) << c.limit;
    EXPECT_EQ(answer->EstimatedCount, c.estimate) << c.limit;
    EXPECT_EQ(answer->Warning, "slow");
    const std::string line = LogLines(f.calls).back();
    // For the zero limit the expectation turns round: the field's name must be absent from the
    // line.
    EXPECT_EQ(line.find(c.sent) != std::string::npos, c.limit != 0) << line;
  }
  // The lease may be given back a little after the answer arrives, so the count is waited for.
  EXPECT_TRUE(Eventually([&] { return f.Leases() == 0; }));
}

TEST(SearchFunctionBridgeTest, ArgumentsTravelByTheirType) {
  Fixture f;
  f.Answer(R"({"paths":["b.md"]})");
  // Several arguments also fill fields that their type does not use: "since" carries 7 and true
  // beside its text, and only the text may be sent. The type 9 is none of the known ones, so "odd"
  // travels by name with no value.
  const std::vector<sq::Argument> args = {
      {"flag", sq::ValueType::kBool, "", 0, true},
      {"count", sq::ValueType::kInt, "", 42, false},
      {"since", sq::ValueType::kTimestamp, "2024-05-01T00:00:00Z", 7, true},
      {"tags", sq::ValueType::kStringList, "[\"x\"]", 0, false},
      {"odd", static_cast<sq::ValueType>(9), "lost", 1, true},
  };
  auto answer = f.functions.MatchDocuments(base::Context::Background(), Call(args), {"a.md", "b.md"});
  ASSERT_TRUE(answer.has_value()) << answer.error().Message();
  EXPECT_EQ(answer->Paths, (std::vector<std::string>{"b.md"}));
  // One path came back, yet the estimate stays 0: matching does not raise it as finding does.
  EXPECT_EQ(answer->EstimatedCount, 0);
  // The 42 stands in quotes because the JSON form of protobuf writes 64-bit integers as strings.
  EXPECT_EQ(LogLines(f.calls).back(),
            R"(match {"call":{"function":"cited","arguments":[{"name":"flag","boolValue":true},)"
            R"({"name":"count","intValue":"42"},{"name":"since","stringValue":"2024-05-01T00:00:00Z"},)"
            R"({"name":"tags","stringValue":"[\"x\"]"},{"name":"odd"}],"vaultId":"01VAULT",)"
            R"("indexGeneration":"start.7"},"paths":["a.md","b.md"]})");
}

TEST(SearchFunctionBridgeTest, FailuresSayWhoseTheyAre) {
  Fixture f;
  f.Answer("reject:the date is not a date");
  auto rejected = f.functions.FindDocuments(base::Context::Background(), Call(), 5);
  ASSERT_FALSE(rejected.has_value());
  EXPECT_TRUE(base::Is(rejected.error(), port::search::ErrFunctionRejectsArguments()));
  EXPECT_EQ(rejected.error().Message(), "the function rejects these arguments: the date is not a date");

  f.Answer("fail:disk on fire");
  auto failed = f.functions.MatchDocuments(base::Context::Background(), Call(), {});
  ASSERT_FALSE(failed.has_value());
  // A failure of the plugin's own must not pass for a refusal of the arguments, and its message
  // names the plugin.
  EXPECT_FALSE(base::Is(failed.error(), port::search::ErrFunctionRejectsArguments()));
  EXPECT_TRUE(failed.error().Message().starts_with("plugin t.fn: ")) << failed.error().Message();

  // A start that fails sends nothing.
  const size_t before = LogLines(f.calls).size();
  // A protocol the host does not speak fails the start for certain; a plugin
  // that exits right after its ready line could still be reached under load.
  f.host.SetFor(kID, "QUORL_TEST_PROTOCOL", "2");
  (void)f.host.stopper->StopTargets(base::Context::Background(), f.host.sups->TakeRunningTargets(),
                                    std::chrono::milliseconds(10));
  // The plugin was stopped above, so this call has to start it again and meets the changed
  // protocol.
  auto unstarted = f.functions.FindDocuments(base::Context::Background(), Call(), 5);
  ASSERT_FALSE(unstarted.has_value());
  EXPECT_TRUE(unstarted.error().Message().starts_with("start plugin t.fn: ")) << unstarted.error().Message();
  EXPECT_EQ(LogLines(f.calls).size(), before);
  // Checked without waiting: a failed start leaves no lease once the call has returned.
  EXPECT_EQ(f.Leases(), 0u);
}

}  // namespace
}  // namespace quorl::core::kernel::internal::adapter::plugin::searchfunctionbridge
