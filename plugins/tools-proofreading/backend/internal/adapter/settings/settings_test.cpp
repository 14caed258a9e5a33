/*
 * Checks the settings store through its two public methods: the defaults, then a good push, a
 * series of refused ones and pushes that name a single key.
 */
#include "tools-proofreading/backend/internal/adapter/settings/settings.h"

#include <gtest/gtest.h>

namespace {

namespace settings = quorl::plugins::tools_proofreading::backend::internal::adapter::settings;
using quorl::plugins::tools_proofreading::backend::domain::settings::Config;

TEST(SettingsStore, StartsAtTheDefaults) {
  settings::Store store;
  EXPECT_EQ(store.GetRunConfig(), (Config{.BatchSize = 40, .Overlap = 4, .InFlight = 4, .MaxEditDistance = 0.3}));
}

TEST(SettingsStore, BadValuesKeepTheCurrentOne) {
  settings::Store store;
  // Zero is the lowest value allowed for overlap and maxEditDistance, so this push also tests
  // those two limits.
  store.Update({{"batchSize", "12"}, {"overlap", "0"}, {"inFlight", "8"}, {"maxEditDistance", "0"}});
  const Config set{.BatchSize = 12, .Overlap = 0, .InFlight = 8, .MaxEditDistance = 0};
  EXPECT_EQ(store.GetRunConfig(), set);
  // One bad value each: below the minimum, trailing or leading characters, empty, a fraction for
  // an integer, not finite, or too large for int64_t.
  struct Case {
    std::string key, value;
  } refused[] = {
      {"batchSize", "0"},  {"batchSize", "-3"}, {"batchSize", "7x"}, {"batchSize", " 7"}, {"batchSize", ""},
      {"overlap", "-1"},   {"inFlight", "0"},   {"inFlight", "2.5"}, {"maxEditDistance", "abc"},
      {"maxEditDistance", "-0.1"}, {"maxEditDistance", "nan"}, {"maxEditDistance", "inf"},
      {"batchSize", "99999999999999999999"},
  };
  for (const Case& c : refused) {
    // The store is not reset between cases, so a value wrongly accepted would also fail the cases
    // after it.
    store.Update({{c.key, c.value}});
    EXPECT_EQ(store.GetRunConfig(), set) << c.key << "=" << c.value;
  }
  // A push without a key keeps what the last push set.
  store.Update({{"batchSize", "20"}});
  EXPECT_EQ(store.GetRunConfig().InFlight, 8);
  EXPECT_EQ(store.GetRunConfig().BatchSize, 20);
  store.Update({{"maxEditDistance", "0.45"}});
  EXPECT_EQ(store.GetRunConfig().MaxEditDistance, 0.45);
}

}  // namespace
