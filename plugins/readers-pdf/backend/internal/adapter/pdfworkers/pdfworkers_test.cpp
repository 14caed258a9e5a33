/*
 * Checks that the PDF pool starts and that pushed settings change its size. One test borrows real
 * workers across several pushes, the other swaps in a starter that records the size it is asked
 * for and then fails.
 */
#include "readers-pdf/backend/internal/adapter/pdfworkers/pdfworkers.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace quorl::plugins::readers_pdf::backend::internal::adapter::pdfworkers {
namespace {

TEST(NewTest, StartsAndFollowsTheThreadCount) {
  // An empty timer function is allowed and means that idle workers are not released.
  auto workers = New(nullptr);
  auto lease = workers->GetWorker();
  ASSERT_TRUE(lease) << lease.error().Message();
  // The worker goes back before the next push, so each round starts with none on loan.
  ASSERT_TRUE(workers->PutWorker(std::move(*lease)));
  for (const auto& settings : std::vector<std::map<std::string, std::string>>{
           {{"host.performanceThreads", "3"}}, {{"host.performanceThreads", "x"}}, {}}) {
    Configure(*workers, settings);
    auto again = workers->GetWorker();
    ASSERT_TRUE(again) << again.error().Message();
    ASSERT_TRUE(workers->PutWorker(std::move(*again)));
  }
}

TEST(ConfigureTest, EachPushSetsThePoolSizeByItself) {
  std::vector<int> sizes;
  pdf::WorkersOptions options;
  options.Size = 2;
  options.Idle = 2;
  // The pool is never started for real: its size is what is asked for.
  class Sizes final : public pdf::PoolStarter {
   public:
    explicit Sizes(std::vector<int>& sizes) : sizes_(sizes) {}
    base::Result<std::shared_ptr<pdf::Pool>> Start(const pdf::PoolConfig& config) override {
      sizes_.push_back(config.MaxTotal);
      return base::Fail(base::NewError("no engines here"));
    }

   private:
    std::vector<int>& sizes_;
  } starter(sizes);
  // The options hold a plain pointer, so the starter is declared before the pool and outlives it.
  options.StartPool = &starter;
  pdf::Workers workers(options);
  struct Case {
    std::map<std::string, std::string> settings;
    int want;
  };
  const Case cases[] = {
      {{{"host.performanceThreads", "4"}}, 4},
      {{}, 1},  // a push without the count is one worker, not the last count
      {{{"host.performanceThreads", "3"}}, 3},
      {{{"host.performanceThreads", "x"}}, 1},
      {{{"host.performanceThreads", "0"}}, 1},
  };
  for (const Case& c : cases) {
    Configure(workers, c.settings);
    // Asking for a worker is what makes the pool call the starter. The request must fail, as the
    // starter does, but the size has been recorded by then.
    EXPECT_FALSE(workers.GetWorker());
    ASSERT_FALSE(sizes.empty());
    EXPECT_EQ(sizes.back(), c.want) << ::testing::PrintToString(c.settings);
  }
}

}  // namespace
}  // namespace quorl::plugins::readers_pdf::backend::internal::adapter::pdfworkers
