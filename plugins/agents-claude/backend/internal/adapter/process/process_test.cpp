/*
 * Runs real shell commands through Launcher to check what is kept of a child's output, that a
 * cancel reaches its descendants and how failures read; Lister is covered only for a missing
 * command.
 */
#include "agents-claude/backend/internal/adapter/process/process.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "base/io.h"
#include "plugin/agents/process/lines.h"

namespace quorl::plugins::agents_claude::backend::internal::adapter::process {
namespace {

TEST(LauncherTest, KeepsTheCommandTailAndFeedsTheInput) {
  Launcher launcher;
  // 102,400 bytes on standard error, then the input echoed.
  auto program = launcher.Launch(base::Context::Background(),
                                 {.Command = "/bin/sh",
                                  .Args = {"-c", "head -c 102400 /dev/zero | tr '\\0' e >&2; printf 'tail' >&2; cat"},
                                  .Env = {"PATH=/usr/bin:/bin"},
                                  .Input = "the prompt"});
  ASSERT_TRUE(program) << program.error().Message();
  auto out = base::ReadAll((*program)->Output());
  ASSERT_TRUE(out);
  EXPECT_EQ(*out, "the prompt");
  ASSERT_TRUE((*program)->Wait());
  const std::string tail = (*program)->Stderr();
  // 102,404 bytes were written, so only the last 65,536 remain: the end of the run of "e" and the
  // word "tail".
  EXPECT_EQ(tail.size(), 65536u);
  EXPECT_TRUE(tail.ends_with("eeetail"));
}

TEST(LauncherTest, CancelEndsTheTree) {
  Launcher launcher;
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  // Prints three process ids: a plain child, one that setsid moves into a session of its own, and
  // the shell. Killing the process group alone would miss the second.
  auto program = launcher.Launch(ctx, {.Command = "/bin/sh",
                                       .Args = {"-c", "sleep 300 & echo $!; setsid sleep 300 & echo $!; echo $$; wait"},
                                       .Env = {"PATH=/usr/bin:/bin"}});
  ASSERT_TRUE(program);
  plugin::agents::process::LineReader lines((*program)->Output());
  std::vector<std::string> pids;
  for (int i = 0; i < 3; ++i) {
    auto line = lines.Next();
    ASSERT_TRUE(line && *line);
    pids.emplace_back(**line);
  }
  cancel();
  EXPECT_FALSE((*program)->Wait());
  // A killed process keeps its /proc entry until it is reaped, so this also checks that Wait
  // leaves no zombies behind.
  for (const auto& pid : pids) EXPECT_FALSE(std::filesystem::exists("/proc/" + pid)) << pid;
}

TEST(LauncherTest, StartFailureNamesClaude) {
  Launcher launcher;
  auto program = launcher.Launch(base::Context::Background(), {.Command = "/no/such/claude"});
  ASSERT_FALSE(program);
  EXPECT_TRUE(program.error().Message().starts_with("start claude: ")) << program.error().Message();
}

TEST(ListerTest, EmptyCommandIsNotInstalled) {
  // The empty command is refused before a process is started.
  auto models = Lister().ListModels(base::Context::Background(), {}, {});
  ASSERT_FALSE(models);
  EXPECT_EQ(models.error().Message(), "the program is not installed");
}

}  // namespace
}  // namespace quorl::plugins::agents_claude::backend::internal::adapter::process
