#include "pdfworkers.h"

#include <gtest/gtest.h>

namespace quorl::plugins::readers_pdf::backend::internal::adapter::pdfworkers {
namespace {

TEST(ReportTest, OneLineNamingThePlugin) {
  EXPECT_EQ(FormatReport("close the worker pool", base::NewError("busy")), "readers-pdf: close the worker pool: busy\n");
  EXPECT_EQ(FormatReport("close the worker pool", base::Error()), "");
}

TEST(NewTest, StartsAndFollowsTheThreadCount) {
  auto workers = New(nullptr);
  auto lease = workers->GetWorker();
  ASSERT_TRUE(lease) << lease.error().Message();
  ASSERT_TRUE(workers->PutWorker(std::move(*lease)));
  for (const auto& settings : std::vector<std::map<std::string, std::string>>{
           {{"host.performanceThreads", "3"}}, {{"host.performanceThreads", "x"}}, {}}) {
    Configure(*workers, settings);
    auto again = workers->GetWorker();
    ASSERT_TRUE(again) << again.error().Message();
    ASSERT_TRUE(workers->PutWorker(std::move(*again)));
  }
}

}  // namespace
}  // namespace quorl::plugins::readers_pdf::backend::internal::adapter::pdfworkers
