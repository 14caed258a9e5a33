// Backlinks of one note: the links that could point at it, each put through
// the resolution from the note it stands in, so that a backlink exists
// exactly when the forward link, read from its own note, lands here.
#include "base/format.h"
#include "core/kernel/adapter/index/note/queries.h"
#include "core/kernel/adapter/index/note/resolution.h"
#include "core/kernel/adapter/index/note/rows.h"
#include "core/kernel/adapter/index/note/statements.h"
#include "platform/sqlite/errors.h"

namespace quorl::core::kernel::adapter::index::note {

namespace {

using Links = std::vector<ResolvedLink>;

// The links of the vault that name the identifier (scheme "note") or the
// folded name (scheme "name"), as written, by source path and position.
base::Result<Links> GetBacklinkCandidates(const base::Context& ctx, Resolution& r, const std::string& identifier,
                                          const std::string& folded) {
  QUORL_ASSIGN_OR_RETURN(platform::sqlite::Rows rows,
                         r.statements.QueryContext(ctx, internal::Statement("backlink_candidates"),
                                                   {identifier, r.vault, folded, r.vault}));
  return internal::ReadLinksAsWritten(rows);
}

}  // namespace

base::Result<Links> Queries::GetBacklinks(const base::Context& ctx, const VaultID& vault, const std::string& path) {
  return RunResolution<Links>(
      ctx, db_, Followed(ctx, cache_), vault,
      [&](Resolution& r) -> base::Result<Links> {
        QUORL_ASSIGN_OR_RETURN(auto got, (r.statements.QueryRowContext(ctx, internal::Statement("addressing"),
                                                                        {r.vault, path})
                                              .Get<std::string, std::string>()));
        // Not indexed, or not a note: nothing can point at it.
        if (!got) return Links();
        const auto& [identifier, folded] = *got;
        QUORL_ASSIGN_OR_RETURN(Links candidates, GetBacklinkCandidates(ctx, r, identifier, folded));
        QUORL_RETURN_IF_ERROR(PrefetchCandidates(ctx, r, candidates));
        Links kept;
        for (ResolvedLink& link : candidates) {
          const std::string from = link.From;
          QUORL_RETURN_IF_ERROR(Resolve(ctx, r, from, link));
          if (link.To == path && link.ToVault == r.vaultID) kept.push_back(std::move(link));
        }
        return kept;
      },
      Links());
}

}  // namespace quorl::core::kernel::adapter::index::note
