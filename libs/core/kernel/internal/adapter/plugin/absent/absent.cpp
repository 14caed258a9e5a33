/*
 * Turns each plugin request into the same kind of error, built by Unavailable from the reason and
 * cause the Runtime was constructed with.
 */
#include "core/kernel/internal/adapter/plugin/absent/absent.h"

namespace quorl::core::kernel::internal::adapter::plugin::absent {

QUORL_DEFINE_ERROR(ErrSafeMode, kFailedPrecondition, "quorl is running in safe mode")

base::Error Runtime::Unavailable(const std::string& capability, const std::string& pluginID) const {
  // Callers fill in either the capability or the plugin id and leave the other empty, so the error
  // shows how the plugin was asked for. A null Cause is passed on as it is.
  return base::MakeError<domain::plugin::UnavailableError>(capability, pluginID, Reason, Cause);
}

base::Result<domain::plugin::Endpoint> Runtime::EnsureActive(const base::Context&, const std::string& pluginID,
                                                             const domain::plugin::Holder&) {
  return base::Fail(Unavailable("", pluginID));
}

base::Result<domain::plugin::Endpoint> Runtime::EnsureActiveForQuestion(const base::Context&,
                                                                        const std::string& pluginID,
                                                                        const domain::plugin::Holder&) {
  return base::Fail(Unavailable("", pluginID));
}

base::Result<std::optional<domain::plugin::Failure>> Runtime::RetryPlugin(const base::Context&,
                                                                          const std::string& pluginID) {
  // Fails outright, though the return type would also allow success with no Failure in it.
  return base::Fail(Unavailable("", pluginID));
}

base::Result<lifecycle::Discovered> Runtime::ResolveCapability(const std::string& capability) const {
  return base::Fail(Unavailable(capability, ""));
}

}  // namespace quorl::core::kernel::internal::adapter::plugin::absent
