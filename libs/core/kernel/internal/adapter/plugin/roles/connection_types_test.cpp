/*
 * Checks the connection types, the operation titles and the tool host against a registry filled
 * with three made-up plugins, one of them disabled. No plugin process is started: the registry
 * works on manifests built in memory, and a counting activator stands in where a start would be
 * asked for. The expected lists follow from the order, the duplicates and the disabled plugin that
 * the shared host sets up, so a change there affects several tests.
 */
#include "core/kernel/internal/adapter/plugin/roles/connection_types.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/kernel/internal/adapter/plugin/roles/tool_host.h"

namespace quorl::core::kernel::internal::adapter::plugin::roles {
namespace {

namespace manifest = quorl::plugin::catalog::manifest;
using lifecycle::Discovered;

Discovered Provider(const std::string& id, std::vector<std::string> types, std::vector<manifest::Operation> ops) {
  Discovered d;
  d.Dir = "/plugins/" + id;
  d.Manifest.ID = id;
  d.Manifest.Name = "Name " + id;
  d.Manifest.Version = "1.2.3";
  for (auto& type : types) {
    manifest::ConnectionType declared;
    declared.ID = std::move(type);
    // type has been moved from by now, so the title is built from declared.ID.
    declared.Title = "Title " + declared.ID;
    d.Manifest.Contributes.ConnectionTypes.push_back(std::move(declared));
  }
  d.Manifest.Contributes.Operations = std::move(ops);
  return d;
}

// Members are declared in order of need: set points to values and mode, and registry points to
// set, mode and readers. Reordering them would hand out pointers to members not yet constructed.
struct RegistryHost {
  std::shared_ptr<supervision::Supervisors> sups = supervision::Supervisors::New();
  lifecycle::SettingValues values;
  lifecycle::Mode mode;
  lifecycle::PluginSet set{sups, &values, &mode, {}};
  adapterlib::contenttypes::Lookup readers;
  lifecycle::Registry registry{&set, &mode, sups, &readers};

