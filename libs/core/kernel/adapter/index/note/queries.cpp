/*
 * Resolves links from the point of view of the note they are written in. GetLinks starts from the
 * links stored for a note, ResolveLinks from addresses the caller supplies; both run inside
 * RunResolution and pass each link to Resolve with Target and From already set.
 */
#include "core/kernel/adapter/index/note/queries.h"

#include <unordered_set>

#include "core/kernel/adapter/index/note/resolution.h"
#include "core/kernel/adapter/index/note/statements.h"
#include "platform/sqlite/errors.h"
#include "platform/sqlite/rows.h"

namespace quorl::core::kernel::adapter::index::note {

namespace {

using platform::sqlite::Rows;
using shared::note::domain::LinkMarker;
using shared::note::domain::LinkRole;

// Fills in what is stored with the link. From is left to the caller, and To is known only after
// Resolve.
base::Result<std::vector<ResolvedLink>> ReadLinksOf(const base::Context& ctx, Resolution& r, int64_t source) {
  QUORL_ASSIGN_OR_RETURN(auto rows, r.statements.QueryContext(ctx, internal::Statement("links_of"), {source}));
  return platform::sqlite::Collect<ResolvedLink>(rows, [](const Rows& row) -> base::Result<ResolvedLink> {
    ResolvedLink link;
    std::string role;
    std::string marker;
    // Reads by position, so the order here must follow the columns of links_of.
    QUORL_RETURN_IF_ERROR(
        row.Scan(link.Target.Scheme, link.Target.Value, role, link.Type, link.Why, link.Label, marker));
    link.Role = LinkRole(std::move(role));
    link.Marker = LinkMarker(std::move(marker));
    return link;
  });
}

}  // namespace

base::Result<std::vector<ResolvedLink>> Queries::GetLinks(const base::Context& ctx, const VaultID& vault,
                                                          const std::string& path) {
  using Links = std::vector<ResolvedLink>;
  return RunResolution<Links>(
      ctx, db_, Followed(ctx, cache_), vault,
      [&](Resolution& r) -> base::Result<Links> {
        QUORL_ASSIGN_OR_RETURN(
            std::optional<int64_t> source,
            r.statements.QueryRowContext(ctx, internal::Statement("identify"), {r.vault, path}).Get<int64_t>());
        // A path without a note is an empty answer, not an error.
        if (!source) return Links();
        QUORL_ASSIGN_OR_RETURN(Links links, ReadLinksOf(ctx, r, *source));
        // Takes the whole list before the loop. Resolve does not depend on it, as ResolveLinks
        // goes without.
        QUORL_RETURN_IF_ERROR(PrefetchCandidates(ctx, r, links));
        for (ResolvedLink& link : links) {
          link.From = path;
          QUORL_RETURN_IF_ERROR(Resolve(ctx, r, path, link));
        }
        // Comes last, when every link has been resolved.
        return Dedupe(std::move(links));
      },
      Links());
}

base::Result<std::unordered_map<std::string, ResolvedLink>> Queries::ResolveLinks(
    const base::Context& ctx, const VaultID& vault, const std::string& path,
    const std::vector<std::string>& addresses) {
  using Answer = std::unordered_map<std::string, ResolvedLink>;
  return RunResolution<Answer>(
      ctx, db_, Followed(ctx, cache_), vault,
      [&](Resolution& r) -> base::Result<Answer> {
        Answer answer;
        answer.reserve(addresses.size());
        // Unresolved addresses never enter the answer, so the answer alone could not tell that one
        // was already tried.
        std::unordered_set<std::string> seen;
        for (const std::string& address : addresses) {
          if (!seen.insert(address).second) continue;
          ResolvedLink link;
          link.Target = shared::note::domain::ParseAddress(address);
          link.From = path;
          QUORL_RETURN_IF_ERROR(Resolve(ctx, r, path, link));
          // The key is the address as given, not its parsed form.
          if (!link.To.empty()) answer.emplace(address, std::move(link));
        }
        return answer;
      },
      Answer());
}

}  // namespace quorl::core::kernel::adapter::index::note
