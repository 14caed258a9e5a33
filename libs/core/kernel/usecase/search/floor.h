// The search floor: the cosine similarity below which a meaning match does
// not count, kept per vault and vector recipe, else the model's hint, else a
// default; and the embedding state reported beside it.
#pragma once

#include <memory>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "base/result.h"
#include "core/kernel/domain/searchpolicy/records.h"
#include "core/kernel/domain/searchsource/searchsource.h"
#include "core/kernel/port/indexing/progress.h"
#include "core/kernel/port/search/floor_store.h"
#include "core/kernel/port/search/search_problems.h"
#include "shared/note/domain/note.h"

namespace quorl::core::kernel::usecase::search {

// "a floor is a cosine similarity above 0 and at most 1".
const base::Error& ErrInvalidFloor();

inline constexpr double kDefaultFloor = 0.3;

enum class FloorSourceKind : int {
  kDefault = 1,
  kHint = 2,
  kStored = 3,
};

struct EffectiveFloor {
  double Floor = 0;  // the floor in force
  FloorSourceKind Source = FloorSourceKind::kDefault;
  double Stored = 0;  // 0 when none holds
  double Hint = 0;    // 0 when none holds
  double Default = kDefaultFloor;

  friend bool operator==(const EffectiveFloor&, const EffectiveFloor&) = default;
};

class FloorPolicy {
 public:
  // All three are lent by the owner and may be null; hint is the source
  // whose model suggests a floor. Failures to read a stored floor go to
  // problems and never fail a call.
  FloorPolicy(port::search::FloorStore* store, const domain::searchsource::Searcher* hint,
              const port::search::FloorProblems* problems)
      : store_(store), hint_(hint), problems_(problems) {}

  // A stored floor in (0, 1] wins, then a hint in (0, 1], then 0.3.
  EffectiveFloor Get(const base::Context& ctx, const shared::note::domain::Vault& vault,
                     std::string_view recipe) const;
  double GetFloor(const base::Context& ctx, const shared::note::domain::Vault& vault, std::string_view recipe) const {
    return Get(ctx, vault, recipe).Floor;
  }
  // 0 deletes the stored floor; (0, 1] stores it; anything else fails with
  // ErrInvalidFloor. Without a store both do nothing.
  base::Result<void> Set(const base::Context& ctx, const shared::note::domain::Vault& vault, std::string_view recipe,
                         double floor) const;
  // How far the vault is embedded under the source's recipe, with the
  // model's name and floor hint.
  base::Result<domain::searchpolicy::EmbeddingState> GetEmbeddingState(
      const base::Context& ctx, port::indexing::IndexProgress& progress, const shared::note::domain::Vault& vault,
      const domain::searchsource::Description& description) const;

 private:
  port::search::FloorStore* store_;
  const domain::searchsource::Searcher* hint_;
  const port::search::FloorProblems* problems_;
};

}  // namespace quorl::core::kernel::usecase::search
