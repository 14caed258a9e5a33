// The window's and the plugins' access to the files of a vault that are not
// handled as notes: addresses, media types, stats, byte windows of text
// files, files opened for streaming (also the files plugins keep beside a
// vault), folder creation under the window's write admission.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/hash.h"
#include "base/io.h"
#include "base/result.h"
#include "core/kernel/port/filetext/filetext.h"
#include "core/kernel/port/notequery/note_lookups.h"
#include "core/kernel/port/pluginfiles/files.h"
#include "core/kernel/port/search/content_types.h"
#include "core/kernel/port/vault/registry.h"
#include "core/kernel/port/vaultport/errors.h"
#include "core/kernel/port/vaultport/indexing.h"
#include "core/kernel/port/vaultport/vaultport.h"
#include "core/kernel/port/window/focus.h"
#include "core/kernel/port/window/plugin_files.h"
#include "core/kernel/port/windowfiles/addresses.h"
#include "core/kernel/port/windowfiles/file_service.h"
#include "core/kernel/port/windowfiles/windowfiles.h"
#include "shared/note/domain/frontmatter.h"
#include "shared/note/domain/note.h"
#include "shared/note/domain/ranges.h"

namespace quorl::core::kernel::usecase::vaultfiles {

using shared::note::domain::FileStat;
using shared::note::domain::Vault;

using port::windowfiles::ErrFileChanged;
using port::windowfiles::ErrNoFileAddressed;
using port::windowfiles::ErrNoPluginFiles;
using port::windowfiles::ErrNoSuchVault;
using port::windowfiles::OpenedFile;
using port::windowfiles::PluginFile;
using port::windowfiles::PluginFileOpener;
using port::windowfiles::VaultFile;
using port::windowfiles::VaultPluginFile;
using port::vaultport::ErrNotText;
using port::vaultport::ErrTooLarge;

inline constexpr int64_t kMaxReadBytes = 16000;
// Whole reads stop here, before a byte is read, so that one call cannot take
// memory without bound; larger files are read by ranges.
inline constexpr int64_t kMaxWholeReadBytes = int64_t{256} << 20;

// "plugin://" + plugin id + "/" + path names a plugin's stored file; any
// other text is a vault path.
using port::windowfiles::Address;
base::Result<Address> ParseAddress(std::string_view text);

// The media type of a file name; empty when the table does not know it.
class GetMediaType final : public port::window::MediaTypes {
 public:
  explicit GetMediaType(std::shared_ptr<const port::search::ContentTypes> types) : types_(std::move(types)) {}
  std::string Execute(std::string_view path) const override;

 private:
  // Shared: the loopback file server keeps this use case through its file
  // opener, and a request of it that ignores its cancellation may run on
  // past the window's close, which waits for it only a few seconds.
  std::shared_ptr<const port::search::ContentTypes> types_;
};

class StatFile {
 public:
  // readers outlives the use case.
  explicit StatFile(const port::vaultport::VaultReaders& readers) : readers_(readers) {}
  base::Result<FileStat> Execute(const base::Context& ctx, const Vault& vault, std::string_view path) const;

 private:
  const port::vaultport::VaultReaders& readers_;
};

class CreateFolder final : public port::windowfiles::FolderCreator {
 public:
  // writers outlives the use case. admission: the window's, as every vault
  // write takes it; lent, null admits every write.
  CreateFolder(const port::vaultport::FolderWriters& writers, port::vaultport::WriteAdmission* admission)
      : writers_(writers), admission_(admission) {}
  base::Result<void> Execute(const base::Context& ctx, const Vault& vault, std::string_view path) const override;

 private:
  const port::vaultport::FolderWriters& writers_;
  port::vaultport::WriteAdmission* admission_;
};

// Windows of text files by byte offsets.
enum class ReadOutcome { kOk, kMissing, kFolder, kLeftAlone, kNotText };
std::string_view OutcomeText(ReadOutcome outcome);  // "ok", "missing", "a folder", "left alone", "not text"

struct ReadResult {
  ReadOutcome outcome = ReadOutcome::kOk;
  std::string text;
  int64_t start = 0;
  int64_t length = 0;
  int64_t whole = 0;
};

class Read {
 public:
  // readers outlives the use case.
  explicit Read(const port::vaultport::VaultReaders& readers) : readers_(readers) {}
  // A length of 0 reads 16000 bytes; more is refused.
  base::Result<ReadResult> Execute(const base::Context& ctx, const Vault& vault, std::string_view path, int64_t start,
                                   int64_t length) const;

