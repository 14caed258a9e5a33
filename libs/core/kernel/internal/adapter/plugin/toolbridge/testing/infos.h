// The plugins a tool catalog knows, as a test sets them: callers and tool
// plugins with their permissions, some of them disabled.
#pragma once

#include <algorithm>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/kernel/internal/adapter/plugin/lifecycle/plugin_registry.h"
#include "core/kernel/internal/adapter/plugin/toolbridge/toolbridge.h"

namespace quorl::core::kernel::internal::adapter::plugin::toolbridge::testing {

class Infos final : public PluginInfos {
 public:
  std::vector<lifecycle::Info> GetPluginInfos() override { return infos; }
  bool IsPluginEnabled(const std::string& id) const override { return !disabled.contains(id); }

  // Adds a plugin holding the permissions, offering tools when tools is set;
  // kept in the order of the ids, as the host lists them.
  lifecycle::Info& Add(const std::string& id, std::vector<std::string> permissions, bool tools = true) {
    lifecycle::Info info;
    info.ID = id;
    info.Version = "1.0.0";
    info.Permissions = std::move(permissions);
    if (tools) info.Capabilities = {std::string(kCapability)};
    infos.push_back(info);
    std::sort(infos.begin(), infos.end(), [](const auto& a, const auto& b) { return a.ID < b.ID; });
    return *std::find_if(infos.begin(), infos.end(), [&](const auto& i) { return i.ID == id; });
  }

  std::vector<lifecycle::Info> infos;
  std::set<std::string> disabled;
};

}  // namespace quorl::core::kernel::internal::adapter::plugin::toolbridge::testing
