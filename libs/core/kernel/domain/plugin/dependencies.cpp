#include "core/kernel/domain/plugin/dependencies.h"

namespace quorl::core::kernel::domain::plugin {

std::string_view DependencyStateName(DependencyState state) {
  switch (state) {
    case DependencyState::kNone:
      return "";
    case DependencyState::kProvisioning:
      return "provisioning";
    case DependencyState::kReady:
      return "ready";
    case DependencyState::kMissing:
      return "missing";
    case DependencyState::kFailed:
      return "failed";
  }
  return "";
}

}  // namespace quorl::core::kernel::domain::plugin
