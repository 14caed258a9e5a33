/*
 * Sets variables in the process and checks which of them a child would be given.
 */
#include "agents-claude/backend/internal/adapter/hostenv/hostenv.h"

#include <gtest/gtest.h>

#include "base/testing/scoped_env.h"

namespace quorl::plugins::agents_claude::backend::internal::adapter::hostenv {
namespace {

// The host's port and the plugin's token never reach the program.
TEST(HostEnvTest, ChildrenGetNoHostConnection) {
  base::testing::ScopedEnv env;
  env.Set("QUORL_PLUGIN_TOKEN", "sentinel-token-4711");
  env.Set("QUORL_HOST_PORT", "4242");
  // Guards against passing trivially: an empty environment would satisfy the two absence checks.
  env.Set("QUORL_KEPT_FOR_CHILD", "yes");
  const auto child = Process().GetVariables();
  bool saw_kept = false;
  for (const auto& entry : child) {
    // The token is sought anywhere in an entry, the port by name only, since its short number
    // could turn up elsewhere.
    EXPECT_EQ(entry.find("sentinel-token-4711"), std::string::npos) << entry;
    EXPECT_FALSE(entry.starts_with("QUORL_HOST_PORT=")) << entry;
    saw_kept = saw_kept || entry == "QUORL_KEPT_FOR_CHILD=yes";
  }
  EXPECT_TRUE(saw_kept);
}

}  // namespace
}  // namespace quorl::plugins::agents_claude::backend::internal::adapter::hostenv
