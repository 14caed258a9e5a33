// The steps of one query-language search that the composition may choose:
// the evaluation on one vault's index, the documents completed, the query's
// stages applied; and the whole road from a request to ranked results, as
// the kept search runs ask for it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "core/kernel/domain/searchquery/records.h"
#include "shared/note/domain/note.h"

namespace quorl::core::kernel::port::search {

class QueryEvaluator {
 public:
  virtual ~QueryEvaluator() = default;
  // The results before stages and the result limit, under the index
  // generation; first > 0 keeps at least the first that many (0: all).
  virtual base::Result<domain::searchquery::SearchResults> Execute(
      const base::Context& ctx, const shared::note::domain::Vault& vault, const domain::searchquery::Query& query,
      const domain::searchquery::Zone& zone, const domain::searchquery::Limits& limits, const std::string& generation,
      int64_t first) const = 0;
  // Completes the documents of results in place.
  virtual base::Result<void> FillDocuments(const base::Context& ctx, const shared::note::domain::Vault& vault,
                                           std::vector<domain::searchquery::SearchResult>& results) const = 0;
};

class QueryStages {
 public:
  virtual ~QueryStages() = default;
  // Applies the query's stages to results in place.
  virtual base::Result<void> Execute(const base::Context& ctx, const shared::note::domain::Vault& vault,
                                     const domain::searchquery::Query& query,
                                     domain::searchquery::SearchResults& results,
                                     const domain::searchquery::Request& request) const = 0;
};

class QuerySearch {
 public:
  virtual ~QuerySearch() = default;
  // One query's ranked results on one vault.
  virtual base::Result<domain::searchquery::SearchResults> Execute(const base::Context& ctx,
                                                                   const shared::note::domain::Vault& vault,
                                                                   const domain::searchquery::Request& request) const = 0;
};

}  // namespace quorl::core::kernel::port::search
