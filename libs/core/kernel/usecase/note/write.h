// Writing and reading one existing note: the editor's saves, body writes
// announced as edits, key-wise frontmatter writes, and the reads that go
// with them. Every write runs the edit transaction bound to a vault: under
// the vault's edit lock the note is read, checked, changed and written back,
// and after the lock the index is updated for the written path with a call
// context that ignores cancellation.
//
//   Write write(ports);
//   edit::Applied saved = write.Save(ctx, vault, "notes/a.md", body, baseline);
//   if (saved.Err && base::Is(saved.Err, edit::ErrIndexOutdated())) { /* written, index behind */ }
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "base/result.h"
#include "core/kernel/port/note/drawing.h"
#include "core/kernel/port/note/frontmatter.h"
#include "core/kernel/port/note/note_edits.h"
#include "core/kernel/port/vaultport/errors.h"
#include "core/kernel/port/vaultport/vaultport.h"
#include "shared/note/domain/note.h"
#include "shared/note/edit/transaction.h"
#include "shared/note/ulid/ulid.h"
#include "shared/note/yaml/value.h"

namespace quorl::core::kernel::usecase::note {

namespace edit = shared::note::edit;
using shared::note::domain::FileStat;
using shared::note::domain::Vault;

// The most bytes a saved note may have when the record gives no bound.
inline constexpr int64_t kDefaultBound = int64_t{1} << 20;

using port::vaultport::ErrNotAttempted;

// What every note use case is built with.
struct Ports {
  // Lent: they outlive every use case built with them. Null: no edit has
  // vault access.
  const port::vaultport::VaultReaders* readers = nullptr;
  port::vaultport::NoteWriting* writers = nullptr;
  // Refreshes written paths in the index; empty: nothing to update.
  edit::IndexUpdater index;
  // The time new identifiers carry; the system clock when null. Shared, as
  // the note library's edit keeps it.
  std::shared_ptr<base::Clock> now;
  // The random source of new identifiers; the secure one when null. Shared,
  // as the note library's identifier generator keeps it.
  std::shared_ptr<shared::note::ulid::Entropy> entropy;
};

// The locked note edit: the edit transaction bound to a vault's reader, note
// writer and edit lock.
struct Edit {
  Ports ports;
  shared::note::domain::FileStat FileStat;  // the stat the caller expects; zero when it has none
  bool ShouldOverwrite = false;
  int64_t Bound = 0;  // 0 or less: no size check
  std::optional<edit::Baseline> Baseline;

  // Runs change on the note at path and writes it. The returned stat is set
  // whenever the file was written, also beside an index failure.
  edit::Applied Apply(const base::Context& ctx, const Vault& vault, const std::string& path,
                      const edit::Change& change) const;
};

// Runs write under the admission (none admits at once). A refused admission
// is returned as the result's error and write is not called; the release
// runs on every way out of write.
template <typename F>
auto WriteUnder(port::vaultport::WriteAdmission* admission, F&& write) -> std::invoke_result_t<F&> {
  using R = std::invoke_result_t<F&>;
  auto release = port::vaultport::Begin(admission);
  if (!release) {
    if constexpr (std::is_same_v<R, edit::Applied>) {
      return edit::Applied{{}, release.error()};
    } else {
      return base::Fail(release.error());
    }
  }
  const base::Hold held = std::move(*release);
  return write();
}

// Opens a prose change announced through drawing: the end function closes
// it (and does nothing when drawing is null). drawing outlives the change.
base::Result<std::function<base::Result<void>()>> BeginChange(const base::Context& ctx,
                                                              const port::note::EditDrawing* drawing,
                                                              const base::Clock* clock,
                                                              const shared::note::ulid::Generator& ids,
                                                              shared::note::domain::Edit notice);

struct WriteOptions {
  // The most bytes a written note may have; 0: kDefaultBound.
  int64_t Bound = 0;
  // Told of each body change of Execute; lent, may be null.
  const port::note::EditDrawing* Drawing = nullptr;
  // The gate of every write; lent, null admits all.
  port::vaultport::WriteAdmission* admission = nullptr;
};

// Puts a new body (the prose below the frontmatter) into a note.
class Write final : public port::note::NoteSaver {
 public:
  Write(Ports ports, WriteOptions options) : ports_(std::move(ports)), options_(std::move(options)) {}

