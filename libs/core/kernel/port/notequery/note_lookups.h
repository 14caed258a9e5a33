// Reading notes by path and by name from the index, for the search box's
// answers.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "shared/note/domain/note.h"
#include "shared/note/domain/words.h"

namespace quorl::core::kernel::port::notequery {

using shared::note::domain::NameMatch;
using shared::note::domain::NoteRef;
using shared::note::domain::NoteType;
using shared::note::domain::VaultID;

class NoteRefs {
 public:
  virtual ~NoteRefs() = default;
  // The notes at the paths; a path that holds no note is absent.
  virtual base::Result<std::unordered_map<std::string, NoteRef>> GetNotes(const base::Context& ctx,
                                                                          const VaultID& vault,
                                                                          const std::vector<std::string>& paths) = 0;
  // The same notes without copying what the reader already holds: one per
  // asked path, in the order asked, null where a path holds no note. The
  // notes are never changed and may be shared with other holders. Unless a
  // reader shares its notes, they are copied from GetNotes.
  virtual base::Result<std::vector<std::shared_ptr<const NoteRef>>> GetSharedNotes(
      const base::Context& ctx, const VaultID& vault, const std::vector<std::string>& paths) {
    QUORL_ASSIGN_OR_RETURN(auto got, GetNotes(ctx, vault, paths));
    std::vector<std::shared_ptr<const NoteRef>> out(paths.size());
    for (size_t k = 0; k < paths.size(); ++k) {
      if (auto it = got.find(paths[k]); it != got.end()) out[k] = std::make_shared<const NoteRef>(it->second);
    }
    return out;
  }
};

class NoteTypes {
 public:
  virtual ~NoteTypes() = default;
  // The types of the notes at the paths; a path that holds no note is absent.
  virtual base::Result<std::unordered_map<std::string, NoteType>> GetTypes(const base::Context& ctx,
                                                                           const VaultID& vault,
                                                                           const std::vector<std::string>& paths) = 0;
};

class NameMatches {
 public:
  virtual ~NameMatches() = default;
  // Note titles, then headings, matching the typed words (the last as a
  // prefix), at most limit; a limit below 1 fails.
  virtual base::Result<std::vector<NameMatch>> GetNameMatches(const base::Context& ctx, const VaultID& vault,
                                                              std::string_view typed, int64_t limit) = 0;
};

class TabKinds {
 public:
  virtual ~TabKinds() = default;
  // The tab kind that opens each file; paths without one are absent.
  virtual base::Result<std::unordered_map<std::string, std::string>> ListTabKinds(
      const base::Context& ctx, const shared::note::domain::Vault& vault, const std::vector<std::string>& paths) = 0;
};

class Headings {
 public:
  virtual ~Headings() = default;
  // The headings of the notes at the paths in line order; a path without
  // headings (or without a note) is absent.
  virtual base::Result<std::unordered_map<std::string, std::vector<shared::note::domain::Heading>>> GetHeadings(
      const base::Context& ctx, const VaultID& vault, const std::vector<std::string>& paths) = 0;
};

class TypedPaths {
 public:
  virtual ~TypedPaths() = default;
  // The paths of the vault's notes of exactly this type, ascending.
  virtual base::Result<std::vector<std::string>> GetPathsOfType(const base::Context& ctx, const VaultID& vault,
                                                                const NoteType& type) = 0;
};

class IndexedVaults {
 public:
  virtual ~IndexedVaults() = default;
  // Whether the index holds the vault at all.
  virtual base::Result<bool> Has(const base::Context& ctx, const VaultID& vault) = 0;
};

class OpeningNotes {
 public:
  virtual ~OpeningNotes() = default;
  // The note the vault opens on; none for a vault without notes.
  virtual base::Result<std::optional<NoteRef>> GetOpeningNote(const base::Context& ctx, const VaultID& vault) = 0;
};

}  // namespace quorl::core::kernel::port::notequery
