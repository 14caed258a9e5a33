// The ports through which the core reads and writes vault folders. Each is
// an interface of its users; the file-system adapters serve them.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/hold.h"
#include "base/io.h"
#include "base/result.h"
#include "base/time.h"
#include "core/kernel/domain/vault/records.h"
#include "shared/note/domain/note.h"

namespace quorl::core::kernel::port::vaultport {

using shared::note::domain::Entry;
using shared::note::domain::FileStat;
using shared::note::domain::Vault;
using domain::vault::WriteResult;

// Called with every file a walk finds; an error ends the walk.
using WalkFunc = std::function<base::Result<void>(const FileStat&)>;

// A whole file opened to be read in pieces: exactly Size bytes, or a failure.
struct WholeFile {
  std::unique_ptr<base::Reader> Bytes;
  int64_t Size = 0;
};

class VaultReader {
 public:
  virtual ~VaultReader() = default;
  // The entries of one folder ("" is the top), folders first.
  virtual base::Result<std::vector<Entry>> List(const base::Context& ctx, std::string_view path) const = 0;
  // The file as a stream the caller closes.
  virtual base::Result<std::unique_ptr<base::ReadSeekCloser>> Open(const base::Context& ctx,
                                                                    std::string_view path) const = 0;
  virtual base::Result<std::string> Read(const base::Context& ctx, std::string_view path) const = 0;
  // Read of each path, in order, all taken in one go, so that an adapter may
  // open what they share once. By default Read of each.
  virtual std::vector<base::Result<std::string>> ReadMany(const base::Context& ctx,
                                                          std::span<const std::string> paths) const;
  // Read's whole read opened rather than done: the same checks and caps, on
  // the size of the open file. Its reader gives exactly Size bytes or fails
  // (the file changed meanwhile). By default Read's bytes, from memory.
  virtual base::Result<WholeFile> OpenWhole(const base::Context& ctx, std::string_view path) const;
  virtual base::Result<FileStat> StatFile(const base::Context& ctx, std::string_view path) const = 0;
  virtual base::Result<void> WalkFiles(const base::Context& ctx, const WalkFunc& visit) const = 0;
};

class VaultReaders {
 public:
  virtual ~VaultReaders() = default;
  virtual base::Result<std::shared_ptr<VaultReader>> Open(const Vault& vault) const = 0;
};

class VaultIdentity {
 public:
  virtual ~VaultIdentity() = default;
  // The folder with its links resolved, or as given when that fails.
  virtual std::string GetName(const std::string& path) const = 0;
  // Why the folder cannot be read as a vault, or nothing.
  virtual base::Result<void> CheckReadable(const std::string& path) const = 0;
  // The folder's vault identity, made at now when it has none.
  virtual base::Result<std::string> EnsureIdentity(const std::string& path, base::Time now) const = 0;
  // The identity, or nothing when the folder holds no configuration.
  virtual base::Result<std::optional<std::string>> GetVaultID(const std::string& path) const = 0;
};

class NoteWriter {
 public:
  virtual ~NoteWriter() = default;
  // Creates a new note; fails when anything exists at the path.
  virtual base::Result<void> Create(const base::Context& ctx, std::string_view path, std::string_view content) = 0;
  // Replaces the note when its content still has expected's hash (a zero
  // expected stat writes without the check, and creates a missing note).
  virtual base::Result<WriteResult> Write(const base::Context& ctx, std::string_view path, std::string_view content,
                                          const FileStat& expected) = 0;
  // From now on each write leaves its note's folder to FlushFolders, so that
  // a run of writes flushes each folder once; until then a crash may keep a
  // note's old content, never half of the new. A writer that always flushes
  // at once ignores both.
  virtual void DeferFolderFlushes() {}
  virtual base::Result<void> FlushFolders(const base::Context&) { return base::Ok(); }
};

class FolderWriter {
 public:
  virtual ~FolderWriter() = default;
  // Writes a new file from the stream; fails when anything is at the path.
  virtual base::Result<void> Import(const base::Context& ctx, std::string_view path, base::Reader& content) = 0;
  virtual base::Result<void> MakeFolder(const base::Context& ctx, std::string_view path) = 0;
};

class FileMover {
 public:
  virtual ~FileMover() = default;
  virtual base::Result<void> CheckMoveTarget(const base::Context& ctx, std::string_view from, std::string_view to) = 0;
  virtual base::Result<void> Move(const base::Context& ctx, std::string_view from, std::string_view to) = 0;
  // Removes a file, a link or an empty folder; nothing there is success.
  virtual base::Result<void> Remove(const base::Context& ctx, std::string_view path) = 0;
};

// What emptying the trash left: the vault paths (beginning ".trash") of the
// entries that could not be deleted, and the failure that stopped it, if any.
using Emptied = base::Partial<std::vector<std::string>>;

class TrashEmptier {
 public:
  virtual ~TrashEmptier() = default;
  virtual Emptied EmptyTrash(const base::Context& ctx) = 0;
};

class NoteWriters {
 public:
  virtual ~NoteWriters() = default;
  virtual base::Result<std::shared_ptr<NoteWriter>> OpenNoteWriter(const Vault& vault) const = 0;
};

class FolderWriters {
 public:
  virtual ~FolderWriters() = default;
  virtual base::Result<std::shared_ptr<FolderWriter>> OpenFolderWriter(const Vault& vault) const = 0;
};

class FileMovers {
 public:
  virtual ~FileMovers() = default;
  virtual base::Result<std::shared_ptr<FileMover>> OpenFileMover(const Vault& vault) const = 0;
};

class TrashEmptiers {
 public:
  virtual ~TrashEmptiers() = default;
  virtual base::Result<std::shared_ptr<TrashEmptier>> OpenTrashEmptier(const Vault& vault) const = 0;
};

class VaultLocks {
 public:
  virtual ~VaultLocks() = default;
  // Takes the vault lock that groups of writes hold, waiting until it is free
  // or ctx ends.
  virtual base::Result<base::Hold> Lock(const base::Context& ctx, const Vault& vault) const = 0;
};

class NoteWriting : public virtual VaultLocks, public virtual NoteWriters {};

class MoveWriting : public virtual VaultLocks, public virtual FileMovers, public virtual NoteWriters {};

class FileCreator {
 public:
  virtual ~FileCreator() = default;
  // Creates a new file of any kind; fails when anything exists at the path.
  virtual base::Result<void> CreateFile(const base::Context& ctx, const Vault& vault, std::string_view path,
                                        std::string_view content) const = 0;
};

class VaultVersions {
 public:
  virtual ~VaultVersions() = default;
  // The count of successful writes to the vault since the program started.
  virtual uint64_t GetVersion(const Vault& vault) const = 0;
};

// "this machine has no trash": the recycle bin cannot take files from where
// the path lies (no trash folder can be made there), so nothing was moved.
const base::Error& ErrNoTrash();

// Hands a file or folder to the desktop's recycle bin, where the user can
// restore it.
class RecycleBin {
 public:
  virtual ~RecycleBin() = default;
  virtual base::Result<void> Trash(const std::string& path) = 0;
};

// The gate every writing use case passes first: a hold to give back after
// the last write, or the reason writes are refused now.
class WriteAdmission {
 public:
  virtual ~WriteAdmission() = default;
  virtual base::Result<base::Hold> AdmitWrite() = 0;
};

// Passes admission; a null one admits everything.
base::Result<base::Hold> Begin(WriteAdmission* admission);

}  // namespace quorl::core::kernel::port::vaultport
