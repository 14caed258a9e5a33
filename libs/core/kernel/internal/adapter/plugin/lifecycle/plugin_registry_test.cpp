#include "core/kernel/internal/adapter/plugin/lifecycle/plugin_registry.h"

#include <gtest/gtest.h>

namespace quorl::core::kernel::internal::adapter::plugin::lifecycle {
namespace {

using domain::plugin::UnavailableError;
using domain::plugin::UnavailableReason;

Discovered Plugin(const std::string& id, std::vector<std::string> caps = {}, std::vector<std::string> services = {}) {
  Discovered d;
  d.Dir = "/plugins/" + id;
  d.Manifest.ID = id;
  d.Manifest.Name = "Name " + id;
  d.Manifest.Capabilities = std::move(caps);
  d.Manifest.Services = std::move(services);
  return d;
}

struct RegistryHost {
  std::shared_ptr<supervision::Supervisors> sups = supervision::Supervisors::New();
  SettingValues values;
  Mode mode;
  PluginSet set{sups, &values, &mode, {}};
  adapterlib::contenttypes::Lookup readers;
  Registry registry{&set, &mode, sups, &readers};

  void Disable(const std::string& id) { values.Merge({{id, {{"enabled", false}}}}); }
};

TEST(RegistryTest, CapabilitiesResolveToTheFirstEnabledPlugin) {
  struct Case {
    std::string name;
    std::vector<std::string> disabled;
    bool safe;
    std::string capability;
    std::string want;  // a plugin id, or the error's text
    UnavailableReason reason = UnavailableReason::kNotInstalled;
  } cases[] = {
      {"first by id", {}, false, "search.source", "a.s"},
      {"first disabled", {"a.s"}, false, "search.source", "b.s"},
      {"all disabled", {"a.s", "b.s"}, false, "search.source", "the plugin for search.source is disabled",
       UnavailableReason::kDisabled},
      {"none declares it", {}, false, "none", "the plugin for none is not installed"},
      {"safe mode", {}, true, "search.source",
       "the plugin for search.source is disabled: plugin host is running in safe mode", UnavailableReason::kDisabled},
  };
  for (const auto& c : cases) {
    RegistryHost host;
    host.set.ReplaceDiscovered({Plugin("b.s", {"search.source"}), Plugin("a.s", {"search.source"})}, {});
    for (const auto& id : c.disabled) host.Disable(id);
    host.mode.SetSafe(c.safe);
    auto got = host.registry.ResolveCapability(c.capability);
    if (got) {
      EXPECT_EQ(got->Manifest.ID, c.want) << c.name;
    } else {
      EXPECT_EQ(got.error().Message(), c.want) << c.name;
      ASSERT_NE(base::As<UnavailableError>(got.error()), nullptr);
      EXPECT_EQ(base::As<UnavailableError>(got.error())->Reason, c.reason) << c.name;
    }
    // The search-source client reads the same answer through its port: the
    // id, or the same unavailable error it tells "not yet" by.
    const port::plugin::CapabilityResolver& clients = host.registry;
    auto owner = clients.ResolveCapabilityOwner(c.capability);
    ASSERT_EQ(owner.has_value(), got.has_value()) << c.name;
    if (owner) {
      EXPECT_EQ(*owner, c.want) << c.name;
    } else {
      EXPECT_EQ(owner.error().Message(), c.want) << c.name;
      ASSERT_NE(base::As<UnavailableError>(owner.error()), nullptr) << c.name;
      EXPECT_EQ(base::As<UnavailableError>(owner.error())->Reason, c.reason) << c.name;
    }
  }
}

TEST(RegistryTest, SafeModeEmptiesUseButKeepsDescriptions) {
  RegistryHost host;
  auto plugin = Plugin("a.p", {}, {"a.p.Api", ""});
  plugin.Manifest.Settings = {manifest::Setting{}};
  plugin.Manifest.Settings[0].Key = "k";
  host.set.ReplaceDiscovered({plugin}, {});
  EXPECT_EQ(host.registry.ResolveService("a.p.Api")->Manifest.ID, "a.p");
  EXPECT_FALSE(host.registry.ResolveService("").has_value());
  host.mode.SetSafe(true);
  EXPECT_TRUE(host.registry.GetPlugins().empty());
  EXPECT_FALSE(host.registry.GetPlugin("a.p").has_value());
  EXPECT_FALSE(host.registry.ResolveService("a.p.Api").has_value());
  EXPECT_TRUE(host.registry.IsPluginEnabled("a.p"));
  EXPECT_EQ(host.registry.GetPluginSettingDeclarations("a.p")->size(), 1u);
  auto infos = host.registry.GetPluginInfos();
  ASSERT_EQ(infos.size(), 1u);
  EXPECT_EQ(infos[0].Name, "Name a.p");
  EXPECT_FALSE(infos[0].IsActive);
  EXPECT_EQ(infos[0].Settings.size(), 1u);
}

TEST(RegistryTest, StatusesListPluginsThenProblems) {
  RegistryHost host;
  host.set.ReplaceDiscovered({Plugin("c.p"), Plugin("a.p"), Plugin("b.p")},
                             {{"/plugins/x", base::NewError("bad manifest")}, {"/plugins/y", base::NewError("bad id")}});
  host.Disable("b.p");
  (void)host.sups->Get("c.p")->Failure.Record(base::Time(), base::NewError("timeout waiting for plugin handshake"));
  const std::vector<PluginStatus> want = {
      {"a.p", "", true, false, false, ""},
      {"b.p", "", false, false, false, ""},
      {"c.p", "", true, false, true, "timeout waiting for plugin handshake"},
      {"", "/plugins/x", false, false, true, "bad manifest"},
      {"", "/plugins/y", false, false, true, "bad id"},
  };
  EXPECT_EQ(host.registry.GetPluginStatuses(), want);
  EXPECT_FALSE(host.registry.GetPluginStatus("none.p").has_value());
}

}  // namespace
}  // namespace quorl::core::kernel::internal::adapter::plugin::lifecycle
