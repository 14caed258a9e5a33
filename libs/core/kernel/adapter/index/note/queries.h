// Note queries over the read pool and the shared note query cache.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "core/kernel/adapter/index/note/cache.h"
#include "core/kernel/port/notequery/links.h"
#include "core/kernel/port/notequery/note_lookups.h"
#include "core/kernel/port/vault/file_stats.h"
#include "platform/sqlite/db.h"
#include "shared/note/domain/link.h"
#include "shared/note/domain/note.h"
#include "shared/note/domain/words.h"
#include "shared/note/edit/ports.h"

namespace quorl::core::kernel::adapter::index::note {

using shared::note::domain::FileStat;
using shared::note::domain::Heading;
using shared::note::domain::NameMatch;
using shared::note::domain::UnitRange;
using shared::note::domain::VaultSummary;

// Reads only. A vault the index does not hold is never an error: each
// operation answers its empty value.
class Queries : public port::notequery::LinkQueries,
                public port::notequery::NoteRefs,
                public port::notequery::NoteTypes,
                public port::notequery::NameMatches,
                public port::notequery::Headings,
                public port::notequery::OpeningNotes,
                public port::notequery::TypedPaths,
                public port::notequery::IndexedVaults,
                public shared::note::edit::NameQueries,
                public port::vault::FileStats {
 public:
  // cache may be null: then every question reads the database.
  Queries(platform::sqlite::DB read, std::shared_ptr<Cache> cache) : db_(std::move(read)), cache_(std::move(cache)) {}

  // The same reads over the same pool with another cache.
  Queries WithCache(std::shared_ptr<Cache> cache) const { return Queries(db_, std::move(cache)); }

  // The links written in the note at path, resolved and without
  // duplicates, in the order they stand in the note; unresolved links stay.
  // A path that holds no note, or a vault the index does not hold, has none.
  base::Result<std::vector<ResolvedLink>> GetLinks(const base::Context& ctx, const VaultID& vault,
                                                   const std::string& path) override;

  // The links of notes of the same vault that resolve to the note at path,
  // each resolved from the note it stands in; in source path order and then
  // in the order they stand there, a note that links twice counted twice.
  base::Result<std::vector<ResolvedLink>> GetBacklinks(const base::Context& ctx, const VaultID& vault,
                                                       const std::string& path) override;

  // The given addresses, written in the note at path, that resolve, each
  // under its text exactly as given.
  base::Result<std::unordered_map<std::string, ResolvedLink>> ResolveLinks(
      const base::Context& ctx, const VaultID& vault, const std::string& path,
      const std::vector<std::string>& addresses) override;

  // The notes at the paths; a path that holds no note is absent.
  base::Result<std::unordered_map<std::string, NoteRef>> GetNotes(const base::Context& ctx, const VaultID& vault,
                                                                  const std::vector<std::string>& paths) override;
  // The same notes handing out the cached notes themselves.
  base::Result<std::vector<SharedNote>> GetSharedNotes(const base::Context& ctx, const VaultID& vault,
                                                       const std::vector<std::string>& paths) override;
  // The types of the notes at the paths; a path that holds no note is absent.
  base::Result<std::unordered_map<std::string, NoteType>> GetTypes(const base::Context& ctx, const VaultID& vault,
                                                                   const std::vector<std::string>& paths) override;

  // The paths of every note filed under the name (a bare name, without
  // folder or extension), whatever folder it lies in; ascending.
  base::Result<std::vector<std::string>> GetNamedPaths(const base::Context& ctx, const VaultID& vault,
                                                       std::string_view name) override;

  // Note titles and headings matching the typed words, the last as a
  // prefix: every title match before every heading match, at most two
  // headings a note, at most limit in all. Ranges count UTF-16 units of the
  // shown title or heading. A limit below 1 fails.
  base::Result<std::vector<NameMatch>> GetNameMatches(const base::Context& ctx, const VaultID& vault,
                                                      std::string_view typed, int64_t limit) override;

  // The paths of the notes whose type is exactly the given one; ascending.
  base::Result<std::vector<std::string>> GetPathsOfType(const base::Context& ctx, const VaultID& vault,
                                                        const NoteType& type) override;

  // The headings of the notes at the paths in line order (Offset stays 0);
  // a path without headings is absent.
  base::Result<std::unordered_map<std::string, std::vector<Heading>>> GetHeadings(
      const base::Context& ctx, const VaultID& vault, const std::vector<std::string>& paths) override;

  // The earliest indexed note of the vault still there; none for a vault
  // without notes.
  base::Result<std::optional<NoteRef>> GetOpeningNote(const base::Context& ctx, const VaultID& vault) override;

  // The type and frontmatter of the notes at the paths, through the cache
  // (numbers as integers where they fit 64 bits, else floating-point
  // numbers, else as written). A path that holds no note is absent; a note
  // without frontmatter has no Values.
  base::Result<std::unordered_map<std::string, Head>> GetHeads(const base::Context& ctx, const VaultID& vault,
                                                               const std::vector<std::string>& paths);

  // Whether the index holds the vault.
  base::Result<bool> Has(const base::Context& ctx, const VaultID& vault) override;

  // How many notes and headings the vault has.
  base::Result<VaultSummary> GetSummary(const base::Context& ctx, const VaultID& vault);

  // The stored stat (path, size, modification time) of every note, by path.
  base::Result<std::map<std::string, FileStat>> GetFileStats(const base::Context& ctx, const VaultID& vault) override;

 protected:
  // The vault's row through the cache; ErrVaultNotInIndex when it has none.
  base::Result<int64_t> GetVaultRowCached(const base::Context& ctx, const VaultID& vault);

  platform::sqlite::DB db_;
  std::shared_ptr<Cache> cache_;
};

namespace internal {

// A highlighted name (matched runs between the open and the close mark,
// U+0002 and U+0003 unless given) to its text without marks and the matched
// ranges in UTF-16 units of that text. Empty ranges and a start left open
// are dropped.
std::pair<std::string, std::vector<UnitRange>> ParseMarkedName(std::string_view marked, char32_t open = U'\x02',
                                                               char32_t close = U'\x03');

// Two characters that none of the texts holds, to mark matched runs with so
// that no name can forge a mark: U+0002 and U+0003 unless a text holds one,
// else the first free ones among the other control characters and the
// private use characters. None when the texts hold every one.
std::optional<std::pair<char32_t, char32_t>> ChooseMarks(const std::vector<std::string>& texts);

}  // namespace internal

}  // namespace quorl::core::kernel::adapter::index::note
