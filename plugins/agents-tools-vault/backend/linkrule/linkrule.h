// The roles and markers an agent may give a link.
#pragma once

#include "base/result.h"
#include "shared/note/domain/link.h"

namespace quorl::plugins::agents_tools_vault::backend::linkrule {

// A role for an update or a removal: empty (kept, or any) or one of the five.
base::Result<void> CheckRole(const shared::note::domain::LinkRole& role);
// A link to be written: one of the five roles (empty refused) and an empty
// or "arrow" marker.
base::Result<void> CheckWritable(const shared::note::domain::Link& link);

}  // namespace quorl::plugins::agents_tools_vault::backend::linkrule
