/*
 * Builds the two kinds of failure and finds them again inside an error. The reason supplies the
 * message, so no text from a model service can enter through it.
 */
#include "connections-llm/backend/domain/failure/failure.h"

#include <memory>
#include <string>

namespace quorl::plugins::connections_llm::backend::domain::failure {

std::string_view ReasonText(Reason reason) {
  switch (reason) {
    case Reason::kKeyRejected: return "key rejected";
    case Reason::kPaymentRequired: return "payment required";
    case Reason::kRateLimited: return "rate limited";
    case Reason::kInvalidRequest: return "invalid request";
    // Leaves the switch for the shared return below, which also covers a value outside the enum.
    case Reason::kUnavailable: break;
  }
  return "unavailable";
}

std::string Failure::Message() const { return std::string(ReasonText(reason_)); }

base::Error NewStopError(Reason reason) {
  return base::Error(std::make_shared<Failure>(false, reason, std::chrono::milliseconds(0)));
}

base::Error NewTryNextError(Reason reason, std::chrono::milliseconds retry_after) {
  // A negative delay counts as none: -5 ms becomes 0.
  if (retry_after.count() < 0) retry_after = {};
  return base::Error(std::make_shared<Failure>(true, reason, retry_after));
}

const Failure* Find(const base::Error& err) { return base::As<Failure>(err); }

bool IsTryNext(const base::Error& err) {
  const Failure* f = Find(err);
  return f != nullptr && f->IsTryNext();
}

// Not the opposite of IsTryNext: an error that holds no Failure is neither.
bool IsStop(const base::Error& err) {
  const Failure* f = Find(err);
  return f != nullptr && !f->IsTryNext();
}

}  // namespace quorl::plugins::connections_llm::backend::domain::failure
