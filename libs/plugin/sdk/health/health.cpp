/*
 * Carries health items from a plugin to the host over Connect RPC. NewClientFromEnv, NewClient and
 * NewClientOver each hand on to the next, so the token becomes request options in one place,
 * whichever way a client is made. Report sends what WireItem built, while Clear sends the key
 * alone. Both drop the response on success and keep nothing between calls.
 */
#include "plugin/sdk/health/health.h"

#include <utility>

#include "plugin/sdk/server/hostcall/hostcall.h"
#include "quorl/v1/health.pb.h"
#include "quorl/v1/quorlv1connect/health.connect.h"

namespace quorl::plugin::sdk::health {

namespace connect = shared::protocol::connect;

v1::HealthItem WireItem(const Item& item) {
  v1::HealthItem out;
  out.set_key(item.Key);
  switch (item.Severity) {
    case Severity::kWarning: out.set_severity(v1::HEALTH_SEVERITY_WARNING); break;
    case Severity::kError: out.set_severity(v1::HEALTH_SEVERITY_ERROR); break;
    // Zero and numbers outside the enum, such as a cast 3, end here, so an unknown number never
    // reaches the wire as it is.
    default: out.set_severity(v1::HEALTH_SEVERITY_UNSPECIFIED); break;
  }
  out.set_text(item.Text);
  out.set_detail(item.Detail);
  // mutable_action() creates the submessage by being called, so it has to stay behind this check:
  // has_action() would otherwise be true for an item without one.
  if (item.Action) {
    auto* action = out.mutable_action();
    action->set_command(item.Action->Command);
    for (const auto& [k, v] : item.Action->Values) (*action->mutable_values())[k] = v;
    action->set_title(item.Action->Title);
  }
  return out;
}

Client::Client(std::shared_ptr<v1::quorlv1connect::PluginHealthServiceClient> rpc) : rpc_(std::move(rpc)) {}

base::Result<void> Client::Report(const base::Context& ctx, const Item& item) const {
  v1::ReportHealthRequest req;
  *req.mutable_item() = WireItem(item);
  auto done = rpc_->ReportHealth(ctx, connect::Request<v1::ReportHealthRequest>(std::move(req)));
  // Passed on without a prefix, so that the code and the sentence of the host's refusal can still
  // be read from the error.
  if (!done) return base::Fail(done.error());
  return base::Ok();
}

base::Result<void> Client::Clear(const base::Context& ctx, std::string_view key) const {
  v1::ClearHealthRequest req;
  req.set_key(std::string(key));
  auto done = rpc_->ClearHealth(ctx, connect::Request<v1::ClearHealthRequest>(std::move(req)));
  if (!done) return base::Fail(done.error());
  return base::Ok();
}

Client NewClientOver(std::shared_ptr<connect::HttpClient> http, std::string_view base_url, std::string token) {
  const server::hostcall::Endpoint endpoint{.BaseURL = std::string(base_url), .Token = std::move(token)};
  return Client(v1::quorlv1connect::NewPluginHealthServiceClient(std::move(http), base_url, endpoint.Options()));
}

Client NewClient(std::string_view base_url, std::string token) {
  return NewClientOver(server::hostcall::HTTPClient(), base_url, std::move(token));
}

base::Result<Client> NewClientFromEnv() {
  QUORL_ASSIGN_OR_RETURN(server::hostcall::Endpoint endpoint, server::hostcall::FromEnv());
  return NewClient(endpoint.BaseURL, std::move(endpoint.Token));
}

Action OpenSettings(std::string_view setting) {
  return Action{.Command = "app:settings.open", .Values = {{"setting", std::string(setting)}}, .Title = {}};
}

}  // namespace quorl::plugin::sdk::health
