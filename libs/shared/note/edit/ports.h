// What the edit transaction needs of the rest of the system: the vault's
// files (locking, reading, checked writing), the index's name queries and
// index updates, and a clock.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "base/hold.h"
#include "base/result.h"
#include "shared/note/domain/note.h"

namespace quorl::shared::note::edit {

// Reads notes of one vault. A missing file fails with ErrNotExist() (the
// platform's "does not exist"); StatFile fails with ErrNotANote() for a path
// that is no note the vault holds.
class Reader {
 public:
  virtual ~Reader() = default;
  virtual base::Result<std::string> Read(const base::Context& ctx, std::string_view path) = 0;
  virtual base::Result<domain::FileStat> StatFile(const base::Context& ctx, std::string_view path) = 0;
};

// The file access of one vault for one transaction.
class Files : public Reader {
 public:
  // Takes the vault's write lock, held until the hold is given back.
  virtual base::Result<base::Hold> Lock(const base::Context& ctx) = 0;

  // Writes the note's bytes and gives its new stat. It must refuse the write
  // when the file no longer matches expected (its hash differs), and writes
  // without any check when expected is zero (FileStat::IsZero).
  //
  // Unchecked overwrites exist for the editor's own saves and for notes made
  // new. Every caller acting for an agent or a plugin must pass the stat (with
  // its hash) or the fingerprint it read, never a zero stat: otherwise it
  // could replace a note the user changed meanwhile without noticing.
  virtual base::Result<domain::FileStat> Write(const base::Context& ctx, std::string_view path, std::string_view bytes,
                                               const domain::FileStat& expected) = 0;
};

// The index's answer to which notes carry a name.
class NameQueries {
 public:
  virtual ~NameQueries() = default;
  // The paths of the notes named name.
  virtual base::Result<std::vector<std::string>> GetNamedPaths(const base::Context& ctx, const domain::VaultID& vault,
                                                               std::string_view name) = 0;
};

// Brings the index up to date for the paths written in a vault.
using IndexUpdater =
    std::function<base::Result<void>(const base::Context& ctx, const domain::Vault& vault,
                                     const std::vector<std::string>& paths)>;

// The time source for new identifiers.
using Clock = base::Clock;

}  // namespace quorl::shared::note::edit
