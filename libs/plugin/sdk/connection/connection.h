// What both halves of connection calls share: the connection a call runs
// on (Call), its masked secrets, its priority, and the reasons and classes
// of failure that a provider reports and a caller reads back.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "base/error.h"
#include "quorl/v1/provider.pb.h"

namespace quorl::plugin::sdk::connection {

enum class Priority : int32_t { kBackground = 0, kInteractive = 1 };

// A secret setting of a connection (an API key). Every text form of it is
// "[secret]": printing, formatting, logging, JSON. Code that needs the clear
// text reads Value by name.
struct Secret {
  std::string Value;

  static constexpr std::string_view kMasked = "[secret]";
  std::string String() const { return std::string(kMasked); }
  // The form that names the type: "connection.Secret{[secret]}".
  std::string DebugString() const { return "connection.Secret{[secret]}"; }
  // Formatting reads a Secret as text, and the text it reads is the mask.
  operator std::string_view() const { return kMasked; }
  friend bool operator==(const Secret&, const Secret&) = default;
};
std::ostream& operator<<(std::ostream& os, const Secret& secret);
void to_json(nlohmann::json& json, const Secret& secret);

struct Call {
  connection::Priority Priority = Priority::kBackground;
  std::string ConnectionID;
  std::string Type;
  // Non-secret settings; none when the request carried none.
  std::optional<std::map<std::string, std::string>> Fields;
  std::map<std::string, Secret> Secrets;
  // The options the caller's row chose (the model); none when none.
  std::optional<std::map<std::string, std::string>> Options;
  // Who asked the host for the call (a plugin backend or a surface of the
  // window), as the host tells; empty when the host itself asked. What a
  // call leaves waiting for a later one (a question to the user) is tied
  // to it, so that another caller cannot take it.
  std::string Caller;
};
// JSON and log forms of a call, its secrets masked.
void to_json(nlohmann::json& json, const Call& call);
std::ostream& operator<<(std::ostream& os, const Call& call);

// Why a call failed. The numbers are the SDK's; the wire numbers differ
// (WriteReason, ReadReason).
enum class Reason : int32_t {
  kUnavailable = 0,
  kKeyRejected = 1,
  kPaymentRequired = 2,
  kRateLimited = 3,
  kInvalidRequest = 4,
};
// "unavailable", "key rejected", "payment required", "rate limited",
// "invalid request"; any other value "unavailable".
std::string_view ReasonText(Reason reason);
v1::FailureReason WriteReason(Reason reason);
Reason ReadReason(v1::FailureReason reason);

v1::Priority WritePriority(Priority priority);
Priority ReadPriority(v1::Priority priority);

// The caller should not try another connection.
base::Error NewStopError(Reason reason);
// The caller may go on with its next connection; retry_after is how long the
// failed one should rest (zero: no hint).
base::Error NewTryNextError(Reason reason, std::chrono::nanoseconds retry_after);
// Whether the first failure in err's chain is of the class.
bool IsTryNext(const base::Error& err);
bool IsStop(const base::Error& err);
// The reason of the first failure in the chain; Unavailable without one.
Reason GetReason(const base::Error& err);

// The failure frame of an error: its reason, its class, the rest rounded to
// whole milliseconds (halves away from zero) for try-next. The error's text
// stays in the plugin: a provider's message could carry what it was sent.
v1::ProviderFailure WriteFailure(const base::Error& err);

// A value a row field may take (a model, a reasoning level).
struct Option {
  std::string Value;
  std::string Title;
  std::string Group;
  friend bool operator==(const Option&, const Option&) = default;
};

}  // namespace quorl::plugin::sdk::connection
