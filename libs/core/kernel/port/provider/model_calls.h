// Model calls for a plugin through the rows of its setting, as the plugin
// host endpoint and the window's connection-call service make them, and the
// rows with a row field's options.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "core/kernel/domain/modelcall/records.h"

namespace quorl::core::kernel::port::provider {

class ModelCalls {
 public:
  virtual ~ModelCalls() = default;
  // Each data frame to send; the final bytes. Failures: "no connection
  // serves the operation", AllFailedError, StoppedError, or any other.
  virtual base::Result<std::string> Call(const base::Context& ctx, const std::string& pluginID,
                                         const domain::modelcall::Request& request,
                                         const domain::modelcall::Send& send) const = 0;
};

// The rows of a plugin's setting for an operation, and a row field's options.
class RowLists {
 public:
  virtual ~RowLists() = default;
  virtual base::Result<std::vector<domain::modelcall::Row>> ListRows(const std::string& pluginID,
                                                                     const std::string& operation) const = 0;
  virtual base::Result<std::vector<domain::modelcall::Option>> ListRowOptions(
      const base::Context& ctx, const std::string& pluginID, const std::string& operation,
      const std::string& connectionID, const std::string& field,
      const std::map<std::string, std::string>& options) const = 0;
};

}  // namespace quorl::core::kernel::port::provider
