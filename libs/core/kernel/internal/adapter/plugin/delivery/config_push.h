// Pushing configuration to running plugins: their resolved settings and the
// host's performance limits, through the lifecycle service's Configure call,
// after every start, after a setting changed, when the limits change, and on
// request. Pushes run one at a time across the host. A refusal becomes the
// plugin's "configure" health notice; a success removes it. A ledger keeps
// what was delivered and refused, and watchers learn of new revisions.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <shared_mutex>
#include <string>
#include <vector>

#include "base/bounded_queue.h"
#include "base/context.h"
#include "base/result.h"
#include "base/threads.h"
#include "core/kernel/domain/plugin/failure.h"
#include "core/kernel/domain/plugin/records.h"
#include "core/kernel/internal/adapter/plugin/lifecycle/activation.h"
#include "core/kernel/internal/adapter/plugin/lifecycle/plugin_set.h"
#include "core/kernel/internal/adapter/plugin/lifecycle/settings.h"
#include "core/kernel/internal/adapter/plugin/supervision/registry.h"
#include "core/kernel/port/plugin/config_watch.h"
#include "plugin/catalog/manifest/manifest.h"

namespace quorl::core::kernel::internal::adapter::plugin::delivery {

using domain::plugin::Endpoint;
using quorl::plugin::catalog::manifest::SettingValues;

using lifecycle::FormatSettingValues;
using lifecycle::Performance;

// The nice value without a profile: the balanced profile's.
inline constexpr int kBalancedNice = 10;
// How long one Configure call may take.
inline constexpr std::chrono::seconds kConfigureTimeLimit{3};
// The longest notice text, in characters; longer refusals are cut to one
// less and "…".
inline constexpr size_t kMaxNoticeText = 120;
inline constexpr size_t kMaxNoticeDetail = 500;

struct Snapshot {
  std::string PluginID;
  domain::plugin::Endpoint Endpoint;
  std::string ConfigJSON;
  std::map<std::string, std::string> Values;
};

// A plugin did not take its configuration.
class RefusedError final : public base::ErrorNode {
 public:
  RefusedError(std::string pluginID, std::string text) : PluginID(std::move(pluginID)), Text(std::move(text)) {}
  std::string Message() const override { return "configure plugin " + PluginID + ": " + Text; }
  std::string PluginID;
  std::string Text;
};

using lifecycle::ConfigSource;

class ConfigPush final : public lifecycle::ActivationConfig,
                         public port::plugin::ConfigWatcher,
                         public port::plugin::ConfigRevisions,
                         public lifecycle::PerformanceTarget {
 public:
  ConfigPush(const ConfigSource* set, std::shared_ptr<supervision::Supervisors> sups,
             std::function<void(const base::Error&)> report, domain::plugin::HealthItems* health);

  void AwaitFirstConfigure(const std::string& pluginID) override;
  base::Result<void> ConfigureActivated(const base::Context& ctx, const std::string& pluginID) override;
  // After a setting of the plugin changed; a refusal is answered.
  base::Result<void> NotifyPluginConfig(const base::Context& ctx, const std::string& pluginID);
  void SetPerformance(const base::Context& ctx, const Performance& performance) override;
  // Pushes to every running plugin that is due; the forced ones are due
  // again, and a forced plugin that is not running has its watchers run.
  base::Result<void> Refresh(const base::Context& ctx, const std::vector<std::string>& forced);
  // Runs the callback (while the plugin is enabled) when its configuration
  // changes; call the answer to stop.
  std::function<void()> WatchPluginConfig(const std::string& pluginID, std::function<void()> callback) override;
  std::string GetPluginConfigRevision(const std::string& pluginID) const override;
  int GetProcessNice() const;
  base::Result<std::optional<Snapshot>> GetSnapshot(const std::string& pluginID) const;
  bool IsAwaitingFirstConfigure(const std::string& pluginID) const;

 private:
  base::Result<void> Lock(const base::Context& ctx);
  void Unlock();
  base::Result<void> ConfigurePlugin(const base::Context& ctx, const std::string& pluginID);
  base::Result<void> Configure(const base::Context& ctx, const std::string& pluginID);
  base::Result<void> Deliver(const base::Context& ctx, const Snapshot& snapshot);
  // Whether it was sent, and the refusal.
  std::pair<bool, base::Error> Send(const base::Context& ctx, const Snapshot& snapshot) const;
  void RecordConfigureAnswer(const std::string& pluginID, const RefusedError* refusal);
  void RecordOutcome(const std::string& pluginID, const base::Error& err, bool callersOwn);
  bool IsDue(const std::string& pluginID) const;
  void RunWatchers(const std::string& pluginID, bool awaitingFirst);
  void Run(const std::string& pluginID, const std::string& revision);
  Performance GetPerformance() const;
  void Report(const base::Error& err) const {
    if (report_) report_(err);
  }

  const ConfigSource* set_;
  std::shared_ptr<supervision::Supervisors> sups_;
  std::function<void(const base::Error&)> report_;
  domain::plugin::HealthItems* health_;
  base::BoundedQueue<bool> lock_{1};

  mutable std::shared_mutex ledgerMu_;
  std::set<std::string> delivered_;
  std::set<std::string> rejected_;
  std::set<std::string> awaitingFirst_;

  mutable std::shared_mutex watchersMu_;
  std::map<std::string, std::map<uint64_t, std::function<void()>>> watchers_;
  std::map<std::string, std::string> notified_;
  uint64_t next_ = 0;

  mutable std::shared_mutex perfMu_;
  Performance performance_;

  // The watchers' callbacks, each on a thread of its own so a slow one
  // holds up no push; last, so they end before the members they use go.
  base::Threads callbacks_;
};

}  // namespace quorl::core::kernel::internal::adapter::plugin::delivery
