// A provider plugin's provider service over Connect: one streamed call per
// provider call, data frames handed on as they arrive, and the plugin's
// failures read into the connection model's TryNextError and StopError.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/kernel/port/provider/provider.h"
#include "quorl/v1/provider.pb.h"
#include "shared/protocol/connect/connect.h"

namespace quorl::core::kernel::adapter::provider {

// "the stream of the provider ended with neither a done nor a failure".
const base::Error& ErrStreamEnded();

// A failure frame as the connection model reads it; the message is not used.
base::Error ReadFailure(const ::quorl::v1::ProviderFailure& failure);

class ConnectProvider final : public port::provider::Provider {
 public:
  ConnectProvider(std::shared_ptr<shared::protocol::connect::HttpClient> http, std::string base_url,
                  std::vector<shared::protocol::connect::Option> options = {});
  ~ConnectProvider() override;

  base::Result<std::string> Call(const base::Context& ctx, const std::string& operation,
                                 const domain::modelcall::ProviderCall& call, std::string_view payload,
                                 const domain::modelcall::Send& send) override;
  // "connections.detected", answered with DetectedConnections.
  base::Result<std::vector<domain::modelcall::DetectedConnection>> ListDetected(
      const base::Context& ctx, const domain::modelcall::ProviderCall& call) override;
  // The operation asked with an OptionsRequest, answered with Options; an
  // answer that is none is an invalid request.
  base::Result<domain::modelcall::ListedOptions> ListOptions(const base::Context& ctx, const std::string& operation,
                                                             const domain::modelcall::ProviderCall& call,
                                                             const domain::modelcall::OptionsQuery& query) override;

 private:
  struct Client;
  std::unique_ptr<Client> client_;
};

}  // namespace quorl::core::kernel::adapter::provider
