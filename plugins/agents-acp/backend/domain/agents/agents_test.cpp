/*
 * Checks the table of known agents, the lookup of arguments by program name, and the resolving of
 * a connection's program through a search function. The searches are small lambdas, so no test
 * depends on what is installed on the machine.
 */
#include "agents-acp/backend/domain/agents/agents.h"

#include <gtest/gtest.h>

#include <set>

namespace quorl::plugins::agents_acp::backend::domain::agents {
namespace {

using Strings = std::vector<std::string>;

// A repeated program would leave its later row unreachable, because the lookup stops at the first
// match; insert reports a repeat through second.
TEST(KnownTest, TableHoldsEveryAgentOnce) {
  auto known = ListKnown();
  ASSERT_EQ(known.size(), 33u);
  EXPECT_EQ(known.front().Program, "amp-acp");
  EXPECT_EQ(known.back().Name, "VT Code");
  std::set<std::string> programs;
  for (const Known& k : known) EXPECT_TRUE(programs.insert(k.Program).second) << k.Program;
}

TEST(KnownTest, ArgumentsByBaseName) {
  struct Case {
    const char* program;
    Strings args;
  };
  // The path and the extension are ignored but letter case is not, so Qwen.js finds nothing while
  // qwen.js does.
  for (const Case& c : std::initializer_list<Case>{
           {"gemini", {"--acp"}},
           {"/home/u/.local/bin/qwen.js", {"--acp", "--experimental-skills"}},
           {"/home/u/.local/bin/Qwen.js", {}},
           {"amp-acp", {}},
           {"droid", {"exec", "--output-format", "acp-daemon"}},
           {"kiro-cli", {"acp", "--agent-engine=v3"}},
           {"unknown-agent", {}},
       }) {
    EXPECT_EQ(GetArguments(c.program), c.args) << c.program;
  }
}

TEST(FindTest, ResolvesThroughTheSearch) {
  LookPath look = [](std::string_view name) -> base::Result<std::string> {
    if (name == "gemini") return std::string("/opt/bin/gemini.sh");
    if (name == "/opt/qwen") return std::string("/opt/qwen");
    return base::Fail(base::NewError("not found"));
  };
  auto gemini = Find("acp", "  gemini\t", look);
  ASSERT_TRUE(gemini);
  EXPECT_EQ(gemini->Command, (Strings{"/opt/bin/gemini.sh", "--acp"}));
  // The length is given because the text contains NULs, at which a plain literal would end: 3 + 1
  // + 18 + 1 + 5 = 28.
  EXPECT_EQ(gemini->GetKey(), std::string("acp\0/opt/bin/gemini.sh\0--acp", 28));

  auto qwen = Find("acp", "/opt/qwen", look);
  ASSERT_TRUE(qwen);
  EXPECT_EQ(qwen->Command, (Strings{"/opt/qwen", "--acp", "--experimental-skills"}));

  auto blank = Find("acp", "   ", look);
  ASSERT_FALSE(blank);
  EXPECT_TRUE(base::Is(blank.error(), ErrNoProgram()));
  EXPECT_EQ(blank.error().Message(), "the connection names no program");

  // A search that fails and no search at all must give the same error.
  for (const LookPath& search : {look, LookPath()}) {
    auto missing = Find("acp", "goose", search);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().Message(), "the program of the connection is not on the machine");
  }
  // A search may succeed and still return an empty path, which must not become a command.
  auto empty = Find("acp", "x", [](std::string_view) -> base::Result<std::string> { return std::string(); });
  EXPECT_FALSE(empty);
}

TEST(AgentTest, KeysTellTypesAndCommandsApart) {
  Agent a{"acp", {"/bin/x", "acp"}};
  Agent b{"other", {"/bin/x", "acp"}};
  // One element with a space in it, against two elements in a.
  Agent c{"acp", {"/bin/x acp"}};
  EXPECT_NE(a.GetKey(), b.GetKey());
  EXPECT_NE(a.GetKey(), c.GetKey());
}

}  // namespace
}  // namespace quorl::plugins::agents_acp::backend::domain::agents
