/*
 * Pairs the activation of a plugin with the release that undoes it. An opening first activates the
 * plugin and learns the holder and endpoint, then builds a hold from that holder and the
 * endpoint's token. The question flag must be the same in both steps, since it picks the release
 * that matches the activation.
 */
#include "core/kernel/internal/adapter/plugin/bridge/lease.h"

namespace quorl::core::kernel::internal::adapter::plugin::bridge {

using domain::plugin::ErrUnavailable;
using domain::plugin::UnavailableError;
using domain::plugin::UnavailableReason;

// The hold owns its strings and holder but only borrows host, which must outlive it. A null host
// gives an empty hold.
base::Hold NewLease(Activator* host, std::string pluginID, std::string token, Holder holder, bool isQuestion) {
  if (host == nullptr) return {};
  return base::Hold([host, pluginID = std::move(pluginID), token = std::move(token), holder = std::move(holder),
                     isQuestion] {
    if (isQuestion) {
      host->ReleaseQuestion(pluginID, token, holder);
    } else {
      host->Release(pluginID, token, holder);
    }
  });
}

base::Error ConvertActivationError(const std::string& pluginID, const base::Error& err) {
  // The match looks through wrapping, so "activate: ..." around a cancellation also passes with
  // its text intact.
  if (base::Is(err, ErrUnavailable()) || base::Is(err, base::ErrCanceled()) ||
      base::Is(err, base::ErrDeadlineExceeded())) {
    return err;
  }
  return base::MakeError<UnavailableError>("", pluginID, UnavailableReason::kStartFailed, err);
}

namespace internal {

base::Result<std::pair<Endpoint, Holder>> Activate(const base::Context& ctx, Activator* host,
                                                   const std::string& pluginID, std::string_view purpose,
                                                   bool isQuestion) {
  // A purpose set in the context wins over the argument. The holder is returned so that the
  // release names the same one.
  Holder holder = domain::plugin::GetHolder(ctx, purpose);
  auto endpoint = isQuestion ? host->EnsureActiveForQuestion(ctx, pluginID, holder)
                             : host->EnsureActive(ctx, pluginID, holder);
  if (!endpoint) return base::Fail(ConvertActivationError(pluginID, endpoint.error()));
  return std::pair{std::move(*endpoint), std::move(holder)};
}

}  // namespace internal

}  // namespace quorl::core::kernel::internal::adapter::plugin::bridge
