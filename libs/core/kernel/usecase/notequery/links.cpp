#include "core/kernel/usecase/notequery/links.h"

#include <utility>

namespace quorl::core::kernel::usecase::notequery {

namespace domain = shared::note::domain;

base::Result<std::vector<domain::Backlink>> GetBacklinks::Execute(const base::Context& ctx,
                                                                  const domain::VaultID& vault,
                                                                  const std::string& path) const {
  QUORL_ASSIGN_OR_RETURN(std::vector<domain::ResolvedLink> links, links_->GetBacklinks(ctx, vault, path));
  std::vector<domain::Backlink> out;
  out.reserve(links.size());
  for (domain::ResolvedLink& link : links) {
    domain::Backlink b;
    b.SourceRole = domain::InverseRole(link.Role);
    static_cast<domain::ResolvedLink&>(b) = std::move(link);
    out.push_back(std::move(b));
  }
  return out;
}

base::Result<domain::Connection> GetConnection::Execute(const base::Context& ctx, const domain::VaultID& vault,
                                                        const std::string& a, const std::string& b,
                                                        const std::string& type) const {
  QUORL_ASSIGN_OR_RETURN(std::vector<domain::ResolvedLink> from_a, links_->GetLinks(ctx, vault, a));
  QUORL_ASSIGN_OR_RETURN(std::vector<domain::ResolvedLink> from_b, links_->GetLinks(ctx, vault, b));
  return domain::Connection{.A = a, .B = b, .AB = domain::FindSide(from_a, vault, b, type),
                            .BA = domain::FindSide(from_b, vault, a, type)};
}

}  // namespace quorl::core::kernel::usecase::notequery
