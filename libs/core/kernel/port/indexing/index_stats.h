// What the index holds of a vault, in counts, and how large it is on disk.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "shared/note/domain/words.h"

namespace quorl::core::kernel::port::indexing {

struct ExtensionCount {
  std::string Extension;  // lower case; empty for none
  int64_t Sources = 0;
  int64_t Chunks = 0;  // small chunks long enough to carry a vector

  friend bool operator==(const ExtensionCount&, const ExtensionCount&) = default;
};

struct Counts {
  int64_t Chunks = 0;   // small chunks long enough to carry a vector
  int64_t Vectors = 0;  // of them, those done under the recipe
  int64_t Sources = 0;
  std::vector<ExtensionCount> Extensions;  // most sources first, then by extension

  friend bool operator==(const Counts&, const Counts&) = default;
};

// Bytes on disk, of the whole index (every vault).
struct Sizes {
  int64_t Database = 0;
  int64_t Vectors = 0;  // the vector tables and their indexes

  friend bool operator==(const Sizes&, const Sizes&) = default;
};

// The index implements it. A vault the index does not hold counts zeros.
class IndexStats {
 public:
  virtual ~IndexStats() = default;
  virtual base::Result<Counts> GetIndexCounts(const base::Context& ctx, const shared::note::domain::VaultID& vault,
                                              std::string_view recipe) = 0;
  // Walks the database's pages: callers keep the answer for a while.
  virtual base::Result<Sizes> GetIndexSizes(const base::Context& ctx) = 0;
};

}  // namespace quorl::core::kernel::port::indexing
