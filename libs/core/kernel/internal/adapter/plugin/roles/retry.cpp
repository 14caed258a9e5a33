#include "core/kernel/internal/adapter/plugin/roles/retry.h"

#include "core/kernel/domain/plugin/records.h"
#include "core/kernel/internal/adapter/plugin/lifecycle/activation.h"

namespace quorl::core::kernel::internal::adapter::plugin::roles {

namespace {

// Runs its function when it goes out of scope.
class OnExit {
 public:
  explicit OnExit(std::function<void()> fn) : fn_(std::move(fn)) {}
  OnExit(const OnExit&) = delete;
  OnExit& operator=(const OnExit&) = delete;
  ~OnExit() {
    if (fn_) fn_();
  }

 private:
  std::function<void()> fn_;
};

}  // namespace

base::Result<std::optional<Failure>> Retry::RetryPlugin(const base::Context& ctx, const std::string& pluginID) {
  if (!roles_.isRegistered(pluginID)) {
    return base::Fail(base::MakeError<domain::plugin::UnavailableError>(
        "", pluginID, domain::plugin::UnavailableReason::kNotInstalled, lifecycle::ErrPluginNotFound()));
  }
  // A listener whose target fails again reports it anew.
  roles_.failures->ForgetTargetReport(pluginID);
  OnExit refresh([&] {
    if (roles_.refreshListeners) roles_.refreshListeners(ctx, pluginID);
  });
  const domain::plugin::Holder holder = domain::plugin::GetHolder(ctx, "start again after a failure");
  // The user asked for a start, not for downloads.
  auto endpoint = roles_.activator->EnsureActive(lifecycle::WithoutProvisioning(ctx), pluginID, holder);
  if (!endpoint) {
    if (base::Is(endpoint.error(), domain::plugin::ErrUnavailable()) || ctx.Done()) return base::Fail(endpoint.error());
    return roles_.failures->Get(pluginID, roles_.getName(pluginID));
  }
  roles_.activator->Release(pluginID, endpoint->Token, holder);
  return std::optional<Failure>();
}

}  // namespace quorl::core::kernel::internal::adapter::plugin::roles
