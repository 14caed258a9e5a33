// How an import reaches the files and folders outside the vault.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/io.h"
#include "base/result.h"

namespace quorl::core::kernel::port::vault {

// One outside entry.
struct ImportedFile {
  std::string Name;    // the last element of the outside path
  std::string Handle;  // the outside path
  bool IsFolder = false;
  bool IsFile = false;  // a regular file; a link is neither

  friend bool operator==(const ImportedFile&, const ImportedFile&) = default;
};

class ImportedFiles {
 public:
  virtual ~ImportedFiles() = default;
  // The name to import the outside path under.
  virtual std::string GetName(std::string_view handle) const = 0;
  // The entry itself; a link is not followed.
  virtual base::Result<ImportedFile> GetImportedFile(const base::Context& ctx, std::string_view handle) const = 0;
  // The entries of an outside folder by name; only Name and Handle are set.
  virtual base::Result<std::vector<ImportedFile>> List(const base::Context& ctx, std::string_view handle) const = 0;
  virtual base::Result<std::unique_ptr<base::ReadSeekCloser>> Open(const base::Context& ctx,
                                                               std::string_view handle) const = 0;
  // True when the vault folder is the outside folder or lies beneath it; the
  // vault folder need not exist yet.
  virtual bool HasHandle(std::string_view handle, std::string_view vault_folder) const = 0;
};

}  // namespace quorl::core::kernel::port::vault
