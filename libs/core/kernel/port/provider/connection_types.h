// The connection types the enabled provider plugins declare, as the
// connection use cases and detection read them.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "core/kernel/domain/connection/connection.h"

namespace quorl::core::kernel::port::provider {

class DeclaredTypes {
 public:
  virtual ~DeclaredTypes() = default;
  // By "<plugin id>/<type id>"; none unless the plugin is enabled.
  virtual std::optional<domain::connection::Type> GetType(std::string_view typeID) = 0;
  // One per declared type of each enabled plugin, in declared order.
  virtual std::vector<domain::connection::Type> ListTypes() = 0;
};

}  // namespace quorl::core::kernel::port::provider
