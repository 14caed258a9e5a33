// A change of the stored connections, as the connection use cases hand it to
// the settings file, which runs it while the file is locked.
#pragma once

#include <functional>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "core/kernel/domain/connection/connection.h"

namespace quorl::core::kernel::port::provider {

// The list as read to the new list. Asked once, inside the one write.
using ConnectionsChange = std::function<base::Result<std::vector<domain::connection::Connection>>(
    std::vector<domain::connection::Connection>)>;

// The connections in the settings file.
class StoredConnections {
 public:
  virtual ~StoredConnections() = default;
  virtual base::Result<std::vector<domain::connection::Connection>> ListConnections(const base::Context& ctx) = 0;
  virtual base::Result<void> ChangeConnections(const base::Context& ctx, const ConnectionsChange& change) = 0;
};

}  // namespace quorl::core::kernel::port::provider
