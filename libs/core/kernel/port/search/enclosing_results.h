// The passages that enclose chunks a search found.
#pragma once

#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "shared/note/domain/chunk.h"
#include "shared/note/domain/words.h"

namespace quorl::core::kernel::port::search {

class EnclosingResults {
 public:
  virtual ~EnclosingResults() = default;
  // One result per id naming a chunk of the vault, in the given order, each
  // spanning the large chunk around it; the id comes back as given.
  virtual base::Result<std::vector<shared::note::domain::SearchResult>> GetEnclosingResults(
      const base::Context& ctx, const shared::note::domain::VaultID& vault,
      const std::vector<shared::note::domain::ChunkID>& chunks) = 0;
};

}  // namespace quorl::core::kernel::port::search
