// A text per vault that changes every time the vault's index changes, so that
// results computed from the index can tell that they are stale. One per
// window; the epoch makes the texts of one window differ from another's.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>

#include "base/time.h"
#include "shared/note/domain/words.h"

namespace quorl::core::kernel::usecase::indexgeneration {

class Generations {
 public:
  // The epoch is the creation time in nanoseconds since the Unix epoch,
  // written in base 36.
  explicit Generations(base::Time created = base::Time::Now());

  // The epoch, ".", and the vault's count (0 for a vault never raised).
  std::string GetGeneration(const shared::note::domain::VaultID& vault) const;
  // Called when the vault's index has changed.
  void IncreaseGeneration(const shared::note::domain::VaultID& vault);

 private:
  const std::string epoch_;
  mutable std::mutex mu_;
  std::unordered_map<shared::note::domain::VaultID, uint64_t> counts_;
};

}  // namespace quorl::core::kernel::usecase::indexgeneration
