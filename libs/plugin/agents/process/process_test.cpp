/*
 * Runs real programs such as /bin/sh, cat and sleep and checks how they are started, fed, read,
 * waited for and stopped. Start gives a bare child whose output the tests read through a
 * LineReader; Launch gives an agent with Send, Receive and Close. Output is read before the end is
 * awaited, and what is left of a process is looked up in /proc. Failures are sorted with
 * IsStopped, which tells a program that ended or was stopped from one that never ran. The tail
 * buffer, the line limit and the temporary folders have tests of their own.
 */
#include "plugin/agents/process/process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/io.h"
#include "base/testing/eventually.h"
#include "base/testing/temp_tree.h"
#include "plugin/agents/process/agent.h"
#include "plugin/agents/process/lines.h"
#include "platform/process.h"

namespace quorl::plugin::agents::process {
namespace {

// A process keeps its /proc entry until it is reaped, so false means dead and collected, not just
// killed.
bool Alive(const std::string& pid) { return std::filesystem::exists("/proc/" + pid); }

// Next has three results: an error, an empty optional at the end of the output, or a line. The
// first two both stop the loop, so a caller sees a failure as too few lines. Asking for one line
// more than expected proves that no further line came.
std::vector<std::string> ReadLines(Child& child, size_t n) {
  LineReader lines(child.Output());
  std::vector<std::string> out;
  while (out.size() < n) {
    auto line = lines.Next();
    if (!line || !*line) break;
    out.emplace_back(**line);
  }
  return out;
}

// The buffer may be filled by many writes or overrun by a single one; both must leave the same
// tail.
TEST(TailBufferTest, KeepsTheLastBytes) {
  struct Case {
    size_t limit;
    std::vector<std::string> writes;
    std::string want;
  };
  // With limit 4, "abc" leaves one byte free; "def" then pushes out "ab" and "cdef" remains. A
  // write longer than the limit replaces what was there and keeps just its own end.
  const std::vector<Case> cases = {
      {4, {"ab", "cd"}, "abcd"},
      {4, {"abc", "def"}, "cdef"},
      {4, {"abcdefgh"}, "efgh"},
      {4, {"x", "abcdefgh"}, "efgh"},
      {4, {}, ""},
  };
  for (const auto& c : cases) {
    TailBuffer tail(c.limit);
    for (const auto& w : c.writes) tail.Write(w);
    EXPECT_EQ(tail.String(), c.want);
  }
}

// 1,600 lines of 64 bytes: 102,400 bytes on standard error.
const char kNoisy[] = "i=0; while [ $i -lt 1600 ]; do printf '%063d\\n' $i >&2; i=$((i+1)); done";

// Builds in memory what kNoisy prints, so the two must change together.
std::string NoisyOutput() {
  std::string all;
  for (int i = 0; i < 1600; ++i) {
    std::string n = std::to_string(i);
    // Matches the shell's %063d: for 42 that is 61 zeros and two digits, and the line break makes
    // 64 bytes.
    all += std::string(63 - n.size(), '0') + n + "\n";
  }
  return all;
}

TEST(StartTest, StderrKeepsExactlyTheLastBytes) {
  const std::string all = NoisyOutput();
  auto child = Start(base::Context::Background(), {.program = "/bin/sh", .args = {"-c", kNoisy}});
  ASSERT_TRUE(child) << child.error().Message();
  // The tail is compared after Wait, when the shell has written its last line.
  ASSERT_TRUE((*child)->Wait());
  // The subtraction needs a tail no longer than the 102,400 bytes written; a larger one would wrap
  // around and make substr throw.
  EXPECT_EQ((*child)->Stderr(), all.substr(all.size() - kCommandTail));
}

TEST(StartTest, AgentTailIsShorter) {
  const std::string all = NoisyOutput();
  // The loop writes to standard error and "done" goes to standard output, so the single line
  // received shows that the two streams are kept apart.
  auto agent = Launch(base::Context::Background(), "noisy", {"/bin/sh", "-c", std::string(kNoisy) + "; echo done"}, {});
  ASSERT_TRUE(agent) << agent.error().Message();
  auto line = (*agent)->Receive();
  ASSERT_TRUE(line);
  EXPECT_EQ(*line, "done");
  auto end = (*agent)->Receive();
  ASSERT_FALSE(end);
  // The agent reports the end of its output as an error of its own, where LineReader::Next
  // succeeds with an empty optional.
  EXPECT_EQ(end.error(), ErrEndOfOutput());
  EXPECT_EQ((*agent)->Stderr(), all.substr(all.size() - kAgentTail));
  EXPECT_TRUE((*agent)->Close());
}

TEST(StartTest, InputIsFedThenEnded) {
  // cat ends when its input is closed, so ReadAll can return only if the input is ended after the
  // last byte. The empty string checks that this also happens when there is nothing to feed.
  for (const std::string input : {"", "one\ntwo\n"}) {
    auto child = Start(base::Context::Background(), {.program = "/bin/cat", .input = input});
    ASSERT_TRUE(child);
    auto out = base::ReadAll((*child)->Output());
    ASSERT_TRUE(out);
    EXPECT_EQ(*out, input);
    EXPECT_TRUE((*child)->Wait());
  }
}

TEST(StartTest, EnvironmentDirAndExitStatus) {
  base::testing::TempTree tree;
  // One script checks three things: pwd prints the working directory, echo the variable handed
  // over, and the exit status makes Wait fail.
  auto child = Start(base::Context::Background(), {.program = "/bin/sh",
                                                   .args = {"-c", "pwd; echo \"$A\"; exit 3"},
                                                   .dir = tree.Path().string(),
                                                   .env = {"A=b"}});
  ASSERT_TRUE(child);
  EXPECT_EQ(ReadLines(**child, 2), (std::vector<std::string>{tree.Path().string(), "b"}));
  auto waited = (*child)->Wait();
  ASSERT_FALSE(waited);
  EXPECT_EQ(waited.error().Message(), "exit status 3");
  // A nonzero exit status still counts as stopped: the program ran and came to its end.
  EXPECT_TRUE(IsStopped(waited.error()));
}

// Whatever environment a caller hands over, the plugin's host token is not
// in it; names that only begin with it, and values naming it, stay.
TEST(StartTest, ThePluginsHostTokenNeverReachesTheProgram) {
  // The kernel separates the entries of /proc/self/environ with NUL bytes, which tr turns into
  // lines. grep drops two variables that this test does not hand over, and sort makes the order
  // independent of how the environment was built.
  const char* script = "cat /proc/self/environ | tr '\\0' '\\n' | grep -v -e '^QUORL_AGENT_RUN=' -e '^PWD=' | sort";
  auto child = Start(base::Context::Background(),
                     {.program = "/bin/sh",
                      .args = {"-c", script},
                      .env = {"QUORL_PLUGIN_TOKEN=secret-1", "A=QUORL_PLUGIN_TOKEN=x", "QUORL_PLUGIN_TOKEN=secret-2",
                              "QUORL_PLUGIN_TOKENS=kept"}});
  ASSERT_TRUE(child);
  // Three lines are asked for and two expected, so a token entry that got through would show up as
  // a difference. Both copies of the token's entry must be gone, not just the first.
  EXPECT_EQ(ReadLines(**child, 3), (std::vector<std::string>{"A=QUORL_PLUGIN_TOKEN=x", "QUORL_PLUGIN_TOKENS=kept"}));
  EXPECT_TRUE((*child)->Wait());
}

// The failure comes from Start itself, not from a later Wait, and is not a stopped program, so
// callers can tell the two cases apart.
TEST(StartTest, MissingProgramFailsToStart) {
  auto child = Start(base::Context::Background(), {.program = "/no/such/program"});
  ASSERT_FALSE(child);
  EXPECT_FALSE(IsStopped(child.error()));
}

// A group of sleeps, one of which left the group and lost its parent: all
// go when the context ends, and none is left a zombie.
TEST(StartTest, CancelKillsTheWholeTree) {
  // The first script keeps both sleeps in the shell's group. The second moves its sleep to a new
  // session but stays its parent. In the third the subshell ends at once, so the sleep has neither
  // the group nor its parent. setsid does not fork here, as a background job of a non-interactive
  // shell leads no group, so $! is the pid of the sleep itself.
  const std::vector<std::string> scripts = {
      "sleep 300 & echo $!; sleep 300 & echo $!; echo $$; echo ready; wait",
      "setsid sleep 300 & echo $!; echo $$; echo ready; wait",
      "(setsid sleep 300 & echo $!); echo $$; echo ready; sleep 300",
  };
  for (const auto& script : scripts) {
    auto [ctx, cancel] = base::WithCancel(base::Context::Background());
    auto child = Start(ctx, {.program = "/bin/sh", .args = {"-c", script}});
    ASSERT_TRUE(child);
    std::vector<std::string> pids;
    LineReader lines((*child)->Output());
    // The pids come before "ready", so the list is complete when the loop ends. Output that ends
    // early fails the test instead of looping on.
    for (;;) {
      auto line = lines.Next();
      ASSERT_TRUE(line && *line) << script;
      if (**line == "ready") break;
      pids.emplace_back(**line);
    }
    // Without this check a process that never ran would pass as one that was killed.
    for (const auto& pid : pids) ASSERT_TRUE(Alive(pid)) << script << " " << pid;
    cancel();
    auto waited = (*child)->Wait();
    ASSERT_FALSE(waited);
    EXPECT_TRUE(IsStopped(waited.error())) << waited.error().Message();
    // The kill is sent before Wait returns; an orphan handed to us dies and
    // is reaped a moment later (a zombie still shows in /proc).
    for (const auto& pid : pids) {
      EXPECT_TRUE(base::testing::Eventually([&] { return !Alive(pid); })) << script << " left " << pid;
    }
  }
}

// A descendant that escaped the tree (no mark, another group, its parent
// gone) keeps standard error open: waiting still ends, after the wait delay.
TEST(StartTest, WaitEndsWhenAnEscapeeHoldsThePipes) {
  base::testing::TempTree tree;
  // The escapee tells through a fifo that it has left the group; only then
  // does its parent end.
  const std::string script =
      "mkfifo \"$0\"; env -i /usr/bin/setsid /bin/sh -c 'echo $$; echo x > \"$0\"; exec /bin/sleep 300' \"$0\" & "
      "read x < \"$0\"";
  // After -c and the script, sh takes the next argument as $0, so the fifo's path reaches the
  // outer shell, which hands it to the inner one in the same way. The inner exec keeps the pid
  // that echo $$ printed, so the line read below names the sleep.
  auto child = Start(base::Context::Background(), {.program = "/bin/sh",
                                                   .args = {"-c", script, tree.Path("fifo").string()},
                                                   .wait_delay = std::chrono::milliseconds(50)});
  ASSERT_TRUE(child);
  LineReader lines((*child)->Output());
  auto pid = lines.Next();
  ASSERT_TRUE(pid && *pid);
  const std::string escapee(**pid);
  // The shell itself ended with status 0, so Wait succeeds although the sleep still holds the
  // pipes; the delay of 50 ms bounds how long it waits for them.
  EXPECT_TRUE((*child)->Wait());
  EXPECT_TRUE(Alive(escapee));  // it did escape
  // Ours to end: it came to this process, the subreaper.
  ::kill(std::stoi(escapee), SIGKILL);
  int status = 0;
  (void)::waitpid(std::stoi(escapee), &status, 0);
}

// The sleep of 300 seconds outlasts the limit of 20 ms, so the callback is called. The callback
// has to bring about the end, here by cancelling the context the child was started with; Wait's
// error then comes back.
TEST(WaitForExitTest, StopsAChildThatKeepsRunning) {
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  auto child = Start(ctx, {.program = "/bin/sleep", .args = {"300"}});
  ASSERT_TRUE(child);
  bool stopped = false;
  auto waited = WaitForExit(**child, [&, cancel = cancel] { stopped = true; cancel(); }, std::chrono::milliseconds(20));
  EXPECT_TRUE(stopped);
  ASSERT_FALSE(waited);
  EXPECT_TRUE(IsStopped(waited.error()));
}

// The child ends long before the hour is up, so the callback must not run. If the limit were
// waited out in full, this test would hang.
TEST(WaitForExitTest, LeavesAChildThatEnds) {
  auto child = Start(base::Context::Background(), {.program = "/bin/true"});
  ASSERT_TRUE(child);
  bool stopped = false;
  EXPECT_TRUE(WaitForExit(**child, [&] { stopped = true; }, std::chrono::hours(1)));
  EXPECT_FALSE(stopped);
}

TEST(IsStoppedTest, Table) {
  struct Case {
    base::Error err;
    bool want;
  };
  // An empty error counts as stopped, and so does an ExitError with either of its two numbers set,
  // also when wrapped in another error. Errors about files or pipes say nothing of the program's
  // end and do not count.
  const std::vector<Case> cases = {
      {base::Error(), true},
      {base::MakeError<ExitError>(1, 0), true},
      {base::Wrap(base::MakeError<ExitError>(0, 9), "wait"), true},
      {base::ErrCanceled(), true},
      {base::ErrDeadlineExceeded(), true},
      {platform::ErrProcessDone(), true},
      {base::ErrNotExist(), false},
      {base::NewError("broken pipe"), false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsStopped(c.err), c.want) << c.err.Message();
}

// Killing a child that was already waited for fails, but with an error IsStopped accepts, so a
// caller racing with the child's end can treat it as done.
TEST(KillTest, AfterTheEndIsProcessDone) {
  auto child = Start(base::Context::Background(), {.program = "/bin/true"});
  ASSERT_TRUE(child);
  ASSERT_TRUE((*child)->Wait());
  auto killed = (*child)->Kill();
  ASSERT_FALSE(killed);
  EXPECT_TRUE(IsStopped(killed.error()));
}

TEST(TempDirTest, FromAPatternAndRemovedWithItsContent) {
  base::testing::TempTree tree;
  auto dir = MakeTempDirFrom(tree.Path().string(), "quorl-runs-*");
  ASSERT_TRUE(dir) << dir.error().Message();
  const std::filesystem::path made(*dir);
  EXPECT_EQ(made.parent_path(), tree.Path());
  EXPECT_TRUE(made.filename().string().starts_with("quorl-runs-"));
  // A name longer than the prefix shows that the star was replaced, not just dropped.
  EXPECT_GT(made.filename().string().size(), std::string("quorl-runs-").size());
  // The mask leaves out the set-id and sticky bits; what remains must be 0700.
  EXPECT_EQ(std::filesystem::status(made).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_all);
  // A nested folder makes the removal prove that it works on a whole tree.
  std::filesystem::create_directories(made / "a/b");
  ASSERT_TRUE(RemoveTree(*dir));
  EXPECT_FALSE(std::filesystem::exists(made));
  EXPECT_TRUE(RemoveTree(*dir));  // already gone
  // The parent folder must exist; it is not created on the way.
  EXPECT_FALSE(MakeTempDirFrom((tree.Path() / "missing").string(), "quorl-runs-*"));
}

// With limit 64, 63 letters and the break make 64 bytes and fit; 64 letters and the break make 65
// and fail.
TEST(LineReaderTest, LimitCountsTheLineBreak) {
  const size_t limit = 64;
  const std::string fits(limit - 1, 'a');
  const std::string over(limit, 'b');
  {
    const std::string text = fits + "\n" + "last";
    base::StringReader reader(text);
    LineReader lines(reader, limit);
    auto a = lines.Next();
    ASSERT_TRUE(a && *a);
    EXPECT_EQ(**a, fits);
    // The last line needs no line break to be returned.
    auto b = lines.Next();
    ASSERT_TRUE(b && *b);
    EXPECT_EQ(**b, "last");
    // The end is a success that holds no line, not an error.
    auto c = lines.Next();
    ASSERT_TRUE(c);
    EXPECT_FALSE(*c);
  }
  {
    // The carriage return is stripped along with the line break. The line "after" is there to show
    // that reading does not resume past a failure.
    const std::string text = "short\r\n" + over + "\nafter\n";
    base::StringReader reader(text);
    LineReader lines(reader, limit);
    auto a = lines.Next();
    ASSERT_TRUE(a && *a);
    EXPECT_EQ(**a, "short");
    EXPECT_FALSE(lines.Next());
    EXPECT_FALSE(lines.Next());  // and stays failed
  }
}

// Lines over the limit are dropped as empty lines, the rest still read.
TEST(LineReaderTest, SkipsOverlongLines) {
  const size_t limit = 16;
  // 16 is the smallest length over the limit, as the break counts too; 200,000 is far more than
  // the limit could hold at once.
  for (size_t over : {size_t{16}, size_t{200000}}) {
    const std::string text = "ok\n" + std::string(over, 'x') + "\nafter\n" + std::string(over, 'y');
    base::StringReader reader(text);
    LineReader lines(reader, limit, LineReader::Overlong::kSkip);
    std::vector<std::string> got;
    for (;;) {
      auto line = lines.Next();
      ASSERT_TRUE(line);
      // The end is an empty optional, while a dropped line is an empty string, so the loop must
      // not stop on the latter.
      if (!*line) break;
      got.emplace_back(**line);
    }
    // The final run of 'y' has no line break and is still dropped at 16 bytes: the text of a line
    // may have at most 15 here, even at the end.
    EXPECT_EQ(got, (std::vector<std::string>{"ok", "", "after", ""})) << over;
  }
}

TEST(AgentTest, FourMebibyteLines) {
  // One line of 4,194,303 bytes with its "\n" is read, one byte more fails.
  const std::string script =
      "head -c 4194303 /dev/zero | tr '\\0' a; echo; head -c 4194304 /dev/zero | tr '\\0' b; echo";
  auto agent = Launch(base::Context::Background(), "long", {"/bin/sh", "-c", script}, {});
  ASSERT_TRUE(agent) << agent.error().Message();
  auto first = (*agent)->Receive();
  ASSERT_TRUE(first) << first.error().Message();
  EXPECT_EQ(first->size(), 4194303u);
  // The agent's reader fails on an overlong line and does not skip it; the error can be found by
  // its type.
  auto second = (*agent)->Receive();
  ASSERT_FALSE(second);
  EXPECT_NE(base::As<LineTooLongError>(second.error()), nullptr);
  // The failure lasts, as with LineReader, yet Close below still succeeds.
  EXPECT_FALSE((*agent)->Receive());
  EXPECT_TRUE((*agent)->Close());
}

TEST(AgentTest, SessionFolderAndEcho) {
  base::testing::TempTree tree;
  // The script prints its working directory first, then echoes its input until that ends.
  auto agent = Launch(base::Context::Background(), "echo", {"/bin/sh", "-c", "pwd; cat"},
                      {.temp_root = tree.Path().string()});
  ASSERT_TRUE(agent) << agent.error().Message();
  const std::string dir = (*agent)->Dir();
  EXPECT_EQ(std::filesystem::path(dir).parent_path(), tree.Path());
  EXPECT_TRUE(std::filesystem::path(dir).filename().string().starts_with("quorl-acp-"));
  struct stat st {};
  ASSERT_EQ(::stat(dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  auto pwd = (*agent)->Receive();
  ASSERT_TRUE(pwd);
  EXPECT_EQ(*pwd, dir);
  // Receive reads whole lines and cat copies just what it gets, so the echo arrives while cat
  // still runs only if Send ends the text with a line break.
  ASSERT_TRUE((*agent)->Send(R"({"jsonrpc":"2.0"})"));
  auto echoed = (*agent)->Receive();
  ASSERT_TRUE(echoed);
  EXPECT_EQ(*echoed, R"({"jsonrpc":"2.0"})");
  EXPECT_TRUE((*agent)->Close());  // cat ends once its input closes
  EXPECT_FALSE(std::filesystem::exists(dir));
}

// sleep never reads its input, so closing it has no effect and the 20 ms of grace run out. exec
// keeps the pid that was printed. Close reports success for a killed agent too.
TEST(AgentTest, OneThatIgnoresItsInputIsKilled) {
  auto agent = Launch(base::Context::Background(), "stubborn", {"/bin/sh", "-c", "echo $$; exec sleep 300"},
                      {.grace = std::chrono::milliseconds(20)});
  ASSERT_TRUE(agent);
  auto pid = (*agent)->Receive();
  ASSERT_TRUE(pid);
  const std::string id(*pid);
  EXPECT_TRUE((*agent)->Close());
  // Checked at once, without Eventually: the process must be reaped by the time Close returns.
  EXPECT_FALSE(Alive(id));
}

TEST(AgentTest, StartFailures) {
  base::testing::TempTree tree;
  // The message ends with the agent's name, which is "nothing" here.
  auto empty = Launch(base::Context::Background(), "nothing", {}, {});
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().Message(), "no command starts nothing");
  auto missing = Launch(base::Context::Background(), "Ghost", {"/no/such/agent"}, {.temp_root = tree.Path().string()});
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().Message().starts_with("start Ghost: ")) << missing.error().Message();
  EXPECT_TRUE(std::filesystem::is_empty(tree.Path()));  // the session folder went too
}

}  // namespace
}  // namespace quorl::plugin::agents::process
