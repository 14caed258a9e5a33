// Files and folders on the local disk that a user brings into a vault.
#pragma once

#include "core/kernel/port/vault/imported_files.h"

namespace quorl::core::kernel::internal::adapter::filesystem::importedfiles {

// Outside paths are paths of the local disk; the context is not consulted.
class Files final : public port::vault::ImportedFiles {
 public:
  // The last element, trailing separators left out.
  std::string GetName(std::string_view handle) const override;
  // The entry itself, links not followed: a link is neither file nor folder.
  base::Result<port::vault::ImportedFile> GetImportedFile(const base::Context& ctx,
                                                          std::string_view handle) const override;
  // The folder's entries by name, with Name and Handle only.
  base::Result<std::vector<port::vault::ImportedFile>> List(const base::Context& ctx,
                                                            std::string_view handle) const override;
  // The file for reading; a link swapped in since it was looked at is refused.
  base::Result<std::unique_ptr<base::ReadSeekCloser>> Open(const base::Context& ctx,
                                                           std::string_view handle) const override;
  // Compares the folders with their links resolved, so that no spelling of
  // a folder that holds the vault (a link, a trailing separator, "..") gets
  // past; a path that cannot be resolved holds nothing.
  bool HasHandle(std::string_view handle, std::string_view vault_folder) const override;
};

}  // namespace quorl::core::kernel::internal::adapter::filesystem::importedfiles
