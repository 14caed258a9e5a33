/*
 * Looks up, saves and clears operation outputs by running the embedded SQL statements on the write
 * pool. A lookup walks its input hashes in batches inside one transaction, and every batch both
 * reads the stored outputs and renews their used time. The eviction that ends a save goes by that
 * used time, so lookups influence which rows stay. Failures come back wrapped in what was being
 * done.
 */
#include "core/kernel/adapter/index/operationresult/operationresult.h"

#include <algorithm>

#include "base/format.h"
#include "base/json.h"
#include "core/kernel/adapter/index/operationresult/sql_files.h"
#include "core/kernel/adapter/index/sqlfile/sqlfile.h"
#include "core/kernel/adapter/index/sqlwrite/sqlwrite.h"

namespace quorl::core::kernel::adapter::index::operationresult {

namespace {

using platform::sqlite::Blob;
using port::search::OperationOutputs;

using Statements = sqlfile::Statements<kEmbeddedFilesNames, EmbeddedFiles>;
using StatementName = Statements::Name;

std::string_view Statement(StatementName name) { return Statements::Text(name); }

// Adds what is stored for one batch to found. A hash without a row gets no entry, so a miss
// differs from a stored empty output.
base::Result<void> FindBatch(const base::Context& ctx, sqlwrite::Transaction& tx, const platform::sqlite::Args& key,
                             std::span<const std::string> batch, int64_t now, OperationOutputs& found) {
  // The whole batch travels as one JSON array argument, so the statement text is the same for 500
  // hashes or for 3.
  const std::string hashes = base::JsonArray(batch);
  auto rows = tx.QueryContext(ctx, Statement("find"), {key[0], key[1], hashes});
  if (!rows) return base::Fail(rows.error());
  QUORL_RETURN_IF_ERROR(platform::sqlite::ForEach(*rows, [&]() -> base::Result<void> {
    QUORL_ASSIGN_OR_RETURN(auto row, (rows->Get<std::string, Blob>()));
    found[std::move(std::get<0>(row))] = std::move(std::get<1>(row).bytes);
    return base::Ok();
  }));
  // Marks by the same hash list as the read, in the caller's transaction, so a failure here also
  // discards the marks of earlier batches.
  QUORL_RETURN_IF_ERROR(tx.ExecContext(ctx, Statement("touch"), {key[0], key[1], hashes, now}));
  return base::Ok();
}

}  // namespace

base::Result<OperationOutputs> Repository::FindResults(const base::Context& ctx, std::string_view operation,
                                                       std::string_view recipe_hash,
                                                       const std::vector<std::string>& input_hashes, base::Time now) {
  OperationOutputs found;
  const platform::sqlite::Args key = {operation, recipe_hash};
  auto done = sqlwrite::InTransaction(ctx, write_, [&](sqlwrite::Transaction& tx) -> base::Result<void> {
    for (size_t start = 0; start < input_hashes.size(); start += kBatchSize) {
      // The last batch takes what is left: 1200 hashes go as 500, 500 and 200, and an empty list
      // runs no statement.
      const size_t n = std::min(kBatchSize, input_hashes.size() - start);
      QUORL_RETURN_IF_ERROR(FindBatch(ctx, tx, key, std::span(input_hashes).subspan(start, n), now.UnixNanos(), found));
    }
    return base::Ok();
  });
  if (!done) return base::Fail(base::Errorf("read the stored results of %s: %w", operation, done.error()));
  return found;
}

base::Result<void> Repository::SaveResults(const base::Context& ctx, std::string_view operation,
                                           std::string_view recipe_hash, const OperationOutputs& outputs,
                                           base::Time now) {
  auto done = sqlwrite::InTransaction(ctx, write_, [&](sqlwrite::Transaction& tx) -> base::Result<void> {
    const std::string_view save = Statement("save");
    for (const auto& [input, output] : outputs) {
      QUORL_RETURN_IF_ERROR(
          tx.ExecContext(ctx, save, {operation, recipe_hash, input, Blob{output}, now.UnixNanos()}));
    }
    // Comes after the inserts so that new rows count toward the limit, and runs even when outputs
    // is empty.
    QUORL_RETURN_IF_ERROR(tx.ExecContext(ctx, Statement("evict"), {max_rows_}));
    return base::Ok();
  });
  if (!done) return base::Fail(base::Errorf("store the results of %s: %w", operation, done.error()));
  return base::Ok();
}

base::Result<int64_t> Repository::ClearResults(const base::Context& ctx) {
  auto done = sqlwrite::Exec(ctx, write_, Statement("clear"));
  if (!done) return base::Fail(base::Errorf("clear the stored results: %w", done.error()));
  return done->rows_affected;
}

}  // namespace quorl::core::kernel::adapter::index::operationresult
