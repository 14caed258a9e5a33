// Bringing files and folders from elsewhere on the machine into a folder of
// a vault, folders with everything beneath them, one failure per name.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/result.h"
#include "core/kernel/domain/vault/records.h"
#include "core/kernel/port/vault/file_import.h"
#include "core/kernel/port/vault/imported_files.h"
#include "core/kernel/port/vaultport/vaultport.h"
#include "shared/note/domain/note.h"

namespace quorl::core::kernel::usecase::vaultimport {

using domain::vault::ImportResult;
using shared::note::domain::Vault;

// "it is neither a file nor a folder": a link or a special file.
const base::Error& ErrNotFileOrFolder();
// "the vault is inside it": an outside folder that holds the vault.
const base::Error& ErrVaultInside();
// "the folder it goes into lies inside it": an outside folder brought into
// itself or into a folder beneath it, which would copy its own copy.
const base::Error& ErrIntoItself();

// Err is only a done context or a vault that cannot be written; what was
// brought in before it is kept.
using Imported = base::Partial<ImportResult>;

class Import final : public port::vault::FileImport {
 public:
  Import(std::shared_ptr<const port::vaultport::FolderWriters> writers,
         std::shared_ptr<const port::vault::ImportedFiles> files)
      : writers_(std::move(writers)), files_(std::move(files)) {}

  // Copies each outside path into the vault folder ("" the vault's top).
  // Nothing in the vault is ever replaced; nothing brought is undone.
  Imported Execute(const base::Context& ctx, const Vault& vault, const std::string& folder,
                   const std::vector<std::string>& paths) const override;

 private:
  struct Run;
  base::Result<void> Bring(Run& run, const std::string& handle, const std::string& target) const;
  base::Result<void> ImportFolder(Run& run, const std::string& handle, const std::string& target) const;
  base::Result<void> ImportFile(Run& run, const std::string& handle, const std::string& target) const;

  std::shared_ptr<const port::vaultport::FolderWriters> writers_;
  std::shared_ptr<const port::vault::ImportedFiles> files_;
};

}  // namespace quorl::core::kernel::usecase::vaultimport
