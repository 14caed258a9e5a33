// Giving the small chunks of a vault their vectors. A run lists the chunks
// that lack a vector under the current model, reads their texts, asks the
// embedding source batch by batch on a pool of workers and stores what it
// answers, holding the vault's index claim so that one process at a time
// embeds a vault.
#pragma once

#include <cstdint>
#include <memory>

#include "base/context.h"
#include "core/kernel/domain/searchsource/searchsource.h"
#include "core/kernel/domain/vaultreading/results.h"
#include "core/kernel/port/text/text.h"
#include "core/kernel/port/vault/vectors.h"
#include "core/kernel/port/vaultport/indexing.h"
#include "core/kernel/port/vaultport/vaultport.h"
#include "shared/note/domain/note.h"

namespace quorl::core::kernel::usecase::vectors {

using port::vaultport::EmbedOutcome;
using port::vaultport::EmbedProgressFunc;
using port::vaultport::SkipChunk;

// Chunks listed per page.
inline constexpr int64_t kPageSize = 200;

struct EmbedPorts {
  std::shared_ptr<const port::vaultport::VaultReaders> readers;
  std::shared_ptr<port::vault::VectorQueries> chunks;
  std::shared_ptr<port::vault::VectorRepository> vectors;
  std::shared_ptr<const port::text::Readers> texts;  // NoTextReaders when the program has none
  std::shared_ptr<const port::vault::IndexClaim> claim;
  std::shared_ptr<domain::searchsource::Source> source;  // describes Width 0 when there is no model
};

// Holds no state between runs; runs for several vaults may overlap.
class Embed final : public port::vaultport::VectorEmbedder {
 public:
  // batch_characters 0 or less: kBatchCharacters. concurrency 0 or less: the
  // description's, else 1.
  explicit Embed(EmbedPorts ports, int64_t batch_characters = 0, int64_t concurrency = 0)
      : ports_(std::move(ports)), batch_characters_(batch_characters), concurrency_(concurrency) {}

  // A run without reports, skipping nothing.
  EmbedOutcome Execute(const base::Context& ctx, const shared::note::domain::Vault& vault) const;
  // progress is called from the run's tasks one call at a time, in order;
  // skip from the task that lists the chunks only.
  EmbedOutcome EmbedWithProgress(const base::Context& ctx, const shared::note::domain::Vault& vault,
                                 const EmbedProgressFunc& progress, const SkipChunk& skip) const override;

  // The number of workers a run with this description uses.
  int64_t Workers(const domain::searchsource::Description& description) const;

 private:
  EmbedPorts ports_;
  int64_t batch_characters_;
  int64_t concurrency_;
};

// The capacity of each of a run's two queues: max(4, 2 x workers).
int64_t QueueCapacity(int64_t workers);

}  // namespace quorl::core::kernel::usecase::vectors
