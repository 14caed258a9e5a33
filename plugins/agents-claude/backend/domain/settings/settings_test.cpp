/*
 * Covers how pushes add up in one Settings object and that concurrent readers do not see half a
 * push. In the table each step builds on the state the earlier ones left, so the order of the rows
 * matters.
 */
#include "agents-claude/backend/domain/settings/settings.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace quorl::plugins::agents_claude::backend::domain::settings {
namespace {

using std::chrono::seconds;

TEST(SettingsTest, PushesApplyOnlyWhatTheyCarry) {
  struct Step {
    std::map<std::string, std::string> push;
    Values want;
  };
  // A key that is absent keeps its value: the path of the second row lasts until the last one
  // clears it. An unreadable timeout such as "abc" replaces the 90 seconds with an empty one.
  const std::vector<Step> steps = {
      {{}, {"", false, {}}},
      {{{"executablePath", "  /opt/claude bin/claude \t"}, {"requestTimeout", "90"}, {"readsHooksAndSkills", "true"}},
       {"/opt/claude bin/claude", true, seconds(90)}},
      {{{"requestTimeout", "abc"}}, {"/opt/claude bin/claude", true, {}}},
      {{{"readsHooksAndSkills", "True"}}, {"/opt/claude bin/claude", false, {}}},
      {{{"readsHooksAndSkills", "true"}, {"other", "x"}}, {"/opt/claude bin/claude", true, {}}},
      {{{"readsHooksAndSkills", " true"}}, {"/opt/claude bin/claude", false, {}}},
      {{{"readsHooksAndSkills", "yes"}}, {"/opt/claude bin/claude", false, {}}},
      {{{"readsHooksAndSkills", "1"}}, {"/opt/claude bin/claude", false, {}}},
      {{{"executablePath", ""}, {"requestTimeout", " 30 "}}, {"", false, seconds(30)}},
  };
  Settings settings;
  for (size_t i = 0; i < steps.size(); ++i) {
    settings.Apply(steps[i].push);
    EXPECT_EQ(settings.Get(), steps[i].want) << "step " << i;
  }
}

// Readers see a push whole: both keys of one push change together.
TEST(SettingsTest, ReadersSeeAPushWhole) {
  Settings settings;
  std::atomic<bool> done = false;
  std::thread writer([&] {
    for (int i = 0; i < 2000; ++i) {
      // Odd rounds push "/a" with true and even ones "/b" with false, so a mix of the two would
      // show.
      const bool odd = i % 2 == 1;
      settings.Apply({{"executablePath", odd ? "/a" : "/b"}, {"readsHooksAndSkills", odd ? "true" : "false"}});
    }
    done = true;
  });
  while (!done) {
    const Values v = settings.Get();
    // Until the first push lands the path is empty and there is no pair to compare.
    if (!v.ExecutablePath.empty()) {
      ASSERT_EQ(v.ExecutablePath == "/a", v.MayReadHooks);
    }
  }
  writer.join();
}

}  // namespace
}  // namespace quorl::plugins::agents_claude::backend::domain::settings
