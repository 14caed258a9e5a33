/*
 * Turns a folder path into a checked vault root and guards later access to it. OpenVaultFolder
 * resolves the path and merges the vault's settings into the options once; VaultRoot remembers the
 * folder's identity when it is constructed and compares it at each Open. SyncFolder then works on
 * a handle such as Open returns, with "" standing for the root, which is also what ParentOf gives
 * for a name without a slash.
 */
#include "core/kernel/internal/adapter/filesystem/vaultconfig/folder.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <utility>

#include "base/format.h"
#include "core/kernel/domain/vault/errors.h"
#include "core/kernel/internal/adapter/filesystem/vaultconfig/config.h"
#include "core/kernel/internal/adapter/filesystem/vaultconfig/paths.h"
#include "platform/syserror.h"

namespace quorl::core::kernel::internal::adapter::filesystem::vaultconfig {

base::Result<VaultFolder> OpenVaultFolder(const std::string& folder, Options opts) {
  QUORL_ASSIGN_OR_RETURN(std::string absolute, MakeAbsolute(folder));
  // A path whose links do not resolve is kept in its absolute form, so the stat below reports the
  // failure with the path in it.
  std::string root = ResolveLinks(absolute).value_or(absolute);
  struct stat st {};
  if (::stat(root.c_str(), &st) != 0) return base::Fail(platform::MakeSysError("stat", root, errno));
  if (!S_ISDIR(st.st_mode)) return base::Fail(base::Errorf("%s is not a directory", root));
  auto config = ReadConfig(root, opts.GetServiceDir());
  // A list in the configuration replaces the caller's patterns outright, the two are not joined. A
  // failed read is dropped here, and the caller's patterns stay.
  if (config && !config->Ignore.empty()) opts.Ignore = config->Ignore;
  return VaultFolder{std::move(root), std::move(opts)};
}

VaultRoot::VaultRoot(std::string path) : path_(std::move(path)) {
  auto root = platform::RootedFolder::Open(path_);
  // A constructor has no result to fail with, so both early returns leave known_ false and Open
  // reports the problem later.
  if (!root) return;
  auto id = root->Id();
  if (!id) return;
  id_ = *id;
  known_ = true;
}

base::Result<platform::RootedFolder> VaultRoot::Open() const {
  QUORL_ASSIGN_OR_RETURN(platform::RootedFolder root, platform::RootedFolder::Open(path_));
  // The identity is taken from the opened handle, not from the path again, so the folder that is
  // checked is the very one returned, even if the path is swapped in between.
  QUORL_ASSIGN_OR_RETURN(platform::FolderId id, root.Id());
  if (!known_ || id != id_) {
    return base::Fail(base::Errorf("open %s: the vault folder was replaced: %w", path_, domain::vault::ErrOutside()));
  }
  return root;
}

base::Error SyncFolder(const platform::RootedFolder& root, const std::string& folder) {
  auto dir = root.OpenFile(folder.empty() ? "." : folder, O_RDONLY | O_DIRECTORY);
  if (!dir) return base::Error();
  auto synced = dir->Sync();
  base::Error err;
  if (!synced) {
    // These codes mean that the file system does not support flushing a folder. Other codes are
    // kept, and the handle is closed in either case.
    const int e = platform::ErrnoOf(synced.error());
    if (e != EINVAL && e != ENOTSUP && e != EOPNOTSUPP) err = synced.error();
  }
  return base::Join({err, base::ErrorOf(dir->Close())});
}

std::string ParentOf(std::string_view name) {
  const size_t slash = name.rfind('/');
  return slash == std::string_view::npos ? std::string() : std::string(name.substr(0, slash));
}

}  // namespace quorl::core::kernel::internal::adapter::filesystem::vaultconfig
