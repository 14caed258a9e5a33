// Failures that search tells apart from others.
#pragma once

#include "base/error.h"

namespace quorl::core::kernel::port::search {

// "the words query is not valid FTS5": a words expression that the full-text
// engine refused; search reports it to the user rather than as a fault.
const base::Error& ErrInvalidWordsQuery();

}  // namespace quorl::core::kernel::port::search
