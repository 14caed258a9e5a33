// What plugins report on themselves, for tests: the real log with its day
// files in a temporary folder at the test's level, and a process release
// that records who asked, lent to the host endpoint in place of the
// window's log and the host's release.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/testing/temp_tree.h"
#include "core/kernel/adapter/plugin/hostendpoint/lent.h"
#include "core/kernel/internal/adapter/filesystem/logfiles/logfiles.h"
#include "core/kernel/usecase/logs/logs.h"

namespace quorl::core::kernel::container::testing::hostendpoint {

namespace he = adapter::plugin::hostendpoint;

// The real log over day files in dir, at the test's level.
struct UseCaseLog {
  // The test's level, read for every entry.
  class AtomicLevel final : public port::logs::LogLevelSource {
   public:
    explicit AtomicLevel(std::shared_ptr<std::atomic<domain::logs::Level>> level) : level_(std::move(level)) {}
    domain::logs::Level CurrentLogLevel() const override { return level_->load(); }

   private:
    std::shared_ptr<std::atomic<domain::logs::Level>> level_;
  };

  UseCaseLog(std::filesystem::path dir, std::shared_ptr<std::atomic<domain::logs::Level>> at)
      : level(std::move(at)),
        writer(entries, std::make_shared<internal::adapter::filesystem::logfiles::Files>(std::move(dir)), &level,
               clock) {}

  std::shared_ptr<usecase::logs::Entries> entries = std::make_shared<usecase::logs::Entries>();
  base::RealClock clock;
  AtomicLevel level;
  usecase::logs::Record writer;
};

class RecordedRelease final : public he::ProcessRelease {
 public:
  base::Result<void> ReleaseProcess(const base::Context& ctx, const std::string& pluginID) const override {
    std::lock_guard lock(mu);
    released.push_back(pluginID);
    running.push_back(!ctx.Done());
    return base::Ok();
  }
  mutable std::mutex mu;
  mutable std::vector<std::string> released;
  mutable std::vector<bool> running;
};

// Outlives the rig whose endpoint it is lent to (WindowRoadOptions::lent).
struct LentSelf {
  base::testing::TempTree tree;
  std::shared_ptr<std::atomic<domain::logs::Level>> level =
      std::make_shared<std::atomic<domain::logs::Level>>(domain::logs::Level::kInfo);
  std::filesystem::path logs = tree.Path("logs");
  UseCaseLog log{logs, level};
  RecordedRelease release;

  // What the rig lends in place of its own.
  std::function<void(he::Lent&)> Lend() {
    return [this](he::Lent& lent) {
      lent.Logs = &log.writer;
      lent.Processes = &release;
    };
  }
};

}  // namespace quorl::core::kernel::container::testing::hostendpoint
