// The vault writer: the only way the core changes files of a vault folder.
//
// Every operation resolves its paths with the vault path rules, then works
// through a handle rooted at the vault folder for its own duration, so a
// link swapped in after the check still cannot lead outside the vault, and
// that handle is checked to be on the folder the writer was opened on. Single
// writing operations of one vault run one at a time under its write lock.
#pragma once

#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

#include "core/kernel/internal/adapter/filesystem/vaultconfig/folder.h"
#include "core/kernel/internal/adapter/filesystem/vaultconfig/ignore.h"
#include "core/kernel/internal/adapter/filesystem/vaultconfig/options.h"
#include "core/kernel/internal/adapter/filesystem/vaultconfig/paths.h"
#include "core/kernel/internal/adapter/filesystem/vaultwriter/locks.h"
#include "core/kernel/port/vault/repair_journal.h"
#include "core/kernel/port/vaultport/vaultport.h"
#include "platform/rooted.h"

namespace quorl::core::kernel::internal::adapter::filesystem::vaultwriter {

using vaultconfig::Ignoring;
using vaultconfig::Options;
using port::vaultport::FileStat;
using port::vaultport::Vault;
using port::vaultport::WriteResult;

class VaultWriter final : public port::vaultport::NoteWriter,
                          public port::vaultport::FolderWriter,
                          public port::vaultport::FileMover,
                          public port::vaultport::TrashEmptier {
 public:
  VaultWriter(std::string root, Options opts, std::shared_ptr<VaultLock> lock);

  // The vault folder, absolute, links resolved.
  const std::string& Root() const { return root_; }
  const std::shared_ptr<VaultLock>& lock() const { return lock_; }
  void ShareLock(std::shared_ptr<VaultLock> lock) { lock_ = std::move(lock); }

  // Notes: written under the stale check, or created exclusively.
  base::Result<WriteResult> Write(const base::Context& ctx, std::string_view path, std::string_view content,
                                  const FileStat& expected) override;
  base::Result<void> Create(const base::Context& ctx, std::string_view path, std::string_view content) override;
  void DeferFolderFlushes() override { defer_flushes_ = true; }
  base::Result<void> FlushFolders(const base::Context& ctx) override;

  // Moves, folders, removal, import and the trash.
  base::Result<void> Move(const base::Context& ctx, std::string_view from, std::string_view to) override;
  base::Result<void> CheckMoveTarget(const base::Context& ctx, std::string_view from, std::string_view to) override;
  base::Result<void> MakeFolder(const base::Context& ctx, std::string_view path) override;
  base::Result<void> Remove(const base::Context& ctx, std::string_view path) override;
  base::Result<void> Import(const base::Context& ctx, std::string_view path, base::Reader& content) override;
  port::vaultport::Emptied EmptyTrash(const base::Context& ctx) override;

  // A new file of any kind the vault may hold (notes included).
  base::Result<void> CreateAnyFile(const base::Context& ctx, std::string_view path, std::string_view content);

  // The link repairs moves have yet to finish, one file each in the service
  // folder's "repairs" folder.
  base::Result<std::string> BeginRepair(const base::Context& ctx, const std::vector<port::vault::PendingMove>& moves);
  base::Result<void> EndRepair(const std::string& name);
  base::Result<std::vector<port::vault::PendingRepair>> ListRepairs() const;

  // The path predicates (paths vault-relative, "\" accepted).
  // A folder above the path is named like the service folder or ".trash".
  bool IsOurs(std::string_view path) const;
  bool IsWritableFile(std::string_view path) const;
  bool IsWritableNote(std::string_view path) const;
  // Not ignored, or lying under ".trash" or the service folder's name.
  bool IsReachable(std::string_view path) const;

 private:
  using Predicate = bool (VaultWriter::*)(std::string_view) const;
  struct Target {
    std::string name;  // below the root, link-free up to the last element
    std::string shown;  // the path as the caller gave it
  };
  // The real file behind path, which must pass pred both as given and as
  // found through its links.
  base::Result<Target> ResolveWritableFile(std::string_view path, Predicate pred) const;
  // The entry at path itself (a link is not followed), which must pass pred.
  base::Result<Target> ResolveEntry(std::string_view path, Predicate pred) const;
  base::Result<platform::RootedFolder> OpenRoot() const;
  base::Result<void> CreateExclusive(const base::Context& ctx, const Target& target, std::string_view content);
  base::Result<mode_t> WriteMode(const platform::RootedFolder& root, const Target& target,
                                 const FileStat& expected) const;
  base::Result<void> CheckTarget(const platform::RootedFolder& root, const Target& from, const Target& to,
                                 bool* same_file) const;
  base::Result<void> CheckNoCaseVariant(const platform::RootedFolder& root, const Target& from,
                                       const Target& to) const;

  std::string root_;
  vaultconfig::VaultRoot vault_root_;
  Options opts_;
  Ignoring ignored_;
  std::string service_;
  std::shared_ptr<VaultLock> lock_;
  // Once set, the folders written in since the last FlushFolders.
  bool defer_flushes_ = false;
  std::mutex unflushed_mu_;
  std::set<std::string> unflushed_;
};

// A writer on a folder with a lock of its own. When the folder's
// configuration lists ignore patterns, they replace those of opts.
base::Result<std::shared_ptr<VaultWriter>> OpenForWriting(const std::string& folder, Options opts);

// "vault writers were given no locks"
const base::Error& ErrNoLocks();

// Opens writers for vaults and hands out the vault locks. Writers opened
// through one VaultWriters with one lock table share each vault's locks and
// write counter.
class VaultWriters final : public port::vaultport::NoteWriting,
                           public port::vaultport::MoveWriting,
                           public port::vaultport::FolderWriters,
                           public port::vaultport::TrashEmptiers,
                           public port::vaultport::FileCreator,
                           public port::vaultport::VaultVersions,
                           public port::vault::RepairJournal {
 public:
  VaultWriters(Options opts, std::shared_ptr<Locks> locks) : opts_(std::move(opts)), locks_(std::move(locks)) {}

  base::Result<std::shared_ptr<VaultWriter>> Open(const Vault& vault) const;

  base::Result<std::shared_ptr<port::vaultport::NoteWriter>> OpenNoteWriter(const Vault& vault) const override;
  base::Result<std::shared_ptr<port::vaultport::FolderWriter>> OpenFolderWriter(const Vault& vault) const override;
  base::Result<std::shared_ptr<port::vaultport::FileMover>> OpenFileMover(const Vault& vault) const override;
  base::Result<std::shared_ptr<port::vaultport::TrashEmptier>> OpenTrashEmptier(const Vault& vault) const override;
  base::Result<base::Hold> Lock(const base::Context& ctx, const Vault& vault) const override;
  uint64_t GetVersion(const Vault& vault) const override;
  base::Result<void> CreateFile(const base::Context& ctx, const Vault& vault, std::string_view path,
                                std::string_view content) const override;
  base::Result<std::string> BeginRepair(const base::Context& ctx, const Vault& vault,
                                        const std::vector<port::vault::PendingMove>& moves) const override;
  base::Result<void> EndRepair(const base::Context& ctx, const Vault& vault, const std::string& name) const override;
  base::Result<std::vector<port::vault::PendingRepair>> ListRepairs(const base::Context& ctx,
                                                                   const Vault& vault) const override;

 private:
  Options opts_;
  std::shared_ptr<Locks> locks_;
};

}  // namespace quorl::core::kernel::internal::adapter::filesystem::vaultwriter
