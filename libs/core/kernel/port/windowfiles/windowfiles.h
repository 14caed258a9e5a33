// How the window's file routes open vault files and the files plugins keep
// beside a vault, for streaming to the page, and the refusals they tell apart.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "base/io.h"
#include "base/result.h"
#include "base/time.h"
#include "shared/note/domain/note.h"

namespace quorl::core::kernel::port::windowfiles {

using shared::note::domain::FileStat;
using shared::note::domain::Vault;

// "the file changed since this address was given out"
const base::Error& ErrFileChanged();
// "no vault of that name"
const base::Error& ErrNoSuchVault();
// "the installation keeps no files of plugins"
const base::Error& ErrNoPluginFiles();
// "the address names no file": a "plugin://" address without a plugin id or a path.
const base::Error& ErrNoFileAddressed();

// Streams the caller closes.
struct OpenedFile {
  std::unique_ptr<base::ReadSeekCloser> Body;
  std::string Path;  // in the vault
  base::Time ModTime;
};
struct PluginFile {
  std::unique_ptr<base::ReadSeekCloser> Body;
  int64_t Size = 0;
};
struct VaultFile {
  OpenedFile File;
  std::string MediaType;  // empty when unknown
};
struct VaultPluginFile {
  PluginFile File;
  std::string MediaType;
};

class PluginFileOpener {
 public:
  virtual ~PluginFileOpener() = default;
  virtual base::Result<PluginFile> Execute(const base::Context& ctx, const Vault& vault, const std::string& plugin_id,
                                           std::string_view path) const = 0;
};

// Opens a file of the shown vault, or of another registered vault by its
// identity, refusing one that changed since its address was handed out.
class VaultFileOpener {
 public:
  virtual ~VaultFileOpener() = default;
  virtual base::Result<VaultFile> Execute(const base::Context& ctx, const Vault& shown, const std::string& vault_id,
                                          std::string_view path, const FileStat& handed) const = 0;
  virtual base::Result<VaultPluginFile> ExecutePluginFile(const base::Context& ctx, const Vault& shown,
                                                          const std::string& vault_id, const std::string& plugin_id,
                                                          std::string_view path) const = 0;
};

}  // namespace quorl::core::kernel::port::windowfiles
