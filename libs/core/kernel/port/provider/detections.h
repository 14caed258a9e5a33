// The connections provider plugins detect by themselves, as the settings'
// rows are checked against them and as the connection use cases ask again.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "core/kernel/domain/connection/connection.h"

namespace quorl::core::kernel::port::provider {

class DetectedConnections {
 public:
  virtual ~DetectedConnections() = default;
  // Detected connections, ids plugin id "/" type "/" name.
  virtual std::vector<domain::connection::Connection> ListDetected() = 0;
  // Whether the type (plugin id "/" type id) waits for its detection.
  virtual bool IsPending(std::string_view typeKey) = 0;
};

class Detections : public DetectedConnections {
 public:
  // Asks the plugin now; a detection of it under way is waited for instead.
  virtual void Detect(const base::Context& ctx, const std::string& pluginID) = 0;
  // Asks again, in the background, every plugin not asked lately.
  virtual void Refresh() = 0;
};

}  // namespace quorl::core::kernel::port::provider
