#include "core/kernel/port/vaultport/vaultport.h"

#include <gtest/gtest.h>

namespace quorl::core::kernel::port::vaultport {
namespace {

TEST(WriteAdmissionTest, AbsentAdmitsAndAGateDecides) {
  auto admitted = Begin(WriteAdmission());
  ASSERT_TRUE(admitted);
  (*admitted)();

  const base::Error closing = base::NewError("this window is closing");
  auto refused = Begin([&]() -> base::Result<Release> { return base::Fail(closing); });
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), closing);
}

}  // namespace
}  // namespace quorl::core::kernel::port::vaultport
