// The factory of writers and the keeper of the vault locks.
#include "base/format.h"
#include "core/kernel/internal/adapter/filesystem/vaultwriter/vaultwriter.h"

namespace quorl::core::kernel::internal::adapter::filesystem::vaultwriter {

// Only Lock returns this. Without locks, Open still gives a writer and GetVersion answers 0.
QUORL_DEFINE_ERROR(ErrNoLocks, kFailedPrecondition, "vault writers were given no locks")

base::Result<std::shared_ptr<VaultWriter>> VaultWriters::Open(const Vault& vault) const {
  // The other methods that need a writer come through here, so this is the one place where a
  // writer is tied to its vault's shared lock. A factory without locks leaves the writer with what
  // OpenForWriting gave it.
  QUORL_ASSIGN_OR_RETURN(auto writer, OpenForWriting(vault.Path, opts_));
  // The root is absolute and resolved, so Lock and Open find one entry.
  if (locks_) writer->ShareLock(locks_->Find(writer->Root()));
  return writer;
}

base::Result<std::shared_ptr<port::vaultport::NoteWriter>> VaultWriters::OpenNoteWriter(const Vault& vault) const {
  QUORL_ASSIGN_OR_RETURN(auto writer, Open(vault));
  // The converted pointer shares ownership of the same writer; the caller merely sees a narrower
  // interface.
  return std::shared_ptr<port::vaultport::NoteWriter>(std::move(writer));
}

base::Result<std::shared_ptr<port::vaultport::FolderWriter>> VaultWriters::OpenFolderWriter(const Vault& vault) const {
  QUORL_ASSIGN_OR_RETURN(auto writer, Open(vault));
  return std::shared_ptr<port::vaultport::FolderWriter>(std::move(writer));
}

base::Result<std::shared_ptr<port::vaultport::FileMover>> VaultWriters::OpenFileMover(const Vault& vault) const {
  QUORL_ASSIGN_OR_RETURN(auto writer, Open(vault));
  return std::shared_ptr<port::vaultport::FileMover>(std::move(writer));
}

base::Result<std::shared_ptr<port::vaultport::TrashEmptier>> VaultWriters::OpenTrashEmptier(
    const Vault& vault) const {
  QUORL_ASSIGN_OR_RETURN(auto writer, Open(vault));
  return std::shared_ptr<port::vaultport::TrashEmptier>(std::move(writer));
}

// Waits until the hold is free or ctx ends. A finished context is reported first, even by a
// factory without locks.
base::Result<base::Hold> VaultWriters::Lock(const base::Context& ctx, const Vault& vault) const {
  if (ctx.Done()) return base::Fail(ctx.Err());
  if (!locks_) return base::Fail(ErrNoLocks());
  return locks_->Find(vault.Path)->Hold(ctx);
}

// Reads the counter without opening a writer. Zero can mean that nothing was counted yet or that
// there are no locks.
uint64_t VaultWriters::GetVersion(const Vault& vault) const {
  if (!locks_) return 0;
  return locks_->Find(vault.Path)->version();
}

base::Result<void> VaultWriters::CreateFile(const base::Context& ctx, const Vault& vault, std::string_view path,
                                            std::string_view content) const {
  // Checked before Open, so a cancelled call does not touch the vault's folder at all.
  if (ctx.Done()) return base::Fail(ctx.Err());
  QUORL_ASSIGN_OR_RETURN(auto writer, Open(vault));
  return writer->CreateAnyFile(ctx, path, content);
}

base::Result<std::string> VaultWriters::BeginRepair(const base::Context& ctx, const Vault& vault,
                                                    const std::vector<port::vault::PendingMove>& moves) const {
  QUORL_ASSIGN_OR_RETURN(auto writer, Open(vault));
  return writer->BeginRepair(ctx, moves);
}

// The context is not consulted, so a finished repair can be struck off even after its request was
// cancelled.
base::Result<void> VaultWriters::EndRepair(const base::Context&, const Vault& vault, const std::string& name) const {
  QUORL_ASSIGN_OR_RETURN(auto writer, Open(vault));
  return writer->EndRepair(name);
}

// Ignores its context too, so listing runs to its end once begun.
base::Result<std::vector<port::vault::PendingRepair>> VaultWriters::ListRepairs(const base::Context&,
                                                                               const Vault& vault) const {
  QUORL_ASSIGN_OR_RETURN(auto writer, Open(vault));
  return writer->ListRepairs();
}

}  // namespace quorl::core::kernel::internal::adapter::filesystem::vaultwriter
