/*
 * Checks the folder lock at two levels. The first tests lock one file twice within this process
 * and cancel a waiting caller. The fixture's tests run a whole provisioner against a separate
 * Python process that holds the lock, and count downloads on a local server to see whether the
 * waiter used the holder's result or fetched for itself.
 */
#include "core/kernel/adapter/provision/lock.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

#include "base/hash.h"
#include "base/testing/eventually.h"
#include "base/testing/temp_tree.h"
#include "core/kernel/adapter/provision/provisioner.h"
#include "core/kernel/adapter/provision/testing/environment.h"
#include "core/kernel/adapter/provision/testing/https_server.h"

extern char** environ;

namespace quorl::core::kernel::adapter::provision {
namespace {

namespace fs = std::filesystem;
using base::testing::Eventually;
using base::testing::TempTree;

// Another process holding a POSIX record lock on the first byte of path,
// which excludes our lock as another process's lock would.
class Holder {
 public:
  explicit Holder(const std::string& path) {
    int in[2], out[2];
    EXPECT_EQ(::pipe(in), 0);
    EXPECT_EQ(::pipe(out), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    // The child must not keep the write end of its own standard input: with that end open, its
    // read would not see the end of input when the parent closes stdin_.
    posix_spawn_file_actions_addclose(&actions, in[1]);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::string program = "python3";
    std::string flag = "-c";
    // The script opens with 'a+', which creates the file if needed and does not empty it, and
    // writes "locked" after it has the lock. It then reads until its input closes; its exit gives
    // up the lock.
    std::string script =
        "import fcntl, os, sys\n"
        "f = open(sys.argv[1], 'a+')\n"
        "fcntl.lockf(f, fcntl.LOCK_EX | fcntl.LOCK_NB, 1, 0)\n"
        "sys.stdout.write('locked\\n'); sys.stdout.flush()\n"
        "sys.stdin.read()\n";
    std::string arg = path;
    char* argv[] = {program.data(), flag.data(), script.data(), arg.data(), nullptr};
    EXPECT_EQ(::posix_spawnp(&pid_, "python3", &actions, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    stdin_ = in[1];
    char buffer[16] = {0};
    EXPECT_GT(::read(out[0], buffer, sizeof buffer), 0);  // blocks until the lock is held
    EXPECT_EQ(std::string(buffer), "locked\n");
    ::close(out[0]);
  }
  // The order matters: closing the pipe ends the child's read and lets it exit, so the wait that
  // follows can finish. Waiting first would hang.
  ~Holder() {
    if (stdin_ >= 0) ::close(stdin_);
    Reap();
  }
  // Leaves stdin_ open, so the child ends by the signal and not by reaching the end of its input.
  void Kill() {
    ::kill(pid_, SIGKILL);
    Reap();
  }

 private:
  void Reap() {
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
    // Forgets the process once it is reaped, so the destructor does not wait for it again after
    // Kill().
    pid_ = -1;
  }
  pid_t pid_ = -1;
  int stdin_ = -1;
};

TEST(FolderLockTest, TwoHandlesInOneProcessExcludeEachOther) {
  TempTree tree;
  const std::string path = (tree.Path() / "dep.lock").string();
  auto first = AcquireFileLock(path);
  ASSERT_TRUE(first);
  auto second = AcquireFileLock(path);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), ErrLockHeld());
  ASSERT_TRUE(first->Release());
  auto third = AcquireFileLock(path);
  EXPECT_TRUE(third);
  EXPECT_TRUE(fs::exists(path)) << "the lock file stays";
}

TEST(FolderLockTest, WaitingEndsWithTheContext) {
  TempTree tree;
  const std::string path = (tree.Path() / "dep.lock").string();
  auto held = AcquireFileLock(path);
  ASSERT_TRUE(held);
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  testing::WaitLog clock;
  // The locker has to be inside its third wait when cancel() runs. The error then comes from the
  // clock's Sleep and not from a try at the lock, and the log holds exactly three waits of 100 ms.
  clock.StallFrom(3);
  std::optional<base::Result<FolderLock>> got;
  // The thread writes got and the test reads it after join(), so the two need no lock between
  // them.
  std::thread locker([&, ctx = ctx] { got = LockFile(ctx, path, clock); });
  ASSERT_TRUE(Eventually([&] { return clock.Waits().size() == 3; }));
  cancel();
  locker.join();
  ASSERT_FALSE(*got);
  EXPECT_EQ(got->error().Message(), "wait for " + path + ": context canceled");
  EXPECT_EQ(clock.Waits(), std::vector<std::chrono::nanoseconds>(3, std::chrono::milliseconds(100)));
}

class CrossProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = testing::HttpsServer::Start();
    ASSERT_NE(server_, nullptr);
    // The handler reads body_ through this on each request. Members are destroyed in reverse
    // order, so server_ goes before body_.
    server_->Handle("/m.bin", [this](const testing::Request& r, int) { return testing::ServeFile(body_, r); });
  }

