/*
 * Checks that ScopeExit runs its function once on both an early and a normal return, and not at
 * all after Dismiss.
 */
#include "base/scope_exit.h"

#include <gtest/gtest.h>

#include "base/result.h"

namespace quorl::base {
namespace {

Result<void> FailsHalfWay(int& depth, bool fail) {
  ++depth;
  ScopeExit restore([&] { --depth; });
  if (fail) return std::unexpected(NewError("stopped"));
  return {};
}

TEST(ScopeExitTest, RunsOnceOnEveryWayOutUnlessDismissed) {
  int depth = 0;
  EXPECT_FALSE(FailsHalfWay(depth, true).has_value());
  EXPECT_EQ(depth, 0);
  EXPECT_TRUE(FailsHalfWay(depth, false).has_value());
  EXPECT_EQ(depth, 0);

  int runs = 0;
  {
    ScopeExit kept([&] { ++runs; });
    ScopeExit handed_on([&] { runs += 10; });
    handed_on.Dismiss();
  }
  // Only kept has run; the dismissed guard would have made this 11.
  EXPECT_EQ(runs, 1);
}

}  // namespace
}  // namespace quorl::base
