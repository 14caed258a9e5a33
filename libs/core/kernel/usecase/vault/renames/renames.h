// Renames found by content: sources that vanished from some paths paired
// with files that appeared at others, so that the index moves what it made
// for a file (chunks, vectors, hash and producer) instead of making it again.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "core/kernel/domain/source/source.h"
#include "core/kernel/port/vault/rename_site.h"
#include "shared/note/domain/note.h"

namespace quorl::core::kernel::usecase::vault::renames {

using domain::source::Text;
using shared::note::domain::FileStat;

using port::vault::RenameSite;

// The indexed sources at or under the gone paths that have a known content
// hash, in order; notes never take part. A lookup's failure is returned.
base::Result<std::vector<Text>> FindRemoved(const std::vector<std::string>& gone, RenameSite& site);

// The position of the candidate whose content equals the file at path, or
// -1. The file is hashed only when some candidate has its exact size; a
// failing stat or hash pairs with nothing.
int FindSameContent(const std::vector<Text>& candidates, const std::string& path, RenameSite& site);

// What MoveRenamed did: the old paths moved, in order, and the move's
// failure that stopped it, if any.
using Moved = base::Partial<std::vector<std::string>>;

// Pairs the new paths, in order, one to one with candidates of equal
// content and moves each pair; stops once no candidate is left.
Moved MoveRenamed(std::vector<Text> candidates, const std::vector<std::string>& fresh, RenameSite& site);

}  // namespace quorl::core::kernel::usecase::vault::renames
