// The host endpoint as the program composes it, for tests: the plugin host's
// own Activation names the token's plugin and its permissions, and the vault
// access is lent over real vault folders of a temporary tree registered in a
// real vault list (HOME and the XDG folders point into the tree too).
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "base/format.h"
#include "base/testing/scoped_env.h"
#include "base/testing/temp_tree.h"
#include "core/kernel/adapter/plugin/hostendpoint/endpoint.h"
#include "core/kernel/internal/adapter/appstate/appstate.h"
#include "core/kernel/internal/adapter/plugin/lifecycle/activation.h"

namespace quorl::core::kernel::container::testing::hostendpoint {

namespace he = adapter::plugin::hostendpoint;
using shared::note::domain::Vault;
using shared::note::domain::VaultID;

class ActivationIdentity final : public he::Identity {
 public:
  using Get = std::function<const internal::adapter::plugin::lifecycle::Activation*()>;
  // Asks get for the activation at each call: the test host may build it
  // after the endpoint it is given.
  explicit ActivationIdentity(Get get) : get_(std::move(get)) {}
  std::optional<std::string> GetPluginIDByToken(std::string_view token) const override {
    return get_()->GetPluginIDByToken(token);
  }
  base::Result<void> CheckPluginPermission(const std::string& pluginID, std::string_view permission) const override {
    return get_()->CheckPluginPermission(pluginID, permission);
  }

 private:
  Get get_;
};

struct HostComposition {
  base::testing::TempTree tree;
  base::testing::ScopedEnv env;
  std::unique_ptr<internal::adapter::appstate::VaultRegistry> registry;
  Vault shown;
  Vault other;
  std::optional<Vault> showing;  // what the window shows; starts with shown
  std::unique_ptr<ActivationIdentity> identity;
  he::Lender lender;
  std::shared_ptr<he::Server> server;

  struct Options {
    bool lendVault = true;
    std::chrono::milliseconds closeGrace{5000};
  };

  // What activation gives outlives the composition.
  explicit HostComposition(ActivationIdentity::Get activation, Options options) {
    const auto root = std::filesystem::weakly_canonical(tree.Path());
    env.Set("HOME", (root / "home").string());
    env.Set("XDG_CONFIG_HOME", (root / "config").string());
    env.Set("XDG_CACHE_HOME", (root / "cache").string());
    env.Set("XDG_DATA_HOME", (root / "data").string());
    for (const char* dir : {"home", "config/quorl", "cache", "data", "vaults/shown", "vaults/other"}) {
      std::filesystem::create_directories(root / dir);
    }
    registry = std::make_unique<internal::adapter::appstate::VaultRegistry>((root / "config/quorl/vaults.json").string());
    shown = Vault{VaultID("01J0000000000000000000SHWN"), "Shown Notes", (root / "vaults/shown").string()};
    other = Vault{VaultID("01J0000000000000000000OTHR"), "Other Notes", (root / "vaults/other").string()};
    EXPECT_TRUE(registry->Save(shown));
    EXPECT_TRUE(registry->Save(other));
    showing = shown;

    he::vault::SessionFunctions session;
    session.Current = [this] { return showing; };
    session.Vaults = [this]() -> base::Result<std::vector<Vault>> {
      auto listed = registry->List();
      if (!listed) return base::Fail(std::move(listed).error());
      return std::vector<Vault>(listed->begin(), listed->end());
    };
    session.Find = [this](std::string_view text) -> base::Result<Vault> {
      auto found = registry->FindVault(text);
      if (!found) return base::Fail(std::move(found).error());
      if (!*found) return base::Fail(base::Errorf("vault %q: %w", std::string(text), base::ErrNotExist()));
      return **found;
    };
    if (options.lendVault) {
      lender.Update([&](he::Lent& lent) { lent.Vault = he::vault::NewAccess(std::move(session)); });
    }
    identity = std::make_unique<ActivationIdentity>(std::move(activation));
    he::EndpointOptions endpoint;
    endpoint.CloseGrace = options.closeGrace;
    server = std::make_shared<he::Server>(endpoint, he::Callers{identity.get(), &lender, {}});
  }
};

}  // namespace quorl::core::kernel::container::testing::hostendpoint
