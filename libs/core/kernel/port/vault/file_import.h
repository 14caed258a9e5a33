// Bringing outside files and folders into a folder of a vault, as the
// window's drop of files asks for it. The vault import use case implements
// it.
#pragma once

#include <string>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "core/kernel/domain/vault/records.h"
#include "shared/note/domain/note.h"

namespace quorl::core::kernel::port::vault {

class FileImport {
 public:
  virtual ~FileImport() = default;
  // Copies each outside path into the vault folder ("" the vault's top); Err
  // is only a done context or a vault that cannot be written, and what was
  // brought in before it is kept.
  virtual base::Partial<domain::vault::ImportResult> Execute(const base::Context& ctx,
                                                             const shared::note::domain::Vault& vault,
                                                             const std::string& folder,
                                                             const std::vector<std::string>& paths) const = 0;
};

}  // namespace quorl::core::kernel::port::vault
