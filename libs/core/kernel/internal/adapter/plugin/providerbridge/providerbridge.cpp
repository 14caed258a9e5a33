/*
 * Opens plugin providers as leases, each a client together with the hold that keeps the plugin in
 * use. Source and RunningSource get the plugin from the host, the latter only when it is already
 * running. The other two sources take a lease from an inner source and wrap its client, passing
 * the hold on untouched. The wrappers leave the results as they are and only run a callback after
 * a call: one after a success, the other when a detected connection seems to be gone.
 */
#include "core/kernel/internal/adapter/plugin/providerbridge/providerbridge.h"

#include "core/kernel/adapter/provider/connect_provider.h"
#include "core/kernel/domain/connection/connection.h"
#include "core/kernel/domain/plugin/records.h"

namespace quorl::core::kernel::internal::adapter::plugin::providerbridge {

namespace connect = shared::protocol::connect;
namespace dc = domain::connection;
namespace mc = domain::modelcall;
using kernel::adapter::provider::ConnectProvider;

namespace {

// Handed to the bridge, which supplies the HTTP client, the address and the options once it has
// the plugin.
bridge::NewClientFunc<ConnectProvider> NewClient() {
  return [](std::shared_ptr<transport::HttpClient> http, std::string url, std::vector<connect::Option> options) {
    return std::make_shared<ConnectProvider>(std::move(http), std::move(url), std::move(options));
  };
}

// The inner provider with a hook around each call.
class Wrapped : public Provider {
 public:
  explicit Wrapped(std::shared_ptr<Provider> inner) : inner_(std::move(inner)) {}
  base::Result<std::vector<mc::DetectedConnection>> ListDetected(const base::Context& ctx,
                                                                 const mc::ProviderCall& call) override {
    return inner_->ListDetected(ctx, call);
  }
  base::Result<mc::ListedOptions> ListOptions(const base::Context& ctx, const std::string& operation,
                                              const mc::ProviderCall& call, const mc::OptionsQuery& query) override {
    return inner_->ListOptions(ctx, operation, call, query);
  }

 protected:
  std::shared_ptr<Provider> inner_;
};

// Tells the connection ID of each successful Call. Failed calls and the two listing methods, which
// pass straight through, tell nothing. The callback runs before the result is returned, so a slow
// one delays the caller.
class Reporting final : public Wrapped {
 public:
  Reporting(std::shared_ptr<Provider> inner, std::function<void(const std::string&)> onAnswer)
      : Wrapped(std::move(inner)), onAnswer_(std::move(onAnswer)) {}
  base::Result<std::string> Call(const base::Context& ctx, const std::string& operation, const mc::ProviderCall& call,
                                 std::string_view payload, const mc::Send& send) override {
    auto result = inner_->Call(ctx, operation, call, payload, send);
    if (result && onAnswer_) onAnswer_(call.ConnectionID);
    return result;
  }

 private:
  std::function<void(const std::string&)> onAnswer_;
};

// Starts a new detection when a call through a detected connection fails as unavailable, since
// what was found may have moved or ended. The caller still gets the original error; the call is
// not repeated.
class Redetecting final : public Wrapped {
 public:
  Redetecting(std::shared_ptr<Provider> inner, std::string pluginID, std::function<void(const std::string&)> detect)
      : Wrapped(std::move(inner)), pluginID_(std::move(pluginID)), detect_(std::move(detect)) {}
  base::Result<std::string> Call(const base::Context& ctx, const std::string& operation, const mc::ProviderCall& call,
                                 std::string_view payload, const mc::Send& send) override {
    // The consumer's own refusal is not the provider's unavailability.
    bool sendFailed = false;
    // Passes each result on unchanged and only notes a refusal. It refers to locals of this
    // method, so the inner provider must not use it after its Call has returned.
    const mc::Send remembering = [&](std::string_view bytes) {
      auto sent = send(bytes);
      if (!sent) sendFailed = true;
      return sent;
    };
    auto result = inner_->Call(ctx, operation, call, payload, remembering);
    // Each condition rules out a failure that says nothing about the detected connection: the
    // consumer refused the bytes, the context had ended, the connection is not a detected one, or
    // the error is of another kind.
    if (!result && !sendFailed && !ctx.Done() && dc::SplitDetectedID(call.ConnectionID) &&
        IsUnavailable(result.error()) && detect_) {
      // Runs on the caller's thread before the error is returned, so it should hand the work to
      // the background.
      detect_(pluginID_);
    }
    return result;
  }

 private:
  std::string pluginID_;
  std::function<void(const std::string&)> detect_;
};

}  // namespace

// A TryNextError is judged by its reason alone and a StopError is never unavailability. An error
// of neither type, such as a plain connection failure, counts as unavailable.
bool IsUnavailable(const base::Error& err) {
  if (const auto* next = base::As<dc::TryNextError>(err)) return next->Reason == dc::FailureReason::kUnavailable;
  return base::As<dc::StopError>(err) == nullptr;
}

base::Result<Lease> Source::OpenProvider(const base::Context& ctx, const std::string& pluginID) {
  auto opened = bridge::OpenLease<ConnectProvider>(ctx, host_, pluginID, kPurpose, NewClient(), isQuestion_);
  // Rebuilt because the bridge's result holds another lease type; only the error carries over.
  if (!opened) return base::Fail(opened.error());
  return Lease{std::move(opened->client), std::move(opened->hold)};
}

std::optional<Lease> RunningSource::OpenRunningProvider(const base::Context& ctx, const std::string& pluginID) {
  // Kept for the release too: the host must get back the same holder that acquired the plugin.
  const domain::plugin::Holder holder = domain::plugin::GetHolder(ctx, kPurpose);
  auto endpoint = host_->AcquireRunningForQuestion(pluginID, holder);
  // None means there is no running plugin to use; it is an ordinary answer, so no error is made of
  // it.
  if (!endpoint) return std::nullopt;
  auto provider = std::make_shared<ConnectProvider>(
      transport::GetClient(clients_, *endpoint), transport::GetBaseURL(*endpoint),
      std::vector<connect::Option>{connect::WithInterceptors({transport::AuthInterceptor(endpoint->Token)})});
  // The release runs long after this method returned, so it copies all it needs. The host is held
  // as a plain pointer and must outlive the lease.
  return Lease{std::move(provider),
               base::Hold([host = host_, pluginID, token = endpoint->Token, holder] {
                 host->ReleaseQuestion(pluginID, token, holder);
               })};
}

base::Result<Lease> CallReportingSource::OpenProvider(const base::Context& ctx, const std::string& pluginID) {
  auto opened = source_->OpenProvider(ctx, pluginID);
  if (!opened) return opened;
  // Client and hold are both moved on, so the plugin stays held until the returned lease is
  // released, just as with the inner one.
  return Lease{std::make_shared<Reporting>(std::move(opened->client), onAnswer_), std::move(opened->hold)};
}

base::Result<Lease> RedetectingSource::OpenProvider(const base::Context& ctx, const std::string& pluginID) {
  auto opened = source_->OpenProvider(ctx, pluginID);
  if (!opened) return opened;
  // The plugin ID goes into the wrapper because a failed call knows only its connection, while a
  // detection is asked per plugin.
  return Lease{std::make_shared<Redetecting>(std::move(opened->client), pluginID, detect_), std::move(opened->hold)};
}

}  // namespace quorl::core::kernel::internal::adapter::plugin::providerbridge
