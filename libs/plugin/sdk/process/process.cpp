/*
 * Asks the host by RPC to let this process go. The factories build on each other: NewClientFromEnv
 * reads the endpoint and token, NewClient adds the HTTP client, and NewClientOver puts the bearer
 * token on the stub through an interceptor. ReleaseAndLog needs just the Releaser interface and
 * turns a failure into a log line for callers that cannot act on it.
 */
#include "plugin/sdk/process/process.h"

#include "plugin/sdk/server/hostcall/hostcall.h"
#include "plugin/sdk/server/logs/logs.h"

namespace quorl::plugin::sdk::process {
namespace connect = shared::protocol::connect;

base::Result<void> Client::Release(const base::Context& ctx) {
  auto answer = rpc_->ReleaseProcess(ctx, connect::Request<::quorl::v1::ReleaseProcessRequest>());
  if (!answer) return base::Fail(std::move(answer).error());
  return base::Ok();
}

std::unique_ptr<Client> NewClientOver(std::shared_ptr<connect::HttpClient> http, std::string_view base_url,
                                      std::string token) {
  return std::make_unique<Client>(::quorl::v1::quorlv1connect::NewPluginServiceClient(
      std::move(http), base_url, {connect::WithInterceptors({server::hostcall::Bearer(std::move(token))})}));
}

std::unique_ptr<Client> NewClient(std::string_view base_url, std::string token) {
  return NewClientOver(server::hostcall::HTTPClient(), base_url, std::move(token));
}

base::Result<std::unique_ptr<Client>> NewClientFromEnv() {
  // Returns early with FromEnv's error, so no client is built without an endpoint.
  QUORL_ASSIGN_OR_RETURN(auto endpoint, server::hostcall::FromEnv());
  return NewClient(endpoint.BaseURL, endpoint.Token);
}

void ReleaseAndLog(const base::Context& ctx, Releaser* releaser) {
  if (!releaser) return;
  if (auto released = releaser->Release(base::WithoutCancel(ctx)); !released) {
    server::logs::Log(server::logs::Level::kWarning, "release the process", {{"error", released.error().Message()}});
  }
}

}  // namespace quorl::plugin::sdk::process
