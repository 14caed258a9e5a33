/*
 * Checks when a record's stopped signal ends and that changing what a read returned leaves the
 * store as it was. Each test fills its own Store with records from Kept and runs on one thread, so
 * a signal is expected to have ended by the time the store call returns.
 */
#include "core/kernel/usecase/searchrun/store.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorl::core::kernel::usecase::searchrun {
namespace {

Record Kept(std::string id, bool running, int results = 0) {
  Record r;
  r.ID = std::move(id);
  r.IsRunning = running;
  // The results are default-made; the tests look at their number alone.
  r.Results.Results.resize(static_cast<size_t>(results));
  return r;
}

TEST(StoreTest, TheStoppedSignalFiresOnceTheRecordStopsOrLeaves) {
  Store store;
  const base::Context finished = store.AddSearch(Kept("finished", false));
  const base::Context running = store.AddSearch(Kept("running", true));
  const base::Context removed = store.AddSearch(Kept("removed", true));
  EXPECT_TRUE(finished.Done());
  EXPECT_FALSE(running.Done());

  // A change that keeps it running fires nothing.
  ASSERT_TRUE(store.ChangeSearch("running", [](Record& r) { r.Holders = 2; }));
  EXPECT_FALSE(running.Done());
  ASSERT_TRUE(store.ChangeSearch("running", [](Record& r) { r.IsRunning = false; }));
  EXPECT_TRUE(running.Done());
  EXPECT_EQ(store.FindSearch("running")->Record.Holders, 2);

  // The second id has no record, which checks that a removal skips unknown ids.
  const std::string ids[] = {"removed", "never stored"};
  store.RemoveSearches(ids);
  EXPECT_TRUE(removed.Done());
  EXPECT_FALSE(store.FindSearch("removed").has_value());
  // For a missing id the change itself must not be called, so calling it fails the test.
  EXPECT_FALSE(store.ChangeSearch("removed", [](Record&) { ADD_FAILURE() << "changed a removed record"; }));
}

TEST(StoreTest, ReadsAnswerCopies) {
  Store store;
  (void)store.AddSearch(Kept("a", false, 3));
  std::optional<Found> found = store.FindSearch("a");
  ASSERT_TRUE(found.has_value());
  found->Record.Results.Results.clear();
  EXPECT_EQ(store.FindSearch("a")->Record.Results.Results.size(), 3u);
  EXPECT_EQ(store.ListSearches().at(0).Results.Results.size(), 3u);
  const std::vector<Record> light = store.ListSearchesWithoutResults();
  ASSERT_EQ(light.size(), 1u);
  EXPECT_EQ(light[0].ID, "a");
  EXPECT_TRUE(light[0].Results.Results.empty());
}

}  // namespace
}  // namespace quorl::core::kernel::usecase::searchrun
