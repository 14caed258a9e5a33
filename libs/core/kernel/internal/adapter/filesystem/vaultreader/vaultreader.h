// The vault reader: how the core lists, walks, stats and reads a vault folder.
//
// It decides what a vault holds: the service folder, ignored names and names
// the path rules refuse are invisible, only regular files (or links to them
// inside the vault) count as files, and a file whose name ends in ".md" is a
// note, read only up to the note size cap (other files up to kMaxFileBytes).
// Every read goes through a handle rooted at the vault folder, so no link
// can lead a read outside it, and each handle is checked to be on the folder
// the reader was opened on.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/kernel/internal/adapter/filesystem/vaultconfig/folder.h"
#include "core/kernel/internal/adapter/filesystem/vaultconfig/ignore.h"
#include "core/kernel/internal/adapter/filesystem/vaultconfig/options.h"
#include "core/kernel/port/vaultport/vaultport.h"

namespace quorl::core::kernel::internal::adapter::filesystem::vaultreader {

using vaultconfig::Ignoring;
using vaultconfig::Options;
using shared::note::domain::SourceKind;

// The most bytes Read gives of a file that is not a note.
inline constexpr int64_t kMaxFileBytes = int64_t{256} * 1024 * 1024;

class VaultReader final : public port::vaultport::VaultReader {
 public:
  VaultReader(std::string root, Options opts);

  // The vault folder, absolute, links resolved.
  const std::string& Root() const { return root_; }
  const Options& options() const { return opts_; }
  const Ignoring& ignoring() const { return ignored_; }

  base::Result<std::vector<port::vaultport::Entry>> List(const base::Context& ctx,
                                                         std::string_view path) const override;
  base::Result<std::unique_ptr<base::ReadSeekCloser>> Open(const base::Context& ctx,
                                                            std::string_view path) const override;
  base::Result<std::string> Read(const base::Context& ctx, std::string_view path) const override;
  // Opens the vault folder once for all the paths.
  std::vector<base::Result<std::string>> ReadMany(const base::Context& ctx,
                                                  std::span<const std::string> paths) const override;
  base::Result<port::vaultport::WholeFile> OpenWhole(const base::Context& ctx, std::string_view path) const override;
  base::Result<port::vaultport::FileStat> StatFile(const base::Context& ctx, std::string_view path) const override;
  base::Result<void> WalkFiles(const base::Context& ctx, const port::vaultport::WalkFunc& visit) const override;

  // True when a folder (vault-relative path and name) is neither listed nor entered.
  bool IsSkipped(std::string_view rel, std::string_view name) const;
  // The vault-relative path of an absolute one ("." for the root), or nothing
  // when it lies outside.
  std::optional<std::string> Relative(std::string_view abs) const;
  // The kind of the file the vault holds at a relative path, decided by name
  // and path rules alone; nothing when the vault holds no file there.
  std::optional<SourceKind> GetKind(std::string_view rel) const;

 private:
  struct OpenedFile;
  // root: the vault folder already open, or null to open it.
  base::Result<OpenedFile> OpenChecked(const base::Context& ctx, std::string_view path,
                                       const platform::RootedFolder* root = nullptr) const;
  // The file at path when no link lies on its way and it is out of the
  // service folder by its name; nothing otherwise.
  std::optional<platform::File> OpenWithoutLinks(std::string_view path, const platform::RootedFolder* root) const;
  base::Result<std::string> ReadIn(const base::Context& ctx, std::string_view path,
                                   const platform::RootedFolder* root) const;
  base::Error NotANoteError(std::string_view path) const;
  // Read's refusal of a file of this size, or none.
  base::Error TooLarge(std::string_view path, int64_t size) const;

  std::string root_;
  vaultconfig::VaultRoot vault_root_;
  Options opts_;
  Ignoring ignored_;
};

// Opens a reader on a folder. The folder need not hold a configuration; when
// it does and lists ignore patterns, they replace those of opts.
base::Result<std::shared_ptr<VaultReader>> Open(const std::string& folder, Options opts);

// Opens readers for vaults with the options of the composition root.
class Readers final : public port::vaultport::VaultReaders {
 public:
  explicit Readers(Options opts = {}) : opts_(std::move(opts)) {}
  base::Result<std::shared_ptr<port::vaultport::VaultReader>> Open(const port::vaultport::Vault& vault) const override;

 private:
  Options opts_;
};

// The canonical folder name, the readability and the identity file of vaults.
class Identity final : public port::vaultport::VaultIdentity {
 public:
  explicit Identity(Options opts = {}) : opts_(std::move(opts)) {}
  std::string GetName(const std::string& path) const override;
  base::Result<void> CheckReadable(const std::string& path) const override;
  base::Result<std::string> EnsureIdentity(const std::string& path, base::Time now) const override;
  base::Result<std::optional<std::string>> GetVaultID(const std::string& path) const override;

 private:
  Options opts_;
};

}  // namespace quorl::core::kernel::internal::adapter::filesystem::vaultreader
