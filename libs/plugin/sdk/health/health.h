// Health items: short notices under a key of the plugin's own that the
// window shows among the health of plugins, optionally with an action.
//
//   health::Client health = ...;
//   (void)health.Report(ctx, {.Key = "source", .Severity = health::Severity::kError,
//                             .Text = "The model is missing", .Action = health::OpenSettings("model")});
//   (void)health.Clear(ctx, "source");  // once the condition is gone
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/result.h"
#include "shared/protocol/connect/http.h"

namespace quorl::v1 {
class HealthItem;
}  // namespace quorl::v1

namespace quorl::v1::quorlv1connect {
class PluginHealthServiceClient;
}  // namespace quorl::v1::quorlv1connect

namespace quorl::plugin::sdk::health {

// Other values are sent as no severity, which the host refuses.
enum class Severity : int32_t { kWarning = 1, kError = 2 };

struct Action {
  // The command to run, such as "app:settings.open".
  std::string Command;
  std::map<std::string, std::string> Values;
  std::string Title;

  friend bool operator==(const Action&, const Action&) = default;
};

struct Item {
  // Reporting a key again replaces its item.
  std::string Key;
  // None by default: the host refuses an item whose severity was forgotten.
  health::Severity Severity{};
  // Sent as plain text.
  std::string Text;
  std::string Detail;
  std::optional<health::Action> Action;
};

// Items belong to the plugin, not to a vault: no call names one. The host
// takes the plugin from the token; its refusals come back unchanged.
class Client {
 public:
  explicit Client(std::shared_ptr<v1::quorlv1connect::PluginHealthServiceClient> rpc);

  base::Result<void> Report(const base::Context& ctx, const Item& item) const;
  base::Result<void> Clear(const base::Context& ctx, std::string_view key) const;

 private:
  std::shared_ptr<v1::quorlv1connect::PluginHealthServiceClient> rpc_;
};

Client NewClientOver(std::shared_ptr<shared::protocol::connect::HttpClient> http, std::string_view base_url,
                     std::string token);
Client NewClient(std::string_view base_url, std::string token);
base::Result<Client> NewClientFromEnv();

// The action that opens the application's settings at a setting of the plugin.
Action OpenSettings(std::string_view setting);

// The wire's item of one item.
v1::HealthItem WireItem(const Item& item);

}  // namespace quorl::plugin::sdk::health
