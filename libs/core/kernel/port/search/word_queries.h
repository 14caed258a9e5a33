// What the query language asks of the index by prepared full-text
// expressions, and of the documents it may search.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "core/kernel/domain/searchquery/records.h"
#include "shared/note/domain/words.h"

namespace quorl::core::kernel::port::search {

class WordQueries {
 public:
  virtual ~WordQueries() = default;
  // Chunks matching the expression, best first. An expression the engine
  // refuses fails with ErrInvalidWordsQuery.
  virtual base::Result<std::vector<domain::searchquery::WordMatch>> FindWords(
      const base::Context& ctx, const shared::note::domain::VaultID& vault,
      const domain::searchquery::WordQuery& query) = 0;
  // The scores of those of the chunks that match the expression.
  virtual base::Result<std::map<shared::note::domain::ChunkID, double>> GetWordScores(
      const base::Context& ctx, const shared::note::domain::VaultID& vault, const std::string& expression,
      const std::vector<shared::note::domain::ChunkID>& chunks) = 0;
};

class DocumentQueries : public virtual WordQueries {
 public:
  // Each document once, by path.
  virtual base::Result<std::vector<domain::searchquery::Document>> ListDocuments(
      const base::Context& ctx, const shared::note::domain::VaultID& vault,
      const domain::searchquery::DocumentQuery& query) = 0;
  // How many documents ListDocuments answers for the query (so at most its
  // Limit + 1), without reading them. An index that counts no cheaper than
  // it lists keeps this one.
  virtual base::Result<int64_t> CountDocuments(const base::Context& ctx, const shared::note::domain::VaultID& vault,
                                               const domain::searchquery::DocumentQuery& query) {
    QUORL_ASSIGN_OR_RETURN(auto listed, ListDocuments(ctx, vault, query));
    return static_cast<int64_t>(listed.size());
  }
};

}  // namespace quorl::core::kernel::port::search
