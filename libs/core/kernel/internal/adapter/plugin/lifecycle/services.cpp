#include "core/kernel/internal/adapter/plugin/lifecycle/services.h"

namespace quorl::core::kernel::internal::adapter::plugin::lifecycle {

const base::Error& ErrRuntimeUnavailable() {
  static const base::Error err = base::NewError("runtime unavailable");
  return err;
}

bool IsDependencyVarName(std::string_view name) {
  if (name.empty()) return false;
  auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; };
  if (!letter(name.front())) return false;
  for (char c : name) {
    if (!letter(c) && !(c >= '0' && c <= '9')) return false;
  }
  return name != "QUORL_VAULT_PATH" && !name.starts_with("QUORL_PLUGIN_") && !name.starts_with("QUORL_HOST_");
}

}  // namespace quorl::core::kernel::internal::adapter::plugin::lifecycle
