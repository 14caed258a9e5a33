/*
 * Checks how configuration values become limits by sending whole tables through Read(), so key
 * lookup and parsing are tested together. Each row pairs an input map with the complete Limits
 * expected, which shows that a bad value changes its own field alone. The comparison uses the
 * defaulted equality of Limits, so a field added to that struct is compared here too.
 */
#include "plugin/sdk/performance/performance.h"

#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include <gtest/gtest.h>

namespace quorl::plugin::sdk::performance {
namespace {

TEST(PerformanceTest, StartsBalancedOnOneGentleThread) {
  EXPECT_EQ(Read(), (Limits{.Profile = "balanced", .Threads = 1, .Nice = 10}));
  // With an empty map each lookup gives nullopt, which is what Read() passes directly.
  EXPECT_EQ(Read(std::map<std::string, std::string>{}), Read());
}

TEST(PerformanceTest, EachValueFallsBackOnItsOwn) {
  struct Case {
    std::map<std::string, std::string> values;
    Limits want;
  };
  // The expected limits are filled by position: profile, threads, niceness. The twenty-digit
  // thread count does not fit an int, so parsing fails and gives 1 rather than a clamped maximum.
  // Niceness has no range check, so 40 passes through.
  const std::vector<Case> cases = {
      {{{"host.performanceProfile", "maximum"}}, {"maximum", 1, 10}},
      {{{"host.performanceProfile", "eco"}}, {"eco", 1, 10}},
      {{{"host.performanceProfile", "low"}}, {"low", 1, 10}},
      {{{"host.performanceProfile", "high"}}, {"high", 1, 10}},
      {{{"host.performanceProfile", "HIGH"}}, {"balanced", 1, 10}},
      {{{"host.performanceProfile", "balanced"}}, {"balanced", 1, 10}},
      {{{"host.performanceProfile", ""}}, {"balanced", 1, 10}},
      {{{"host.performanceProfile", " high"}}, {"balanced", 1, 10}},
      {{{"host.performanceThreads", "8"}}, {"balanced", 8, 10}},
      {{{"host.performanceThreads", "+8"}}, {"balanced", 8, 10}},
      {{{"host.performanceThreads", "0"}}, {"balanced", 1, 10}},
      {{{"host.performanceThreads", "-2"}}, {"balanced", 1, 10}},
      {{{"host.performanceThreads", "four"}}, {"balanced", 1, 10}},
      {{{"host.performanceThreads", "8 "}}, {"balanced", 1, 10}},
      {{{"host.performanceThreads", "2.5"}}, {"balanced", 1, 10}},
      {{{"host.performanceThreads", "99999999999999999999"}}, {"balanced", 1, 10}},
      {{{"host.performanceNice", "-5"}}, {"balanced", 1, -5}},
      {{{"host.performanceNice", "0"}}, {"balanced", 1, 0}},
      {{{"host.performanceNice", "40"}}, {"balanced", 1, 40}},
      {{{"host.performanceNice", ""}}, {"balanced", 1, 10}},
      {{{"host.performanceNice", "+-5"}}, {"balanced", 1, 10}},
      {{{"host.performanceNice", "gentle"}}, {"balanced", 1, 10}},
      {{{"host.performanceProfile", "eco"}, {"host.performanceThreads", "x"}, {"host.performanceNice", "19"}},
       {"eco", 1, 19}},
      {{{"performanceThreads", "8"}, {"host.performanceThreads ", "8"}}, {"balanced", 1, 10}},
  };
  for (const Case& c : cases) {
    std::string trace;
    for (const auto& [k, v] : c.values) trace += k + "=" + v + ";";
    // Names the failing row by its entries, as in "host.performanceThreads=8 ;" for the value with
    // a trailing space.
    SCOPED_TRACE(trace);
    EXPECT_EQ(Read(c.values), c.want);
  }
}

TEST(PerformanceTest, ReadsAnyTableOfTexts) {
  // Read looks up with a std::string, so a hash map without transparent lookup works as well.
  const std::unordered_map<std::string, std::string> values = {{"host.performanceThreads", "3"}};
  EXPECT_EQ(Read(values).Threads, 3);
}

}  // namespace
}  // namespace quorl::plugin::sdk::performance
