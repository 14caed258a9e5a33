/*
 * Checks that the session filter removes its names and nothing else, and keeps the order of the
 * rest.
 */
#include "agents-claude/backend/domain/environment/environment.h"

#include <gtest/gtest.h>

namespace quorl::plugins::agents_claude::backend::domain::environment {
namespace {

TEST(DropSessionTest, RemovesExactlyTheNine) {
  const std::vector<std::string> session = {
      "CLAUDECODE=1",           "CLAUDE_CODE_SESSION_ID=s",       "CLAUDE_CODE_CHILD_SESSION=c",
      "CLAUDE_CODE_ENTRYPOINT=cli", "CLAUDE_CODE_EXECPATH=/x",    "CLAUDE_CODE_MESSAGING_SOCKET=/s",
      "CLAUDE_CODE_MESSAGING_TOKEN=t", "CLAUDE_PID=12",             "CLAUDE_EFFORT=high"};
  // Near misses that must survive: another case, a longer name, a sibling variable and an entry
  // without "=".
  std::vector<std::string> env = {"PATH=/bin", "claudecode=1", "CLAUDE_CONFIG_DIR=/c", "NOEQUALS",
                                  "CLAUDE_PID2=3", "CLAUDECODE_X=1", "HOME=/h"};
  std::vector<std::string> mixed;
  // Seven kept entries alternate with session ones; the last two session entries follow in a row.
  for (size_t i = 0; i < env.size(); ++i) {
    mixed.push_back(env[i]);
    if (i < session.size()) mixed.push_back(session[i]);
  }
  for (size_t i = env.size(); i < session.size(); ++i) mixed.push_back(session[i]);
  EXPECT_EQ(DropSession(mixed), env);
}

}  // namespace
}  // namespace quorl::plugins::agents_claude::backend::domain::environment
