// Helpers of this package's reads: stored times, and the kinds that
// statements take as one JSON array.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "base/time.h"
#include "platform/sqlite/db.h"
#include "shared/note/domain/words.h"

namespace quorl::core::kernel::adapter::index::chunk::internal {

// The point in time of a stored time (nanoseconds since the epoch); the
// zero time for 0.
base::Time TimeOf(int64_t ns);

// A JSON array of kind words; "[]" for none.
std::string JsonKinds(const std::vector<shared::note::domain::SourceKind>& kinds);

}  // namespace quorl::core::kernel::adapter::index::chunk::internal
