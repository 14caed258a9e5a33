// The launch's dependency variables: names a dependency may contribute, and
// the sentinel of a dependency nothing provisions.
#pragma once

#include <string_view>

#include "base/error.h"

namespace quorl::core::kernel::internal::adapter::plugin::lifecycle {

// "runtime unavailable".
const base::Error& ErrRuntimeUnavailable();

// Whether a dependency may set this variable: a C identifier that is not the
// vault path and does not begin "QUORL_PLUGIN_" or "QUORL_HOST_".
bool IsDependencyVarName(std::string_view name);

}  // namespace quorl::core::kernel::internal::adapter::plugin::lifecycle
