// Release of the plugin's process: the host may stop it now instead of
// waiting for its idle timer (a provider whose last call ended, a plugin
// woken for one job that is done).
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/result.h"
#include "quorl/v1/quorlv1connect/plugin.connect.h"
#include "shared/protocol/connect/http.h"

namespace quorl::plugin::sdk::process {

class Releaser {
 public:
  virtual ~Releaser() = default;
  virtual base::Result<void> Release(const base::Context& ctx) = 0;
};

class Client final : public Releaser {
 public:
  explicit Client(std::unique_ptr<::quorl::v1::quorlv1connect::PluginServiceClient> rpc) : rpc_(std::move(rpc)) {}
  // One ReleaseProcess call; the host's refusal comes back unchanged (a host
  // that does not stop plugins on request answers unavailable).
  base::Result<void> Release(const base::Context& ctx) override;

 private:
  std::unique_ptr<::quorl::v1::quorlv1connect::PluginServiceClient> rpc_;
};

std::unique_ptr<Client> NewClientOver(std::shared_ptr<shared::protocol::connect::HttpClient> http,
                                      std::string_view base_url, std::string token);
std::unique_ptr<Client> NewClient(std::string_view base_url, std::string token);
// Fails with "host: QUORL_HOST_PORT is not set" without a host endpoint.
base::Result<std::unique_ptr<Client>> NewClientFromEnv();

// Sends the release under a context that keeps ctx's values but not its
// end, so that a plugin that is shutting down still sends it. A failure is
// one warning line on standard error ("release the process"), never an
// error; without a releaser nothing happens.
void ReleaseAndLog(const base::Context& ctx, Releaser* releaser);

}  // namespace quorl::plugin::sdk::process
