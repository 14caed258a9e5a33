// How far the index has come with a vault's vectors.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/context.h"
#include "base/result.h"
#include "shared/note/domain/note.h"

namespace quorl::core::kernel::port::indexing {

// A vault's vector counts.
struct VectorProgress {
  int64_t Held = 0;  // small chunks long enough to carry a vector
  int64_t Done = 0;  // of them, those with a vector under the recipe and a coarse row

  friend bool operator==(const VectorProgress&, const VectorProgress&) = default;
};

// Counts a vault's vectors; the index implements it. A vault that is not in
// the index has no chunks and no error.
class IndexProgress {
 public:
  virtual ~IndexProgress() = default;
  virtual base::Result<VectorProgress> GetProgress(const base::Context& ctx,
                                                   const shared::note::domain::VaultID& vault,
                                                   std::string_view recipe) = 0;
};

// A vault's vectors under the model that serves now: small chunks that
// should carry vectors (Held), and those that already do (Done).
class VectorCounter {
 public:
  virtual ~VectorCounter() = default;
  virtual base::Result<VectorProgress> Execute(const base::Context& ctx,
                                               const shared::note::domain::Vault& vault) const = 0;
};

}  // namespace quorl::core::kernel::port::indexing
