/*
 * Derives a description's message name and its vector recipe; the recipe includes the vector
 * encoding and scale, so changing either changes the recipe.
 */
#include "core/kernel/domain/searchsource/searchsource.h"

#include "base/format.h"
#include "core/kernel/domain/vector/vector.h"

namespace quorl::core::kernel::domain::searchsource {

std::string Description::String() const { return base::Sprintf("%s@%d", Name, Width); }

std::string Description::Recipe() const {
  return base::Sprintf("%s|%s@%g", SourceRecipe, vector::kEncoding, vector::kScale);
}

}  // namespace quorl::core::kernel::domain::searchsource