  Config MakeConfig() {
    Config config;
    config.dir = tree_.Path().string();
    config.client = NewCurlClient({.ca_file = server_->ca_file(), .loopback_only = true});
    config.discovery = Discovery{};
    // The configuration keeps bare pointers to env_ and waits_, so a provisioner made from it must
    // not outlive the fixture; the tests keep theirs local.
    config.env = &env_;
    config.platform = Platform{"linux", "amd64"};
    config.backoff.clock = &waits_;
    return config;
  }

  DependencyRequirement Model() {
    DependencyRequirement req;
    req.ID = "m";
    req.Kind = "model";
    req.SourceURL = server_->Url("/m.bin");
    req.ChecksumSHA256 = base::Sha256Hex(body_);
    return req;
  }

  // Has to match what GetDependencyDir builds for Model() on the platform set above: kind "model",
  // id "m", and "latest" because the requirement has no version.
  fs::path Folder() const { return tree_.Path() / "model" / "m" / "latest-linux-amd64"; }

  std::string body_ = std::string(50000, 'm');
  TempTree tree_;
  std::unique_ptr<testing::HttpsServer> server_;
  // Waits for the lock are 100 ms; each lasts 5 ms here.
  int LockWaits() const {
    // Picks out the 100 ms waits because the same clock also serves the pauses between download
    // attempts.
    int n = 0;
    for (auto d : waits_.Waits()) n += d == std::chrono::milliseconds(100) ? 1 : 0;
    return n;
  }

  testing::MapEnvironment env_;
  testing::WaitLog waits_{std::chrono::milliseconds(5)};
};

TEST_F(CrossProcessTest, WaiterFindsTheHoldersReadyMarker) {
  fs::create_directories(Folder());
  auto holder = std::make_unique<Holder>(Folder().string() + ".lock");
  FileProvisioner provisioner(MakeConfig());
  base::Result<ResolvedDependency> got;
  std::thread waiter([&] { got = provisioner.Provision(base::Context::Background(), Model(), {}); });
  // Two waits show that the provisioner has found the lock held, so the files written next appear
  // while it is waiting.
  ASSERT_TRUE(Eventually([&] { return LockWaits() >= 2; }));
  // What the holder would have done before letting go.
  std::ofstream(Folder() / "m.bin") << body_;
  // Written after the file it names, in the order the provisioner itself keeps: a marker says that
  // the file is complete.
  std::ofstream(Folder() / ".ready") << "m.bin\n" << base::Sha256Hex(body_) << "\n";
  holder.reset();
  waiter.join();
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ(got->PrimaryPath, (Folder() / "m.bin").string());
  // Holds because Provision looks for a cached copy after it gets the lock, and so sees what
  // appeared during the wait.
  EXPECT_EQ(server_->Count("/m.bin"), 0) << "nothing downloaded";
}

// Here the holder leaves no marker. When its death frees the lock, the waiter finds no copy and
// downloads the file itself, once.
TEST_F(CrossProcessTest, KilledHolderReleasesTheLock) {
  fs::create_directories(Folder());
  Holder holder(Folder().string() + ".lock");
  FileProvisioner provisioner(MakeConfig());
  base::Result<ResolvedDependency> got;
  std::thread waiter([&] { got = provisioner.Provision(base::Context::Background(), Model(), {}); });
  ASSERT_TRUE(Eventually([&] { return LockWaits() >= 2; }));
  EXPECT_EQ(server_->Count("/m.bin"), 0);
  holder.Kill();
  waiter.join();
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ(server_->Count("/m.bin"), 1);
}

}  // namespace
}  // namespace quorl::core::kernel::adapter::provision
