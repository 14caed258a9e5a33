// The notes around each focused note: what it links to and what links to it,
// with their roles, its siblings, optionally the notes around those, and the
// connections among the focus and its related notes. Links are read from the
// index in batches, each path at most once per call.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/result.h"
#include "core/kernel/port/notequery/note_lookups.h"
#include "core/kernel/port/notequery/window_queries.h"
#include "core/kernel/port/search/link_readers.h"
#include "shared/note/domain/connection.h"
#include "shared/note/domain/note.h"
#include "shared/note/domain/words.h"

namespace quorl::core::kernel::usecase::notequery {

using shared::note::domain::NoteGraph;
using shared::note::domain::NoteType;
using shared::note::domain::RelationDepth;
using shared::note::domain::Vault;

// The most notes one call may focus on.
inline constexpr size_t kMaxRelatedFocus = 64;

// "at most 64 notes at once": a call naming more is refused wrapping it.
const base::Error& ErrTooManyFocusNotes();

class ListRelatedNotes {
 public:
  ListRelatedNotes(std::shared_ptr<port::search::LinkReaders> links, std::shared_ptr<port::notequery::NoteRefs> notes)
      : links_(std::move(links)), notes_(std::move(notes)) {}

  // One graph per path, in the given order. A path at which the index holds
  // no note gets an empty graph; related paths it does not hold are left out.
  base::Result<std::vector<NoteGraph>> Execute(const base::Context& ctx, const Vault& vault,
                                               const std::vector<std::string>& paths, RelationDepth depth) const;

 private:
  std::shared_ptr<port::search::LinkReaders> links_;
  std::shared_ptr<port::notequery::NoteRefs> notes_;
};

using port::notequery::RelatedNotesView;

class GetRelatedNotesView final : public port::notequery::RelatedViews {
 public:
  GetRelatedNotesView(std::shared_ptr<ListRelatedNotes> related, std::shared_ptr<port::notequery::NoteTypes> types,
                      std::shared_ptr<port::notequery::TabKinds> tab_kinds)
      : related_(std::move(related)), types_(std::move(types)), tab_kinds_(std::move(tab_kinds)) {}

  // One view per path, in the given order. At most 64 paths, and a depth of
  // 1 or 2 (0 counts as 1); anything else is refused before the index is
  // asked.
  base::Result<std::vector<RelatedNotesView>> Execute(const base::Context& ctx, const Vault& vault,
                                                      const std::vector<std::string>& paths, uint32_t depth) const override;

 private:
  std::shared_ptr<ListRelatedNotes> related_;
  std::shared_ptr<port::notequery::NoteTypes> types_;
  std::shared_ptr<port::notequery::TabKinds> tab_kinds_;
};

}  // namespace quorl::core::kernel::usecase::notequery
