/*
 * Checks that a provider call's text keeps secret keys but masks their values.
 */
#include "core/kernel/domain/modelcall/records.h"

#include <gtest/gtest.h>

namespace quorl::core::kernel::domain::modelcall {
namespace {

TEST(ProviderCallTest, TextFormsMaskSecrets) {
  ProviderCall call;
  call.ConnectionID = "c00000001";
  call.Type = "api";
  call.Fields = {{"baseUrl", "https://x"}};
  call.Secrets = std::map<std::string, std::string>{{"apiKey", "sk-SECRET"}};
  EXPECT_EQ(String(call),
            "ProviderCall{priority=0 connection=c00000001 type=api fields={baseUrl=https://x} secrets={apiKey=***} "
            "options=none}");
  // GoogleTest finds PrintTo by argument-dependent lookup, so a failed comparison of calls prints
  // the masked text too.
  EXPECT_EQ(::testing::PrintToString(call).find("sk-SECRET"), std::string::npos);
}

}  // namespace
}  // namespace quorl::core::kernel::domain::modelcall
