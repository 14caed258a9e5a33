/*
 * Checks both branches of Begin: a null admission succeeds, and a refusing gate's error comes back
 * equal.
 */
#include "core/kernel/port/vaultport/vaultport.h"

#include <gtest/gtest.h>

#include "core/kernel/port/vaultport/testing/admission.h"

namespace quorl::core::kernel::port::vaultport {
namespace {

TEST(WriteAdmissionTest, AbsentAdmitsAndAGateDecides) {
  auto admitted = Begin(nullptr);
  ASSERT_TRUE(admitted);
  // Releasing has to work even though no gate issued this hold.
  admitted->Release();

  const base::Error closing = base::NewError("this window is closing");
  testing::RefusingAdmission gate(closing);
  auto refused = Begin(&gate);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), closing);
}

}  // namespace
}  // namespace quorl::core::kernel::port::vaultport
