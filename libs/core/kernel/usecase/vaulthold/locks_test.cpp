/*
 * Takes leases on a vault through Locks and then checks, from outside the keeper, whether the
 * vault can still be taken. Keeper and checks share one VaultWriters, so a lease shows up there as
 * the vault's hold, and the tests probe it with IsFree and IsHeld. Tests about expiry drive a
 * FakeClock and wait for its pending timer before moving it; the others use a sixty-second lease,
 * so that only a release or the keeper's end can free the vault in time. Calls that may block run
 * on a second thread, and what unblocks them must happen before their future is read.
 */
#include "core/kernel/usecase/vaulthold/locks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "base/testing/eventually.h"
#include "base/testing/fake_clock.h"
#include "base/testing/temp_tree.h"
#include "core/kernel/internal/adapter/filesystem/vaultwriter/vaultwriter.h"

namespace quorl::core::kernel::usecase::vaulthold {
namespace {

namespace vaultwriter = internal::adapter::filesystem::vaultwriter;
using base::testing::Eventually;
using base::testing::FakeClock;
using base::testing::File;
using base::testing::TempTree;
using shared::note::domain::FileStat;
using shared::note::domain::Vault;

class LocksTest : public ::testing::Test {
 protected:
  Vault First() const { return Vault{.ID = shared::note::domain::VaultID("V1"), .Name = "one", .Path = tree_.Path("one").string()}; }
  Vault Second() const { return Vault{.ID = shared::note::domain::VaultID("V2"), .Name = "two", .Path = tree_.Path("two").string()}; }

  // Tries to take the vault within the limit: true when it could (and gives
  // it back). A held vault is tried briefly, a free one given time.
  bool IsFree(const Vault& vault, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    // The deadline turns a wait for a held vault into a false result instead of a hang.
    auto [ctx, cancel] = base::WithTimeout(base::Context::Background(), limit);
    auto taken = writers_->Lock(ctx, vault);
    cancel();
    if (!taken) return false;
    // The probe takes the real hold, so it must give it back, or the next probe or lease would
    // wait for it.
    taken->Release();
    return true;
  }
  // A held vault uses up the whole limit, so twenty milliseconds keep these checks quick.
  bool IsHeld(const Vault& vault) { return !IsFree(vault, std::chrono::milliseconds(20)); }

