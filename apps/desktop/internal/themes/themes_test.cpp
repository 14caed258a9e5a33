/*
 * Gives Report an unset error and then a set one on the same stream, so the final text holds the
 * second call's line alone.
 */
#include "desktop/internal/themes/themes.h"

#include <sstream>

#include <gtest/gtest.h>

namespace quorl::desktop::internal::themes {
namespace {

TEST(ThemesReportTest, OneLineForAFailureNothingOtherwise) {
  std::ostringstream out;
  Report(out, base::Error());
  EXPECT_EQ(out.str(), "");
  Report(out, base::NewError("read theme dark.json: unexpected end"));
  EXPECT_EQ(out.str(), "themes: read theme dark.json: unexpected end\n");
}

}  // namespace
}  // namespace quorl::desktop::internal::themes
