/*
 * Turns stored links into the two answers asked of them: the links into a note, each with the role
 * of the note it comes from, and the pair of sides two notes hold toward each other.
 */
#include "core/kernel/usecase/notequery/links.h"

#include <utility>

namespace quorl::core::kernel::usecase::notequery {

namespace note = shared::note::domain;

base::Result<std::vector<note::Backlink>> GetBacklinks::Execute(const base::Context& ctx,
                                                                const note::VaultID& vault,
                                                                const std::string& path) const {
  QUORL_ASSIGN_OR_RETURN(std::vector<note::ResolvedLink> links, links_->GetBacklinks(ctx, vault, path));
  std::vector<note::Backlink> out;
  out.reserve(links.size());
  for (note::ResolvedLink& link : links) {
    note::Backlink b;
    // Read before the move on the next line, which may leave the link's role empty.
    b.SourceRole = note::InverseRole(link.Role);
    // Assigns just the base part, so the role set above stays.
    static_cast<note::ResolvedLink&>(b) = std::move(link);
    out.push_back(std::move(b));
  }
  return out;
}

base::Result<note::Connection> GetConnection::Execute(const base::Context& ctx, const note::VaultID& vault,
                                                      const std::string& a, const std::string& b,
                                                      const std::string& type) const {
  QUORL_ASSIGN_OR_RETURN(std::vector<note::ResolvedLink> from_a, links_->GetLinks(ctx, vault, a));
  QUORL_ASSIGN_OR_RETURN(std::vector<note::ResolvedLink> from_b, links_->GetLinks(ctx, vault, b));
  // Each side is searched in that note's own links, so a link in one direction leaves the other
  // side empty.
  return note::Connection{.A = a, .B = b, .AB = note::FindSide(from_a, vault, b, type),
                          .BA = note::FindSide(from_b, vault, a, type)};
}

}  // namespace quorl::core::kernel::usecase::notequery
