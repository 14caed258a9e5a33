// A dependency download in flight shows as the window's task, and both the
// plugins' stop and the task's own cancel hook end it and take the task away.
#include "core/kernel/container/host/dependencies.h"

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/testing/eventually.h"
#include "base/testing/temp_tree.h"
#include "core/kernel/container/host/plugin_host.h"

namespace quorl::core::kernel::container::host {
namespace {

namespace plugin = domain::plugin;
using base::testing::Eventually;
using namespace std::chrono_literals;

// One download that runs until it is cancelled, reporting its statuses to
// the observer as the real registry does: provisioning, then missing.
class StalledRegistry final : public plugin::DependencyRegistry {
 public:
  bool CanProvision(const plugin::DependencyRequirement&) override { return true; }
  bool Cancel(const plugin::DependencyRequirement& requirement) override {
    {
      // The ID is stored under the lock that the waiting Provision checks it with, so the wake-up
      // cannot be lost. The notify follows the unlock, so the woken thread need not wait for this
      // one.
      std::lock_guard lock(mu_);
      cancelled_.push_back(requirement.ID);
    }
    cv_.notify_all();
    return true;
  }
  base::Result<plugin::ResolvedDependency> Provision(const base::Context&,
                                                     const plugin::DependencyRequirement& requirement,
                                                     plugin::DependencyReport) override {
    // Sent before the wait, so the test sees a task at 10 of 100 for as long as the download is
    // held.
    Notify(requirement, {.ID = requirement.ID, .State = plugin::DependencyState::kProvisioning,
                         .BytesDownloaded = 10, .BytesTotal = 100});
    {
      std::unique_lock lock(mu_);
      // The predicate covers a cancel that comes before the wait: the ID is then already listed
      // and the wait ends at once. Any ID ends it and the list is never cleared, so one registry
      // can stall only until its first cancel.
      cv_.wait(lock, [&] { return !cancelled_.empty(); });
    }
    Notify(requirement, {.ID = requirement.ID, .State = plugin::DependencyState::kMissing, .Message = "canceled"});
    return base::Fail(base::NewError("canceled"));
  }
  base::Result<plugin::DependencyResolution> Resolve(const plugin::DependencyRequirement&) override {
    return base::Fail(base::NewError("not resolved here"));
  }
  void SetObserver(plugin::DependencyObserver observer) override {
    std::lock_guard lock(mu_);
    observer_ = std::move(observer);
  }
  std::vector<std::string> Cancelled() const {
    std::lock_guard lock(mu_);
    return cancelled_;
  }

 private:
  void Notify(const plugin::DependencyRequirement& requirement, const plugin::DependencyStatus& status) {
    plugin::DependencyObserver observer;
    {
      std::lock_guard lock(mu_);
      // The observer is copied under the lock and called without it. It runs code outside this
      // class, and a call from there back into Cancel or SetObserver would deadlock on mu_, which
      // is not recursive.
      observer = observer_;
    }
    if (observer) observer(requirement, status);
  }

  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> cancelled_;
  plugin::DependencyObserver observer_;
};

// Gives out the same registry for its whole life: UseModelsDir ignores the folder, so the host
// cannot swap away the registry the test also holds.
class OneRegistry final : public Provisioning {
 public:
  explicit OneRegistry(std::shared_ptr<plugin::DependencyRegistry> registry) : registry_(std::move(registry)) {}
  std::shared_ptr<plugin::DependencyRegistry> Registry() const override { return registry_; }
  std::string ModelsDir() const override { return ""; }
  void UseModelsDir(const std::string&) override {}

 private:
  std::shared_ptr<plugin::DependencyRegistry> registry_;
};

// Each case opens its own host over a stalled download, waits for its task, cancels by one of the
// two ways, and checks that the task and the download count are gone.
TEST(ReportDependenciesTest, ADownloadInFlightIsATaskUntilItIsCancelled) {
  const struct {
    const char* name;
    std::function<void(Host&, usecase::tasks::Tasks&)> cancel;
  } cases[] = {
      {"the plugins stop", [](Host& host, usecase::tasks::Tasks&) {
         // A failed ASSERT here returns from the lambda alone, so the test still goes on to join
         // the download thread.
         ASSERT_TRUE(host.plugins().StopPlugins(base::Context::Background()).has_value());
       }},
      {"the task's hook", [](Host&, usecase::tasks::Tasks& tasks) { EXPECT_TRUE(tasks.Cancel("provision:m.small")); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    base::testing::TempTree tree;
    auto registry = std::make_shared<StalledRegistry>();
    HostOverrides overrides;
    overrides.provisioning = std::make_unique<OneRegistry>(registry);
    auto opened = Host::Open(base::Context::Background(), {.index_path = tree.Path("index.db").string()},
                             std::move(overrides));
    ASSERT_TRUE(opened.has_value()) << opened.error().Message();
    Host& host = **opened;
    auto tasks = std::make_shared<usecase::tasks::Tasks>();
    // The recorder may be called on the download thread, hence the lock; logged is read only after
    // the join.
    std::mutex mu;
    std::vector<domain::logs::Entry> logged;
    ReportDependencies(host, tasks, [&](const domain::logs::Entry& entry) {
      std::lock_guard lock(mu);
      logged.push_back(entry);
    });

    PluginRoles* roles = RolesOf(host.plugins());
    ASSERT_NE(roles, nullptr);
    base::Result<void> provisioned = base::Ok();
    // EnsureProvisioned blocks until the cancel, so it needs a thread of its own. It writes
    // provisioned, which the test reads only after the join.
    std::thread download([&] {
      provisioned = roles->services.EnsureProvisioned(base::Context::Background(), {{.ID = "m.small"}});
    });
    // EXPECT and not ASSERT while the thread runs: an early return would destroy a joinable
    // std::thread, which ends the whole program. That is also why the list is checked for being
    // empty before front is used.
    EXPECT_TRUE(Eventually([&] { return !tasks->List().empty(); }, 30s));
    const auto shown = tasks->List();
    if (!shown.empty()) {
      EXPECT_EQ(shown.front().ID, "provision:m.small");
      EXPECT_EQ(shown.front().Title, "Downloading m.small");
      EXPECT_EQ(shown.front().Count, 10);
      EXPECT_EQ(shown.front().Total, 100);
    }
    EXPECT_EQ(roles->services.CountDownloads(), 1u);

    c.cancel(host, *tasks);
    // The cancel reached the download before the call returned.
    EXPECT_EQ(registry->Cancelled(), std::vector<std::string>{"m.small"});
    if (registry->Cancelled().empty()) (void)registry->Cancel({.ID = "m.small"});  // lets a failed case end
    download.join();
    EXPECT_FALSE(provisioned.has_value());
    EXPECT_TRUE(tasks->List().empty());
    EXPECT_EQ(roles->services.CountDownloads(), 0u);
    // A cancelled download is neither ready nor failed: nothing is logged.
    EXPECT_TRUE(logged.empty());
  }
}

}  // namespace
}  // namespace quorl::core::kernel::container::host