  // The editor's save: with a baseline the note must still hold the prose
  // or the bytes the editor read; without one whatever is there is
  // replaced. The frontmatter stays byte for byte; no identifier is added.
  edit::Applied Save(const base::Context& ctx, const Vault& vault, const std::string& path, std::string_view body,
                     const std::optional<edit::Baseline>& baseline) const override;

  // Writes body against a known stat and announces the changed span.
  edit::Applied Execute(const base::Context& ctx, const Vault& vault, const std::string& path,
                        std::string_view body, const FileStat& stat) const;

 private:
  int64_t Bound() const { return options_.Bound > 0 ? options_.Bound : kDefaultBound; }

  Ports ports_;
  WriteOptions options_;
};

// The keys to set on one note: an absent value removes its key.
struct FrontmatterWrite {
  std::string Path;
  shared::note::domain::FileStat FileStat;  // as read; zero writes without a check
  std::map<std::string, std::optional<shared::note::yaml::Value>> Values;
};

// The note's stat after the write, or why it was not written.
using FrontmatterWritten = base::Result<shared::note::domain::FileStat>;

// Sets and removes frontmatter keys of notes, each note on its own.
class WriteFrontmatter {
 public:
  explicit WriteFrontmatter(Ports ports) : ports_(std::move(ports)) {}

  // One result per write, at the same position; never fails as a whole.
  std::vector<FrontmatterWritten> Execute(const base::Context& ctx, const Vault& vault,
                                          const std::vector<FrontmatterWrite>& writes) const;
  // One note's keys; the stat is set whenever the note was written, also
  // beside an index failure.
  edit::Applied Apply(const base::Context& ctx, const Vault& vault, const FrontmatterWrite& write) const;

 private:
  Ports ports_;
};

// Sets values on doc key by key, in ascending key order; the first failure
// stops it.
base::Result<void> SetKeys(edit::Document& doc,
                           const std::map<std::string, std::optional<shared::note::yaml::Value>>& values);

// Reads a note's prose with its stat; what cannot be shown is an outcome.
// The window's write of one note's properties, under its write admission.
class WriteProperties final : public port::note::PropertyWriter {
 public:
  // frontmatter outlives this.
  WriteProperties(const WriteFrontmatter& frontmatter, port::vaultport::WriteAdmission* admission)
      : frontmatter_(frontmatter), admission_(admission) {}
  edit::Applied Execute(const base::Context& ctx, const Vault& vault, const std::string& path,
                        const std::map<std::string, std::optional<shared::note::yaml::Value>>& values,
                        const FileStat& at) const override;

 private:
  const WriteFrontmatter& frontmatter_;
  port::vaultport::WriteAdmission* admission_;
};

class Read final : public port::note::NoteReader {
 public:
  // readers outlives the use case.
  explicit Read(const port::vaultport::VaultReaders& readers) : readers_(readers) {}
  base::Result<edit::Contents> Execute(const base::Context& ctx, const Vault& vault,
                                       const std::string& path) const override;

 private:
  const port::vaultport::VaultReaders& readers_;
};

using port::note::TypedFrontmatter;

// Reads a note's type and frontmatter; a file that is no note has neither.
class ReadFrontmatter final : public port::note::FrontmatterReader {
 public:
  // readers outlives the use case.
  explicit ReadFrontmatter(const port::vaultport::VaultReaders& readers) : readers_(readers) {}
  base::Result<TypedFrontmatter> Execute(const base::Context& ctx, const Vault& vault,
                                         const std::string& path) const override;

 private:
  const port::vaultport::VaultReaders& readers_;
};

}  // namespace quorl::core::kernel::usecase::note
