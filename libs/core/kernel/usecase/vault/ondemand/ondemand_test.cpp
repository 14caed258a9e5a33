#include "core/kernel/usecase/vault/ondemand/ondemand.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/signal.h"
#include "base/testing/eventually.h"
#include "core/kernel/usecase/vault/follow/testing/fakes.h"

namespace quorl::core::kernel::usecase::vault::ondemand {
namespace {

using base::testing::Eventually;
using shared::note::domain::VaultID;

// The ports of every opened vault, and how many openers were built. The
// watches close at once, so the follow tasks end by themselves.
struct Rig {
  Rig() { scan->self = scan; }

  OpenVaults Make(std::ostream* out = nullptr) {
    return OpenVaults({.opener =
                           [this] {
                             ++openers;
                             return follow::VaultOpener{
                                 .watcher = watcher, .scan = scan, .Buffered = recorder, .Refresh = refresh};
                           },
                       .label = "quorl-flashcards",
                       .out = out});
  }

  std::atomic<int> openers{0};
  std::shared_ptr<follow::testing::FakeWatcher> watcher = std::make_shared<follow::testing::FakeWatcher>();
  std::shared_ptr<follow::testing::FakeScan> scan = std::make_shared<follow::testing::FakeScan>();
  std::shared_ptr<follow::testing::FakeRefresh> refresh = std::make_shared<follow::testing::FakeRefresh>();
  std::shared_ptr<follow::testing::FakeRecorder> recorder = std::make_shared<follow::testing::FakeRecorder>();
};

const Vault kA{VaultID("a"), "Alpha", "/a"};
const Vault kB{VaultID("b"), "Beta", "/b"};

TEST(OpenVaults, AVaultIsOpenedOnceAndReadOnEveryAsk) {
  Rig rig;
  auto vaults = rig.Make();
  EXPECT_EQ(rig.openers.load(), 0);  // nothing before somebody asks
  ASSERT_TRUE(vaults.IndexVault(base::Context::Background(), kA));
  ASSERT_TRUE(vaults.IndexVault(base::Context::Background(), kA));
  EXPECT_EQ(rig.openers.load(), 1);
  EXPECT_EQ(rig.scan->scans, 2);
  ASSERT_TRUE(vaults.IndexVault(base::Context::Background(), kB));
  EXPECT_EQ(rig.openers.load(), 2);
}

TEST(OpenVaults, AVaultThatCannotBeFollowedIsNamedAndStillRead) {
  Rig rig;
  rig.watcher->fail = base::NewError("no watches left");
  std::ostringstream out;
  auto vaults = rig.Make(&out);
  ASSERT_TRUE(vaults.IndexVault(base::Context::Background(), kA));
  EXPECT_EQ(out.str(), "quorl-flashcards: Alpha is not being followed: no watches left\n");
  EXPECT_EQ(rig.scan->scans, 1);
}

TEST(OpenVaults, AFailedReadAndAFailedMessageAreBothAnswered) {
  Rig rig;
  rig.watcher->fail = base::NewError("no watches left");
  rig.scan->fail = base::NewError("unreadable folder");
  std::ostringstream out;
  out.setstate(std::ios::badbit);  // refuses every write
  auto vaults = rig.Make(&out);
  const auto read = vaults.IndexVault(base::Context::Background(), kA);
  ASSERT_FALSE(read);
  EXPECT_NE(read.error().Message().find("unreadable folder"), std::string::npos);
  EXPECT_NE(read.error().Message().find("write message"), std::string::npos);
  // The write error was taken: the next answer carries only the read's.
  EXPECT_EQ(vaults.IndexVault(base::Context::Background(), kA).error().Message(), "unreadable folder");
}

// Counts the reports of vaults read, which the move watches hear of.
struct CountedReads final : port::indexing::VaultReads {
  void ReportVaultRead(const Vault&) const override { ++reads; }
  mutable std::atomic<int> reads{0};
};

// Answers the batch under test as told, and "end.md", the follow's last
// batch, as one changed note: its report follows every earlier one.
struct ScriptedRefresh final : port::vaultport::Refreshing {
  port::vaultport::RefreshOutcome Execute(const base::Context&, const Vault&,
                                          const std::vector<std::string>& paths) override {
    if (paths == std::vector<std::string>{"end.md"}) {
      last.Fire();
      return {{.Indexed = {"end.md"}}, {}};
    }
    if (paths.empty()) return {};  // the read's own refresh of what it wrote
    return {answer, {}};
  }
  port::vaultport::RefreshResult answer;
  base::Signal last;
};

// Only a follow step that changed something in the vault is reported: a
// batch whose refresh left every path alone (a write outside the notes) is
// no move, and telling the watches of it made plugins drop their caches.
TEST(OpenVaults, OnlyAFollowStepThatChangedTheVaultIsReported) {
  using port::vaultport::RefreshResult;
  using port::vaultport::VaultEvent;
  struct Case {
    const char* name;
    VaultEvent event;
    RefreshResult answer;
    int reports;
  };
  const Case cases[] = {
      {"nothing changed", {VaultEvent::Kind::Batch, {".quorl/lock"}}, {.LeftAlone = {".quorl/lock"}}, 0},
      {"a note changed", {VaultEvent::Kind::Batch, {"a.md"}}, {.Indexed = {"a.md"}}, 1},
      {"a note went", {VaultEvent::Kind::Batch, {"a.md"}}, {.Removed = {"a.md"}}, 1},
      {"an asset changed", {VaultEvent::Kind::Batch, {"p.png"}}, {.Assets = {"p.png"}}, 1},
      {"changes were missed", {VaultEvent::Kind::Lost, {}}, {}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    rig.watcher->events = {c.event, {VaultEvent::Kind::Batch, {"end.md"}}};
    auto refresh = std::make_shared<ScriptedRefresh>();
    refresh->answer = c.answer;
    CountedReads reads;
    OpenVaults vaults({.opener =
                           [&rig, refresh] {
                             return follow::VaultOpener{
                                 .watcher = rig.watcher, .scan = rig.scan, .Buffered = rig.recorder, .Refresh = refresh};
                           },
                       .label = "quorl-flashcards",
                       .reads = &reads});
    ASSERT_TRUE(vaults.IndexVault(base::Context::Background(), kA));
    ASSERT_TRUE(refresh->last.Wait(base::Context::Background()));
    // The last batch's report is made before its follow ends.
    vaults.CloseAndWait();
    EXPECT_EQ(reads.reads.load(), c.reports + 1);
  }
}

TEST(OpenVaults, CloseAndWaitReturnsAfterTheRunningReadAndRefusesLaterOnes) {
  Rig rig;
  base::Signal inScan;
  base::Signal releaseScan;
  std::mutex mu;
  std::vector<std::string> order;
  std::atomic<int> scans{0};
  rig.scan->during_scan = [&] {
    if (scans++ > 0) return;  // only the first read is held
    inScan.Fire();
    (void)releaseScan.Wait(base::Context::Background());
    std::lock_guard lock(mu);
    order.push_back("read returned");
  };
  auto vaults = rig.Make();
  std::thread reader([&] { EXPECT_TRUE(vaults.IndexVault(base::Context::Background(), kA)); });
  ASSERT_TRUE(inScan.Wait(base::Context::Background()));

  std::thread closer([&] {
    vaults.CloseAndWait();
    std::lock_guard lock(mu);
    order.push_back("closed");
  });
  // Once the close began, new reads are refused.
  ASSERT_TRUE(Eventually([&] {
    auto refused = vaults.IndexVault(base::Context::Background(), kB);
    return !refused && refused.error().Message() == "the window is closing";
  }));
  releaseScan.Fire();
  closer.join();
  reader.join();
  EXPECT_EQ(order, (std::vector<std::string>{"read returned", "closed"}));
}

}  // namespace
}  // namespace quorl::core::kernel::usecase::vault::ondemand
