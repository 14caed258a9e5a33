/*
 * Runs four named SQL statements, one for each repository method. Floor reads and the chunk sample
 * go through the read handle, floor writes and deletes through the write handle. Vault ID, recipe,
 * floor and limit travel as bound parameters, in the order the statement expects them. A failure
 * comes back with the vault's ID and the underlying error wrapped in it.
 */
#include "core/kernel/adapter/index/searchpolicy/searchpolicy.h"

#include "base/format.h"
#include "core/kernel/adapter/index/searchpolicy/sql_files.h"
#include "core/kernel/adapter/index/sqlfile/sqlfile.h"
#include "core/kernel/adapter/index/sqlwrite/sqlwrite.h"
#include "platform/sqlite/errors.h"

namespace quorl::core::kernel::adapter::index::searchpolicy {

namespace {

using domain::searchpolicy::SampledChunk;
using shared::note::domain::Vault;

using Statements = sqlfile::Statements<kEmbeddedFilesNames, EmbeddedFiles>;
using StatementName = Statements::Name;

std::string_view Statement(StatementName name) { return Statements::Text(name); }

}  // namespace

base::Result<std::optional<double>> Repository::ReadFloor(const base::Context& ctx, const Vault& vault,
                                                          std::string_view recipe) {
  // A pair with no stored floor is a success holding an empty optional, so a caller has to test
  // the result first and then the optional inside it.
  auto got = read_.QueryRowContext(ctx, Statement("read_floor"), {vault.ID.view(), recipe}).Get<double>();
  if (!got) return base::Fail(base::Errorf("read the floor of %s: %w", vault.ID.view(), got.error()));
  return *got;
}

base::Result<void> Repository::WriteFloor(const base::Context& ctx, const Vault& vault, std::string_view recipe,
                                          double floor) {
  // A second write for the same vault and recipe replaces the first: 0.4 and then 0.35 leaves one
  // row holding 0.35.
  if (auto done = sqlwrite::Exec(ctx, write_, Statement("write_floor"), {vault.ID.view(), recipe, floor}); !done) {
    return base::Fail(base::Errorf("write the floor of %s: %w", vault.ID.view(), done.error()));
  }
  return base::Ok();
}

base::Result<void> Repository::DeleteFloor(const base::Context& ctx, const Vault& vault, std::string_view recipe) {
  // Deleting a pair that has no floor succeeds as well, so callers need not read first.
  if (auto done = sqlwrite::Exec(ctx, write_, Statement("delete_floor"), {vault.ID.view(), recipe}); !done) {
    return base::Fail(base::Errorf("delete the floor of %s: %w", vault.ID.view(), done.error()));
  }
  return base::Ok();
}

base::Result<std::vector<SampledChunk>> Repository::ListSmallChunkVectors(const base::Context& ctx,
                                                                         const Vault& vault, std::string_view recipe,
                                                                         int64_t limit) {
  // Shared by the two places that can fail, the query itself and the reading of its rows, so both
  // report under the same prefix.
  auto fail = [&](const base::Error& err) {
    return base::Fail(base::Errorf("read the passages of %s: %w", vault.ID.view(), err));
  };
  auto rows = read_.QueryContext(ctx, Statement("sampled_chunks"), {vault.ID.view(), recipe, limit});
  if (!rows) return fail(rows.error());
  auto sample = platform::sqlite::Collect<SampledChunk>(
      *rows, [](const platform::sqlite::Rows& row) -> base::Result<SampledChunk> {
        SampledChunk chunk;
        platform::sqlite::Blob vector;
        // Scan fills its targets by position: the statement has to select source, path and vector
        // in this order.
        QUORL_RETURN_IF_ERROR(row.Scan(chunk.Source, chunk.Path, vector));
        // Copies the blob byte by byte into signed 8-bit elements, so the chunk owns its vector
        // once the row has moved on.
        chunk.Vector.assign(vector.bytes.begin(), vector.bytes.end());
        return chunk;
      });
  if (!sample) return fail(sample.error());
  return sample;
}

}  // namespace quorl::core::kernel::adapter::index::searchpolicy
