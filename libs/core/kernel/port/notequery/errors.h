// Failures that note queries and the window services that answer them agree on.
#pragma once

#include "base/error.h"

namespace quorl::core::kernel::port::notequery {

// "no vault": a vault id that names no registered vault.
const base::Error& ErrNoVault();
// "invalid frontmatter query": every refused query wraps it.
const base::Error& ErrInvalidFrontmatterQuery();
// "invalid file change query": every refused query wraps it.
const base::Error& ErrInvalidFileChangeQuery();

}  // namespace quorl::core::kernel::port::notequery
