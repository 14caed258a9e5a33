/*
 * Compares whole argument lists for the task form and the answer form, so a change in the order of
 * flags fails as well as a missing one. A further test looks for forbidden flags over several
 * requests, and the last two check the allowed tools and the model listing on their own.
 */
#include "agents-claude/backend/domain/arguments/arguments.h"

#include <gtest/gtest.h>

namespace quorl::plugins::agents_claude::backend::arguments {
namespace {

using Args = std::vector<std::string>;

TEST(BuildTest, TaskForm) {
  // Fills every field. The limit of 0 turns into 100, the server "my.server" becomes "my_server",
  // and only the host tool without the prefix gains it.
  const Args got = Build({.Instructions = "Use the vault.",
                          .Model = "opus",
                          .Effort = "high",
                          .ConfigPath = "/tmp/quorl-tools-1.json",
                          .Session = "s-1",
                          .TurnLimit = 0,
                          .HostTools = {"search", "mcp__quorl__open"},
                          .UserServers = {"my.server"},
                          .MayReadHooks = true});
  const Args want = {"-p", "--output-format", "stream-json", "--verbose", "--include-partial-messages",
                     "--strict-mcp-config", "--permission-mode", "dontAsk", "--max-turns", "100",
                     "--mcp-config", "/tmp/quorl-tools-1.json", "--tools", "WebSearch", "--allowedTools",
                     "WebSearch,mcp__my_server__*,mcp__quorl__open,mcp__quorl__search", "--setting-sources", "user",
                     "--append-system-prompt", "Use the vault.", "--model", "opus", "--effort", "high", "--resume",
                     "s-1"};
  EXPECT_EQ(got, want);
}

TEST(BuildTest, TaskFormLeavesOutEmptyRows) {
  // The empty instructions, model, effort, session and config path leave no trace, but
  // "--setting-sources" stays with an empty value. The host tools go in as b, a and come out
  // sorted.
  const Args got = Build({.TurnLimit = 7, .HostTools = {"b", "a"}});
  const Args want = {"-p", "--output-format", "stream-json", "--verbose", "--include-partial-messages",
                     "--strict-mcp-config", "--permission-mode", "dontAsk", "--max-turns", "7", "--tools",
                     "WebSearch", "--allowedTools", "WebSearch,mcp__quorl__a,mcp__quorl__b", "--setting-sources", ""};
  EXPECT_EQ(got, want);
}

TEST(BuildTest, AnswerForm) {
  // Without host tools the answer form is chosen, even though a config path, a server, a limit of
  // 9 and the hooks switch are set. None of them shows in the expected list, and the turn count is
  // 1.
  const Args got = Build({.Instructions = "Be brief.", .Model = "sonnet", .ConfigPath = "/ignored", .TurnLimit = 9,
                          .UserServers = {"x"}, .MayReadHooks = true});
  const Args want = {"-p", "--output-format", "stream-json", "--verbose", "--include-partial-messages",
                     "--strict-mcp-config", "--permission-mode", "dontAsk", "--max-turns", "1", "--tools", "",
                     "--setting-sources", "", "--append-system-prompt", "Be brief.", "--model", "sonnet"};
  EXPECT_EQ(got, want);
}

// The program is kept confined: whatever the request, no other permission
// flag appears, the mode is never anything but dontAsk.
TEST(BuildTest, NoOtherPermissionFlag) {
  // The empty request covers the answer form, the second the task form. The third carries a flag's
  // text as its instructions, where it is only a value.
  const std::vector<Request> requests = {
      {}, {.HostTools = {"x"}}, {.Instructions = "--dangerously-skip-permissions", .HostTools = {"y"}, .MayReadHooks = true}};
  for (const auto& r : requests) {
    const Args args = Build(r);
    for (size_t i = 0; i < args.size(); ++i) {
      if (args[i] == "--append-system-prompt") {
        // Steps over the instructions, which are free text; the third request would otherwise fail
        // the search for "dangerously".
        ++i;
        continue;
      }
      EXPECT_FALSE(args[i].find("dangerously") != std::string::npos || args[i] == "--allow-dangerously-skip-permissions" ||
                   args[i] == "--permission-prompt-tool" || args[i] == "--add-dir" || args[i] == "--disallowedTools");
      if (args[i] == "--permission-mode") {
        // Reading i + 1 stays in range because Build puts the mode right after this flag in its
        // fixed start.
        EXPECT_EQ(args[i + 1], "dontAsk");
      }
    }
    // A single occurrence rules out a second flag later in the list with another mode.
    EXPECT_EQ(std::count(args.begin(), args.end(), "--permission-mode"), 1);
    EXPECT_EQ(std::count(args.begin(), args.end(), "--strict-mcp-config"), 1);
  }
}

TEST(AllowListTest, Table) {
  struct Case {
    std::vector<std::string> tools, servers;
    std::string want;
  };
  // WebSearch is there even with no tools, and comes first because "W" is a smaller byte than "m".
  // The two bytes C3 A9 turn into one "_", giving "s_rv", while "b-c_d" passes unchanged. A tool
  // listed twice appears twice.
  const std::vector<Case> cases = {
      {{}, {}, "WebSearch"},
      {{"search", "mcp__quorl__open"}, {"my server"}, "WebSearch,mcp__my_server__*,mcp__quorl__open,mcp__quorl__search"},
      {{"a"}, {"s\xC3\xA9rv", "b-c_d"}, "WebSearch,mcp__b-c_d__*,mcp__quorl__a,mcp__s_rv__*"},
      {{"a", "a"}, {}, "WebSearch,mcp__quorl__a,mcp__quorl__a"},
  };
  for (const auto& c : cases) EXPECT_EQ(AllowList(c.tools, c.servers), c.want);
}

TEST(GetModelListingTest, EightArguments) {
  // The parentheses around Args keep the commas inside the braces from splitting the macro's
  // arguments. The last empty string counts as the eighth argument.
  EXPECT_EQ(GetModelListing(), (Args{"-p", "--input-format", "stream-json", "--output-format", "stream-json", "--verbose",
                                     "--setting-sources", ""}));
}

}  // namespace
}  // namespace quorl::plugins::agents_claude::backend::arguments
