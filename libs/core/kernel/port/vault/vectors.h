// What the embedding pipeline needs of the index: the walk over chunks that
// still lack a vector, the vectors already made, the store of new ones, and
// the claim that lets one process at a time embed a vault.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "core/kernel/domain/vector/vector.h"
#include "shared/note/domain/chunk.h"
#include "shared/note/domain/words.h"

namespace quorl::core::kernel::port::vault {

// A page of the walk over chunks still to embed, with the cursor to go on
// from.
struct UnembeddedChunks {
  std::vector<shared::note::domain::SearchResult> Chunks;
  domain::vector::ChunkCursor Next;

  friend bool operator==(const UnembeddedChunks&, const UnembeddedChunks&) = default;
};

class VectorQueries {
 public:
  virtual ~VectorQueries() = default;
  // Up to limit small chunks of the vault that lack a vector under the
  // recipe or their coarse row, after the cursor; an empty page gives the
  // cursor back.
  virtual base::Result<UnembeddedChunks> GetUnembeddedChunks(const base::Context& ctx,
                                                             const shared::note::domain::VaultID& vault,
                                                             std::string_view recipe, int64_t limit,
                                                             const domain::vector::ChunkCursor& cursor) = 0;
};

class VectorRepository {
 public:
  virtual ~VectorRepository() = default;
  // The vectors kept under the recipe for the text hashes (raw bytes), by
  // lower-case hexadecimal hash.
  virtual base::Result<std::map<std::string, std::vector<int8_t>>> GetKeptVectors(
      const base::Context& ctx, std::string_view recipe, const std::vector<std::vector<uint8_t>>& hashes) = 0;
  virtual base::Result<void> SaveVectors(const base::Context& ctx,
                                         const std::vector<domain::vector::Stored>& vectors) = 0;
};

// A claim held until Release, which ends it and reports a failure to; one
// still held when it goes ends then, its failure unheard. Move-only. A
// base::Hold but for the answer: ending a claim writes, and can fail.
class [[nodiscard]] HeldClaim {
 public:
  HeldClaim() = default;
  explicit HeldClaim(std::function<base::Result<void>()> release) : release_(std::move(release)) {}
  HeldClaim(HeldClaim&& other) noexcept : release_(std::exchange(other.release_, nullptr)) {}
  HeldClaim& operator=(HeldClaim&& other) noexcept {
    if (this != &other) {
      (void)Release();
      release_ = std::exchange(other.release_, nullptr);
    }
    return *this;
  }
  HeldClaim(const HeldClaim&) = delete;
  HeldClaim& operator=(const HeldClaim&) = delete;
  ~HeldClaim() { (void)Release(); }

  // Ends the claim; later calls do nothing and succeed.
  base::Result<void> Release() {
    if (auto release = std::exchange(release_, nullptr)) return release();
    return base::Ok();
  }

 private:
  std::function<base::Result<void>()> release_;
};

class IndexClaim {
 public:
  virtual ~IndexClaim() = default;
  // Holds the vault's index for this process; fails wrapping
  // domain::vault::ErrClaimed() when another caller holds it.
  virtual base::Result<HeldClaim> ClaimIndex(const base::Context& ctx) const = 0;
};

}  // namespace quorl::core::kernel::port::vault
