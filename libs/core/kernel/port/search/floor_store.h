// The similarity floor below which a search by meaning drops passages, kept
// per vault and vector recipe.
#pragma once

#include <optional>
#include <string_view>

#include "base/context.h"
#include "base/result.h"
#include "shared/note/domain/note.h"

namespace quorl::core::kernel::port::search {

class FloorStore {
 public:
  virtual ~FloorStore() = default;
  // The stored floor; none when no floor is stored.
  virtual base::Result<std::optional<double>> ReadFloor(const base::Context& ctx,
                                                        const shared::note::domain::Vault& vault,
                                                        std::string_view recipe) = 0;
  virtual base::Result<void> WriteFloor(const base::Context& ctx, const shared::note::domain::Vault& vault,
                                        std::string_view recipe, double floor) = 0;
  // Removing a floor that is not stored succeeds.
  virtual base::Result<void> DeleteFloor(const base::Context& ctx, const shared::note::domain::Vault& vault,
                                         std::string_view recipe) = 0;
};

}  // namespace quorl::core::kernel::port::search
