/*
 * Answers questions about the embedding model from up to three shared parts, each of which may be
 * null. VectorCounts puts the steps together: it describes the model, records it, then counts the
 * vault's vectors under that model's recipe. OnModelChange turns the watcher's bare signals into
 * calls that say whether the chunk tokens changed.
 */
#include "core/kernel/usecase/indexing/embedding.h"

#include <atomic>
#include <utility>

namespace quorl::core::kernel::usecase::indexing {

QUORL_DEFINE_ERROR(ErrProgressUnknown, kUnavailable, "index progress is unknown")

Embedding::Embedding(std::shared_ptr<domain::searchsource::Source> source,
                     std::shared_ptr<DescriptionWatcher> watcher, std::shared_ptr<IndexProgress> progress)
    : source_(std::move(source)), watcher_(std::move(watcher)), progress_(std::move(progress)) {}

Model Embedding::Describe() const {
  if (!source_) return {};
  const domain::searchsource::Description d = source_->Describe();
  // A source that is not described gives the same empty Model as no source at all.
  if (!d.IsDescribed()) return {};
  return {d.String(), d.Recipe()};
}

base::Result<VectorProgress> Embedding::CountProgress(const base::Context& ctx,
                                                      const shared::note::domain::VaultID& vault,
                                                      std::string_view recipe) const {
  if (!progress_) return base::Fail(ErrProgressUnknown());
  return progress_->GetProgress(ctx, vault, recipe);
}

void Embedding::OnModelChange(std::function<void(bool changed)> listener) const {
  if (!source_ || !watcher_) return;
  // The bridge calls its listeners one after another; the atomic only keeps
  // the first store, made here, visible to the bridge's thread.
  auto tokens = std::make_shared<std::atomic<int64_t>>(source_->Describe().ChunkTokens);
  watcher_->OnDescriptionChange(
      // Weak: the bridge that keeps this function is usually the source itself.
      [weak = std::weak_ptr(source_), tokens = std::move(tokens), listener = std::move(listener)] {
        const auto source = weak.lock();
        // With the source gone there is nothing to describe, so the listener is not called.
        if (!source) return;
        const int64_t now = source->Describe().ChunkTokens;
        // Each call compares with the one before it, not with the first: 256 to 512 gives true,
        // and a second call at 512 gives false.
        const int64_t before = tokens->exchange(now);
        listener(now != before);
      });
}

VectorCounts::VectorCounts(Embedding embedding, std::shared_ptr<ModelRecorder> recorder)
    : embedding_(std::move(embedding)), recorder_(std::move(recorder)) {}

base::Result<VectorProgress> VectorCounts::Execute(const base::Context& ctx,
                                                   const shared::note::domain::Vault& vault) const {
  // Checked before anything else, so that a count that cannot be made leaves the record of the
  // model untouched.
  if (!embedding_.HasProgress()) return base::Fail(ErrProgressUnknown());
  // Described once, so that the recipe recorded and the recipe counted under are the same even if
  // the source changes in between.
  const Model model = embedding_.Describe();
  if (recorder_) recorder_->RecordModel(model.Description, model.Recipe);
  return embedding_.CountProgress(ctx, vault.ID, model.Recipe);
}

}  // namespace quorl::core::kernel::usecase::indexing
