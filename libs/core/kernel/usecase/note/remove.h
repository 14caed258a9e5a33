// Removing files, folders and notes from a vault: into the vault's ".trash"
// folder under the same relative path (numbered when the trash holds that
// name), or, for a note asked so, for good; and emptying the trash. The text
// versions of removed files go along with them.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/result.h"
#include "core/kernel/port/notequery/links.h"
#include "core/kernel/port/textversion/textversion.h"
#include "core/kernel/port/vault/index_follow.h"
#include "core/kernel/port/vault/source_moves.h"
#include "core/kernel/port/vaultport/errors.h"
#include "core/kernel/port/vaultport/vaultport.h"
#include "core/kernel/port/windowfiles/file_service.h"
#include "shared/note/edit/ports.h"

namespace quorl::core::kernel::usecase::note {

using shared::note::domain::Vault;

// The vault's trash folder.
inline constexpr char kTrash[] = ".trash";

using port::vaultport::ErrFolderNotNote;

using port::windowfiles::RemoveResult;

// What a removal did, also when it failed part-way.
using Removed = base::Partial<RemoveResult>;

// Lent: every part given outlives the removal built with them.
struct RemovePorts {
  port::vaultport::FileMovers* writers = nullptr;
  port::notequery::LinkQueries* links = nullptr;
  port::vault::SourcesUnder* queries = nullptr;
  port::vault::VersionMover* filer = nullptr;  // may be null: no versions follow
  // Drops the versions of what a permanent removal deleted; may be null.
  port::textversion::TrashedVersions* versions = nullptr;
  shared::note::edit::IndexUpdater index;  // empty: nothing to update
  port::vaultport::WriteAdmission* admission = nullptr;  // lent; null admits every write
};

// Moves path to the trash through mover: the trash path, or the failure.
base::Result<std::string> MoveToTrash(const base::Context& ctx, port::vaultport::FileMover& mover,
                                      const std::string& path);

class Remove {
 public:
  explicit Remove(RemovePorts ports) : p_(std::move(ports)) {}

  // Moves the path (a file or a whole folder) to the trash.
  Removed Execute(const base::Context& ctx, const Vault& vault, const std::string& path) const;
  // Deletes the path for good, with the text versions at and under it.
  Removed Destroy(const base::Context& ctx, const Vault& vault, const std::string& path) const;

 private:
  base::Error UpdateIndex(const base::Context& ctx, const Vault& vault, const std::vector<std::string>& paths) const;
  RemovePorts p_;
};

using port::windowfiles::FileRemoved;

// The window's removal of a file or folder.
class RemoveFile final : public port::windowfiles::WindowFileRemover {
 public:
  // The use case is remove's only owner. follow may be null (every error
  // is the removal's), else it outlives the use case.
  RemoveFile(std::unique_ptr<const Remove> remove, port::vault::IndexFollow* follow)
      : remove_(std::move(remove)), follow_(follow) {}
  FileRemoved Execute(const base::Context& ctx, const Vault& vault, const std::string& path) const override;

 private:
  std::unique_ptr<const Remove> remove_;
  port::vault::IndexFollow* follow_;
};

// The plugins' removal of one note, to the trash or for good.
class RemoveNote {
 public:
  // The use case is remove's only owner; readers outlives it.
  RemoveNote(std::unique_ptr<const Remove> remove, const port::vaultport::VaultReaders& readers)
      : remove_(std::move(remove)), readers_(readers) {}
  Removed Execute(const base::Context& ctx, const Vault& vault, const std::string& path, bool permanent) const;

 private:
  std::unique_ptr<const Remove> remove_;
  const port::vaultport::VaultReaders& readers_;
};

// The trash paths left undeleted, also beside the failure that stopped it.
using TrashEmptied = port::vaultport::Emptied;

class EmptyTrash final : public port::windowfiles::TrashCleaner {
 public:
  // writers outlives the use case; versions (the plugins' text versions it
  // drops) may be null, else it does too; admission: lent, null admits
  // every write.
  EmptyTrash(const port::vaultport::TrashEmptiers& writers, port::textversion::TrashedVersions* versions,
             port::vaultport::WriteAdmission* admission)
      : writers_(writers), versions_(versions), admission_(admission) {}
  TrashEmptied Execute(const base::Context& ctx, const Vault& vault) const override;

 private:
  const port::vaultport::TrashEmptiers& writers_;
  port::textversion::TrashedVersions* versions_;
  port::vaultport::WriteAdmission* admission_;
};

}  // namespace quorl::core::kernel::usecase::note
