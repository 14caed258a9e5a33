// Entries in the host's log (the window's log view and the host's day files),
// and the plugin's own levelled diagnostics on standard error.
#pragma once

#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/context.h"
#include "base/result.h"
#include "quorl/v1/quorlv1connect/logs.connect.h"
#include "shared/protocol/connect/http.h"

namespace quorl::plugin::sdk::server::logs {

// Numbered as the protocol numbers its log levels.
enum class Level : int { kDebug = 1, kInfo = 2, kWarning = 3, kError = 4 };

// Property name to value. A text that is itself valid JSON goes out as it
// stands; every other value is encoded as JSON. Entries with an empty name or
// no value, and values that cannot be encoded, are left out.
using Properties = std::map<std::string, std::optional<nlohmann::json>>;

// The wire form of properties: name to JSON text.
std::map<std::string, std::string> EncodeProperties(const Properties& properties);
// The protocol level of a level number: 1, 3 and 4 as debug, warning and
// error, anything else as info.
::quorl::v1::LogLevel WireLevel(int level);

class Client {
 public:
  explicit Client(std::unique_ptr<::quorl::v1::quorlv1connect::LogServiceClient> rpc) : rpc_(std::move(rpc)) {}

  // One WriteLog call; the host's refusal comes back as the call's error.
  base::Result<void> Write(const base::Context& ctx, int level, std::string message,
                           const Properties& properties = {}) const;

 private:
  std::unique_ptr<::quorl::v1::quorlv1connect::LogServiceClient> rpc_;
};

std::unique_ptr<Client> NewClientOver(std::shared_ptr<shared::protocol::connect::HttpClient> http,
                                      std::string_view base_url, std::string token);
std::unique_ptr<Client> NewClient(std::string_view base_url, std::string token);
// Fails with FromEnv's error unchanged ("host: QUORL_HOST_PORT is not set").
base::Result<std::unique_ptr<Client>> NewClientFromEnv();

// Diagnostics: one line on standard error per entry at or above the minimum
// level (info unless changed), "level=WARN msg=\"...\" key=value ...".
using Attributes = std::initializer_list<std::pair<std::string_view, std::string_view>>;
void Log(Level level, std::string_view message, Attributes attributes = {});
void SetMinimumLevel(Level level);
// Where diagnostic lines go instead of standard error (tests); an empty
// function puts standard error back.
void SetDiagnosticSink(std::function<void(std::string_view line)> sink);

}  // namespace quorl::plugin::sdk::server::logs
