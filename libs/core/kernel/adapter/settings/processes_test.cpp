// Writers in other processes: the lock file orders them, and a writer killed
// at any moment leaves the old text or the new one whole.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <random>
#include <thread>

#include "base/testing/eventually.h"
#include "base/testing/fake_clock.h"
#include "core/kernel/adapter/settings/testing/fixture.h"
#include "platform/file_lock.h"
#include "shared/atomicfile/atomicfile.h"

namespace quorl::core::kernel::adapter::settings {
namespace {

using testing::SettingsFolder;

const base::Context kProcessesCtx = base::Context::Background();

// A child that takes the lock file, says so, waits for the word, then writes
// its own member and ends (which drops the lock).
pid_t HoldLockThenWrite(const std::string& path, int told[2], int go[2]) {
  // The parent returns at once, with -1 if the fork failed. All that follows runs in the child,
  // which leaves through _exit so that it does not run the exit handlers copied from the test
  // program.
  const pid_t pid = ::fork();
  if (pid != 0) return pid;
  const int fd = ::open((path + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  platform::File lock(fd, path + ".lock");
  // Tries once without waiting, as nobody else should hold the lock yet. Each step has its own
  // exit code, from 2 to 5, so that the status shows which one failed.
  if (fd < 0 || !platform::TryLockFirstByte(lock)) ::_exit(2);
  char byte = 'l';
  // This byte tells the parent that the lock is held; the read after it blocks until the parent
  // answers.
  if (::write(told[1], &byte, 1) != 1) ::_exit(3);
  if (::read(go[0], &byte, 1) != 1) ::_exit(4);
  // Writes the file directly, since this process already holds the lock that Files would ask for.
  if (!shared::atomicfile::WriteFile(path, std::string_view("{\n  \"org.example.a\": {\"x\": \"A\"}\n}\n"), 0600)) {
    ::_exit(5);
  }
  ::_exit(0);
}

TEST(ProcessesTest, AWriterWaitsForAnotherProcessAndSplicesIntoItsText) {
  base::testing::FakeClock clock;
  SettingsFolder folder(&clock);
  folder.Write("{}\n");
  int told[2];
  int go[2];
  ASSERT_EQ(::pipe(told), 0);
  ASSERT_EQ(::pipe(go), 0);
  // Forked before the writer thread starts, because a fork copies only the calling thread.
  const pid_t child = HoldLockThenWrite(folder.Path(), told, go);
  ASSERT_GT(child, 0);
  char byte = 0;
  ASSERT_EQ(::read(told[0], &byte, 1), 1);

  std::atomic<bool> done = false;
  base::Result<void> written;
  std::thread writer([&] {
    written = folder.MakeStore().Write(kProcessesCtx, {{{"org.example.b", "y"}, "\"B\""}});
    done = true;
  });
  // The writer waits on the lock file: its retry timer is set.
  ASSERT_TRUE(base::testing::Eventually([&] { return clock.PendingTimers() == 1; }));
  EXPECT_FALSE(done);
  ASSERT_EQ(::write(go[1], "g", 1), 1);
  int status = 0;
  // Once the child has ended, its text is on disk and its lock is gone.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  // The fake clock moves only when told to, and the writer may set its timer again after each
  // failed try, so time is pushed on in small steps until it is done.
  while (!done) {
    if (base::testing::Eventually([&] { return done || clock.PendingTimers() > 0; })) {
      clock.Advance(std::chrono::milliseconds(20));
    }
  }
  // written is a plain variable, so it is read only after the join.
  writer.join();
  ASSERT_TRUE(written) << written.error().Message();
  // Both members are there, which shows that the writer read the text after it got the lock; an
  // earlier read would have lost the child's member.
  EXPECT_EQ(folder.Read(), "{\n  \"org.example.a\": {\"x\": \"A\"},\n  \"org.example.b\": {\n    \"y\": \"B\"\n  }\n}\n");
  for (int fd : {told[0], told[1], go[0], go[1]}) ::close(fd);
}

// The child is never given the word to go on, so it keeps the lock until it is killed at the end.
TEST(ProcessesTest, ALockHeldTooLongFailsTheWriteAndNamesTheLockFile) {
  base::testing::FakeClock clock;
  SettingsFolder folder(&clock);
  folder.Write("{}\n");
  int told[2];
  int go[2];
  ASSERT_EQ(::pipe(told), 0);
  ASSERT_EQ(::pipe(go), 0);
  const pid_t child = HoldLockThenWrite(folder.Path(), told, go);
  char byte = 0;
  ASSERT_EQ(::read(told[0], &byte, 1), 1);
  std::atomic<bool> done = false;
  base::Result<void> written;
  std::thread writer([&] {
    written = folder.MakeStore().Write(kProcessesCtx, {{{"org.example.b", "y"}, "\"B\""}});
    done = true;
  });
  while (!done) {
    if (base::testing::Eventually([&] { return done || clock.PendingTimers() > 0; })) {
      // Steps of a second carry the writer past its lock wait without the test waiting as long in
      // real time.
      clock.Advance(std::chrono::seconds(1));
    }
  }
  writer.join();
  ASSERT_FALSE(written);
  EXPECT_TRUE(base::Is(written.error(), platform::ErrLocked()));
  EXPECT_NE(written.error().Message().find("quorl.json.lock"), std::string::npos) << written.error().Message();
  EXPECT_EQ(folder.Read(), "{}\n");
  // The frame gave up before its action ran, so neither the text nor the count changed.
  EXPECT_EQ(folder.files().GetVersion(), 0u);
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  for (int fd : {told[0], told[1], go[0], go[1]}) ::close(fd);
}

// The text a writer leaves after writing n.
std::string TextOf(int n) {
  // Must match the spliced text byte for byte; as the first text already has this layout, each
  // write changes only the number.
  return "{\n  \"org.example.count\": {\n    \"n\": " + std::to_string(n) + "\n  }\n}\n";
}

TEST(ProcessesTest, AWriterKilledAtAnyMomentLeavesAWholeText) {
  SettingsFolder folder;
  folder.Write(TextOf(0));
  // The fixed seed repeats the same series of poll counts in each run, though the moment of each
  // kill still varies.
  std::mt19937 random(7);
  for (int round = 0; round < 20; ++round) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // The child uses a Files of its own, so its mutex and count are apart from the parent's. The
      // loop has no end; only the kill below stops it.
      Files files;
      for (int n = 1;; ++n) {
        File doc = DefaultFile(folder.app());
        (void)files.SaveVersioned(kProcessesCtx, folder.Path(), doc, {{{"org.example.count", "n"}, std::to_string(n)}},
                                  folder.app());
      }
    }
    // Let it write for a varying while, then kill it wherever it is.
    const std::string before = folder.Read();
    // Gives 1 to 40 polls. A poll ends early once the text differs from before, so later ones may
    // pass at once and the kill lands at differing moments.
    const int polls = 1 + static_cast<int>(random() % 40);
    for (int i = 0; i < polls; ++i) {
      (void)base::testing::Eventually([&] { return folder.Read() != before; }, std::chrono::milliseconds(50));
    }
    ::kill(child, SIGKILL);
    // Reaping the child first makes sure that nothing is writing when the text is read, and that
    // its lock is free for the next round.
    ASSERT_EQ(::waitpid(child, nullptr, 0), child);
    const std::string text = folder.Read();
    auto value = DecodeValue(text);
    ASSERT_TRUE(value) << text;
    const int n = (*value)["org.example.count"]["n"].get<int>();
    // Parsing alone would let a mixed text through if it happened to be valid. Rebuilding the text
    // from the number found shows that it is exactly what one write leaves.
    EXPECT_EQ(text, TextOf(n));
  }
}

}  // namespace
}  // namespace quorl::core::kernel::adapter::settings
