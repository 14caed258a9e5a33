// The stored vectors that the host's search service for plugins compares
// query vectors with.
#pragma once

#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "core/kernel/domain/searchpolicy/sampled_chunk.h"
#include "shared/note/domain/note.h"

namespace quorl::core::kernel::port::hostsearch {

class Samples {
 public:
  virtual ~Samples() = default;
  // At most limit stored vectors of the vault's small chunks under the
  // recipe, the same sample each time for the same index.
  virtual base::Result<std::vector<domain::searchpolicy::SampledChunk>> ListSmallChunkVectors(
      const base::Context& ctx, const shared::note::domain::Vault& vault, std::string_view recipe, int64_t limit) = 0;
};

}  // namespace quorl::core::kernel::port::hostsearch