  TempTree tree_{{File("one/a.md", "a"), File("two/b.md", "b")}};
  // The keeper under test and the probes must share this object, or a lease would not be seen by
  // IsFree. The vaultwriter::Locks passed here is a different type from the Locks being tested.
  std::shared_ptr<vaultwriter::VaultWriters> writers_ =
      std::make_shared<vaultwriter::VaultWriters>(vaultwriter::Options{}, std::make_shared<vaultwriter::Locks>());
  const base::Context ctx_ = base::Context::Background();
};

TEST_F(LocksTest, TokensCountUpAndASecondLeaseOfOneVaultWaitsForTheRelease) {
  // Sixty seconds is far longer than the test runs, so the second lease below can come only from
  // the Release.
  Locks locks(writers_, nullptr, std::chrono::seconds(60));
  auto first = locks.Execute(ctx_, "plugin-a", First());
  ASSERT_TRUE(first) << first.error().Message();
  EXPECT_EQ(*first, "lock-1");

  // A caller that gives up while waiting gets its context's error.
  auto [short_ctx, cancel] = base::WithTimeout(ctx_, std::chrono::milliseconds(30));
  auto gave_up = locks.Execute(short_ctx, "plugin-b", First());
  cancel();
  ASSERT_FALSE(gave_up);
  EXPECT_TRUE(base::Is(gave_up.error(), base::ErrDeadlineExceeded()));

  // Written on the other thread and read on this one, hence atomic.
  std::atomic<bool> returned = false;
  auto second = std::async(std::launch::async, [&] {
    auto token = locks.Execute(ctx_, "plugin-b", First());
    returned = true;
    return token;
  });
  // The release has to come before second.get(), which otherwise would sit waiting behind the
  // first lease.
  locks.Release("plugin-a", *first);
  auto token = second.get();
  ASSERT_TRUE(token) << token.error().Message();
  // The given-up call took no number.
  EXPECT_EQ(*token, "lock-2");
  EXPECT_TRUE(returned);
}

// The lease time runs on the keeper's clock.
TEST_F(LocksTest, ALeaseNeverReleasedEndsWhenItsTimeHasPassed) {
  auto clock = std::make_shared<FakeClock>();
  // No lease time is given, so the keeper's default applies, which the advances below show to be
  // kLeaseTime.
  Locks locks(writers_, clock);
  ASSERT_TRUE(locks.Execute(ctx_, "plugin-a", First()));
  auto second = std::async(std::launch::async, [&] { return locks.Execute(ctx_, "plugin-b", First()); });
  // The lease's timer must be pending before the clock moves, or the advances would not count
  // toward it.
  ASSERT_TRUE(Eventually([&] { return clock->PendingTimers() == 1; }));
  // One millisecond short of the end the lease must still hold; the next advance brings the sum to
  // exactly kLeaseTime, and that is enough to end it.
  clock->Advance(kLeaseTime - std::chrono::milliseconds(1));
  EXPECT_TRUE(IsHeld(First()));
  clock->Advance(std::chrono::milliseconds(1));
  auto token = second.get();
  ASSERT_TRUE(token) << token.error().Message();
  EXPECT_EQ(*token, "lock-2");
  // The expired token's unlock is harmless.
  locks.Release("plugin-a", "lock-1");
  // The vault is now held under lock-2, so the late release of lock-1 must not have touched it.
  EXPECT_TRUE(IsHeld(First()));
  locks.Release("plugin-b", *token);
  EXPECT_TRUE(IsFree(First()));
}

// A waiter that gives up gets its context's error and takes nothing: the
// lease holds on, and the next lease gets the next number.
TEST_F(LocksTest, AWaiterThatGivesUpTakesNothing) {
  auto clock = std::make_shared<FakeClock>();
  Locks locks(writers_, clock);
  ASSERT_TRUE(locks.Execute(ctx_, "plugin-a", First()));
  auto [waiting, give_up] = base::WithCancel(ctx_);
  // The init capture gives the lambda its own copy of the context, while the rest is captured by
  // reference and must live until waiter.get() returns.
  auto waiter = std::async(std::launch::async, [&, ctx = waiting] { return locks.Execute(ctx, "plugin-b", First()); });
  // Whether the waiter is already blocked or has not started yet, the cancelled context gives the
  // same result.
  give_up();
  auto gave_up = waiter.get();
  ASSERT_FALSE(gave_up);
  EXPECT_TRUE(base::Is(gave_up.error(), base::ErrCanceled()));
  EXPECT_TRUE(IsHeld(First()));
  ASSERT_TRUE(Eventually([&] { return clock->PendingTimers() == 1; }));
  clock->Advance(kLeaseTime);
  // Being free here shows two things: the first lease ended on time, and the cancelled waiter did
  // not take the vault after it.
  EXPECT_TRUE(IsFree(First()));
  auto next = locks.Execute(ctx_, "plugin-b", First());
  ASSERT_TRUE(next) << next.error().Message();
  EXPECT_EQ(*next, "lock-2");
}

// Note operations that group several writes take the vault's hold, as the
// note-editing engine does: one waits until the lease ends, then writes.
TEST_F(LocksTest, AGroupedEditWaitsBehindALease) {
  auto clock = std::make_shared<FakeClock>();
  Locks locks(writers_, clock);
  ASSERT_TRUE(locks.Execute(ctx_, "plugin-a", First()));
  std::atomic<bool> holds = false;
  // The return type is spelled out because the macro's early return and the last return must both
  // yield a Result<void>.
  auto edit = std::async(std::launch::async, [&]() -> base::Result<void> {
    // This is the same hold that a lease takes, so the call blocks until plugin-a's lease ends. If
    // it fails, nothing was taken and there is nothing to release.
    QUORL_ASSIGN_OR_RETURN(auto release, writers_->Lock(ctx_, First()));
    holds = true;
    auto writer = writers_->OpenNoteWriter(First());
    base::Result<void> out = writer ? base::Ok() : base::Result<void>(base::Fail(writer.error()));
    if (writer) {
      // The tree starts with a.md but no c.md, so the group changes one file and creates another
      // under a single hold.
      for (const char* path : {"a.md", "c.md"}) {
        if (auto written = (*writer)->Write(ctx_, path, "grouped", FileStat{}); !written) {
          out = base::Fail(written.error());
          break;
        }
      }
    }
    // Reached after a failed open or write as well, because the loop breaks instead of returning.
    release.Release();
    return out;
  });
  ASSERT_TRUE(Eventually([&] { return clock->PendingTimers() == 1; }));
  // With the clock standing still the lease cannot expire, so neither the flag nor the file may
  // have changed yet.
  EXPECT_FALSE(holds);
  EXPECT_EQ(tree_.Read("one/a.md"), "a");
  clock->Advance(kLeaseTime);
  auto edited = edit.get();
  ASSERT_TRUE(edited) << edited.error().Message();
  EXPECT_EQ(tree_.Read("one/a.md"), "grouped");
  EXPECT_EQ(tree_.Read("one/c.md"), "grouped");
}

TEST_F(LocksTest, TwoVaultsNeverWaitForEachOther) {
  Locks locks(writers_, nullptr, std::chrono::seconds(60));
  ASSERT_TRUE(locks.Execute(ctx_, "plugin-a", First()));
  // The limit makes a wrong wait behind the first vault's lease fail after five seconds rather
  // than hang the test.
  auto [short_ctx, cancel] = base::WithTimeout(ctx_, std::chrono::seconds(5));
  auto other = locks.Execute(short_ctx, "plugin-b", Second());
  cancel();
  ASSERT_TRUE(other) << other.error().Message();
  // The number is counted per keeper, not per vault: the second vault's first lease is lock-2.
  EXPECT_EQ(*other, "lock-2");
}

TEST_F(LocksTest, ADoubleReleaseFreesTheVaultOnceAndLeavesALaterLeaseAlone) {
  Locks locks(writers_, nullptr, std::chrono::seconds(60));
  auto first = locks.Execute(ctx_, "plugin-a", First());
  ASSERT_TRUE(first);
  locks.Release("plugin-a", *first);
  locks.Release("plugin-a", *first);
  auto again = locks.Execute(ctx_, "plugin-a", First());
  ASSERT_TRUE(again);
  // The vault is leased again under lock-2. The right holder now tries a spent token, an empty one
  // and one never given out, and none of them may end that lease.
  locks.Release("plugin-a", *first);
  locks.Release("plugin-a", "");
  locks.Release("plugin-a", "lock-99");
  EXPECT_TRUE(IsHeld(First()));
  locks.Release("plugin-a", *again);
  EXPECT_TRUE(IsFree(First()));
}

TEST_F(LocksTest, OnlyTheHolderEndsItsLease) {
  Locks locks(writers_, nullptr, std::chrono::seconds(60));
  auto held = locks.Execute(ctx_, "plugin-a", First());
  ASSERT_TRUE(held);
  // Another plugin guessing the token changes nothing.
  locks.Release("plugin-b", *held);
  EXPECT_TRUE(IsHeld(First()));
  locks.Release("plugin-a", *held);
  EXPECT_TRUE(IsFree(First()));
}

TEST_F(LocksTest, LeasesEndWhenTheirHolderIsCleared) {
  Locks locks(writers_, nullptr, std::chrono::seconds(60));
  ASSERT_TRUE(locks.Execute(ctx_, "plugin-a", First()));
  ASSERT_TRUE(locks.Execute(ctx_, "plugin-a", Second()));
  // Clearing a holder that has no leases must leave those of plugin-a alone.
  locks.ReleaseHolder("plugin-b");
  EXPECT_TRUE(IsHeld(First()));
  // One call ends both leases of plugin-a, though they are on different vaults and no token is
  // given.
  locks.ReleaseHolder("plugin-a");
  EXPECT_TRUE(IsFree(First()));
  EXPECT_TRUE(IsFree(Second()));
}

TEST_F(LocksTest, ASingleWriteGoesThroughWhileALeaseIsHeld) {
  Locks locks(writers_, nullptr, std::chrono::seconds(60));
  ASSERT_TRUE(locks.Execute(ctx_, "plugin-a", First()));
  // A lone Write does not ask for the vault's hold, unlike the grouped edit, which calls Lock
  // itself. A lease therefore holds back only those who take the hold.
  auto writer = writers_->OpenNoteWriter(First());
  ASSERT_TRUE(writer) << writer.error().Message();
  auto written = (*writer)->Write(ctx_, "a.md", "changed", FileStat{});
  ASSERT_TRUE(written) << written.error().Message();
  EXPECT_EQ(tree_.Read("one/a.md"), "changed");
}

TEST_F(LocksTest, EndingTheKeeperFreesWhatItHeld) {
  {
    // The inner scope destroys the keeper with its lease still open. IsFree waits ten seconds at
    // most and the lease would last sixty, so the vault is free because the keeper ended, not
    // because time ran out.
    Locks locks(writers_, nullptr, std::chrono::seconds(60));
    ASSERT_TRUE(locks.Execute(ctx_, "plugin-a", First()));
  }
  EXPECT_TRUE(IsFree(First()));
}

}  // namespace
}  // namespace quorl::core::kernel::usecase::vaulthold
