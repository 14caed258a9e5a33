// The plugin that serves a capability, as the clients of one capability
// find it.
#pragma once

#include <string>

#include "base/result.h"

namespace quorl::core::kernel::port::plugin {

class CapabilityResolver {
 public:
  virtual ~CapabilityResolver() = default;
  // The serving plugin's id, or why there is none (an error matching
  // domain::plugin::ErrUnavailable when none can).
  virtual base::Result<std::string> ResolveCapabilityOwner(const std::string& capability) const = 0;
};

}  // namespace quorl::core::kernel::port::plugin
