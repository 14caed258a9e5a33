// HostConnectionService: plugins run an operation through the connections
// the user set up for them, and list those rows and a row field's options.
// A valid token is all a call needs; the rows are always the calling
// plugin's own.
#pragma once

#include <memory>

#include "core/kernel/adapter/plugin/hostendpoint/lent.h"
#include "quorl/v1/quorlv1connect/hostconnection.connect.h"

namespace quorl::core::kernel::adapter::plugin::hostendpoint {

// lent outlives the service.
std::shared_ptr<quorl::v1::quorlv1connect::HostConnectionServiceHandler> NewConnectionService(const Lender* lent);

}  // namespace quorl::core::kernel::adapter::plugin::hostendpoint
