/*
 * Runs the provider sources against a plugin process that the test host starts on demand. A test
 * writes a script that the plugin plays back, calls through a source, and compares the frames and
 * the outcome; the plugin also logs its calls to a second file, which shows what reached it. Lease
 * counts and the list of spawned processes come from the host and show whether calls give back
 * what they took. The two wrappers are tested around the same ordinary source, so their callbacks
 * are set off by answers and failures that crossed the bridge.
 */
#include "core/kernel/internal/adapter/plugin/providerbridge/providerbridge.h"

#include <signal.h>

#include <fstream>
#include <future>

#include <gtest/gtest.h>

#include "base/testing/eventually.h"
#include "core/kernel/domain/connection/connection.h"
#include "core/kernel/internal/adapter/plugin/lifecycle/testing/host/fixture.h"

namespace quorl::core::kernel::internal::adapter::plugin::providerbridge {
namespace {

namespace dc = domain::connection;
namespace mc = domain::modelcall;
using base::testing::Eventually;
using lifecycle::testing::LogLines;
using lifecycle::testing::PluginHost;

constexpr const char* kID = "t.llm";

// Lets the activation serve as a RunningHost by passing both calls on unchanged. The pointer is
// borrowed, so the activation must outlive this object.
class Running final : public RunningHost {
 public:
  explicit Running(lifecycle::Activation* activation) : activation_(activation) {}
  std::optional<domain::plugin::Endpoint> AcquireRunningForQuestion(const std::string& id,
                                                                    const domain::plugin::Holder& holder) override {
    return activation_->AcquireRunningForQuestion(id, holder);
  }
  void ReleaseQuestion(const std::string& id, std::string_view token, const domain::plugin::Holder& holder) override {
    activation_->ReleaseQuestion(id, token, holder);
  }

 private:
  lifecycle::Activation* activation_;
};

// The order of the members matters: both paths are built from host.root and the source takes the
// host's activation, so host has to be constructed first and destroyed last.
struct Fixture {
  PluginHost host;
  std::string script = host.root + "/provider.script";
  std::string calls = host.root + "/provider.calls";
  // False asks for an ordinary lease rather than a question's lease.
  Source source{host.activation.get(), false};

