// Whether a vault's folder still holds that vault's identity, checked before
// the window shows it. The vault management use cases implement it.
#pragma once

#include "base/result.h"
#include "shared/note/domain/note.h"

namespace quorl::core::kernel::port::vault {

class IdentityCheck {
 public:
  virtual ~IdentityCheck() = default;
  // Fails unless the vault's folder is readable and holds its identity.
  virtual base::Result<void> Execute(const shared::note::domain::Vault& vault) const = 0;
};

}  // namespace quorl::core::kernel::port::vault
