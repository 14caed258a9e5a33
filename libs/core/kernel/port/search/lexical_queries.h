// What search asks of the index by words: chunk texts and section names.
#pragma once

#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "core/kernel/domain/source/source.h"
#include "shared/note/domain/chunk.h"
#include "shared/note/domain/words.h"

namespace quorl::core::kernel::port::search {

class LexicalQueries {
 public:
  virtual ~LexicalQueries() = default;
  // Chunks whose text matches the words, best first, at most the query's
  // PerSource of one source.
  virtual base::Result<std::vector<shared::note::domain::SearchResult>> FindLexical(
      const base::Context& ctx, const shared::note::domain::VaultID& vault,
      const domain::source::LexicalQuery& query) = 0;
  // Chunks that open sections whose names match the words, best first,
  // bounded per source the same way.
  virtual base::Result<std::vector<shared::note::domain::SearchResult>> GetNamedSections(
      const base::Context& ctx, const shared::note::domain::VaultID& vault,
      const domain::source::LexicalQuery& query) = 0;
};

}  // namespace quorl::core::kernel::port::search
