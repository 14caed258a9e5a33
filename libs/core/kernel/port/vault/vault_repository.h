// Filing a vault in the index and taking it out again.
#pragma once

#include "base/context.h"
#include "base/result.h"
#include "shared/note/domain/words.h"

namespace quorl::core::kernel::port::vault {

class VaultRepository {
 public:
  virtual ~VaultRepository() = default;
  // Gives the vault a row in the index; a vault that has one keeps it.
  virtual base::Result<void> Register(const base::Context& ctx, const shared::note::domain::VaultID& vault) = 0;
  // Deletes everything the index holds of the vault, and its row.
  virtual base::Result<void> Unregister(const base::Context& ctx, const shared::note::domain::VaultID& vault) = 0;
};

}  // namespace quorl::core::kernel::port::vault
