/*
 * Checks the exact selector text for ordinary and empty input and the refusal of infinity and NaN.
 */
#include "tools-media-importer/backend/domain/selector/selector.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace quorl::plugins::tools_media_importer::backend::domain::selector {
namespace {

TEST(EncodeTime, Table) {
  const std::vector<std::pair<std::vector<double>, std::string>> cases = {
      {{12.5, 15}, R"({"t":[12.5,15]})"},
      {{0, 1}, R"({"t":[0,1]})"},
      {{1, 2.5}, R"({"t":[1,2.5]})"},
      {{0.001, 3723.456}, R"({"t":[0.001,3723.456]})"},
      {{}, "{}"},
  };
  // A failed call turns into "?", which matches no expected text, so it shows up as a mismatch.
  for (const auto& [t, want] : cases) EXPECT_EQ(EncodeTime(t).value_or("?"), want);
  // The infinity comes second, so the call has to fail even after output was begun.
  const std::vector<double> bad = {1, std::numeric_limits<double>::infinity()};
  EXPECT_FALSE(EncodeTime(bad).has_value());
  const std::vector<double> nan = {std::nan("")};
  EXPECT_FALSE(EncodeTime(nan).has_value());
}

}  // namespace
}  // namespace quorl::plugins::tools_media_importer::backend::domain::selector
