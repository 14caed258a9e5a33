// The vault list as the window's plugins change it: a folder listed as a
// vault, the folders plugins may not add, a listed vault renamed, and
// whether a vault's folder can be opened. The vault management and registry
// use cases implement them.
#pragma once

#include <string>

#include "base/context.h"
#include "base/result.h"
#include "shared/note/domain/note.h"

namespace quorl::core::kernel::port::vault {

class FolderAdder {
 public:
  virtual ~FolderAdder() = default;
  // Lists the folder as a vault under name (or its last element).
  virtual base::Result<shared::note::domain::Vault> Execute(const std::string& path, const std::string& name) const = 0;
};

class PluginFolderCheck {
 public:
  virtual ~PluginFolderCheck() = default;
  // Refuses the folders that plugins may not add (the user's, the
  // program's own).
  virtual base::Result<void> Execute(const std::string& path) const = 0;
};

class VaultRenaming {
 public:
  virtual ~VaultRenaming() = default;
  virtual base::Result<shared::note::domain::Vault> Execute(const base::Context& ctx,
                                                            const shared::note::domain::Vault& vault,
                                                            const std::string& name) const = 0;
};

class MissingFolders {
 public:
  virtual ~MissingFolders() = default;
  // True when the vault's folder cannot be opened.
  virtual bool Execute(const shared::note::domain::Vault& vault) const = 0;
};

}  // namespace quorl::core::kernel::port::vault
