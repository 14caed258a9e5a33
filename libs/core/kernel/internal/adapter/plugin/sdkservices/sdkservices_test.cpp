// A plugin built on the SDK's search source, search functions and provider
// service, started from a plugin folder by the host's activation and called
// through the host's bridges as the host calls them.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "acp/acp.pb.h"
#include "base/testing/eventually.h"
#include "core/kernel/domain/connection/connection.h"
#include "core/kernel/domain/plugin/failure.h"
#include "core/kernel/internal/adapter/plugin/lifecycle/testing/host/fixture.h"
#include "core/kernel/internal/adapter/plugin/providerbridge/providerbridge.h"
#include "core/kernel/internal/adapter/plugin/searchfunctionbridge/searchfunctionbridge.h"
#include "core/kernel/internal/adapter/plugin/sourcebridge/sourcebridge.h"
#include "core/kernel/port/search/errors.h"
#include "llm/llm.pb.h"

namespace quorl::core::kernel::internal::adapter::plugin {
namespace {

namespace nd = shared::note::domain;
namespace sq = domain::searchquery;
namespace mc = domain::modelcall;
namespace searchsource = domain::searchsource;
using base::testing::Eventually;
using lifecycle::testing::PluginHost;

constexpr const char* kID = "t.sdk";

// Resolves whatever capability is asked for to the one installed plugin. The watcher drops its
// callback and returns a stop function that does nothing, so no configuration change is reported
// during a test.
class Plugins final : public sourcebridge::CapabilityResolver, public sourcebridge::ConfigWatcher {
 public:
  base::Result<std::string> ResolveCapabilityOwner(const std::string&) const override { return std::string(kID); }
  std::function<void()> WatchPluginConfig(const std::string&, std::function<void()>) override { return [] {}; }
};

struct Fixture {
  PluginHost host;
  Plugins plugins;
  Fixture() { host.Install(kID); }
  // Counts the leases now held on the plugin. It also gives 0 when there is no supervisor or no
  // usage, so a 0 proves a release only after a call has succeeded.
  size_t Leases() {
    auto sup = host.sups->Get(kID);
    auto usage = sup ? sup->GetUsage() : std::nullopt;
    return usage ? usage->LeaseCount : 0;
  }
};

TEST(SdkServicesTest, TheSourceBridgeDescribesAndCallsTheSdksSource) {
  Fixture f;
  sourcebridge::Binding binding;
  binding.Activator = f.host.activation.get();
  binding.Plugins = &f.plugins;
  binding.Watcher = &f.plugins;
  auto opened = binding.OpenWatching(base::Context::Background());
  ASSERT_TRUE(opened.has_value()) << opened.error().Message();
  // The result can hold an empty pointer even on success, so it is checked apart from the error
  // before the double dereference below.
  ASSERT_TRUE(*opened);
  auto& source = **opened;
  const auto described = source.Describe();
  EXPECT_EQ(described.Name, "SDK source");
  EXPECT_EQ(described.SourceRecipe, "sdk-v1");
  EXPECT_EQ(described.Width, 3);
  EXPECT_EQ(described.ChunkTokens, 128);
  EXPECT_EQ(described.Concurrency, 1);  // the SDK sent 0; the host counts it as 1
  EXPECT_DOUBLE_EQ(source.GetFloorHint(), 0.25);

  const auto ctx = base::Context::Background();
  const searchsource::Place place{nd::VaultID("v1"), "sdk-v1"};
  // The sample's vectors show what reached it: the first number is the text's length, 4 for "four"
  // and 6 for "sixsix", and the other two tell an indexed text (1, 0) from a query (0, 1). Each
  // has three numbers, as the described width says.
  auto indexed = source.IndexTexts(ctx, place, {{nd::ChunkID("c1"), "a.md", "", "four"}, {nd::ChunkID("c2"), "b.md", "", "sixsix"}});
  ASSERT_TRUE(indexed.has_value()) << indexed.error().Message();
  EXPECT_EQ(*indexed, (searchsource::Vectors{{4, 1, 0}, {6, 1, 0}}));
  auto queries = source.EmbedQueries(ctx, {"abc"});
  ASSERT_TRUE(queries.has_value()) << queries.error().Message();
  EXPECT_EQ(*queries, (searchsource::Vectors{{3, 0, 1}}));
  // The matches repeat the arguments so that the test can see them arrive: the query comes back in
  // "q:tides", the folder in "p:sea/" and the 7 as the second score.
  auto matches = source.SearchChunks(ctx, place, {"tides", {nd::SourceKind("note")}, "sea/", 7, 0.1});
  ASSERT_TRUE(matches.has_value()) << matches.error().Message();
  EXPECT_EQ(*matches, (std::vector<searchsource::Match>{{nd::ChunkID("q:tides"), 0.5}, {nd::ChunkID("p:sea/"), 7}}));
  source.Close();
  // The count is polled, since the lease need not be gone at the moment Close returns.
  EXPECT_TRUE(Eventually([&] { return f.Leases() == 0; }));
}

TEST(SdkServicesTest, TheSearchFunctionBridgeGetsTheSdksLimitsAndRefusals) {
  Fixture f;
  searchfunctionbridge::Functions functions(f.host.activation.get());
  const auto ctx = base::Context::Background();
  // The vault id "V1" comes back in the warning "read V1", which shows that the call's context
  // reaches the function along with its arguments.
  sq::FunctionCall call{kID, "hasWord", {{"word", sq::ValueType::kString, "sea", 0, false}}, "V1", "g1"};
  // The function keeps the paths containing "sea" in the order they were sent, so "land.md" drops
  // out.
  auto matched = functions.MatchDocuments(ctx, call, {"sea.md", "land.md", "deep sea.md"});
  ASSERT_TRUE(matched.has_value()) << matched.error().Message();
  EXPECT_EQ(matched->Paths, (std::vector<std::string>{"sea.md", "deep sea.md"}));
  EXPECT_EQ(matched->Warning, "read V1");

  // The estimate may exceed the paths returned: a limit of 2 gives two paths and an estimate of 3.
  // With a limit of 4 the same call estimates 4, so the number depends on the limit and is not a
  // fixed total.
  auto found = functions.FindDocuments(ctx, call, 2);
  ASSERT_TRUE(found.has_value()) << found.error().Message();
  EXPECT_EQ(found->Paths, (std::vector<std::string>{"a.md", "b.md"}));
  EXPECT_EQ(found->EstimatedCount, 3);
  found = functions.FindDocuments(ctx, call, 4);
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->EstimatedCount, 4);

