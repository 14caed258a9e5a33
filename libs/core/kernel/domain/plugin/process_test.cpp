/*
 * Checks that IsSameStatus notices a change in any single field it tries, and which plugin health
 * keys count as core. The first test builds a fresh sample for each case, changes one thing in it
 * and compares it with an untouched sample, so no case depends on another.
 */
#include "core/kernel/domain/plugin/process.h"

#include <gtest/gtest.h>

#include <functional>

#include "core/kernel/domain/plugin/contributions.h"

namespace quorl::core::kernel::domain::plugin {
namespace {

// IdleStopTime and IsInProcess stay at their defaults, so that the cases below can change them.
ProcessStatus Sample() {
  ProcessStatus s;
  s.Process.PluginID = "a.p";
  s.Process.StartTime = base::Time::FromUnixMillis(1000);
  s.Process.LastUseTime = base::Time::FromUnixMillis(2000);
  s.Process.LeaseCount = 2;
  s.Process.StartedBy = {"Search", "", "", "search"};
  s.Process.Holders = {{"Search", "", "", "search"}, {"Chat", "b.p", "c1", "chat"}};
  s.PluginName = "A";
  s.Health = Severity::kWarning;
  s.HealthText = "slow";
  return s;
}

TEST(ProcessStatusTest, SameOnlyWhenEveryFieldIsEqual) {
  EXPECT_TRUE(IsSameStatus(Sample(), Sample()));
  // Two of the times are chosen to be close: the start time moves from 1000 ms to one nanosecond
  // more, and an idle stop at Unix time 0 must still differ from an unset one.
  const std::vector<std::pair<const char*, std::function<void(ProcessStatus&)>>> changes = {
      {"holder order", [](ProcessStatus& s) { std::swap(s.Process.Holders[0], s.Process.Holders[1]); }},
      {"holder why", [](ProcessStatus& s) { s.Process.Holders[1].Why = "other"; }},
      {"one holder fewer", [](ProcessStatus& s) { s.Process.Holders.pop_back(); }},
      {"started by", [](ProcessStatus& s) { s.Process.StartedBy.ConnectionID = "c"; }},
      {"idle stop set", [](ProcessStatus& s) { s.Process.IdleStopTime = base::Time::FromUnixMillis(0); }},
      {"start time", [](ProcessStatus& s) { s.Process.StartTime = base::Time::FromUnixNanos(1'000'000'001); }},
      {"lease count", [](ProcessStatus& s) { s.Process.LeaseCount = 1; }},
      {"in process", [](ProcessStatus& s) { s.Process.IsInProcess = true; }},
      {"name", [](ProcessStatus& s) { s.PluginName = "B"; }},
      {"health", [](ProcessStatus& s) { s.Health = Severity::kError; }},
      {"health text", [](ProcessStatus& s) { s.HealthText = "slower"; }},
  };
  for (const auto& [name, change] : changes) {
    ProcessStatus other = Sample();
    change(other);
    EXPECT_FALSE(IsSameStatus(Sample(), other)) << name;
  }
}

TEST(HealthKeyTest, CoreKeys) {
  for (const char* key : {"start", "configure", "search"}) EXPECT_TRUE(IsCoreHealthKey(key)) << key;
  // The match is exact: case counts, and a longer word that begins with a core key is not one.
  for (const char* key : {"", "Start", "searches", "model"}) EXPECT_FALSE(IsCoreHealthKey(key)) << key;
}

}  // namespace
}  // namespace quorl::core::kernel::domain::plugin
