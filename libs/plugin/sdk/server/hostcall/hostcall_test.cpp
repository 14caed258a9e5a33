/*
 * Checks how the endpoint is built from a table and from the environment, how the kept token
 * yields to a variable, and what the environment for child processes leaves out. The tests that go
 * through ScopedEnv change process-wide state, so they must not run side by side in one process.
 */
#include "plugin/sdk/server/hostcall/hostcall.h"

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/testing/scoped_env.h"

extern char** environ;

namespace quorl::plugin::sdk::server::hostcall {
namespace {

TEST(FromVarsTest, ThePortIsTrimmedAndRequiredAndTheTokenTakenAsItIs) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> vars;
    std::string base;  // empty: fails
    std::string token;
  };
  const Case cases[] = {
      {"port between blanks", {{"QUORL_HOST_PORT", " 4321 "}, {"QUORL_PLUGIN_TOKEN", " t "}}, "http://127.0.0.1:4321", " t "},
      {"no token", {{"QUORL_HOST_PORT", "4321"}}, "http://127.0.0.1:4321", ""},
      {"no port", {{"QUORL_PLUGIN_TOKEN", "t"}}, "", ""},
      {"blank port", {{"QUORL_HOST_PORT", " \t "}}, "", ""},
  };
  for (const auto& c : cases) {
    auto endpoint = FromVars(c.vars);
    if (c.base.empty()) {
      ASSERT_FALSE(endpoint) << c.name;
      EXPECT_EQ(endpoint.error().Message(), "host: QUORL_HOST_PORT is not set") << c.name;
      EXPECT_TRUE(base::Is(endpoint.error(), ErrNoHostPort())) << c.name;
      continue;
    }
    ASSERT_TRUE(endpoint) << c.name;
    EXPECT_EQ(endpoint->BaseURL, c.base) << c.name;
    EXPECT_EQ(endpoint->Token, c.token) << c.name;
    // Also one for the case without a token: Bearer then gives an interceptor that adds nothing.
    EXPECT_EQ(endpoint->Options().size(), 1u);
  }
}

TEST(FromEnvTest, ReadsTheEnvironmentAtEachCall) {
  base::testing::ScopedEnv env;
  env.Set("QUORL_HOST_PORT", std::nullopt);
  EXPECT_FALSE(FromEnv());
  env.Set("QUORL_HOST_PORT", "5000");
  env.Set("QUORL_PLUGIN_TOKEN", "first");
  // value_or turns a failed read into an empty Endpoint, so a failure shows as a mismatch.
  EXPECT_EQ(FromEnv().value_or(Endpoint{}), (Endpoint{"http://127.0.0.1:5000", "first"}));
  env.Set("QUORL_PLUGIN_TOKEN", "second");
  EXPECT_EQ(FromEnv().value_or(Endpoint{}).Token, "second");
}

// The token read at start-up lives in memory: the environment, which every
// program started from this one inherits however it is started, loses it.
TEST(FromEnvTest, TheProcessTokenIsKeptOutOfTheEnvironment) {
  base::testing::ScopedEnv env;
  env.Set("QUORL_HOST_PORT", "5000");
  env.Set("QUORL_PLUGIN_TOKEN", "from-the-environment");
  // The two tokens differ, so the checks below can tell which source answered.
  SetProcessToken("from-standard-input");
  EXPECT_EQ(std::getenv("QUORL_PLUGIN_TOKEN"), nullptr);
  // Both tokens contain "from-", so the scan finds either one, whatever variable it sits in.
  for (char** e = environ; *e; ++e) EXPECT_EQ(std::string_view(*e).find("from-"), std::string_view::npos) << *e;
  EXPECT_EQ(FromEnv().value_or(Endpoint{}), (Endpoint{"http://127.0.0.1:5000", "from-standard-input"}));
  // A variable set afterwards still wins, as before.
  env.Set("QUORL_PLUGIN_TOKEN", "set-later");
  EXPECT_EQ(FromEnv().value_or(Endpoint{}).Token, "set-later");
  // Clears both sources: it empties the kept token and also unsets the variable holding
  // "set-later", which leaves FromEnv a port and no token.
  SetProcessToken("");
  EXPECT_EQ(FromEnv().value_or(Endpoint{}).Token, "");
}

TEST(ChildEnvironmentTest, DropsExactlyTheFiveHostVariables) {
  base::testing::ScopedEnv env;
  for (const char* name : {"QUORL_HOST_PORT", "QUORL_PLUGIN_TOKEN", "QUORL_PLUGIN_PORT", "QUORL_PLUGIN_ID", "QUORL_VAULT_PATH"}) {
    // Marks the values, so a leaked entry is found by its value, not its name.
    env.Set(name, "secret-of-" + std::string(name));
  }
  // Three near misses that must survive: a longer name, a host variable's name used as a value,
  // and another letter case.
  env.Set("QUORL_PLUGIN_TOKEN_EXTRA", "kept-longer-name");
  env.Set("QUORL_KEPT_VALUE", "QUORL_PLUGIN_TOKEN");
  env.Set("quorl_plugin_token", "kept-other-case");
  const auto child = GetChildEnvironment();
  for (const auto& entry : child) EXPECT_EQ(entry.find("secret-of-"), std::string::npos) << entry;
  for (const char* kept : {"QUORL_PLUGIN_TOKEN_EXTRA=kept-longer-name", "QUORL_KEPT_VALUE=QUORL_PLUGIN_TOKEN",
                           "quorl_plugin_token=kept-other-case"}) {
    EXPECT_NE(std::find(child.begin(), child.end(), kept), child.end()) << kept;
  }
  // All five were set above, so exactly five entries must be missing; one more dropped by mistake
  // would give all - 6.
  size_t all = 0;
  for (char** e = environ; *e; ++e) ++all;
  EXPECT_EQ(child.size(), all - 5);
}

}  // namespace
}  // namespace quorl::plugin::sdk::server::hostcall