 private:
  const port::vaultport::VaultReaders& readers_;
};

class OpenFile {
 public:
  explicit OpenFile(std::shared_ptr<const port::vaultport::VaultReaders> readers) : readers_(std::move(readers)) {}
  // The file must still have the size and modification time it was handed out with.
  base::Result<OpenedFile> Execute(const base::Context& ctx, const Vault& vault, std::string_view path,
                                   const FileStat& handed) const;

 private:
  // Shared: the loopback file server keeps this use case, and a request of
  // it that ignores its cancellation may run on past the window's close.
  std::shared_ptr<const port::vaultport::VaultReaders> readers_;
};

// Where the installation keeps no plugin stores.
class NoPluginFiles final : public PluginFileOpener {
 public:
  base::Result<PluginFile> Execute(const base::Context&, const Vault&, const std::string&,
                                   std::string_view) const override {
    return base::Fail(ErrNoPluginFiles());
  }
};

class OpenVaultFile final : public port::windowfiles::VaultFileOpener {
 public:
  // find: the other registered vaults, by identity; null: only the shown one.
  // plugins and types are shared with the file server and the media service:
  // the file server may still answer a request past the window's close.
  OpenVaultFile(std::unique_ptr<const port::vault::VaultByID> find, std::unique_ptr<const OpenFile> open,
                std::shared_ptr<const PluginFileOpener> plugins, std::shared_ptr<const GetMediaType> types)
      : find_(std::move(find)), open_(std::move(open)), plugins_(std::move(plugins)), types_(std::move(types)) {}
  base::Result<VaultFile> Execute(const base::Context& ctx, const Vault& shown, const std::string& vault_id,
                                  std::string_view path, const FileStat& handed) const override;
  base::Result<VaultPluginFile> ExecutePluginFile(const base::Context& ctx, const Vault& shown,
                                                  const std::string& vault_id, const std::string& plugin_id,
                                                  std::string_view path) const override;

 private:
  base::Result<Vault> Find(const Vault& shown, const std::string& vault_id) const;
  std::unique_ptr<const port::vault::VaultByID> find_;
  std::unique_ptr<const OpenFile> open_;
  std::shared_ptr<const PluginFileOpener> plugins_;
  std::shared_ptr<const GetMediaType> types_;
};

using port::windowfiles::ResolvedFile;

class ResolveAddress final : public port::windowfiles::AddressResolving {
 public:
  // open and types are shared with the file server and the media service.
  ResolveAddress(std::unique_ptr<const StatFile> stat, std::shared_ptr<const PluginFileOpener> open,
                 std::shared_ptr<const GetMediaType> types)
      : stat_(std::move(stat)), open_(std::move(open)), types_(std::move(types)) {}
  base::Result<ResolvedFile> Execute(const base::Context& ctx, const Vault& vault,
                                     std::string_view address) const override;

 private:
  std::unique_ptr<const StatFile> stat_;
  std::shared_ptr<const PluginFileOpener> open_;
  std::shared_ptr<const GetMediaType> types_;
};

// The plugins' reads: stats and whole files with their hash and the
// vault's write version, read before the file; ranges of text files, where
// any length outside 1..16000 reads 16000 bytes and every outcome but text
// is an error.
class ReadPluginFiles final : public port::pluginfiles::FileReader {
 public:
  // versions may be null: every read has version 0. The readers are shared
  // with the window's file use cases, and a plugin call in flight keeps its
  // access after the window lends a new one.
  ReadPluginFiles(std::shared_ptr<const port::vaultport::VaultReaders> readers,
                  std::shared_ptr<const port::vaultport::VaultVersions> versions)
      : readers_(std::move(readers)), versions_(std::move(versions)), range_(*readers_) {}
  base::Result<FileStat> StatFile(const base::Context& ctx, const Vault& vault, std::string_view path) const override;
  base::Result<port::pluginfiles::FileContent> Read(const base::Context& ctx, const Vault& vault,
                                                    std::string_view path) const override;
  // Read opened rather than done: the same checks and errors before the
  // first byte, the bytes hashed as they are read.
  base::Result<std::unique_ptr<port::pluginfiles::FileStream>> OpenRead(const base::Context& ctx, const Vault& vault,
                                                                        std::string_view path) const override;
  base::Result<port::pluginfiles::FileRange> ReadRange(const base::Context& ctx, const Vault& vault,
                                                       std::string_view path, int64_t start,
                                                       int64_t length) const override;

