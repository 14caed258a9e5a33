// What the model call, the row options and the process list read of the
// connections: a connection resolved by its id, its stored secrets, a
// plugin's rows for an operation and the revision of its grants. The
// connection use cases implement them.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "core/kernel/domain/connection/connection.h"

namespace quorl::core::kernel::port::provider {

class ConnectionResolver {
 public:
  virtual ~ConnectionResolver() = default;
  virtual base::Result<domain::connection::Resolved> Execute(const std::string& id) const = 0;
};

class ConnectionSecrets {
 public:
  virtual ~ConnectionSecrets() = default;
  // The secrets stored for the resolved endpoint, by field key.
  virtual base::Result<std::map<std::string, std::string>> Execute(
      const base::Context& ctx, const domain::connection::Resolved& resolved) const = 0;
};

class ConnectionRows {
 public:
  virtual ~ConnectionRows() = default;
  // The rows of the plugin's setting that serve the operation, in order.
  virtual base::Result<std::vector<domain::connection::Row>> Execute(const std::string& plugin_id,
                                                                    const std::string& operation) const = 0;
};

// The revision of what a plugin was granted; HasGrants false: nothing.
struct GrantRevision {
  std::string Revision;
  bool HasGrants = false;
};

class GrantRevisions {
 public:
  virtual ~GrantRevisions() = default;
  virtual base::Result<GrantRevision> Execute(const std::string& plugin_id) const = 0;
};

// Told once per row a model call set aside when a later row answered.
class SetAsideNotices {
 public:
  virtual ~SetAsideNotices() = default;
  virtual void Execute(const domain::connection::SetAside& aside) = 0;
};

}  // namespace quorl::core::kernel::port::provider
