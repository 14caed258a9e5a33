#include "core/kernel/usecase/notequery/queries.h"

namespace quorl::core::kernel::usecase::notequery {

namespace note = shared::note::domain;

base::Result<std::optional<note::NoteRef>> GetOpeningNote::Execute(const base::Context& ctx,
                                                                   const note::VaultID& vault) const {
  return queries_->GetOpeningNote(ctx, vault);
}

base::Result<std::vector<NoteHeadings>> ListHeadings::Execute(const base::Context& ctx, const note::VaultID& vault,
                                                              const std::vector<std::string>& paths) const {
  QUORL_ASSIGN_OR_RETURN(auto by_path, queries_->GetHeadings(ctx, vault, paths));
  std::vector<NoteHeadings> out;
  for (const std::string& path : paths) {
    auto it = by_path.find(path);
    if (it == by_path.end()) continue;
    out.push_back(NoteHeadings{path, std::move(it->second)});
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
