// The one object through which the host's tool catalog starts plugins and
// reads their descriptions: every call goes unchanged to activation or to
// the registry.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/kernel/internal/adapter/plugin/bridge/lease.h"
#include "core/kernel/internal/adapter/plugin/lifecycle/plugin_registry.h"

namespace quorl::core::kernel::internal::adapter::plugin::roles {

// Being an Activator itself, it can be handed to code that expects one in place of the activation
// it wraps. It keeps no lease, cache or lock of its own, so the rules for leases and threads are
// those of the two objects behind it.
class ToolHost final : public bridge::Activator {
 public:
  ToolHost(bridge::Activator* activation, lifecycle::Registry* registry)
      : activation_(activation), registry_(registry) {}

  base::Result<domain::plugin::Endpoint> EnsureActive(const base::Context& ctx, const std::string& pluginID,
                                                      const domain::plugin::Holder& holder) override {
    return activation_->EnsureActive(ctx, pluginID, holder);
  }
  base::Result<domain::plugin::Endpoint> EnsureActiveForQuestion(const base::Context& ctx, const std::string& pluginID,
                                                                 const domain::plugin::Holder& holder) override {
    return activation_->EnsureActiveForQuestion(ctx, pluginID, holder);
  }
  // The arguments must be those of the lease being ended: the token from the endpoint that
  // EnsureActive returned and the same holder.
  void Release(const std::string& pluginID, std::string_view token, const domain::plugin::Holder& holder) override {
    activation_->Release(pluginID, token, holder);
  }
  void ReleaseQuestion(const std::string& pluginID, std::string_view token,
                       const domain::plugin::Holder& holder) override {
    activation_->ReleaseQuestion(pluginID, token, holder);
  }
  transport::ClientSource* Clients() override { return activation_->Clients(); }

  // The list is returned by value, so a caller keeps what it read even if the registry changes
  // afterwards.
  std::vector<lifecycle::Info> GetPluginInfos() { return registry_->GetPluginInfos(); }
  bool IsEnabled(const std::string& pluginID) const { return registry_->IsEnabled(pluginID); }

 private:
  // Both pointers are borrowed: nothing here deletes them or checks them for null, so they must be
  // set and outlive this object.
  bridge::Activator* activation_;
  lifecycle::Registry* registry_;
};

}  // namespace quorl::core::kernel::internal::adapter::plugin::roles
