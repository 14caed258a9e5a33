// Search floors per vault and vector recipe, and samples of a vault's stored
// vectors for choosing them.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "core/kernel/domain/searchpolicy/sampled_chunk.h"
#include "core/kernel/port/hostsearch/samples.h"
#include "core/kernel/port/search/floor_store.h"
#include "platform/embed/embed.h"
#include "platform/sqlite/db.h"
#include "shared/note/domain/note.h"

namespace quorl::core::kernel::adapter::index::searchpolicy {

// The statements in "sql".
const platform::embed::Files& EmbeddedFiles();

// Floors are kept by the vault's identity, not its row in the index, so they
// outlive the vault's rows. Only the ID of a Vault is used. Stateless.
class Repository final : public port::search::FloorStore, public port::hostsearch::Samples {
 public:
  Repository(platform::sqlite::DB read, platform::sqlite::DB write) : read_(std::move(read)), write_(std::move(write)) {}

  base::Result<std::optional<double>> ReadFloor(const base::Context& ctx, const shared::note::domain::Vault& vault,
                                                std::string_view recipe) override;
  // Stores the floor as given; its range is the caller's to check.
  base::Result<void> WriteFloor(const base::Context& ctx, const shared::note::domain::Vault& vault,
                                std::string_view recipe, double floor) override;
  base::Result<void> DeleteFloor(const base::Context& ctx, const shared::note::domain::Vault& vault,
                                 std::string_view recipe) override;

  // The chunks inside a large chunk (only those carry vectors) that have a
  // vector under the recipe, by text hash and then chunk id; a negative limit
  // is none. A vault the index does not hold answers an empty list.
  base::Result<std::vector<domain::searchpolicy::SampledChunk>> ListSmallChunkVectors(
      const base::Context& ctx, const shared::note::domain::Vault& vault, std::string_view recipe,
      int64_t limit) override;

 private:
  platform::sqlite::DB read_;
  platform::sqlite::DB write_;
};

}  // namespace quorl::core::kernel::adapter::index::searchpolicy
