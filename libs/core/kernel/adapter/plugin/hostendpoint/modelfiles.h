// HostDependencyService: a plugin has a model file fetched into the shared
// models folder and learns its local path. A failed fetch is the reply's
// text, not an RPC error; every fetch leaves one log entry naming the
// plugin and the address without its query.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "core/kernel/adapter/plugin/hostendpoint/lent.h"
#include "quorl/v1/quorlv1connect/hostdependency.connect.h"

namespace quorl::core::kernel::adapter::plugin::hostendpoint {

// The parts of an address that a log may keep: scheme, host (without any
// user or password) and path; query and fragment are dropped.
struct AddressParts {
  std::string Scheme;
  std::string Host;
  std::string Path;
};
AddressParts LoggedAddress(std::string_view address);

// lent outlives the service.
std::shared_ptr<quorl::v1::quorlv1connect::HostDependencyServiceHandler> NewModelFileService(const Lender* lent);

}  // namespace quorl::core::kernel::adapter::plugin::hostendpoint
