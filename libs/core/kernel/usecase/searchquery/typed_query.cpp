/*
 * Turns text typed in the search box into one request to FindSearchResults and hands back its
 * result unchanged. The vault's index generation is read as the request is built; without
 * generations it is the empty string.
 */
#include "core/kernel/usecase/searchquery/typed_query.h"

#include <string>

namespace quorl::core::kernel::usecase::searchquery {

base::Result<sq::SearchResults> RunTypedQuery::Run(const base::Context& ctx, const shared::note::domain::Vault& vault,
                                                   std::string_view query, int limit) const {
  // Typed in the window, so its reranking goes before background work.
  sq::Request request{.Text = std::string(query),
                      .Limit = limit,
                      .Priority = domain::modelcall::Priority::kInteractive,
                      .IndexGeneration = generations_ ? generations_->GetGeneration(vault.ID) : ""};
  return find_.Execute(ctx, vault, request);
}

}  // namespace quorl::core::kernel::usecase::searchquery
