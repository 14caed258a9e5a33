// Where a write path tells the indexing that a vault was written to; the
// indexing worker implements it.
#pragma once

#include "shared/note/domain/note.h"

namespace quorl::core::kernel::port::indexing {

class WrittenVaults {
 public:
  virtual ~WrittenVaults() = default;
  // Wakes the vault's notes when the vault is the one being indexed.
  virtual void WakeWrittenVault(const shared::note::domain::VaultID& vault) = 0;
};

}  // namespace quorl::core::kernel::port::indexing
