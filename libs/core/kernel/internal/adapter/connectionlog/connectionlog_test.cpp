/*
 * Pins the exact line written for each failure reason, and that a stream already in a failed state
 * loses one line and no more.
 */
#include "core/kernel/internal/adapter/connectionlog/connectionlog.h"

#include <gtest/gtest.h>

#include <sstream>

namespace quorl::core::kernel::internal::adapter::connectionlog {
namespace {

using domain::connection::FailureReason;

TEST(LogNotices, OneLinePerSetAsideConnectionWithItsReason) {
  const struct {
    FailureReason reason;
    const char* text;
  } cases[] = {
      {FailureReason::kKeyRejected, "key rejected"},     {FailureReason::kPaymentRequired, "payment required"},
      {FailureReason::kRateLimited, "rate limited"},     {FailureReason::kInvalidRequest, "invalid request"},
      {FailureReason::kUnavailable, "unavailable"},      {static_cast<FailureReason>(9), "unavailable"},
  };
  // The last case casts 9, which none of the named reasons here stands for, and still expects
  // "unavailable", so a reason outside the table gives a readable line.
  for (const auto& c : cases) {
    std::ostringstream out;
    LogNotices(out).ReportSetAside(
        {.ConnectionID = "c1", .ConnectionName = "Work key", .Reason = c.reason, .NextName = "Local"});
    EXPECT_EQ(out.str(), std::string("connection Work key (c1) was set aside: ") + c.text + "; Local answered\n");
  }
}

TEST(LogNotices, AFailedWriteIsIgnoredAndTheNextLineStillGoesOut) {
  std::ostringstream out;
  // With badbit set the first write drops its text. ReportSetAside then clears the state, so the
  // second line is all the stream holds; it also shows that a notice without a Reason reads
  // "unavailable".
  out.setstate(std::ios::badbit);
  const LogNotices notices(out);
  notices.ReportSetAside({.ConnectionID = "c1", .ConnectionName = "A", .NextName = "B"});
  notices.ReportSetAside({.ConnectionID = "c2", .ConnectionName = "C", .NextName = "D"});
  EXPECT_EQ(out.str(), "connection C (c2) was set aside: unavailable; D answered\n");
}

}  // namespace
}  // namespace quorl::core::kernel::internal::adapter::connectionlog
