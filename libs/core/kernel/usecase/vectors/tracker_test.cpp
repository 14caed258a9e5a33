/*
 * Runs the tracker on one thread, with a local result and mutex, and checks which sources the
 * reports name as batches enter and leave.
 */
#include "core/kernel/usecase/vectors/tracker.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorl::core::kernel::usecase::vectors {
namespace {

using Paths = std::vector<std::string>;

struct Reports {
  std::vector<EmbedResult> got;
  port::vaultport::EmbedProgressFunc func() {
    return [this](const EmbedResult& r) { got.push_back(r); };
  }
};

TEST(TrackerTest, ActiveSourcesAreThoseOfTheOldestBatchesOnePerWorker) {
  EmbedResult res;
  std::mutex mu;
  Reports reports;
  Tracker t(reports.func(), 2, res, mu);
  EXPECT_EQ(t.Enter({"a", "b"}), 1u);
  EXPECT_EQ(t.Enter({"b"}), 2u);
  EXPECT_EQ(t.Enter({"c"}), 3u);
  // Batch 3 is beyond the 2 workers, so c is missing, and b, held by batches 1 and 2, is listed
  // once.
  t.Publish(nullptr);
  EXPECT_EQ(reports.got.back().Active, (Paths{"a", "b"}));
  EXPECT_EQ(reports.got.back().CurrentSource, "a");

  // Leaving the middle batch keeps the others in order.
  t.Leave(2);
  // Batch 3 moves up into the second worker's place, which brings in c.
  EXPECT_EQ(t.GetActiveSources(), (Paths{"a", "b", "c"}));
  t.Leave(99);
  EXPECT_EQ(t.GetActiveSources(), (Paths{"a", "b", "c"}));

  // While batches fly the next path does not take the current source.
  t.PublishNext("z");
  EXPECT_EQ(reports.got.back().CurrentSource, "a");
  t.Leave(1);
  // Batch 3 was the last in flight, so no active source replaces the cleared one.
  t.Withdraw(3);
  EXPECT_TRUE(t.IsIdle());
  EXPECT_EQ(reports.got.back().CurrentSource, "");
  EXPECT_TRUE(reports.got.back().Active.empty());
  t.PublishNext("z");
  EXPECT_EQ(reports.got.back().CurrentSource, "z");
  // Earlier reports keep their own lists.
  EXPECT_EQ(reports.got.front().Active, (Paths{"a", "b"}));
}

TEST(TrackerTest, WithoutAProgressFunctionTheResultStillFollows) {
  EmbedResult res;
  std::mutex mu;
  Tracker t(nullptr, 1, res, mu);
  const uint64_t id = t.Enter({"x"});
  t.Publish([](EmbedResult& r) { r.Embedded += 3; });
  EXPECT_EQ(res.Active, (Paths{"x"}));
  EXPECT_EQ(res.CurrentSource, "x");
  t.Leave(id);
  // With nothing in flight a plain Publish empties the active list but leaves the current source;
  // clearing that is left to Withdraw.
  t.Publish(nullptr);
  EXPECT_TRUE(res.Active.empty());
  EXPECT_EQ(res.CurrentSource, "x");  // the last path set stays
  EXPECT_EQ(res.Embedded, 3);
}

}  // namespace
}  // namespace quorl::core::kernel::usecase::vectors
