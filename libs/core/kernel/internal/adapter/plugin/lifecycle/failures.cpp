/*
 * Keeps failed starts on the plugin's supervisor and tells the outside world about them. A failure
 * is recorded on the supervisor first, then built into a Failure and published as a health notice
 * and an event; clearing undoes the record and then withdraws both. Listener target reports live
 * apart from this, in a set with its own mutex.
 */
#include "core/kernel/internal/adapter/plugin/lifecycle/failures.h"

#include "base/unicode.h"

namespace quorl::core::kernel::internal::adapter::plugin::lifecycle {

using domain::plugin::HealthAction;
using domain::plugin::HealthItem;
using domain::plugin::ProcessState;
using domain::plugin::Severity;

Failures::Failures(std::shared_ptr<supervision::Supervisors> sups, base::Clock* clock, domain::plugin::Sink* errs,
                   domain::plugin::HealthItems* health, domain::plugin::Events* events)
    : sups_(std::move(sups)), clock_(clock), errs_(errs), health_(health), events_(events) {}

// The time comes from the supervisor's record, so a new failure must be recorded before this is
// called.
Failure Failures::Build(const std::string& pluginID, const std::string& name, const supervision::Supervisor& sup,
                        const base::Error& err) const {
  return Failure{pluginID, name, supervision::DescribeFailure(err), err.Message(), sup.Failure.GetFailedAt()};
}

// The notice gets a shortened detail, the event the full one. Either receiver may be null and is
// then skipped.
void Failures::Publish(const Failure& failure) {
  if (health_ != nullptr) {
    health_->Set(HealthItem{failure.PluginID, "start", Severity::kError, failure.Reason,
                              std::string(base::PrefixRunes(failure.Detail, kMaxNoticeDetail)),
                              HealthAction{"app:settings.open", {{"plugin", failure.PluginID}}, ""}});
  }
  if (events_ != nullptr) events_->ReportFailure(failure);
}

void Failures::FailActivation(const base::Context& ctx, const std::string& pluginID, const std::string& name,
                              const std::shared_ptr<supervision::Supervisor>& sup, const base::Error& err) {
  // Only a supervisor still activating is touched, so a late failure cannot overwrite a state
  // reached in the meantime.
  if (!sup || sup->GetState() != ProcessState::kActivating) return;
  sup->SetDormant(err);
  // A start its own caller cut short is no failure of the plugin.
  if (ctx.Err()) return;
  (void)sup->Failure.Record(clock_->Now(), err);
  Publish(Build(pluginID, name, *sup, err));
}

std::optional<Failure> Failures::RecordActivationFailure(const std::string& pluginID, const std::string& name,
                                                         const base::Error& err) {
  auto sup = sups_->Get(pluginID);
  if (!sup) return std::nullopt;
  // Record returns false when the plugin had failed already; nothing is published then.
  if (!sup->Failure.Record(clock_->Now(), err)) return std::nullopt;
  Failure failure = Build(pluginID, name, *sup, err);
  Publish(failure);
  return failure;
}

void Failures::Clear(const std::string& pluginID, const std::shared_ptr<supervision::Supervisor>& sup) {
  // The target report is dropped first, even when there is no start failure to clear.
  ForgetTargetReport(pluginID);
  // Clear on the record tells whether there was a failure, so repeated calls send no second
  // cleared event.
  if (!sup || !sup->Failure.Clear()) return;
  if (health_ != nullptr) health_->Remove(pluginID, "start");
  if (events_ != nullptr) events_->ReportCleared(pluginID);
}

void Failures::ClearFailure(const std::string& pluginID) {
  if (auto sup = sups_->Get(pluginID)) Clear(pluginID, sup);
}

std::optional<Failure> Failures::Get(const std::string& pluginID, const std::string& name) const {
  auto sup = sups_->Get(pluginID);
  if (!sup) return std::nullopt;
  // An empty cause means that no failure is recorded.
  const base::Error cause = sup->Failure.GetCause();
  if (!cause) return std::nullopt;
  return Build(pluginID, name, *sup, cause);
}

bool Failures::IsPluginSuspended(const std::string& pluginID) const {
  auto sup = sups_->Get(pluginID);
  return sup && sup->Failure.IsFailed();
}

bool Failures::MarkTargetResult(const std::string& pluginID, const base::Error& err) {
  // Reading the old mark and writing the new one under one lock keeps two reports at once from
  // both counting as the first.
  std::lock_guard lock(mu_);
  const bool before = reportedTargets_.contains(pluginID);
  if (err) {
    reportedTargets_.insert(pluginID);
  } else {
    reportedTargets_.erase(pluginID);
  }
  return before;
}

void Failures::ForgetTargetReport(const std::string& pluginID) {
  std::lock_guard lock(mu_);
  reportedTargets_.erase(pluginID);
}

}  // namespace quorl::core::kernel::internal::adapter::plugin::lifecycle
