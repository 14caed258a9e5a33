#include "core/kernel/adapter/index/operationresult/operationresult.h"

#include <algorithm>

#include "base/format.h"
#include "base/json.h"
#include "core/kernel/adapter/index/sqlfile/sqlfile.h"
#include "core/kernel/adapter/index/sqlwrite/sqlwrite.h"

namespace quorl::core::kernel::adapter::index::operationresult {

namespace {

using platform::sqlite::Blob;
using port::search::OperationOutputs;

std::string Statement(std::string_view name) { return sqlfile::Read(EmbeddedFiles(), "sql", name); }

std::string JsonArray(std::span<const std::string> texts) {
  std::string json = "[";
  for (size_t i = 0; i < texts.size(); ++i) {
    if (i > 0) json += ',';
    base::AppendJsonString(json, texts[i]);
  }
  json += ']';
  return json;
}

base::Result<void> FindBatch(const base::Context& ctx, sqlwrite::Transaction& tx, const platform::sqlite::Args& key,
                             std::span<const std::string> batch, int64_t now, OperationOutputs& found) {
  const std::string hashes = JsonArray(batch);
  auto rows = tx.QueryContext(ctx, Statement("find"), {key[0], key[1], hashes});
  if (!rows) return base::Fail(rows.error());
  while (rows->Next()) {
    std::string input;
    Blob output;
    if (auto scanned = rows->Scan(input, output); !scanned) {
      auto closed = rows->Close();
      return base::Fail(closed ? scanned.error() : base::Join({scanned.error(), closed.error()}));
    }
    found[std::move(input)] = std::move(output.bytes);
  }
  if (base::Error err = rows->Err()) return base::Fail(err);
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
    const std::string save = Statement("save");
    for (const auto& [input, output] : outputs) {
      QUORL_RETURN_IF_ERROR(
          tx.ExecContext(ctx, save, {operation, recipe_hash, input, Blob{output}, now.UnixNanos()}));
    }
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
