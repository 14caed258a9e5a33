// Opening a vault folder for reading or writing, and small folder helpers
// the reader, the writer and the derived stores share.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "base/result.h"
#include "core/kernel/internal/adapter/filesystem/vaultconfig/options.h"
#include "platform/rooted.h"

namespace quorl::core::kernel::internal::adapter::filesystem::vaultconfig {

struct VaultFolder {
  std::string root;  // absolute, links resolved when they resolve
  Options opts;      // with the vault's own ignore patterns when it lists some
};

// The folder made absolute with its links resolved, which must be a folder;
// its configuration's ignore list, when readable and not empty, replaces that
// of opts (a missing or broken configuration is no error here).
base::Result<VaultFolder> OpenVaultFolder(const std::string& folder, Options opts);

// The vault folder as it was when a reader, writer or store was made. Every
// operation opens the root anew; each open checks that the path still leads
// to that same folder, so a vault folder swapped for a link (or for another
// folder) cannot redirect reads and writes. Copies share nothing but the
// path and the identity.
class VaultRoot {
 public:
  VaultRoot() = default;
  // Records which folder path is now; when it cannot be read, every open
  // fails until it matches (it never does).
  explicit VaultRoot(std::string path);

  const std::string& path() const { return path_; }
  // A handle on the vault folder; "open <path>: the vault folder was
  // replaced: %w" (the outside error) when the path leads elsewhere now.
  base::Result<platform::RootedFolder> Open() const;

 private:
  std::string path_;
  platform::FolderId id_;
  bool known_ = false;
};

// Flushes a folder below root after a file appeared in it; file systems that
// cannot flush folders are not an error.
base::Error SyncFolder(const platform::RootedFolder& root, const std::string& folder);

// The text before the last "/", "" when there is none.
std::string ParentOf(std::string_view name);

}  // namespace quorl::core::kernel::internal::adapter::filesystem::vaultconfig
