// How one failed model call tells the host what to do next: try the next
// connection row, or stop. Only the kind, the reason and the delay travel to
// the host; the text of an error is the reason's text.
#pragma once

#include <chrono>
#include <string_view>

#include "base/error.h"

namespace quorl::plugins::connections_llm::backend::domain::failure {

enum class Reason { kUnavailable, kKeyRejected, kPaymentRequired, kRateLimited, kInvalidRequest };

// "unavailable", "key rejected", "payment required", "rate limited",
// "invalid request".
std::string_view ReasonText(Reason reason);

class Failure final : public base::ErrorNode {
 public:
  Failure(bool try_next, Reason reason, std::chrono::milliseconds retry_after)
      : try_next_(try_next), reason_(reason), retry_after_(retry_after) {}
  std::string Message() const override;
  bool IsTryNext() const { return try_next_; }
  Reason GetReason() const { return reason_; }
  std::chrono::milliseconds RetryAfter() const { return retry_after_; }

 private:
  bool try_next_;
  Reason reason_;
  std::chrono::milliseconds retry_after_;
};

base::Error NewStopError(Reason reason);
base::Error NewTryNextError(Reason reason, std::chrono::milliseconds retry_after = {});

// The failure anywhere inside err, or null.
const Failure* Find(const base::Error& err);
bool IsTryNext(const base::Error& err);
bool IsStop(const base::Error& err);

}  // namespace quorl::plugins::connections_llm::backend::domain::failure
