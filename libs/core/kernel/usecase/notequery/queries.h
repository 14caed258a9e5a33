// The plain note queries: each passes the vault and its arguments to one
// index question; the headings keep the order the caller asked in. Focusing
// a note checks it against the index before the window is asked to show it.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "core/kernel/port/notequery/links.h"
#include "core/kernel/domain/plugin/index_state.h"
#include "core/kernel/port/notequery/note_lookups.h"
#include "core/kernel/port/notequery/window_queries.h"
#include "core/kernel/port/plugincalls/vault_session.h"
#include "core/kernel/port/window/focus.h"
#include "shared/note/domain/link.h"
#include "shared/note/domain/note.h"
#include "shared/note/edit/ports.h"

namespace quorl::core::kernel::usecase::notequery {

using port::notequery::NoteHeadings;

using shared::note::domain::NoteRef;
using shared::note::domain::NoteType;
using shared::note::domain::VaultID;

class GetNotes {
 public:
  explicit GetNotes(std::shared_ptr<port::notequery::NoteRefs> queries) : queries_(std::move(queries)) {}
  // The notes at the paths; a path that holds no note is absent.
  base::Result<std::unordered_map<std::string, NoteRef>> Execute(const base::Context& ctx, const VaultID& vault,
                                                                 const std::vector<std::string>& paths) const {
    return queries_->GetNotes(ctx, vault, paths);
  }

 private:
  std::shared_ptr<port::notequery::NoteRefs> queries_;
};

class GetTypes {
 public:
  explicit GetTypes(std::shared_ptr<port::notequery::NoteTypes> queries) : queries_(std::move(queries)) {}
  // The types of the notes at the paths; a path that holds no note is absent.
  base::Result<std::unordered_map<std::string, NoteType>> Execute(const base::Context& ctx, const VaultID& vault,
                                                                  const std::vector<std::string>& paths) const {
    return queries_->GetTypes(ctx, vault, paths);
  }

 private:
  std::shared_ptr<port::notequery::NoteTypes> queries_;
};

class GetPathsOfType {
 public:
  explicit GetPathsOfType(std::shared_ptr<port::notequery::TypedPaths> queries) : queries_(std::move(queries)) {}
  // The paths of the notes of exactly this type, ascending.
  base::Result<std::vector<std::string>> Execute(const base::Context& ctx, const VaultID& vault,
                                                 const NoteType& type) const {
    return queries_->GetPathsOfType(ctx, vault, type);
  }

 private:
  std::shared_ptr<port::notequery::TypedPaths> queries_;
};

class GetNamedPaths {
 public:
  explicit GetNamedPaths(std::shared_ptr<shared::note::edit::NameQueries> queries) : queries_(std::move(queries)) {}
  // The paths of the notes filed under the name in any folder; an empty
  // name names no note, and the index is not asked.
  base::Result<std::vector<std::string>> Execute(const base::Context& ctx, const VaultID& vault,
                                                 std::string_view name) const;

 private:
  std::shared_ptr<shared::note::edit::NameQueries> queries_;
};

// The index state plugin calls are told.
class GetIndexState final : public port::plugincalls::IndexStates {
 public:
  explicit GetIndexState(std::shared_ptr<port::notequery::IndexedVaults> holds) : holds_(std::move(holds)) {}
  // Indexed once the index holds the vault, indexing until then; never a
  // failure of indexing, which this question cannot see.
  base::Result<domain::plugin::IndexState> Execute(const base::Context& ctx,
                                                   const shared::note::domain::Vault& vault) const override;

 private:
  std::shared_ptr<port::notequery::IndexedVaults> holds_;
};

class FocusNote final : public port::window::NoteFocus {
 public:
  // view null: the note is checked and nothing is shown.
  FocusNote(std::shared_ptr<port::notequery::NoteRefs> queries, std::shared_ptr<const port::window::PlaceFocus> view)
      : queries_(std::move(queries)), view_(std::move(view)) {}
  // Shows the note at path in the window and gives its reference. An empty
  // path is an invalid focus target; a path at which the index holds no note
  // fails wrapping base::ErrNotExist.
  base::Result<NoteRef> Execute(const base::Context& ctx, const shared::note::domain::Vault& vault,
                                const std::string& path) const override;

 private:
  std::shared_ptr<port::notequery::NoteRefs> queries_;
  std::shared_ptr<const port::window::PlaceFocus> view_;
};

class GetOpeningNote final : public port::notequery::OpeningNoteFinder {
 public:
  explicit GetOpeningNote(std::shared_ptr<port::notequery::OpeningNotes> queries) : queries_(std::move(queries)) {}
  base::Result<std::optional<shared::note::domain::NoteRef>> Execute(
      const base::Context& ctx, const shared::note::domain::VaultID& vault) const override;

 private:
  std::shared_ptr<port::notequery::OpeningNotes> queries_;
};

class ListHeadings final : public port::notequery::HeadingLists {
 public:
  explicit ListHeadings(std::shared_ptr<port::notequery::Headings> queries) : queries_(std::move(queries)) {}
  // One entry per path the index answers, in the order of the paths; all
  // paths are asked at once.
  base::Result<std::vector<NoteHeadings>> Execute(const base::Context& ctx, const shared::note::domain::VaultID& vault,
                                                  const std::vector<std::string>& paths) const override;

 private:
  std::shared_ptr<port::notequery::Headings> queries_;
};

class ResolveLinks final : public port::notequery::LinkResolver {
 public:
  explicit ResolveLinks(std::shared_ptr<port::notequery::LinkQueries> links) : links_(std::move(links)) {}
  // The targets, written in the note at from, that resolve, each under its
  // text as given.
  base::Result<std::unordered_map<std::string, shared::note::domain::ResolvedLink>> Execute(
      const base::Context& ctx, const shared::note::domain::VaultID& vault, const std::string& from,
      const std::vector<std::string>& targets) const override;

 private:
  std::shared_ptr<port::notequery::LinkQueries> links_;
};

}  // namespace quorl::core::kernel::usecase::notequery
