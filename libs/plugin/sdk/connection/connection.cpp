/*
 * Turns failures, priorities and calls into their wire and log forms. NewStopError and
 * NewTryNextError put a reason into a private error node; IsTryNext, IsStop and GetReason find
 * that node again through base::As, and WriteFailure builds the frame from it. An error without
 * such a node counts as unavailable and goes out as a stop. The conversions hold no state and map
 * values they don't know to unavailable or background.
 */
#include "plugin/sdk/connection/connection.h"

#include <nlohmann/json.hpp>

namespace quorl::plugin::sdk::connection {

namespace {

// The node that carries a failure's class and rest time along an error chain. Its type is local to
// this file, so other code reads it through the functions below. Message gives the reason's fixed
// text only, so nothing a provider said gets in.
class FailureNode final : public base::ErrorNode {
 public:
  FailureNode(Reason reason, bool try_next, std::chrono::nanoseconds retry_after)
      : reason_(reason), try_next_(try_next), retry_after_(retry_after) {}
  std::string Message() const override { return std::string(ReasonText(reason_)); }
  Reason reason() const { return reason_; }
  bool try_next() const { return try_next_; }
  std::chrono::nanoseconds retry_after() const { return retry_after_; }

 private:
  Reason reason_;
  bool try_next_;
  std::chrono::nanoseconds retry_after_;
};

}  // namespace

std::ostream& operator<<(std::ostream& os, const Secret&) { return os << Secret::kMasked; }

void to_json(nlohmann::json& json, const Secret&) { json = std::string(Secret::kMasked); }

void to_json(nlohmann::json& json, const Call& call) {
  // Caller has no entry in this form.
  json = nlohmann::json::object();
  json["priority"] = call.Priority == Priority::kInteractive ? "interactive" : "background";
  json["connectionId"] = call.ConnectionID;
  json["type"] = call.Type;
  // Absent fields become JSON null, while a present but empty map becomes {}; options follow the
  // same rule.
  json["fields"] = call.Fields ? nlohmann::json(*call.Fields) : nlohmann::json();
  nlohmann::json secrets = nlohmann::json::object();
  // Assigning the Secret itself, not its Value, is what puts the mask in the output.
  for (const auto& [key, secret] : call.Secrets) secrets[key] = secret;
  json["secrets"] = std::move(secrets);
  json["options"] = call.Options ? nlohmann::json(*call.Options) : nlohmann::json();
}

std::ostream& operator<<(std::ostream& os, const Call& call) {
  nlohmann::json json = call;
  return os << json.dump();
}

std::string_view ReasonText(Reason reason) {
  switch (reason) {
    case Reason::kKeyRejected: return "key rejected";
    case Reason::kPaymentRequired: return "payment required";
    case Reason::kRateLimited: return "rate limited";
    case Reason::kInvalidRequest: return "invalid request";
    default: return "unavailable";
  }
}

v1::FailureReason WriteReason(Reason reason) {
  switch (reason) {
    case Reason::kKeyRejected: return v1::FAILURE_REASON_REJECTED_KEY;
    case Reason::kPaymentRequired: return v1::FAILURE_REASON_PAYMENT_REQUIRED;
    case Reason::kRateLimited: return v1::FAILURE_REASON_RATE_LIMITED;
    case Reason::kInvalidRequest: return v1::FAILURE_REASON_INVALID_REQUEST;
    default: return v1::FAILURE_REASON_UNAVAILABLE;
  }
}

Reason ReadReason(v1::FailureReason reason) {
  switch (reason) {
    case v1::FAILURE_REASON_REJECTED_KEY: return Reason::kKeyRejected;
    case v1::FAILURE_REASON_PAYMENT_REQUIRED: return Reason::kPaymentRequired;
    case v1::FAILURE_REASON_RATE_LIMITED: return Reason::kRateLimited;
    case v1::FAILURE_REASON_INVALID_REQUEST: return Reason::kInvalidRequest;
    default: return Reason::kUnavailable;
  }
}

v1::Priority WritePriority(Priority priority) {
  return priority == Priority::kInteractive ? v1::PRIORITY_INTERACTIVE : v1::PRIORITY_BACKGROUND;
}

Priority ReadPriority(v1::Priority priority) {
  return priority == v1::PRIORITY_INTERACTIVE ? Priority::kInteractive : Priority::kBackground;
}

base::Error NewStopError(Reason reason) {
  return base::MakeError<FailureNode>(reason, false, std::chrono::nanoseconds(0));
}

base::Error NewTryNextError(Reason reason, std::chrono::nanoseconds retry_after) {
  return base::MakeError<FailureNode>(reason, true, retry_after);
}

bool IsTryNext(const base::Error& err) {
  const auto* failure = base::As<FailureNode>(err);
  return failure && failure->try_next();
}

bool IsStop(const base::Error& err) {
  // Not the negation of IsTryNext: an error without a failure node is neither.
  const auto* failure = base::As<FailureNode>(err);
  return failure && !failure->try_next();
}

Reason GetReason(const base::Error& err) {
  const auto* failure = base::As<FailureNode>(err);
  return failure ? failure->reason() : Reason::kUnavailable;
}

v1::ProviderFailure WriteFailure(const base::Error& err) {
  v1::ProviderFailure msg;
  msg.set_reason(WriteReason(GetReason(err)));
  const auto* failure = base::As<FailureNode>(err);
  if (failure && failure->try_next()) {
    msg.set_kind(v1::FAILURE_KIND_TRY_NEXT);
    // Whole milliseconds, halves away from zero.
    const int64_t ns = failure->retry_after().count();
    // Division truncates toward zero and the remainder keeps the sign: 2,500,000 ns gives 2 and
    // 500,000, so 3; 2,499,000 ns gives 2 and 499,000, so 2; -2,500,000 ns gives -2 and -500,000,
    // so -3.
    int64_t ms = ns / 1'000'000;
    const int64_t rest = ns % 1'000'000;
    if (rest >= 500'000) ++ms;
    if (rest <= -500'000) --ms;
    msg.set_retry_after_ms(ms);
  } else {
    msg.set_kind(v1::FAILURE_KIND_STOP);
  }
  return msg;
}

}  // namespace quorl::plugin::sdk::connection
