/*
 * Small use cases that stand between callers and the stored note queries. Some pass the call
 * straight on, while others settle empty input, put the answer in the caller's order, or turn a
 * stored fact into a status. Focusing a note is the one that also acts: it looks the note up first
 * and then moves the view.
 */
#include "core/kernel/usecase/notequery/queries.h"

#include "base/error.h"
#include "core/kernel/domain/plugin/records.h"

namespace quorl::core::kernel::usecase::notequery {

namespace note = shared::note::domain;

base::Result<std::vector<std::string>> GetNamedPaths::Execute(const base::Context& ctx, const VaultID& vault,
                                                              std::string_view name) const {
  // An empty name gets an empty list without a query.
  if (name.empty()) return std::vector<std::string>();
  return queries_->GetNamedPaths(ctx, vault, name);
}

base::Result<domain::plugin::IndexState> GetIndexState::Execute(const base::Context& ctx,
                                                                const note::Vault& vault) const {
  QUORL_ASSIGN_OR_RETURN(bool held, holds_->Has(ctx, vault.ID));
  // A vault that is not held is reported as still indexing, not as an error; a failed lookup is
  // returned as an error before this point.
  return domain::plugin::IndexState{
      .Status = held ? domain::plugin::IndexStatus::kIndexed : domain::plugin::IndexStatus::kIndexing, .Reason = {}};
}

base::Result<note::NoteRef> FocusNote::Execute(const base::Context& ctx, const note::Vault& vault,
                                               const std::string& path) const {
  // An empty path and an unknown one fail differently: this one as an invalid focus, the one below
  // as wrapping ErrNotExist, so callers can tell them apart.
  if (path.empty()) return base::Fail(domain::plugin::InvalidFocus(base::NewError("note path is empty")));
  QUORL_ASSIGN_OR_RETURN(auto notes, queries_->GetNotes(ctx, vault.ID, {path}));
  auto it = notes.find(path);
  if (it == notes.end()) return base::Fail(base::Errorf("no note at %s: %w", path, base::ErrNotExist()));
  // Without a view the note is still looked up and returned. With one, a failed focus fails the
  // whole call.
  if (view_) QUORL_RETURN_IF_ERROR(view_->Focus(ctx, note::Place{.Path = path, .Ranges = {}}));
  return std::move(it->second);
}

base::Result<std::optional<note::NoteRef>> GetOpeningNote::Execute(const base::Context& ctx,
                                                                   const note::VaultID& vault) const {
  return queries_->GetOpeningNote(ctx, vault);
}

base::Result<std::vector<NoteHeadings>> ListHeadings::Execute(const base::Context& ctx, const note::VaultID& vault,
                                                              const std::vector<std::string>& paths) const {
  QUORL_ASSIGN_OR_RETURN(auto by_path, queries_->GetHeadings(ctx, vault, paths));
  std::vector<NoteHeadings> out;
  // Walks the asked paths rather than the map, which gives the answer the caller's order; paths
  // the map does not hold are skipped.
  for (const std::string& path : paths) {
    auto it = by_path.find(path);
    if (it == by_path.end()) continue;
    out.push_back(NoteHeadings{path, std::move(it->second)});
    // Needed because the headings were just moved out: a second match would add the path again
    // with whatever the move left behind.
    by_path.erase(it);  // a repeated path is answered once
  }
  return out;
}

base::Result<std::unordered_map<std::string, note::ResolvedLink>> ResolveLinks::Execute(
    const base::Context& ctx, const note::VaultID& vault, const std::string& from,
    const std::vector<std::string>& targets) const {
  return links_->ResolveLinks(ctx, vault, from, targets);
}

}  // namespace quorl::core::kernel::usecase::notequery
