/*
 * Starts real programs through Spawn and checks what comes back over their pipes and from Wait,
 * along with what is left running afterwards. Output that ends is read to the end before the wait;
 * where a sleeping child holds the pipe open, a test reads only up to a known mark. Kills, cancels
 * and concurrent waiters then exercise the rule that the first reap fixes the status that later
 * calls see.
 */
#include "platform/process.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "base/testing/eventually.h"
#include "base/testing/temp_tree.h"

namespace quorl::platform {
namespace {

using base::Context;
using base::testing::Eventually;

// The child gets exactly the given env, nothing of this process's own, and standard error goes to
// /dev/null.
Spawned Sh(const std::string& script, std::vector<std::string> env = {}, std::string dir = "") {
  SpawnOptions options;
  options.program = "/bin/sh";
  options.args = {"-c", script};
  options.env = std::move(env);
  options.dir = std::move(dir);
  auto spawned = Spawn(options);
  EXPECT_TRUE(spawned.has_value()) << spawned.error().Message();
  return std::move(*spawned);
}

// End of file comes only once every holder of the pipe's write end has closed it, so this blocks
// while the child or a helper still has it open.
std::string ReadAllOf(File& file) {
  auto all = file.ReadAll();
  EXPECT_TRUE(all.has_value());
  return all.value_or("");
}

TEST(ProcessTest, ChildSeesPipesGroupFolderAndEnvironmentOnly) {
  base::testing::TempTree tree({base::testing::Folder("work")});
  Spawned s = Sh("read line; echo \"in=$line\"; echo \"pgid=$(ps -o pgid= $$ | tr -d ' ') pid=$$\"; "
                 "echo \"cwd=$(pwd)\"; echo \"A=$A\"; "
                 "env | grep -c '^A=' ",
                 {"A=1", "PATH=/usr/bin:/bin", "A=2", "NOEQUALS"}, tree.Path("work").string());
  ASSERT_TRUE(s.stdin_writer.WriteAll("hello\n").has_value());
  ASSERT_TRUE(s.stdin_writer.Close().has_value());
  const std::string out = ReadAllOf(s.stdout_reader);
  auto status = s.process->Wait(Context::Background());
  ASSERT_TRUE(status.has_value());
  // The shell's status is that of its last pipeline, and grep exits with 0 only when it matched a
  // line.
  EXPECT_EQ(status->code, 0);
  const std::string pid = std::to_string(s.process->Pid());
  EXPECT_NE(out.find("in=hello\n"), std::string::npos) << out;
  EXPECT_NE(out.find("pgid=" + pid + " pid=" + pid), std::string::npos) << out;
  // The shell starts without PWD and asks the kernel for its folder, which has no symbolic links
  // in it, hence the canonical path.
  EXPECT_NE(out.find("cwd=" + std::filesystem::canonical(tree.Path("work")).string() + "\n"), std::string::npos) << out;
  EXPECT_NE(out.find("A=2\n"), std::string::npos) << out;  // the later entry wins, once
  // The count from grep on a line of its own: folding left A=2 and PATH, so one line starts with
  // "A=".
  EXPECT_NE(out.find("\n1\n"), std::string::npos) << out;
}

TEST(ProcessTest, StandardErrorIsDiscardedUnlessCaptured) {
  const std::string script = "echo out; echo err >&2";
  Spawned discarded = Sh(script);
  EXPECT_FALSE(discarded.stderr_reader.IsOpen());
  EXPECT_EQ(ReadAllOf(discarded.stdout_reader), "out\n");
  ASSERT_TRUE(discarded.process->Wait(Context::Background()).has_value());

  auto captured = Spawn({.program = "/bin/sh", .args = {"-c", script}, .capture_stderr = true});
  ASSERT_TRUE(captured.has_value()) << captured.error().Message();
  EXPECT_EQ(ReadAllOf(captured->stdout_reader), "out\n");
  // Read second, which works because "err\n" fits in the pipe; output larger than the pipe holds
  // would block the child before it closed standard output.
  EXPECT_EQ(ReadAllOf(captured->stderr_reader), "err\n");
  ASSERT_TRUE(captured->process->Wait(Context::Background()).has_value());
}

TEST(ProcessTest, WaitKillsTheGroupAndSignalsAfterReapFail) {
  // The child leaves a helper in its group that would outlive it.
  Spawned s = Sh("sleep 1000 & echo $!; exec sleep 1000");
  std::string line;
  // One byte at a time up to the newline: both sleeps keep the pipe open, so reading to the end
  // would hang.
  char c;
  while (s.stdout_reader.Read(&c, 1).value_or(0) == 1 && c != '\n') line += c;
  const pid_t helper = std::stoi(line);
  ASSERT_TRUE(s.process->Kill().has_value());
  auto status = s.process->Wait(Context::Background());
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->signal, SIGKILL);
  EXPECT_TRUE(s.process->Reaped());
  // The group is gone with its helper, which is not our child: poll until
  // its reaper (init) has collected it.
  EXPECT_TRUE(Eventually([&] { return ::kill(-s.process->Pid(), 0) != 0 && errno == ESRCH; }));
  EXPECT_TRUE(Eventually([&] { return ::kill(helper, 0) != 0 && errno == ESRCH; }));
  // The stored status makes Signal refuse before it sends anything, as the id may be in use again.
  auto again = s.process->Kill();
  ASSERT_FALSE(again.has_value());
  EXPECT_TRUE(base::Is(again.error(), ErrProcessDone()));
  // A second wait answers the same status.
  EXPECT_EQ(s.process->Wait(Context::Background())->signal, SIGKILL);
}

// A child that ends by itself, leaving a marked helper in a session of its
// own: the wait ends the helper, also while other children of this process
// start and are reaped beside it all the time.
TEST(ProcessTest, WaitEndsWhatAnEndedChildLeftWhileOthersComeAndGo) {
  std::atomic<bool> stop{false};
  std::vector<std::thread> busy;
  for (int i = 0; i < 3; ++i) {
    busy.emplace_back([&] {
      while (!stop) {
        // Each turn adds and removes a child in the kernel's lists, which the waits below read to
        // decide whether anything was left behind.
        auto spawned = Spawn({.program = "/bin/true"});
        ASSERT_TRUE(spawned.has_value()) << spawned.error().Message();
        ASSERT_TRUE(spawned->process->Wait(Context::Background()).has_value());
      }
    });
  }
  for (int round = 0; round < 20; ++round) {
    SpawnOptions options;
    options.program = "/bin/sh";
    // setsid takes the helper out of the group, so the group kill misses it, and its redirections
    // let go of the pipe, so the read below can end.
    options.args = {"-c", "setsid sleep 300 </dev/null >/dev/null 2>&1 & echo $!"};
    options.lineage = "QUORL_PROCESS_TEST=" + std::to_string(round);
    // The mark must stand in env as well: Spawn hands lineage only to Process, and the helper
    // inherits it from the shell's environment.
    options.env = {"PATH=/usr/bin:/bin", options.lineage};
    auto spawned = Spawn(options);
    ASSERT_TRUE(spawned.has_value()) << spawned.error().Message();
    const std::string out = ReadAllOf(spawned->stdout_reader);
    ASSERT_FALSE(out.empty());
    const pid_t helper = std::stoi(out);
    auto status = spawned->process->Wait(Context::Background());
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(status->code, 0);
    // Signal 0 still succeeds on a zombie, so ESRCH shows that the helper was reaped and not
    // merely killed.
    EXPECT_TRUE(Eventually([&] { return ::kill(helper, 0) != 0 && errno == ESRCH; })) << "round " << round;
  }
  stop = true;
  for (auto& t : busy) t.join();
}

TEST(ProcessTest, WaitEndsWithItsContextAndManyWaitersShareTheExit) {
  Spawned s = Sh("exec sleep 1000");
  auto [ctx, cancel] = base::WithCancel(Context::Background());
  // The cancel may land before Wait polls or during it; the sleeping child gives Wait no other
  // reason to return.
  std::thread canceller([cancel = cancel] { cancel(); });
  auto waited = s.process->Wait(ctx);
  canceller.join();
  ASSERT_FALSE(waited.has_value());
  EXPECT_TRUE(base::Is(waited.error(), base::ErrCanceled()));
  // A cancelled wait returns before ReapLocked, so the child can still be signalled and waited for
  // below.
  EXPECT_FALSE(s.process->Reaped());

  std::vector<std::thread> waiters;
  std::atomic<int> killed{0};
  for (int i = 0; i < 4; ++i) {
    waiters.emplace_back([&] {
      // The first waiter to take the lock reaps and stores the status, and the others return the
      // stored one. A failed wait counts as signal 0 and is not added.
      if (s.process->Wait(Context::Background()).value_or(ExitStatus{}).signal == SIGTERM) ++killed;
    });
  }
  ASSERT_TRUE(s.process->Signal(SIGTERM).has_value());
  for (auto& t : waiters) t.join();
  EXPECT_EQ(killed, 4);
}

TEST(ProcessTest, MissingProgramFailsAndWritingToAGoneChildFails) {
  SpawnOptions options;
  options.program = "/nonexistent/program";
  auto spawned = Spawn(options);
  ASSERT_FALSE(spawned.has_value());
  // posix_spawn returns its error number instead of setting errno, and ENOENT has to come through
  // as this error.
  EXPECT_TRUE(base::Is(spawned.error(), base::ErrNotExist())) << spawned.error().Message();

  Spawned s = Sh("exit 3");
  EXPECT_EQ(s.process->Wait(Context::Background())->code, 3);
  // No SIGPIPE kills us: the write fails.
  std::string big(1 << 20, 'x');
  // Wait has reaped the child, so no reader is left on the pipe.
  EXPECT_FALSE(s.stdin_writer.WriteAll(big).has_value());
}

TEST(ProcessTest, NiceIsSetAndOnlyTheThreeStandardDescriptorsAreInherited) {
  const int leaked = ::dup(0);  // no close-on-exec: must still stay ours
  ASSERT_GE(leaked, 0);
  // The shell lists its own descriptors before it opens anything itself, so
  // the listing shows what it inherited, not what a starting program opened.
  Spawned s = Sh("ls /proc/$$/fd; echo end; exec sleep 1000");
  ::close(leaked);
  std::string out;
  char buffer[256];
  // The child goes on as sleep with the pipe open, so the "end" line, not end of file, finishes
  // the loop; a read may bring only part of the listing.
  while (!out.ends_with("end\n")) {
    auto n = s.stdout_reader.Read(buffer, sizeof buffer);
    ASSERT_TRUE(n.has_value()) << n.error().Message();
    ASSERT_GT(*n, 0u) << "the child ended before it listed its descriptors: " << out;
    out.append(buffer, *n);
  }
  EXPECT_EQ(out, "0\n1\n2\nend\n") << "descriptor " << leaked << " was left open without close-on-exec";
  ASSERT_TRUE(SetNice(s.process->Pid(), 7).has_value());
  // -100 lies outside the nice range of -20 to 19, so a failed read cannot pass for a real value.
  EXPECT_EQ(GetNice(s.process->Pid()).value_or(-100), 7);
  (void)s.process->Kill();
  (void)s.process->Wait(Context::Background());
}

TEST(ProcessTest, FoldEnvironmentKeepsFirstPlaceLaterValue) {
  // A=3 overwrites A=1 at index 0, "bad" has no "=" and is dropped, and "C=" stays with an empty
  // value.
  EXPECT_EQ(FoldEnvironment({"A=1", "B=2", "bad", "A=3", "C="}), (std::vector<std::string>{"A=3", "B=2", "C="}));
}

}  // namespace
}  // namespace quorl::platform