  Fixture() {
    host.Install(kID);
    host.Set("QUORL_TEST_PROVIDER_SCRIPT", script);
    host.Set("QUORL_TEST_PROVIDER_CALLS", calls);
  }
  // Opening the stream truncates the file, so a new script replaces the old one. The temporary
  // closes at the end of the statement, which puts the whole script on disk before the next call.
  void Script(const std::string& frames) { std::ofstream(script) << frames; }
  // A plugin without a supervisor or without usage counts as zero leases. Zero is therefore also
  // the answer before the first start, and a test that waits for a lease to go away should first
  // have seen one.
  size_t Leases() {
    auto sup = host.sups->Get(kID);
    auto usage = sup ? sup->GetUsage() : std::nullopt;
    return usage ? usage->LeaseCount : 0;
  }
};

// The frames the consumer took, and the call's outcome as text.
struct Outcome {
  std::vector<std::string> sent;
  std::string result;  // "done <bytes>" or the error's text
};

// Opens the plugin for a single call and holds the lease in a local until it returns. Failures
// become text with a prefix: "open: " when no lease was had, "try next " with the delay after it,
// or "stop "; any other error stays bare. With refuse given, the recording consumer is replaced
// and sent stays empty.
Outcome CallWith(ProviderSource& source, const mc::ProviderCall& call, const mc::Send& refuse = nullptr) {
  Outcome out;
  auto opened = source.OpenProvider(base::Context::Background(), kID);
  if (!opened) return {{}, "open: " + opened.error().Message()};
  auto result = opened->client->Call(base::Context::Background(), "chat", call, "payload",
                                     refuse ? refuse : [&](std::string_view frame) {
                                       out.sent.emplace_back(frame);
                                       return base::Result<void>();
                                     });
  out.result = result ? "done " + *result : result.error().Message();
  if (!result) {
    if (const auto* next = base::As<dc::TryNextError>(result.error())) {
      // The count is in the unit of RetryAfter, not of the script: "failure 1 3 1500" ends in
      // "after 1500000000".
      out.result = "try next " + out.result + " after " + std::to_string(next->RetryAfter.count());
    }
    if (base::As<dc::StopError>(result.error())) out.result = "stop " + out.result;
  }
  return out;
}

// Besides the plain mappings, the table fixes the edges: a negative delay becomes 0, "failure 2 9
// 0" reads as unavailable just as a 4 does there, a stream that just ends is an error of its own
// kind, and frames after a done are dropped, so "late" and the failure behind it change nothing.
TEST(ProviderBridgeTest, FramesBecomeTheAnswerOrTheConnectionModelsFailures) {
  Fixture f;
  const struct {
    std::string script;
    std::vector<std::string> sent;
    std::string result;
  } cases[] = {
      {"failure 1 3 -5", {}, "try next rate limited after 0"},
      {"failure 1 3 1500", {}, "try next rate limited after 1500000000"},
      {"failure 0 4 0", {}, "stop unavailable"},
      {"failure 2 9 0", {}, "stop unavailable"},
      {"failure 2 1 0", {}, "stop key rejected"},
      {"data one\ndata two", {"one", "two"}, "the stream of the provider ended with neither a done nor a failure"},
      {"data one\ndone answer\ndata late\nfailure 2 1 0", {"one"}, "done answer"},
      {"unimplemented", {}, "stop invalid request"},
  };
  for (const auto& c : cases) {
    // The fixture is shared by the cases, so the plugin has to take up a new script for the next
    // call.
    f.Script(c.script);
    const Outcome out = CallWith(f.source, mc::ProviderCall{});
    EXPECT_EQ(out.sent, c.sent) << c.script;
    EXPECT_EQ(out.result, c.result) << c.script;
  }
  // One check after the loop covers the failed calls too: a lease kept by one of them would hold
  // the count above zero.
  EXPECT_TRUE(Eventually([&] { return f.Leases() == 0; }));
}

// A priority that is not kInteractive must not be raised: the value cast from 2 goes out as
// priority=2, the same as kBackground.
TEST(ProviderBridgeTest, ThePriorityGoesOutInteractiveOnlyForInteractiveCalls) {
  Fixture f;
  f.Script("done ok");
  const struct {
    mc::Priority priority;
    std::string line;
  } cases[] = {
      {mc::Priority::kInteractive, "chat conn=c0000001 type=llm priority=1 secrets=1"},
      {mc::Priority::kBackground, "chat conn=c0000001 type=llm priority=2 secrets=1"},
      {static_cast<mc::Priority>(2), "chat conn=c0000001 type=llm priority=2 secrets=1"},
  };
  for (const auto& c : cases) {
    mc::ProviderCall call;
    call.Priority = c.priority;
    call.ConnectionID = "c0000001";
    call.Type = "llm";
    // The log gives the number of secrets, not their values: one entry shows as secrets=1.
    call.Secrets = std::map<std::string, std::string>{{"apiKey", "k"}};
    EXPECT_EQ(CallWith(f.source, call).result, "done ok");
    // The log grows from case to case, so the last line belongs to the call just made.
    EXPECT_EQ(LogLines(f.calls).back(), c.line);
  }
}

// One lease serves the four calls here, while the script changes under it.
TEST(ProviderBridgeTest, OptionsAndDetectedConnectionsRoundTrip) {
  Fixture f;
  auto opened = f.source.OpenProvider(base::Context::Background(), kID);
  ASSERT_TRUE(opened.has_value());
  // A data frame before the answer must not disturb a listing, which has no consumer to hand it
  // to.
  f.Script("data ignored\noptions");
  auto listed = opened->client->ListOptions(base::Context::Background(), "models.list", mc::ProviderCall{},
                                            mc::OptionsQuery{{"chat", "embed"}, true});
  ASSERT_TRUE(listed.has_value()) << listed.error().Message();
  EXPECT_EQ(listed->Options, (std::vector<mc::Option>{{"chat", "Title chat", "fresh"}, {"embed", "Title embed", "fresh"}}));
  EXPECT_TRUE(listed->IsPartial);
  // A default ProviderCall goes out with empty ids, no secrets and priority=2, so a caller has to
  // ask for interactive treatment.
  EXPECT_EQ(LogLines(f.calls).back(), "models.list conn= type= priority=2 secrets=0");

  // A detected entry is written as name, path and comma-separated fields, with bars between them.
  // "Other||" has neither path nor fields and must still be counted, hence the size of 2.
  f.Script("detected Local|/usr/bin/llm|url=http://127.0.0.1:8080,model=m\ndetected Other||");
  auto detected = opened->client->ListDetected(base::Context::Background(), mc::ProviderCall{});
  ASSERT_TRUE(detected.has_value()) << detected.error().Message();
  ASSERT_EQ(detected->size(), 2u);
  EXPECT_EQ((*detected)[0].Name, "Local");
  EXPECT_EQ((*detected)[0].Path, "/usr/bin/llm");
  EXPECT_EQ((*detected)[0].Fields, (std::map<std::string, std::string>{{"model", "m"}, {"url", "http://127.0.0.1:8080"}}));
  // The first 21 characters are the operation name and the space after it, so a longer name with
  // the same beginning would not pass.
  EXPECT_EQ(LogLines(f.calls).back().substr(0, 21), "connections.detected ");

  // Answers that are no such message are invalid requests.
  f.Script("done zz");
  // The stream itself ends properly with a done; the error arises because "zz" cannot be read as a
  // list of options.
  auto bad = opened->client->ListOptions(base::Context::Background(), "models.list", {}, {});
  ASSERT_FALSE(bad.has_value());
  EXPECT_NE(base::As<dc::StopError>(bad.error()), nullptr);
  EXPECT_EQ(bad.error().Message(), "invalid request");
  // The script is still "done zz", so the second kind of listing meets the same unreadable answer.
  EXPECT_FALSE(opened->client->ListDetected(base::Context::Background(), {}).has_value());
}

TEST(ProviderBridgeTest, APluginKilledMidStreamLeavesNoLease) {
  Fixture f;
  f.Script("data first\nwait");
  // The call blocks while the plugin waits, so it runs on another thread and leaves this one free
  // to kill the process.
  auto outcome = std::async(std::launch::async, [&] { return CallWith(f.source, mc::ProviderCall{}); });
  ASSERT_TRUE(Eventually([&] { return f.Leases() == 1 && f.host.Spawned().size() == 1; }));
  // The logged line proves that the call has reached the plugin. Without this wait the kill could
  // hit a plugin that is still starting, and the test would cover a failed start instead of a
  // broken stream.
  ASSERT_TRUE(Eventually([&] { return LogLines(f.calls).size() == 1; }));
  ::kill(f.host.Spawned()[0], SIGKILL);
  const Outcome out = outcome.get();
  // Which error the broken stream gives is left open; it just must not pass for an answer.
  EXPECT_FALSE(out.result.starts_with("done")) << out.result;
  EXPECT_TRUE(Eventually([&] { return f.Leases() == 0; }));
}

TEST(ProviderBridgeTest, ACallerThatGivesUpGetsItsOwnError) {
  Fixture f;
  f.Script("wait");
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  auto opened = f.source.OpenProvider(ctx, kID);
  ASSERT_TRUE(opened.has_value());
  // Call blocks this thread until the context ends, so the cancellation has to come from another
  // one.
  std::thread stop([&, cancel = cancel] {
    // Waiting for the log line puts the cancellation in the middle of the call. EXPECT is used
    // because a failing ASSERT would return from the lambda before cancel, and the main thread
    // would stay blocked in Call.
    EXPECT_TRUE(Eventually([&] { return LogLines(f.calls).size() == 1; }));
    cancel();
  });
  auto given = opened->client->Call(ctx, "chat", {}, "", [](std::string_view) { return base::Result<void>(); });
  stop.join();
  ASSERT_FALSE(given.has_value());
  // The caller gets the cancellation itself, not a provider failure made from it, which could pass
  // for an unavailable connection.
  EXPECT_EQ(given.error(), base::ErrCanceled()) << given.error().Message();
  opened->hold.Release();
  // The count is read without waiting: an explicit Release has taken effect when it returns.
  EXPECT_EQ(f.Leases(), 0u);
}

TEST(ProviderBridgeTest, RunningProvidersAreReachedOnlyWhileTheyRun) {
  Fixture f;
  Running running(f.host.activation.get());
  RunningSource source(&running, f.host.activation->Clients());
  // With nothing running the answer is empty, and the next check shows that asking did not start
  // the plugin.
  EXPECT_FALSE(source.OpenRunningProvider(base::Context::Background(), kID).has_value());
  EXPECT_TRUE(f.host.Spawned().empty());

  f.Script("done ok");
  // An ordinary open starts the process, and its lease keeps it in use while the other source
  // reaches it.
  auto started = f.source.OpenProvider(base::Context::Background(), kID);
  ASSERT_TRUE(started.has_value());
  auto reached = source.OpenRunningProvider(base::Context::Background(), kID);
  ASSERT_TRUE(reached.has_value());
  auto answer = reached->client->Call(base::Context::Background(), "chat", {}, "",
                                      [](std::string_view) { return base::Result<void>(); });
  EXPECT_EQ(answer.value_or(""), "ok");
  reached->hold.Release();
  started->hold.Release();
  // Still one process after both opens, so the second call went to the one that was already there.
  EXPECT_EQ(f.host.Spawned().size(), 1u);
  EXPECT_EQ(f.Leases(), 0u);
}

// Detection needs a connection id with slashes and an unavailable outcome together. "c00000001"
// fails the first condition with the very script that sets off "t.llm/llm/Local"; a stop, a
// rejected key and an answer fail the second.
TEST(ProviderBridgeTest, OnlyAnUnavailableDetectedConnectionIsDetectedAgain) {
  Fixture f;
  std::vector<std::string> detects;
  RedetectingSource source(&f.source, [&](const std::string& plugin) { detects.push_back(plugin); });
  // "full" is a plain error, a kind that IsUnavailable accepts, yet the case that uses it expects
  // no detection: the consumer refused the frame, and the provider did not fail.
  const mc::Send refuse = [](std::string_view) { return base::Result<void>(base::Fail(base::NewError("full"))); };
  const struct {
    std::string connection;
    std::string script;
    bool refuses;
    size_t detects;
  } cases[] = {
      {"t.llm/llm/Local", "failure 1 4 0", false, 1},
      {"t.llm/llm/Local", "data a\ndata b", false, 1},  // ended without an answer
      {"c00000001", "failure 1 4 0", false, 0},
      {"t.llm/llm/Local", "failure 2 4 0", false, 0},
      {"t.llm/llm/Local", "failure 1 1 0", false, 0},
      {"t.llm/llm/Local", "data a\ndone x", true, 0},
      {"t.llm/llm/Local", "done x", false, 0},
  };
  for (const auto& c : cases) {
    detects.clear();
    f.Script(c.script);
    mc::ProviderCall call;
    call.ConnectionID = c.connection;
    (void)CallWith(source, call, c.refuses ? refuse : nullptr);
    // Read right after the call without waiting, so detect has to be called before Call returns.
    EXPECT_EQ(detects.size(), c.detects) << c.connection << " " << c.script;
    if (c.detects > 0) {
      EXPECT_EQ(detects[0], kID);
    }
  }
}

// Three calls with the same connection id leave one report: the answered Call counts, while the
// failed Call and the answered ListOptions do not.
TEST(ProviderBridgeTest, AnAnsweredCallIsReportedOnce) {
  Fixture f;
  std::vector<std::string> answered;
  CallReportingSource source(&f.source, [&](const std::string& id) { answered.push_back(id); });
  mc::ProviderCall call;
  call.ConnectionID = "c00000002";
  f.Script("data a\ndone x");
  EXPECT_EQ(CallWith(source, call).result, "done x");
  f.Script("failure 1 3 0");
  (void)CallWith(source, call);
  f.Script("options");
  auto opened = source.OpenProvider(base::Context::Background(), kID);
  ASSERT_TRUE(opened.has_value());
  EXPECT_TRUE(opened->client->ListOptions(base::Context::Background(), "models.list", call, {}).has_value());
  EXPECT_EQ(answered, (std::vector<std::string>{"c00000002"}));
}

}  // namespace
}  // namespace quorl::core::kernel::internal::adapter::plugin::providerbridge
