// What the window's file service asks of the vault's files: folders listed
// and files' kinds told with what is known of their notes, folders made,
// files moved (with the repair of links to them) and removed to the trash,
// and the trash emptied. The vault-file use cases implement these; the
// service passes their records on as they are.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "core/kernel/port/vaultport/vaultport.h"
#include "shared/note/domain/frontmatter.h"
#include "shared/note/domain/note.h"

namespace quorl::core::kernel::port::windowfiles {

struct Folder {
  std::vector<shared::note::domain::Entry> Entries;
  std::optional<std::map<std::string, shared::note::domain::NoteType>> Types;
  // Only for notes whose frontmatter was read.
  std::optional<std::map<std::string, shared::note::domain::Frontmatter>> Properties;
};
struct FolderListing {
  windowfiles::Folder Folder;
  std::map<std::string, std::string> TabKinds;  // note path -> the tab kind that opens it
};

class FolderLister {
 public:
  virtual ~FolderLister() = default;
  virtual base::Result<FolderListing> Execute(const base::Context& ctx, const shared::note::domain::Vault& vault,
                                              std::string_view folder) const = 0;
};

class FileKindLister {
 public:
  virtual ~FileKindLister() = default;
  virtual base::Result<FolderListing> Execute(const base::Context& ctx, const shared::note::domain::Vault& vault,
                                              const std::vector<std::string>& paths) const = 0;
};

class FolderCreator {
 public:
  virtual ~FolderCreator() = default;
  virtual base::Result<void> Execute(const base::Context& ctx, const shared::note::domain::Vault& vault,
                                     std::string_view path) const = 0;
};

// The move tells how far it came, also beside a failure.
struct [[nodiscard]] FileMoved : base::Partial<shared::note::domain::MoveResult> {
  bool IsIndexOutdated = false;  // the vault was written and the index not updated
};

class WindowFileMover {
 public:
  virtual ~WindowFileMover() = default;
  virtual FileMoved Execute(const base::Context& ctx, const shared::note::domain::Vault& vault,
                            const std::string& from, const std::string& to) const = 0;
};

struct RemoveResult {
  std::string Path;
  std::string Trashed;  // where it lies in the trash; empty when nothing was trashed
  // The notes left in the vault that held links to a removed note, once per link.
  std::vector<std::string> Dangling;
};

struct [[nodiscard]] FileRemoved : base::Partial<RemoveResult> {
  bool IsIndexOutdated = false;
};

class WindowFileRemover {
 public:
  virtual ~WindowFileRemover() = default;
  virtual FileRemoved Execute(const base::Context& ctx, const shared::note::domain::Vault& vault,
                              const std::string& path) const = 0;
};

class TrashCleaner {
 public:
  virtual ~TrashCleaner() = default;
  // The trash paths left undeleted, beside the failure that stopped it.
  virtual vaultport::Emptied Execute(const base::Context& ctx, const shared::note::domain::Vault& vault) const = 0;
};

}  // namespace quorl::core::kernel::port::windowfiles
