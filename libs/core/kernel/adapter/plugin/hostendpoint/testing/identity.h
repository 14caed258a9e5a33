// Callers of a host endpoint for its tests: tokens of running plugin
// processes, each plugin granted every permission.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/result.h"
#include "core/kernel/adapter/plugin/hostendpoint/endpoint.h"

namespace quorl::core::kernel::adapter::plugin::hostendpoint::testing {

class TokenIdentity final : public Identity {
 public:
  // Each token is a process of the plugin it names.
  using Tokens = std::map<std::string, std::string, std::less<>>;
  explicit TokenIdentity(Tokens plugins_by_token) : plugins_by_token_(std::move(plugins_by_token)) {}

  std::optional<std::string> GetPluginIDByToken(std::string_view token) const override {
    auto it = plugins_by_token_.find(token);
    if (it == plugins_by_token_.end()) return std::nullopt;
    return it->second;
  }
  base::Result<void> CheckPluginPermission(const std::string&, std::string_view) const override { return base::Ok(); }

 private:
  Tokens plugins_by_token_;
};

}  // namespace quorl::core::kernel::adapter::plugin::hostendpoint::testing
