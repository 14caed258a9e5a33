// The service's use cases in the roles of the SDK's model contract: wire
// messages to the plugin's records and back, and the plugin's failures to
// the SDK's connection failures.
#pragma once

#include <memory>

#include "base/error.h"
#include "connections-llm/backend/domain/messages/messages.h"
#include "plugin/sdk/connection/connection.h"
#include "plugin/sdk/connection/provider.h"
#include "plugin/sdk/contracts/llm/llm.h"

namespace quorl::plugins::connections_llm::backend::service {

class Service;

// The plugin's record of a connection call.
domain::messages::Call ReadCall(const plugin::sdk::connection::Call& call);
// A failure of the plugin as the SDK's; any other error unchanged.
base::Error ToConnectionError(const base::Error& err);

// All seven operations over the service, which must outlive the table.
plugin::sdk::connection::Provider NewProvider(std::shared_ptr<Service> service);

}  // namespace quorl::plugins::connections_llm::backend::service
