/*
 * Sends three pushes to one Settings and reads the timeout after each, telling an absent key
 * (value kept) from an unreadable one (value reset).
 */
#include "agents-acp/backend/domain/settings/settings.h"

#include <gtest/gtest.h>

namespace quorl::plugins::agents_acp::backend::domain::settings {
namespace {

using namespace std::chrono_literals;

TEST(SettingsTest, PushesSetOnlyWhatTheyCarry) {
  Settings settings;
  EXPECT_EQ(settings.RequestTimeout(), 0ns);
  settings.Apply({{"requestTimeout", " 30 "}, {"executablePath", "/bin/x"}});
  EXPECT_EQ(settings.RequestTimeout(), 30s);
  settings.Apply({{"other", "1"}});
  EXPECT_EQ(settings.RequestTimeout(), 30s);
  // Present but not a number: the timeout drops to 0, which its users read as 120 s, instead of
  // staying at 30 s.
  settings.Apply({{"requestTimeout", "soon"}});
  EXPECT_EQ(settings.RequestTimeout(), 0ns);
}

}  // namespace
}  // namespace quorl::plugins::agents_acp::backend::domain::settings