 private:
  std::shared_ptr<const port::vaultport::VaultReaders> readers_;
  std::shared_ptr<const port::vaultport::VaultVersions> versions_;
  vaultfiles::Read range_;  // borrows readers_, declared before it
};

// OpenRead's answer in pieces: the stat (version set, hash empty) before the
// bytes, the hash set once the last piece has been read.
class ReadStream final : public port::pluginfiles::FileStream {
 public:
  ReadStream(FileStat stat, port::vaultport::WholeFile file);
  const FileStat& Stat() const override { return stat_; }
  uint64_t Length() const override { return static_cast<uint64_t>(file_.Size); }
  // Some bytes; 0 at the end, after exactly Length() of them.
  base::Result<size_t> Read(char* buffer, size_t size) override;

 private:
  FileStat stat_;
  port::vaultport::WholeFile file_;
  base::Sha256 hasher_;
  bool ended_ = false;
};

// Brings the index up to date for the paths now.
using IndexUpdater =
    std::function<base::Result<void>(const base::Context& ctx, const Vault& vault, const std::vector<std::string>& paths)>;

// Plugins' writes: no write admission (they may target any registered vault;
// their caller reports the writes itself). A failed index update comes back
// wrapped as "the vault was written and the index was not updated", with the
// write standing: beside the written stat for a note written, as the error
// of a file created or scanned.
class WritePluginFiles final : public port::pluginfiles::FileWriter {
 public:
  // index may be empty: no write reaches the index. The writers are shared
  // with the window, and a plugin call in flight keeps its access after the
  // window lends a new one.
  WritePluginFiles(std::shared_ptr<const port::vaultport::NoteWriters> notes,
                   std::shared_ptr<const port::vaultport::FileCreator> files, IndexUpdater index)
      : notes_(std::move(notes)), files_(std::move(files)), index_(std::move(index)) {}
  base::Result<port::pluginfiles::Written> WriteFile(const base::Context& ctx, const Vault& vault,
                                                     std::string_view path, std::string_view bytes,
                                                     const FileStat& baseline) const override;
  base::Result<void> CreateFile(const base::Context& ctx, const Vault& vault, std::string_view path,
                                std::string_view bytes) const override;
  base::Result<void> ScanFiles(const base::Context& ctx, const Vault& vault,
                               const std::vector<std::string>& paths) const override;

 private:
  std::shared_ptr<const port::vaultport::NoteWriters> notes_;
  std::shared_ptr<const port::vaultport::FileCreator> files_;
  IndexUpdater index_;
};

// "the note could not be read"
const base::Error& ErrNoteUnreadable();

class ReadNoteAgain final : public port::filetext::NoteRereader {
 public:
  // refresh: a forced one, which reads and saves every note it is given;
  // shared with the reading that made it.
  explicit ReadNoteAgain(std::shared_ptr<port::vaultport::Refreshing> refresh) : refresh_(std::move(refresh)) {}
  base::Result<void> Execute(const base::Context& ctx, const Vault& vault, std::string_view path) const override;

