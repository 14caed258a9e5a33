// Failed starts of plugin processes: remembered on the plugin's supervisor,
// shown as the plugin's "start" health notice with a way to its settings,
// announced through the failure hooks, and cleared by a later successful
// start or when the plugin's enabled flag is applied. It also keeps which
// plugins' listener targets already reported a failure, and owns the
// handler of the plugin host's one error sink.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "core/kernel/domain/plugin/failure.h"
#include "core/kernel/domain/plugin/records.h"
#include "core/kernel/internal/adapter/plugin/supervision/registry.h"

namespace quorl::core::kernel::internal::adapter::plugin::lifecycle {

using domain::plugin::Failure;

// The longest detail a "start" notice shows, in characters.
inline constexpr size_t kMaxNoticeDetail = 500;

// Which plugins a failed start suspended.
class Suspensions {
 public:
  virtual ~Suspensions() = default;
  virtual bool IsPluginSuspended(const std::string& pluginID) const = 0;
};

class Failures final : public Suspensions {
 public:
  Failures(std::shared_ptr<supervision::Supervisors> sups, base::Clock* clock, domain::plugin::Sink* errs,
           domain::plugin::HealthItems* health, domain::plugin::Events* events);

  // Hears each published failure, and each cleared one, while the returned
  // listening lives.
  base::Listening WatchFailures(std::function<void(Failure)> hook) const { return events_->WatchFailures(std::move(hook)); }
  base::Listening WatchFailureCleared(std::function<void(std::string plugin_id)> hook) const {
    return events_->WatchCleared(std::move(hook));
  }
  void SetErrorHandler(domain::plugin::Sink::Handler handler) { errs_->Set(std::move(handler)); }

  // The start owned by this caller failed: the supervisor goes Dormant with
  // err (waking its waiters) and, unless ctx has ended, the failure is
  // recorded and published.
  void FailActivation(const base::Context& ctx, const std::string& pluginID, const std::string& name,
                      const std::shared_ptr<supervision::Supervisor>& sup, const base::Error& err);
  // Records a failure found outside a start; published only when the plugin
  // was not failed already.
  std::optional<Failure> RecordActivationFailure(const std::string& pluginID, const std::string& name,
                                                 const base::Error& err);
  void Clear(const std::string& pluginID, const std::shared_ptr<supervision::Supervisor>& sup);
  void ClearFailure(const std::string& pluginID);
  std::optional<Failure> Get(const std::string& pluginID, const std::string& name) const;
  bool IsPluginSuspended(const std::string& pluginID) const override;
  // Whether a failure of the plugin's listener target was reported before;
  // then remembers err's presence.
  bool MarkTargetResult(const std::string& pluginID, const base::Error& err);
  void ForgetTargetReport(const std::string& pluginID);

 private:
  Failure Build(const std::string& pluginID, const std::string& name, const supervision::Supervisor& sup,
                const base::Error& err) const;
  void Publish(const Failure& failure);

  std::shared_ptr<supervision::Supervisors> sups_;
  base::Clock* clock_;
  domain::plugin::Sink* errs_;
  domain::plugin::HealthItems* health_;
  domain::plugin::Events* events_;
  mutable std::mutex mu_;
  std::set<std::string> reportedTargets_;
};

}  // namespace quorl::core::kernel::internal::adapter::plugin::lifecycle