  RegistryHost() {
    // Given out of order: the set orders by id.
    set.ReplaceDiscovered(
        {Provider("c.p", {"y"}, {{"vision", "Vision"}}),
         Provider("b.p", {"x"}, {{"chat", "Chat B"}, {"rerank", "Rerank"}}),
         Provider("a.p", {"ollama", "openai"}, {{"chat", "Chat A"}, {"embed", "Embed"}, {"chat", "Again"}})},
        {});
    // Disabling by a setting leaves c.p in the set of discovered plugins, so it still appears in
    // GetPlugins while GetPlugin gives nothing for it.
    values.Merge({{"c.p", {{"enabled", false}}}});
  }
};

std::vector<std::string> IDs(const std::vector<domain::connection::Type>& types) {
  std::vector<std::string> ids;
  for (const auto& type : types) ids.push_back(type.GetID());
  return ids;
}

TEST(ConnectionTypesTest, EnabledPluginsTypesInPluginAndDeclaredOrder) {
  RegistryHost host;
  ConnectionTypes types(&host.registry);
  auto listed = types.ListTypes();
  EXPECT_EQ(IDs(listed), (std::vector<std::string>{"a.p/ollama", "a.p/openai", "b.p/x"}));
  // The comparison above lets the test go on after a mismatch, so an empty list has to stop it
  // before listed[0] is read.
  ASSERT_FALSE(listed.empty());
  EXPECT_EQ(listed[0].PluginName, "Name a.p");
  EXPECT_EQ(listed[0].PluginVersion, "1.2.3");
  EXPECT_TRUE(listed[0].IsAvailable);
  EXPECT_EQ(listed[0].Declaration.Title, "Title ollama");
}

TEST(ConnectionTypesTest, EachOperationNameOnceFromTheFirstPlugin) {
  RegistryHost host;
  ConnectionTypes types(&host.registry);
  EXPECT_EQ(types.ListOperationTitles(),
            (std::vector<manifest::Operation>{{"chat", "Chat A"}, {"embed", "Embed"}, {"rerank", "Rerank"}}));
}

// Matching is exact: "a.p/OpenAI" differs from the declared "openai" in case alone and is not
// found.
TEST(ConnectionTypesTest, GetTypeTable) {
  RegistryHost host;
  ConnectionTypes types(&host.registry);
  struct Case {
    std::string id;
    bool found;
  };
  const std::vector<Case> cases = {
      {"a.p/openai", true},    {"b.p/x", true},  {"a.p", false},  // no "/"
      {"/openai", false},                                         // empty plugin side
      {"a.p/", false},                                            // empty type side
      {"a.p/openai/x", false}, {"c.p/y", false},                  // disabled
      {"a.p/OpenAI", false},   {"z.p/x", false}, {"", false},
  };
  for (const Case& c : cases) {
    auto got = types.GetType(c.id);
    EXPECT_EQ(got.has_value(), c.found) << c.id;
    if (got) {
      // A type that is found must give back the id it was asked for, so ids from ListTypes can be
      // used with GetType.
      EXPECT_EQ(got->GetID(), c.id);
      EXPECT_TRUE(got->IsAvailable);
    }
  }
}

TEST(ConnectionTypesTest, SafeModeListsNothing) {
  RegistryHost host;
  // The registry holds a pointer to this mode, so the switch works although the registry already
  // exists.
  host.mode.SetSafe(true);
  ConnectionTypes types(&host.registry);
  EXPECT_TRUE(types.ListTypes().empty());
  EXPECT_TRUE(types.ListOperationTitles().empty());
  EXPECT_FALSE(types.GetType("a.p/openai").has_value());
}

// Counts what reaches it.
class CountingActivator final : public bridge::Activator {
 public:
  // Refuses whatever it is asked, so that the test can follow an error through the tool host.
  // Logging holder.Why shows that the holder was passed on.
  base::Result<domain::plugin::Endpoint> EnsureActive(const base::Context&, const std::string& id,
                                                      const domain::plugin::Holder& holder) override {
    calls.push_back("use " + id + " " + holder.Why);
    return base::Fail(refusal);
  }
  // Succeeds where EnsureActive fails, so a tool host that mixed up the two would be noticed by
  // the result as well as by the log.
  base::Result<domain::plugin::Endpoint> EnsureActiveForQuestion(const base::Context&, const std::string& id,
                                                                 const domain::plugin::Holder& holder) override {
    calls.push_back("question " + id + " " + holder.Why);
    return domain::plugin::Endpoint{"127.0.0.1", 5000, "t"};
  }
  void Release(const std::string& id, std::string_view token, const domain::plugin::Holder&) override {
    calls.push_back("release " + id + " " + std::string(token));
  }
  void ReleaseQuestion(const std::string& id, std::string_view token, const domain::plugin::Holder&) override {
    calls.push_back("release question " + id + " " + std::string(token));
  }
  // Kept as a member so that the test can compare the error it receives with this very one.
  base::Error refusal = base::NewError("refused");
  std::vector<std::string> calls;
};

TEST(ToolHostTest, CallsGoUnchangedToActivationAndTheRegistry) {
  RegistryHost host;
  CountingActivator activator;
  ToolHost tools(&activator, &host.registry);
  const domain::plugin::Holder holder{"Tools", "", "", "call tool"};
  auto used = tools.EnsureActive(base::Context::Background(), "a.p", holder);
  ASSERT_FALSE(used.has_value());
  EXPECT_EQ(used.error(), activator.refusal);  // the same error, not a copy
  auto asked = tools.EnsureActiveForQuestion(base::Context::Background(), "a.p", holder);
  ASSERT_TRUE(asked.has_value());
  EXPECT_EQ(asked->Port, 5000);
  // The two releases carry different tokens, so the log shows which token went to which kind of
  // release.
  tools.Release("a.p", "t1", holder);
  tools.ReleaseQuestion("a.p", "t2", holder);
  EXPECT_EQ(activator.calls, (std::vector<std::string>{"use a.p call tool", "question a.p call tool", "release a.p t1",
                                                       "release question a.p t2"}));
  EXPECT_TRUE(tools.IsEnabled("a.p"));
  EXPECT_FALSE(tools.IsEnabled("c.p"));
  // The infos include the disabled c.p, which IsEnabled has just denied.
  EXPECT_EQ(tools.GetPluginInfos().size(), 3u);
}

}  // namespace
}  // namespace quorl::core::kernel::internal::adapter::plugin::roles
