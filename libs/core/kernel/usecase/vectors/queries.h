// Serving the embedding model in use: texts turned into query vectors within
// the limits of one call and under a recipe that held for the whole call, and
// the index fitted to the model before a vault is read.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/result.h"
#include "core/kernel/domain/searchsource/searchsource.h"
#include "core/kernel/port/indexing/compaction.h"
#include "core/kernel/port/vault/vector_index.h"

namespace quorl::core::kernel::usecase::vectors {

// "the call exceeds the limits of one call": too many texts, or one too long.
const base::Error& ErrOverLimits();
// "the embedding model could not answer".
const base::Error& ErrModelFailed();
// "the recipe is not the one of the model in use": the model changed while
// the call ran.
const base::Error& ErrRecipeChanged();

inline constexpr int64_t kMaxTexts = 256;
inline constexpr int64_t kMaxTextBytes = 8192;

// The vectors of one call and the recipe they were made under.
struct Embedded {
  std::string Recipe;
  domain::searchsource::Vectors Vectors;
};

class EmbedQueries {
 public:
  explicit EmbedQueries(std::shared_ptr<domain::searchsource::Source> queries) : queries_(std::move(queries)) {}

  // The source's answer as it stands.
  base::Result<domain::searchsource::Vectors> Execute(const base::Context& ctx,
                                                      const std::vector<std::string>& texts) const;
  // At most kMaxTexts texts of at most kMaxTextBytes each; the vectors are
  // neither normalised nor quantised.
  base::Result<Embedded> EmbedTexts(const base::Context& ctx,
                                    const std::function<domain::searchsource::Description()>& describe,
                                    const std::vector<std::string>& texts) const;

 private:
  std::shared_ptr<domain::searchsource::Source> queries_;
};

// Fits the index to the model before a vault is read: the coarse index to
// its width and recipe, the minimum chunk length, and on a rebuild the
// vectors of other recipes forgotten and the file compacted.
class FitIndex {
 public:
  // on_compact_failure, lent, may be null.
  FitIndex(std::shared_ptr<port::vault::VectorIndex> index, bool rebuild,
           const port::indexing::CompactionProblems* on_compact_failure = nullptr)
      : index_(std::move(index)), rebuild_(rebuild), on_compact_failure_(on_compact_failure) {}

  // Nothing without a source or a model. A compaction failure is handed on
  // and not answered.
  base::Result<void> Execute(const base::Context& ctx, const domain::searchsource::Source* source) const;

 private:
  std::shared_ptr<port::vault::VectorIndex> index_;
  bool rebuild_;
  const port::indexing::CompactionProblems* on_compact_failure_;
};

}  // namespace quorl::core::kernel::usecase::vectors