 private:
  std::shared_ptr<port::vaultport::Refreshing> refresh_;
};

// --- Folders, file kinds and tab kinds ------------------------------------------------

using shared::note::domain::Entry;
using shared::note::domain::NoteType;
using Values = shared::note::domain::Frontmatter;

using port::windowfiles::Folder;
using port::windowfiles::FolderListing;

// The stored head of a note: its type and frontmatter.
struct NoteHead {
  NoteType type;
  Values frontmatter;
};
class NoteHeads {
 public:
  virtual ~NoteHeads() = default;
  virtual base::Result<std::map<std::string, NoteHead>> GetHeads(const base::Context& ctx, const Vault& vault,
                                                                 const std::vector<std::string>& paths) = 0;
};
// The tab kind that opens a note; empty for none. ChooseMany, when offered,
// answers a whole map at once.
class TabKindChooser {
 public:
  virtual ~TabKindChooser() = default;
  virtual std::string Execute(const std::string& path, const NoteType& type, const Values& values) = 0;
  virtual std::optional<std::map<std::string, std::string>> ChooseMany(const std::map<std::string, NoteHead>&) {
    return std::nullopt;
  }
};

class ListTabKinds {
 public:
  // chooser, which the file kinds' listing uses too, may be null (no plugin
  // tab kinds), else it outlives the use case.
  ListTabKinds(std::unique_ptr<NoteHeads> heads, TabKindChooser* chooser)
      : heads_(std::move(heads)), chooser_(chooser) {}
  base::Result<std::map<std::string, std::string>> Execute(const base::Context& ctx, const Vault& vault,
                                                           const std::vector<std::string>& paths) const;

 private:
  std::unique_ptr<NoteHeads> heads_;
  TabKindChooser* chooser_;
};

class GetFolderEntries {
 public:
  // readers outlives the use case; types may be null (no note types),
  // else it does too.
  GetFolderEntries(const port::vaultport::VaultReaders& readers, port::notequery::NoteTypes* types)
      : readers_(readers), types_(types) {}
  base::Result<Folder> Execute(const base::Context& ctx, const Vault& vault, std::string_view folder) const;

 private:
  const port::vaultport::VaultReaders& readers_;
  port::notequery::NoteTypes* types_;
};

class ListFolder final : public port::windowfiles::FolderLister {
 public:
  // tab_kinds, which the searches use too to tell the same kinds, may be
  // null (no plugin tab kinds), else it outlives the use case.
  ListFolder(std::unique_ptr<const GetFolderEntries> entries, const ListTabKinds* tab_kinds)
      : entries_(std::move(entries)), tab_kinds_(tab_kinds) {}
  base::Result<FolderListing> Execute(const base::Context& ctx, const Vault& vault,
                                      std::string_view folder) const override;

 private:
  std::unique_ptr<const GetFolderEntries> entries_;
  const ListTabKinds* tab_kinds_;
};

class GetFileKinds {
 public:
  // readers outlives the use case; types may be null (no note types),
  // else it does too.
  GetFileKinds(const port::vaultport::VaultReaders& readers, port::notequery::NoteTypes* types)
      : readers_(readers), types_(types) {}
  base::Result<Folder> Execute(const base::Context& ctx, const Vault& vault,
                               const std::vector<std::string>& paths) const;

 private:
  const port::vaultport::VaultReaders& readers_;
  port::notequery::NoteTypes* types_;
};

class ListFileKinds final : public port::windowfiles::FileKindLister {
 public:
  // chooser, which the tab kinds' listing uses too, may be null (no plugin
  // tab kinds), else it outlives the use case.
  ListFileKinds(std::unique_ptr<const GetFileKinds> kinds, TabKindChooser* chooser)
      : kinds_(std::move(kinds)), chooser_(chooser) {}
  base::Result<FolderListing> Execute(const base::Context& ctx, const Vault& vault,
                                      const std::vector<std::string>& paths) const override;

 private:
  std::unique_ptr<const GetFileKinds> kinds_;
  TabKindChooser* chooser_;
};

// "invalid passage"
const base::Error& ErrInvalidPassage();
inline constexpr size_t kMaxFocusRanges = 8;

class FocusFile final : public port::window::FileFocus {
 public:
  // view shows the place in the window; null: the passage is only checked.
  FocusFile(std::shared_ptr<const port::vaultport::VaultReaders> readers,
            std::shared_ptr<const port::window::PlaceFocus> view)
      : readers_(std::move(readers)), view_(std::move(view)) {}
  base::Result<void> Execute(const base::Context& ctx, const Vault& vault,
                             const shared::note::domain::Place& place) const override;

 private:
  // Shared, as the plugins' view of the window that keeps this use case is:
  // their calls come on the host endpoint's threads.
  std::shared_ptr<const port::vaultport::VaultReaders> readers_;
  std::shared_ptr<const port::window::PlaceFocus> view_;
};

}  // namespace quorl::core::kernel::usecase::vaultfiles
