/*
 * Keeps the plugin's configuration, configure hook and shutdown signal in LifecycleServer, and
 * answers the host's lifecycle and event calls. The values of a Configure call are copied into a
 * map, merged by ApplyConfig under the lock and then handed to the hook, whose error becomes the
 * call's error. A Shutdown call and the plugin's own TriggerShutdown fire the same signal. Events
 * bypass the stored state: EventService passes them straight to the plugin's handler.
 */
#include "plugin/sdk/server/lifecycle.h"

#include <mutex>

namespace quorl::plugin::sdk::server {
namespace connect = shared::protocol::connect;
namespace v1 = ::quorl::v1;

void LifecycleServer::SetConfigure(ConfigureHook hook) {
  // Exclusive, because ApplyConfig copies the hook under this lock. A push that has already made
  // its copy still runs the former hook.
  std::unique_lock lock(mu_);
  onConfigure_ = std::move(hook);
}

void LifecycleServer::SetUpdateConfig(std::function<void(const ConfigValues&)> fn) {
  SetConfigure([fn = std::move(fn)](const base::Context&, const ConfigValues& values) -> base::Result<void> {
    fn(values);
    return base::Ok();
  });
}

std::optional<std::string> LifecycleServer::GetConfig(std::string_view key) const {
  std::shared_lock lock(mu_);
  auto it = config_.find(std::string(key));
  if (it == config_.end()) return std::nullopt;
  // Returned by copy, since a reference into config_ would outlive the lock.
  return it->second;
}

ConfigValues LifecycleServer::AllConfigs() const {
  std::shared_lock lock(mu_);
  return config_;
}

std::string LifecycleServer::CheckStatus(const base::Context&) const { return "ok"; }

base::Result<void> LifecycleServer::ApplyConfig(const base::Context& ctx, const ConfigValues& values) {
  ConfigureHook hook;
  {
    std::unique_lock lock(mu_);
    // After {a: 1, b: 2}, a push of {b: 3} leaves a at 1 and b at 3, and the hook sees b alone.
    for (const auto& [key, value] : values) config_[key] = value;
    hook = onConfigure_;
  }
  // Outside the lock: two pushes may run the hook at once, and the hook
  // guards its own state.
  if (!hook) return base::Ok();
  // A failure here does not undo the merge: GetConfig already returns the new values.
  return hook(ctx, values);
}

void LifecycleServer::RequestShutdown(const base::Context&) { TriggerShutdown(); }

void LifecycleServer::TriggerShutdown() { shutdown_.Fire(); }

namespace {

class LifecycleHandler final : public v1::quorlv1connect::PluginLifecycleServiceHandler {
 public:
  // Keeps only a reference, so the LifecycleServer must outlive the handler.
  explicit LifecycleHandler(LifecycleServer& state) : state_(state) {}

  base::Result<connect::Response<v1::PingResponse>> Ping(const base::Context& ctx,
                                                         const connect::Request<v1::PingRequest>&) override {
    connect::Response<v1::PingResponse> answer;
    answer.mutable_msg()->set_status(state_.CheckStatus(ctx));
    answer.mutable_msg()->set_protocol(kProtocolVersion);
    return answer;
  }

  // The request's timeout plays no part: the server's own grace applies, and
  // it lets this answer reach the host.
  base::Result<connect::Response<v1::ShutdownResponse>> Shutdown(
      const base::Context& ctx, const connect::Request<v1::ShutdownRequest>&) override {
    state_.RequestShutdown(ctx);
    connect::Response<v1::ShutdownResponse> answer;
    answer.mutable_msg()->set_success(true);
    return answer;
  }

  // plugin_id and configuration_json play no part; a failing hook fails the
  // call with its own error (unknown, unless it carries a code).
  base::Result<connect::Response<v1::ConfigureResponse>> Configure(
      const base::Context& ctx, const connect::Request<v1::ConfigureRequest>& request) override {
    ConfigValues values(request.msg().values().begin(), request.msg().values().end());
    // An error leaves here as the call's result, so no answer with success false is ever built.
    QUORL_RETURN_IF_ERROR(state_.ApplyConfig(ctx, values));
    connect::Response<v1::ConfigureResponse> answer;
    answer.mutable_msg()->set_success(true);
    return answer;
  }

 private:
  LifecycleServer& state_;
};

class EventService final : public v1::quorlv1connect::PluginEventServiceHandler {
 public:
  // Needs a handler that holds a function: there is no default for an empty one, as ApplyConfig
  // has for the hook.
  explicit EventService(EventHandler handle) : handle_(std::move(handle)) {}

  // A failing handler is a refusal inside the answer; the call succeeds.
  base::Result<connect::Response<v1::DeliverEventResponse>> DeliverEvent(
      const base::Context& ctx, const connect::Request<v1::DeliverEventRequest>& request) override {
    connect::Response<v1::DeliverEventResponse> answer;
    if (auto handled = handle_(ctx, request.msg().event()); !handled) {
      answer.mutable_msg()->set_error(v1::PLUGIN_EVENT_ERROR_CODE_REFUSED);
      answer.mutable_msg()->set_reason(handled.error().Message());
    }
    // For a handled event the answer goes back as constructed, with neither error nor reason set.
    return answer;
  }

 private:
  EventHandler handle_;
};

}  // namespace

std::shared_ptr<v1::quorlv1connect::PluginLifecycleServiceHandler> NewLifecycleHandler(LifecycleServer& state) {
  return std::make_shared<LifecycleHandler>(state);
}

std::shared_ptr<v1::quorlv1connect::PluginEventServiceHandler> NewEventHandler(EventHandler handle) {
  return std::make_shared<EventService>(std::move(handle));
}

}  // namespace quorl::plugin::sdk::server
