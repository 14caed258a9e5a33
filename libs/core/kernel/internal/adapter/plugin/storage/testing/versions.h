// Every plugin at the one version a test sets.
#pragma once

#include <string>
#include <utility>

#include "core/kernel/internal/adapter/plugin/storage/storage.h"

namespace quorl::core::kernel::internal::adapter::plugin::storage::testing {

class FixedVersion final : public PluginVersions {
 public:
  explicit FixedVersion(std::string v) : version(std::move(v)) {}
  std::string GetVersion(const std::string&) const override { return version; }
  std::string version;
};

}  // namespace quorl::core::kernel::internal::adapter::plugin::storage::testing
