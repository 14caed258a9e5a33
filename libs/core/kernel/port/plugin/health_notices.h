// What the window and the host ask of the health use cases: a plugin
// reports or clears a notice of its own. The use cases implement these; the
// health service takes them by reference.
#pragma once

#include <string>

#include "base/result.h"
#include "core/kernel/domain/plugin/failure.h"

namespace quorl::core::kernel::port::plugin {

class HealthReporting {
 public:
  virtual ~HealthReporting() = default;
  // Every refusal wraps domain::plugin::ErrInvalidHealthItem().
  virtual base::Result<void> Execute(const std::string& plugin_id, domain::plugin::HealthItem notice) const = 0;
};

class HealthClearing {
 public:
  virtual ~HealthClearing() = default;
  virtual base::Result<void> Execute(const std::string& plugin_id, const std::string& key) const = 0;
};

}  // namespace quorl::core::kernel::port::plugin
