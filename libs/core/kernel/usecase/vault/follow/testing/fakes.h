// Stand-ins for the ports a vault's opening and follow loop use: a watch
// that hands out queued events, a refresh and a scan that count their calls,
// a write recorder, the reports of a follow and a fallback refresh.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/kernel/usecase/vault/follow/follow.h"

namespace quorl::core::kernel::usecase::vault::follow::testing {

using port::vaultport::RefreshOutcome;
using port::vaultport::RefreshResult;
using port::vaultport::VaultEvent;

// A watch that hands out what the test queued, then closes.
class ScriptedChanges final : public port::vaultport::VaultChanges {
 public:
  explicit ScriptedChanges(std::deque<VaultEvent> events) : events_(std::move(events)) {}
  // A cancelled context wins over events still queued. Once the queue is empty each further call
  // returns Closed, so a loop reading it always comes to an end.
  base::Result<VaultEvent> Next(const base::Context& ctx) override {
    if (ctx.Done()) return base::Fail(ctx.Err());
    if (events_.empty()) return VaultEvent{VaultEvent::Kind::Closed, {}};
    VaultEvent e = std::move(events_.front());
    events_.pop_front();
    return e;
  }

 private:
  std::deque<VaultEvent> events_;
};

class FakeWatcher final : public port::vaultport::VaultWatcher {
 public:
  // Each watch gets its own copy of the queue, so two openings both see all events, and events
  // added later do not reach a watch already handed out.
  base::Result<std::shared_ptr<port::vaultport::VaultChanges>> WatchVault(const base::Context&,
                                                                          const Vault&) override {
    if (fail) return base::Fail(fail);
    return std::shared_ptr<port::vaultport::VaultChanges>(std::make_shared<ScriptedChanges>(events));
  }
  base::Error fail;
  std::deque<VaultEvent> events;
};

class FakeRefresh final : public port::vaultport::Refreshing {
 public:
  // Records the paths before it looks at the failures, so a failing call counts too. Each call
  // uses up one queued entry, and an empty error lets its call succeed: {error, empty, error}
  // fails the first and third calls.
  RefreshOutcome Execute(const base::Context&, const Vault&, const std::vector<std::string>& paths) override {
    calls.push_back(paths);
    if (!failures.empty()) {
      base::Error e = failures.front();
      failures.pop_front();
      if (e) return {{}, e};
    }
    return {answer, {}};
  }
  std::vector<std::vector<std::string>> calls;
  std::deque<base::Error> failures;
  RefreshResult answer;
};

// The scan also serves as its own rebuilding variant, so one object counts every scan of an
// opening.
class FakeScan final : public port::vaultport::ProgressScanning, public port::vaultport::Rebuildable {
 public:
  port::vaultport::ScanOutcome Execute(const base::Context&, const Vault&) override {
    ++scans;
    return {{.Notes = 1}, fail};
  }
  // Runs during_scan before it reports progress or returns, so a test can act in the middle of a
  // scan. The counts are returned even when fail is set.
  port::vaultport::ScanOutcome ScanWithProgress(const base::Context&, const Vault&,
                                                const port::vaultport::ScanProgress& progress) override {
    ++scans;
    if (during_scan) during_scan();
    if (progress) progress({.Indexed = 1});
    return {{.Notes = 1, .Indexed = 1}, fail};
  }
  // Notes the flag and hands back this same scan, or null if self was not set.
  std::shared_ptr<port::vaultport::ProgressScanning> Rebuilding(bool rebuild) const override {
    rebuilt_with.push_back(rebuild);
    return self.lock();
  }
  int scans = 0;
  base::Error fail;
  std::function<void()> during_scan;
  mutable std::vector<bool> rebuilt_with;
  // Weak, because a shared pointer to itself would keep the scan alive forever.
  std::weak_ptr<FakeScan> self;
};

class FakeRecorder final : public port::vault::WriteRecorder {
 public:
  void StartRecording() override { recording = true; }
  // Hands the list over and leaves it empty, so a second stop returns nothing. The fake records no
  // writes itself; tests fill recorded directly.
  std::vector<std::string> StopRecording() override {
    recording = false;
    return std::exchange(recorded, {});
  }
  bool recording = false;
  std::vector<std::string> recorded;
};

// Keeps every report: the changes, and each error's message ("none" for a
// step that succeeded).
class RecordedReports final : public FollowReports {
 public:
  void Changed(const VaultChanges& c) override {
    std::lock_guard lock(mu);
    changes.push_back(c);
  }
  // Successes are kept as well, so a test can check that an error was cleared and in what order.
  void Failed(const base::Error& e) override {
    std::lock_guard lock(mu);
    errors.push_back(e ? e.Message() : "none");
  }

  std::mutex mu;
  std::vector<VaultChanges> changes;
  std::vector<std::string> errors;
};

// Always the same fallback refresh.
class FixedFallback final : public FallbackRefresh {
 public:
  explicit FixedFallback(std::shared_ptr<port::vaultport::Refreshing> refresh) : refresh_(std::move(refresh)) {}
  // Returns the same object on each call, so tests can compare pointers.
  std::shared_ptr<port::vaultport::Refreshing> NewRefresh() const override { return refresh_; }

 private:
  std::shared_ptr<port::vaultport::Refreshing> refresh_;
};

}  // namespace quorl::core::kernel::usecase::vault::follow::testing
