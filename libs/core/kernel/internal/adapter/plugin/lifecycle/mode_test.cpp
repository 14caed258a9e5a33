#include "core/kernel/internal/adapter/plugin/lifecycle/mode.h"

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "base/testing/eventually.h"

namespace quorl::core::kernel::internal::adapter::plugin::lifecycle {
namespace {

using base::testing::Eventually;

TEST(ModeTest, ClosedForGoodAndVaultPath) {
  Mode mode;
  EXPECT_FALSE(mode.IsClosed());
  EXPECT_EQ(mode.GetVaultPath(), "");
  mode.SetVaultPath("/v");
  mode.Close();
  mode.SetSafe(true);
  mode.SetSafe(false);
  EXPECT_TRUE(mode.IsClosed());
  EXPECT_FALSE(mode.IsSafeMode());
  EXPECT_EQ(mode.GetVaultPath(), "/v");
}

TEST(ScanGateTest, RescanWaitsForStartsUnderWay) {
  ScanGate gate;
  std::atomic<int> order{0};
  std::atomic<int> startEnded{0}, scanRan{0};
  auto start = gate.Start();  // a start under way
  auto other = gate.Start();  // starts do not wait for each other
  std::thread scan([&] {
    auto held = gate.Scan();
    scanRan = ++order;
  });
  // The scan cannot get in while starts hold the gate.
  EXPECT_FALSE(Eventually([&] { return scanRan.load() != 0; }, std::chrono::milliseconds(50)));
  other.unlock();
  startEnded = ++order;
  start.unlock();
  scan.join();
  EXPECT_EQ(startEnded, 1);
  EXPECT_EQ(scanRan, 2);
}

}  // namespace
}  // namespace quorl::core::kernel::internal::adapter::plugin::lifecycle
