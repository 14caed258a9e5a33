// Failures that note queries and the window services that answer them agree on.
#pragma once

#include "base/error.h"

namespace quorl::core::kernel::port::notequery {

// "no vault": a vault id that names no registered vault.
const base::Error& ErrNoVault();

}  // namespace quorl::core::kernel::port::notequery
