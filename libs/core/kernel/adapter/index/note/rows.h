// Reading rows of links and of paths, shared by this package's reads.
#pragma once

#include <string>
#include <vector>

#include <cstdint>
#include <optional>

#include "base/context.h"
#include "base/result.h"
#include "platform/sqlite/db.h"
#include "platform/sqlite/rows.h"
#include "shared/note/domain/link.h"
#include "shared/note/domain/words.h"

namespace quorl::core::kernel::adapter::index::note::internal {

// One row of the columns source path, scheme, target, role, type, why,
// label and marker (the last four NULL or empty when not written) as the
// link its note writes: From and the written fields set, nothing resolved.
// On a failure link is left empty.
base::Result<void> ScanLinkAsWritten(const platform::sqlite::Rows& rows, shared::note::domain::ResolvedLink& link);

// Every row read with ScanLinkAsWritten; the rows are closed on every way
// out.
base::Result<std::vector<shared::note::domain::ResolvedLink>> ReadLinksAsWritten(platform::sqlite::Rows& rows);

// The one text column of every row, in the statement's order; the rows are
// closed on every way out.
base::Result<std::vector<std::string>> ReadTexts(platform::sqlite::Rows& rows);

}  // namespace quorl::core::kernel::adapter::index::note::internal
