/*
 * Runs ParseSeconds over a table of accepted and refused texts, then checks the fallback in
 * OrDefault.
 */
#include "plugin/agents/settings/settings.h"

#include <gtest/gtest.h>

#include <vector>

namespace quorl::plugin::agents::settings {
namespace {

using std::chrono::milliseconds;
using std::chrono::nanoseconds;
using std::chrono::seconds;

TEST(ParseSecondsTest, Table) {
  struct Case {
    std::string_view text;
    nanoseconds want;
  };
  // A refused text and a plain zero both want {}, zero nanoseconds. "0x10" is refused because
  // reading stops after the "0".
  const std::vector<Case> cases = {
      {"90", seconds(90)},
      {" 30 ", seconds(30)},
      {"\t1e3\n", seconds(1000)},
      {"0.5", milliseconds(500)},
      {"", {}},
      {"   ", {}},
      {"0", {}},
      {"-3", {}},
      {"abc", {}},
      {"NaN", {}},
      {"nan", {}},
      {"Inf", {}},
      {"-Inf", {}},
      {"1e400", {}},
      {"9223372036", {}},
      {"1e-10", {}},
      {"12s", {}},
      {"0x10", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseSeconds(c.text), c.want) << "\"" << c.text << "\"";
  // Just below the overflow bound is taken (a double near 2^63 is not exact).
  EXPECT_GT(ParseSeconds("9223372035.5"), seconds(9223372035));
}

TEST(OrDefaultTest, ZeroIsTheDefault) {
  // Zero is also what ParseSeconds gives for an unreadable text, so such a timeout ends up as 120
  // seconds too.
  EXPECT_EQ(OrDefault(nanoseconds(0)), seconds(120));
  EXPECT_EQ(OrDefault(seconds(5)), seconds(5));
}

}  // namespace
}  // namespace quorl::plugin::agents::settings