  // The same argument sent as a number lands in another field of the wire message, and the
  // function refuses it. The bridge turns that refusal into ErrFunctionRejectsArguments, followed
  // by the plugin's own reason, so the query language can tell a bad query from a broken plugin.
  call.Arguments = {{"word", sq::ValueType::kInt, "", 3, false}};
  auto refused = functions.MatchDocuments(ctx, call, {"a.md"});
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(base::Is(refused.error(), port::search::ErrFunctionRejectsArguments()));
  EXPECT_EQ(refused.error().Message(), "the function rejects these arguments: invalid arguments: word must be text");

  // An unknown function is not a rejection of arguments: it takes the bridge's other path, where
  // the message begins with the plugin's id.
  call.Function = "nope";
  auto unknown = functions.FindDocuments(ctx, call, 1);
  ASSERT_FALSE(unknown.has_value());
  EXPECT_TRUE(unknown.error().Message().starts_with("plugin t.sdk: ")) << unknown.error().Message();
  EXPECT_NE(unknown.error().Message().find(R"(no search function "nope")"), std::string::npos) << unknown.error().Message();
  EXPECT_TRUE(Eventually([&] { return f.Leases() == 0; }));
}

TEST(SdkServicesTest, TheProviderBridgeRunsTheSdksContracts) {
  Fixture f;
  providerbridge::Source providers(f.host.activation.get(), false);
  const auto ctx = base::Context::Background();
  auto opened = providers.OpenProvider(ctx, kID);
  ASSERT_TRUE(opened.has_value()) << opened.error().Message();
  auto& provider = *opened->client;
  // Accepts each frame and drops it, for calls where only the final answer matters. A default
  // Result<void> means success, so the provider is not told to stop.
  auto no_frames = [](std::string_view) { return base::Result<void>(); };

  mc::ProviderCall call;
  call.ConnectionID = "c1";
  call.Options = std::map<std::string, std::string>{{"model", "m2"}};
  ::quorl::llm::CompleteRequest request;
  request.add_messages()->set_text("hello");
  auto completed = provider.Call(ctx, "llm.complete", call, request.SerializeAsString(), no_frames);
  ASSERT_TRUE(completed.has_value()) << completed.error().Message();
  ::quorl::llm::CompleteResult result;
  ASSERT_TRUE(result.ParseFromString(*completed));
  EXPECT_EQ(result.text(), "echo hello model=m2");

  // A payload the provider refuses has to arrive as a StopError with a reason, and not as a plain
  // transport error, since the host decides by that type whether to go on.
  auto broken = provider.Call(ctx, "llm.complete", call, "\x0a\xff", no_frames);
  ASSERT_FALSE(broken.has_value());
  const auto* stop = base::As<domain::connection::StopError>(broken.error());
  ASSERT_NE(stop, nullptr) << broken.error().Message();
  EXPECT_EQ(stop->Reason, domain::connection::FailureReason::kInvalidRequest);

  ::quorl::acp::TaskRequest task;
  task.set_prompt("tidy");
  std::vector<std::string> frames;
  // Frames arrive here one by one while Call runs, and the closing message is its return value.
  // Each frame is copied into a string because a string_view does not own its bytes.
  auto ran = provider.Call(ctx, "acp.task", call, task.SerializeAsString(), [&](std::string_view frame) {
    frames.emplace_back(frame);
    return base::Result<void>();
  });
  ASSERT_TRUE(ran.has_value()) << ran.error().Message();
  ASSERT_EQ(frames.size(), 1u);
  ::quorl::acp::TaskFrame frame;
  ASSERT_TRUE(frame.ParseFromString(frames[0]));
  EXPECT_EQ(frame.agent_message_chunk().text(), "on it: tidy");
  ::quorl::acp::TaskDone done;
  ASSERT_TRUE(done.ParseFromString(*ran));
  EXPECT_EQ(done.stop_reason(), ::quorl::acp::STOP_REASON_END_TURN);

  task.set_prompt("refuse");
  auto refused = provider.Call(ctx, "acp.task", call, task.SerializeAsString(), no_frames);
  ASSERT_FALSE(refused.has_value());
  const auto* rejected = base::As<domain::connection::StopError>(refused.error());
  ASSERT_NE(rejected, nullptr) << refused.error().Message();
  EXPECT_EQ(rejected->Reason, domain::connection::FailureReason::kKeyRejected);

  auto listed = provider.ListOptions(ctx, "llm.models", call, mc::OptionsQuery{{"llm.complete"}, true});
  ASSERT_TRUE(listed.has_value()) << listed.error().Message();
  ASSERT_EQ(listed->Options.size(), 2u);
  EXPECT_EQ(listed->Options[1].Value, "m2");

  // An operation the plugin does not serve is a StopError as well, the same kind as a malformed
  // request.
  auto unserved = provider.Call(ctx, "llm.chat", call, "", no_frames);
  ASSERT_FALSE(unserved.has_value());
  EXPECT_NE(base::As<domain::connection::StopError>(unserved.error()), nullptr) << unserved.error().Message();
  // The lease lives in the opened provider, which would otherwise last to the end of the test.
  // Overwriting it with a failure destroys it, so the count can fall to 0; the reference named
  // provider must not be used after this.
  opened = base::Fail(base::NewError("released"));
  EXPECT_TRUE(Eventually([&] { return f.Leases() == 0; }));
}

}  // namespace
}  // namespace quorl::core::kernel::internal::adapter::plugin
