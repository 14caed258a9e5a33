// Keeping the coarse vector index in step with the model and its recipe.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/context.h"
#include "base/result.h"

namespace quorl::core::kernel::port::vault {

class VectorIndex {
 public:
  virtual ~VectorIndex() = default;
  virtual base::Result<void> FitVectors(const base::Context& ctx, int64_t dimensions, std::string_view recipe) = 0;
  virtual base::Result<int64_t> ApplyMinChunkLength(const base::Context& ctx, int64_t length) = 0;
  virtual base::Result<int64_t> DeleteVectorsOfOtherRecipes(const base::Context& ctx, std::string_view recipe) = 0;
  virtual base::Result<void> Compact(const base::Context& ctx) = 0;
};

}  // namespace quorl::core::kernel::port::vault
