// What a window knows of the current embedding search source: its model, how
// far a vault's vectors have come, and when the model changes.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "base/result.h"
#include "core/kernel/domain/searchsource/searchsource.h"
#include "core/kernel/port/indexing/progress.h"
#include "shared/note/domain/note.h"

namespace quorl::core::kernel::usecase::indexing {

// "index progress is unknown": no index to count a vault's vectors in.
const base::Error& ErrProgressUnknown();

using port::indexing::IndexProgress;
using port::indexing::VectorProgress;

// Tells about changes of the source's description: the search-source bridge
// calls every function handed in, one after another, at each change.
class DescriptionWatcher {
 public:
  virtual ~DescriptionWatcher() = default;
  virtual void OnDescriptionChange(std::function<void()> listener) = 0;
};

// The window's record of its current model.
class ModelRecorder {
 public:
  virtual ~ModelRecorder() = default;
  virtual void RecordModel(std::string_view description, std::string_view recipe) = 0;
};

// The model as messages and stored vectors name it; both empty when no model
// is described.
struct Model {
  std::string Description;  // the model's name, "@" and its width
  std::string Recipe;       // the vector recipe

  friend bool operator==(const Model&, const Model&) = default;
};

// One per window. Every member may be absent; an Embedding without members
// describes no model and knows no progress.
class Embedding {
 public:
  Embedding() = default;
  Embedding(std::shared_ptr<domain::searchsource::Source> source, std::shared_ptr<DescriptionWatcher> watcher,
            std::shared_ptr<IndexProgress> progress);

  // The search source, or null.
  const std::shared_ptr<domain::searchsource::Source>& GetSource() const { return source_; }
  Model Describe() const;
  // The vault's vector counts under recipe; ErrProgressUnknown() without an index.
  base::Result<VectorProgress> CountProgress(const base::Context& ctx, const shared::note::domain::VaultID& vault,
                                             std::string_view recipe) const;
  bool HasProgress() const { return progress_ != nullptr; }
  // Calls listener at every change of the source's description, with
  // changed = whether the chunk tokens differ from the last description seen.
  // Without a source or a watcher the listener is never called.
  void OnModelChange(std::function<void(bool changed)> listener) const;

 private:
  std::shared_ptr<domain::searchsource::Source> source_;
  std::shared_ptr<DescriptionWatcher> watcher_;
  std::shared_ptr<IndexProgress> progress_;
};

// The indexing worker's way of counting missing vectors; every count also
// refreshes the window's record of the model.
class VectorCounts final : public port::indexing::VectorCounter {
 public:
  VectorCounts(Embedding embedding, std::shared_ptr<ModelRecorder> recorder);

  base::Result<VectorProgress> Execute(const base::Context& ctx, const shared::note::domain::Vault& vault) const override;

 private:
  Embedding embedding_;
  std::shared_ptr<ModelRecorder> recorder_;
};

}  // namespace quorl::core::kernel::usecase::indexing
