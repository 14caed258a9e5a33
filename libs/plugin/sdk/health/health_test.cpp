/*
 * Tests the health client from the conversion of an item up to calls answered by an in-memory
 * FakeHost. WireItem and OpenSettings are checked without a host, and NewClientFromEnv by its
 * failure alone. The HealthTest cases send real requests through the fixture's client, then look
 * at the items the fake host kept or at the refusal it gave. Its limits on keys, texts and
 * commands are thus the fake host's: the client itself checks nothing before it sends.
 */
#include "plugin/sdk/health/health.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/context.h"
#include "base/testing/scoped_env.h"
#include "plugin/sdk/testing/fakehost/fakehost.h"
#include "quorl/v1/health.pb.h"
#include "shared/protocol/connect/error.h"

namespace quorl::plugin::sdk::health {
namespace {

namespace v1 = ::quorl::v1;
namespace connect = shared::protocol::connect;
using testing::fakehost::FakeHost;

class HealthTest : public ::testing::Test {
 protected:
  // Has to be declared before health_: members are initialized in order, and health_ is built from
  // this host's client and address. They are destroyed the other way round, so the host also
  // outlives the client.
  FakeHost host_;
  Client health_ = NewClientOver(host_.NewInMemoryClient(), host_.BaseUrl(), "token-1");
  base::Context ctx_ = base::Context::Background();
};

TEST(HealthFromEnvTest, PassesTheMissingPortOnUnchanged) {
  base::testing::ScopedEnv env;
  env.Set("QUORL_HOST_PORT", std::nullopt);
  auto health = NewClientFromEnv();
  ASSERT_FALSE(health);
  // The whole message is compared, so a prefix added by NewClientFromEnv on the way would fail
  // here.
  EXPECT_EQ(health.error().Message(), "host: QUORL_HOST_PORT is not set");
}

TEST(WireItemTest, SeveritiesAndActions) {
  struct Case {
    Severity severity;
    v1::HealthSeverity wire;
  };
  // The casts to 0 and 3 lie just below and just above the named severities; both have to take the
  // default branch of WireItem.
  for (const Case& c : std::vector<Case>{{Severity::kWarning, v1::HEALTH_SEVERITY_WARNING},
                                         {Severity::kError, v1::HEALTH_SEVERITY_ERROR},
                                         {static_cast<Severity>(0), v1::HEALTH_SEVERITY_UNSPECIFIED},
                                         {static_cast<Severity>(3), v1::HEALTH_SEVERITY_UNSPECIFIED}}) {
    SCOPED_TRACE(static_cast<int>(c.severity));
    const v1::HealthItem item = WireItem({.Key = "k", .Severity = c.severity, .Text = "t"});
    EXPECT_EQ(item.severity(), c.wire);
    EXPECT_FALSE(item.has_action());  // none, not an empty one
    // Item has no field for a plugin, so WireItem leaves this one unset.
    EXPECT_EQ(item.plugin_id(), "");
  }
  const Action settings = OpenSettings("source");
  EXPECT_EQ(settings, (Action{.Command = "app:settings.open", .Values = {{"setting", "source"}}, .Title = ""}));
  // Detail and all three parts of the action differ from one another, so that a value copied into
  // the wrong field shows.
  const v1::HealthItem with = WireItem({.Key = "k", .Severity = Severity::kError, .Text = "t", .Detail = "d",
                                        .Action = Action{.Command = "app:file.open", .Values = {{"path", "a.md"}}, .Title = "Open"}});
  ASSERT_TRUE(with.has_action());
  EXPECT_EQ(with.action().command(), "app:file.open");
  EXPECT_EQ(with.action().values().at("path"), "a.md");
  EXPECT_EQ(with.action().title(), "Open");
  EXPECT_EQ(with.detail(), "d");
}

TEST_F(HealthTest, ReportsAndClearsUnderThePluginOfTheToken) {
  ASSERT_TRUE(health_.Report(ctx_, {.Key = "source",
                                    .Severity = Severity::kError,
                                    .Text = "The model is missing",
                                    .Detail = "",
                                    .Action = OpenSettings("model")}));
  // The outer key is the plugin and the inner one the item's own key. The client sent no plugin
  // name, so "test.plugin" can only come from the host's side. This is a copy taken before the
  // Clear below.
  auto items = host_.Health().Items();
  ASSERT_EQ(items["test.plugin"].size(), 1u);
  const v1::HealthItem& kept = items["test.plugin"]["source"];
  EXPECT_EQ(kept.severity(), v1::HEALTH_SEVERITY_ERROR);
  EXPECT_EQ(kept.action().values().at("plugin"), "test.plugin");  // the host's addition
  // A report names no vault, so the vault header has to be empty on the request as the host
  // received it.
  EXPECT_TRUE(host_.Requests("PluginHealthService/ReportHealth")[0].header.GetOr("Quorl-Vault").empty());
  ASSERT_TRUE(health_.Clear(ctx_, "source"));
  // Asked of the host anew, since items still holds the state from before the Clear.
  EXPECT_TRUE(host_.Health().Items()["test.plugin"].empty());
  // Clearing a key without an item succeeds.
  EXPECT_TRUE(health_.Clear(ctx_, "never"));
}

TEST_F(HealthTest, TheHostsRefusalsComeBackAsItsSentence) {
  struct Case {
    std::string name;
    Item item;
    std::string text;
  };
  // Each item breaks one rule and is otherwise acceptable, so the sentence shows which rule
  // refused it. The lengths are one past their limits: 33 for a key of at most 32, 121 for a text
  // of at most 120.
  const std::vector<Case> cases = {
      {"no severity", {.Key = "k", .Severity = static_cast<Severity>(0), .Text = "t"},
       "invalid health item: the item has no severity"},
      {"long key", {.Key = std::string(33, 'k'), .Severity = Severity::kWarning, .Text = "t"},
       "invalid health item: the key \"" + std::string(33, 'k') + "\" is not 1 to 32 characters"},
      {"host's key", {.Key = "search", .Severity = Severity::kWarning, .Text = "t"},
       "invalid health item: the key \"search\" is the host's"},
      {"no text", {.Key = "k", .Severity = Severity::kWarning, .Text = ""}, "invalid health item: the item has no text"},
      {"long text", {.Key = "k", .Severity = Severity::kWarning, .Text = std::string(121, 't')},
       "invalid health item: the text is longer than 120 characters"},
      {"foreign command",
       {.Key = "k", .Severity = Severity::kWarning, .Text = "t", .Detail = "", .Action = Action{.Command = "other.plugin:run"}},
       "invalid health item: \"other.plugin:run\" is not a command a health item may offer"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = health_.Report(ctx_, c.item);
    ASSERT_FALSE(got);
    EXPECT_EQ(connect::MessageOf(got.error()), c.text);
    EXPECT_EQ(connect::CodeOf(got.error()), connect::Code::kInvalidArgument);
  }
  // 120 characters of two bytes each are still 120 characters.
  std::string wide;
  // Ends at 240 bytes, twice the limit, so a count by bytes would refuse it.
  for (int i = 0; i < 120; ++i) wide += "\xc3\xa9";
  EXPECT_TRUE(health_.Report(ctx_, {.Key = "wide", .Severity = Severity::kWarning, .Text = wide}));
}

TEST_F(HealthTest, ThePluginHoldsAtMostEightItems) {
  for (int i = 1; i <= 8; ++i) {
    // Eight different keys, k1 to k8, because a repeated key would replace an item and leave the
    // count where it was.
    ASSERT_TRUE(health_.Report(ctx_, {.Key = "k" + std::to_string(i), .Severity = Severity::kWarning, .Text = "t"}));
  }
  // A new key with the plugin already full: the count is what is refused here, as the item is
  // otherwise like the eight before it.
  auto ninth = health_.Report(ctx_, {.Key = "k9", .Severity = Severity::kWarning, .Text = "t"});
  ASSERT_FALSE(ninth);
  EXPECT_EQ(connect::MessageOf(ninth.error()), "invalid health item: the plugin has 8 items already");
  // Replacing one of the eight is no ninth.
  EXPECT_TRUE(health_.Report(ctx_, {.Key = "k1", .Severity = Severity::kError, .Text = "worse"}));
}

}  // namespace
}  // namespace quorl::plugin::sdk::health
