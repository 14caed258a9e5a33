/*
 * Runs real shell commands through Runner and compares the output, the text and the error message,
 * so it needs a Unix system with /bin/sh and tools such as head, tr, env and setsid. Most cases go
 * through RunShell; those that pass their own arguments or environment call Run directly. The
 * look-up is tested apart from Runner, with the PATH value handed in.
 */
#include "tools-media-importer/backend/internal/adapter/process/runner.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/testing/scoped_env.h"
#include "base/testing/temp_tree.h"

namespace quorl::plugins::tools_media_importer::backend::internal::adapter::process {
namespace {

// With "-c" last, the one argument that RunShell adds becomes the script.
const std::vector<std::string> kShell = {"/bin/sh", "-c"};

// The absent environment makes Run use Environ(), and the script travels as a single argument, so
// its spaces and quotes reach the shell intact.
base::Partial<ports::RunOutput> RunShell(const Runner& runner, const std::string& script,
                                         const base::Context& ctx = base::Context::Background(),
                                         const ports::OutputSink* sink = nullptr) {
  return runner.Run(ctx, kShell, std::nullopt, sink, {script});
}

// One row: text equals stdout_bytes when the script writes nothing to standard error, and equals
// the error stream otherwise.
struct OutputCase {
  std::string script;
  std::string stdout_bytes;
  std::string text;
  std::string error;  // empty: success
};

TEST(Runner, GivesTheOutputAndTheTextThatWordsAFailure) {
  // "kill -9 $$" makes the shell kill itself, so a signal is reported and no exit status. The row
  // with cat can only go on to its echo because cat meets the end of its input at once.
  const std::vector<OutputCase> cases = {
      {"echo hi", "hi\n", "hi\n", ""},
      {"echo out; exit 2", "out\n", "out\n", "exit status 2"},
      {"echo out; echo e1 >&2; echo e2 >&2; exit 3", "out\n", "e1\ne2\n", "exit status 3"},
      {"echo warn >&2", "", "warn\n", ""},
      {"kill -9 $$", "", "", "signal: killed"},
      {"cat; echo read-nothing", "read-nothing\n", "read-nothing\n", ""},  // no standard input
  };
  Runner runner;
  for (const OutputCase& c : cases) {
    auto got = RunShell(runner, c.script);
    EXPECT_EQ(got.Value.stdout_bytes, c.stdout_bytes) << c.script;
    EXPECT_EQ(got.Value.text, c.text) << c.script;
    EXPECT_EQ(got.Err.Message(), c.error) << c.script;
  }
}

TEST(Runner, PassesEachArgumentWhole) {
  Runner runner;
  // After "-c" and the script, the shell takes the next argument as $0, so "a b" is printed
  // through "$0" and the other three through "$@". printf repeats its format for each argument;
  // the last, empty one adds the lone "|" at the end, and $HOME comes out unexpanded.
  auto got = runner.Run(base::Context::Background(), {"/bin/sh", "-c", "printf '%s|' \"$0\" \"$@\""}, std::nullopt,
                        nullptr, {"a b", "-x", "$HOME;", ""});
  ASSERT_TRUE(got.ok()) << got.Err.Message();
  EXPECT_EQ(got.Value.stdout_bytes, "a b|-x|$HOME;||");
}

TEST(Runner, WithASinkKeepsNoOutputAndTheTextIsTheErrorStream) {
  Runner runner;
  std::string taken;
  ports::OutputSink sink = [&](std::string_view piece) -> base::Result<void> {
    taken.append(piece);
    return {};
  };
  auto quiet = RunShell(runner, "echo data", base::Context::Background(), &sink);
  EXPECT_TRUE(quiet.ok());
  // Checked before the second run, because taken is not cleared and would then hold "data\n"
  // twice.
  EXPECT_EQ(taken, "data\n");
  // With a sink nothing is gathered in memory, so the text has no output to fall back to either.
  EXPECT_EQ(quiet.Value, (ports::RunOutput{"", ""}));

  auto noisy = RunShell(runner, "echo data; echo why >&2; exit 1", base::Context::Background(), &sink);
  EXPECT_EQ(noisy.Value, (ports::RunOutput{"", "why\n"}));
  EXPECT_EQ(noisy.Err.Message(), "exit status 1");

  // A sink that fails ends the run with its failure.
  const base::Error full = base::NewError("disk full");
  ports::OutputSink failing = [&](std::string_view) -> base::Result<void> { return base::Fail(full); };
  // The loop has no end of its own: the run returns only because the failing sink gets the program
  // killed.
  auto stopped = RunShell(runner, "while :; do echo y; done", base::Context::Background(), &failing);
  EXPECT_TRUE(base::Is(stopped.Err, full));
}

TEST(Runner, AProgramThatCannotStartGivesTheStartFailureAndNoOutput) {
  Runner runner;
  auto got = runner.Run(base::Context::Background(), {"/nonexistent/yt-dlp"}, std::nullopt, nullptr, {});
  EXPECT_FALSE(got.ok());
  // Run returns before it fills in the value when the start fails.
  EXPECT_EQ(got.Value, ports::RunOutput{});
}

TEST(Runner, CancellingEndsTheWholeTreeAndReportsTheContextsError) {
  Runner runner;
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  std::string seen;
  pid_t group = 0;
  // The shell prints its id (its group's id, as it leads the group), then
  // leaves a second sleeper behind it; cancel once the id has come.
  ports::OutputSink sink = [&](std::string_view piece) -> base::Result<void> {
    seen.append(piece);
    // A piece may stop in the middle of the number, so the id is parsed only once its newline is
    // there; "12" of "1234\n" would name another group. The test for 0 makes this happen once.
    if (group == 0 && seen.find('\n') != std::string::npos) {
      group = static_cast<pid_t>(std::stol(seen));
      cancel();
    }
    return {};
  };
  // exec turns the shell itself into the second sleeper under the same id, while the first runs in
  // the background. Both would last 300 seconds, so the run's early end comes from the
  // cancellation.
  auto got = RunShell(runner, "echo $$; sleep 300 & exec sleep 300", ctx, &sink);
  // This must hold before the kill below: with 0 that call would ask about the test's own group.
  ASSERT_GT(group, 0);
  EXPECT_EQ(got.Err, ctx.Err());
  // A negative id addresses a whole process group, and signal 0 sends nothing but only asks
  // whether it exists; ESRCH says that no process is left in it.
  EXPECT_EQ(::kill(-group, 0), -1);  // nobody left in the group
  EXPECT_EQ(errno, ESRCH);
}

TEST(Runner, AChildHoldingTheStreamsOpenDoesNotHoldTheRun) {
  // The grandchild leaves the group and keeps standard output open; the run
  // still returns once the grace after the program's end has passed.
  Runner runner(RunnerOptions{.grace = std::chrono::milliseconds(200)});
  // Two sleepers outlive the shell: setsid gives one a session of its own, and the subshell leaves
  // the other behind. Both inherit standard output. The shell's exit starts the 200 ms, and giving
  // up on the stream must neither lose "done" nor turn the success into a failure.
  auto got = RunShell(runner, "setsid sleep 30 & (sleep 30 &); echo done; exit 0");
  EXPECT_TRUE(got.ok()) << got.Err.Message();
  EXPECT_EQ(got.Value.stdout_bytes, "done\n");
}

TEST(Runner, OutputIsBounded) {
  Runner runner(RunnerOptions{.max_stdout = 4096, .max_stderr = 1024});
  auto big = RunShell(runner, "head -c 1000000 /dev/zero");
  EXPECT_TRUE(base::Is(big.Err, ErrOutputTooLarge())) << big.Err.Message();
  // An upper bound, not an exact size: the piece that would pass the limit is dropped whole, so
  // what was kept depends on how the output was cut into pieces.
  EXPECT_LE(big.Value.stdout_bytes.size(), 4096u);

  // All the bulk goes to standard error, which is cut to its tail and does not end the run as too
  // much standard output does. The bare echo closes the long line of x, so the kept end is
  // "x\nlast\n".
  auto chatty = RunShell(runner, "head -c 200000 /dev/zero | tr '\\0' x >&2; echo >&2; echo last >&2; exit 1");
  EXPECT_EQ(chatty.Err.Message(), "exit status 1");
  EXPECT_LE(chatty.Value.text.size(), 1024u);
  EXPECT_TRUE(chatty.Value.text.ends_with("x\nlast\n")) << chatty.Value.text.substr(0, 40);
}

TEST(Runner, ChildrenGetNoHostVariables) {
  base::testing::ScopedEnv env;
  env.Set("QUORL_PLUGIN_TOKEN", "secret-token");
  env.Set("QUORL_HOST_PORT", "4242");
  // This variable shows that the host's entries are taken out of the environment, not that the
  // child gets an empty one.
  env.Set("IMPORTER_TEST_KEPT", "kept");
  Runner runner;
  auto got = runner.Run(base::Context::Background(), {"/usr/bin/env"}, std::nullopt, nullptr, {});
  ASSERT_TRUE(got.ok()) << got.Err.Message();
  // Looks for the value and not the name, so the token would be noticed under another name too.
  EXPECT_EQ(got.Value.stdout_bytes.find("secret-token"), std::string::npos);
  EXPECT_EQ(got.Value.stdout_bytes.find("QUORL_HOST_PORT"), std::string::npos);
  EXPECT_NE(got.Value.stdout_bytes.find("IMPORTER_TEST_KEPT=kept"), std::string::npos);

  // A given environment is the child's whole environment, besides the mark
  // by which the run's escaped descendants are found and ended.
  auto given = runner.Run(base::Context::Background(), {"/usr/bin/env"}, std::vector<std::string>{"ONLY=1"}, nullptr,
                          {});
  EXPECT_TRUE(given.Value.stdout_bytes.starts_with("ONLY=1\nQUORL_AGENT_RUN=")) << given.Value.stdout_bytes;
  // Two lines in all, the given entry and the mark, so nothing of this process's environment was
  // added.
  EXPECT_EQ(std::count(given.Value.stdout_bytes.begin(), given.Value.stdout_bytes.end(), '\n'), 2);
}

TEST(LookPath, FindsOnlyThroughAbsoluteFolders) {
  base::testing::TempTree tree({base::testing::File("bin/prog", "#!/bin/sh\n"),
                                base::testing::File("bin/plain", "not executable"),
                                base::testing::Folder("other")});
  const std::string bin = tree.Path("bin").string();
  // Only prog is made executable; plain keeps its mode, so its row has to find nothing.
  ASSERT_EQ(::chmod((bin + "/prog").c_str(), 0755), 0);
  const std::filesystem::path before = std::filesystem::current_path();
  // From here an empty, "." or relative entry would lead to prog if the look-up followed it.
  std::filesystem::current_path(bin);  // "prog" lies in the working folder too

  struct Case {
    std::string name;
    std::string path_variable;
    std::string want;  // empty: not found
  };
  // The first row needs the search to go on past a folder without the program. "::.:bin" joins
  // empty, "." and relative entries. An absolute name is found with an empty PATH, while "./prog"
  // is refused although it lies in the working folder.
  const std::vector<Case> cases = {
      {"prog", tree.Path("other").string() + ":" + bin, bin + "/prog"},
      {"prog", "", ""},
      {"prog", ".", ""},
      {"prog", "::.:bin", ""},
      {"plain", bin, ""},
      {"prog", bin + "/", bin + "/prog"},
      {bin + "/prog", "", bin + "/prog"},
      {"./prog", bin, ""},
      {"", bin, ""},
  };
  for (const Case& c : cases) {
    // A failed look-up becomes "", which is how the table writes "not found".
    auto got = LookPathIn(c.name, c.path_variable);
    EXPECT_EQ(got.value_or(""), c.want) << c.name << " in " << c.path_variable;
  }
  // The working folder belongs to the whole process, so later tests would inherit the change.
  std::filesystem::current_path(before);
}

TEST(Runner, ReportsOneLine) {
  // The line is short enough for the pipe to hold, so it can be written in full before anyone
  // reads.
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  Runner runner(RunnerOptions{.report_fd = fds[1]});
  runner.ReportError("fetch the text of a.md", base::NewError("it said nothing"));
  ::close(fds[1]);
  char buffer[256];
  // One read is enough because ReportError sends the line in a single write.
  ssize_t n = ::read(fds[0], buffer, sizeof buffer);
  ::close(fds[0]);
  ASSERT_GT(n, 0);
  EXPECT_EQ(std::string(buffer, static_cast<size_t>(n)), "tools-media-importer: fetch the text of a.md: it said nothing\n");
}

}  // namespace
}  // namespace quorl::plugins::tools_media_importer::backend::internal::adapter::process
