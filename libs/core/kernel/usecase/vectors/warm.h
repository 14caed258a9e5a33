// Readies the search source for the first search by meaning after a start.
// Nothing else calls the source while the index is up to date, so the
// plugin would start and load its model only when the user first asks.
#pragma once

#include <memory>

#include "base/context.h"
#include "base/result.h"
#include "core/kernel/domain/searchsource/searchsource.h"
#include "core/kernel/port/indexing/progress.h"
#include "shared/note/domain/words.h"

namespace quorl::core::kernel::usecase::vectors {

// What a warm-up did.
enum class Warmed {
  kReady,     // the source got ready
  kGaveWay,   // a call of the source's own came first and gets it ready
  kNoModel,   // the source describes no model
  kNoVectors  // the vault holds no vectors of the model yet
};

class WarmSource {
 public:
  WarmSource(std::shared_ptr<domain::searchsource::Preparer> source,
             std::shared_ptr<port::indexing::IndexProgress> progress)
      : source_(std::move(source)), progress_(std::move(progress)) {}

  // Gets the source ready once the vault holds vectors of its model: a
  // model that made them was on this machine, so this loads it rather than
  // fetching one for a vault the indexing has not embedded yet (its own pass
  // loads the model then). Asked once; a failure is returned, never retried.
  base::Result<Warmed> Execute(const base::Context& ctx, const shared::note::domain::VaultID& vault) const;

 private:
  std::shared_ptr<domain::searchsource::Preparer> source_;
  std::shared_ptr<port::indexing::IndexProgress> progress_;
};

}  // namespace quorl::core::kernel::usecase::vectors
