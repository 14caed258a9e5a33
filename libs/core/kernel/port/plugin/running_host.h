// Reaching plugins only while they run: a question lease on a running
// process, never starting, waiting for or provisioning one.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/kernel/domain/plugin/records.h"

namespace quorl::core::kernel::port::plugin {

class RunningHost {
 public:
  virtual ~RunningHost() = default;
  // The endpoint only while the process runs; never starts one.
  virtual std::optional<domain::plugin::Endpoint> AcquireRunningForQuestion(const std::string& pluginID,
                                                                            const domain::plugin::Holder& holder) = 0;
  virtual void ReleaseQuestion(const std::string& pluginID, std::string_view token,
                               const domain::plugin::Holder& holder) = 0;
};

}  // namespace quorl::core::kernel::port::plugin
