// A query of the query language typed in the window's search box: run once
// on the shown vault, its model reranking before background work, its plugin
// functions told the vault's index generation.
#pragma once

#include <string_view>

#include "base/context.h"
#include "base/result.h"
#include "core/kernel/domain/searchquery/records.h"
#include "core/kernel/port/search/window_finds.h"
#include "core/kernel/usecase/indexgeneration/generations.h"
#include "core/kernel/usecase/searchquery/find_search_results.h"
#include "shared/note/domain/note.h"

namespace quorl::core::kernel::usecase::searchquery {

class RunTypedQuery final : public port::search::TypedQueries {
 public:
  // Both outlive this; without generations the functions are told none.
  RunTypedQuery(const FindSearchResults& find, const indexgeneration::Generations* generations)
      : find_(find), generations_(generations) {}

  base::Result<sq::SearchResults> Run(const base::Context& ctx, const shared::note::domain::Vault& vault,
                                      std::string_view query, int limit) const override;

 private:
  const FindSearchResults& find_;
  const indexgeneration::Generations* generations_;
};

}  // namespace quorl::core::kernel::usecase::searchquery
