// Stored outputs of connection operations, by operation, recipe hash and
// input hash, dropping the least recently used beyond a row limit. Keys and
// outputs are kept as given, never interpreted.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "base/time.h"
#include "core/kernel/port/search/operation_results.h"
#include "platform/embed/embed.h"
#include "platform/sqlite/db.h"

namespace quorl::core::kernel::adapter::index::operationresult {

// The statements in "sql".
const platform::embed::Files& EmbeddedFiles();

// Input hashes a lookup statement takes at once.
inline constexpr size_t kBatchSize = 500;

// Every operation runs on the write pool: a lookup marks what it finds, and
// is atomic with those marks.
class Repository final : public port::search::OperationResults {
 public:
  Repository(platform::sqlite::DB write, int64_t max_rows) : write_(std::move(write)), max_rows_(max_rows) {}

  // In one transaction, batch by batch: the stored outputs, then their
  // used time set to now. A failure marks nothing.
  base::Result<port::search::OperationOutputs> FindResults(const base::Context& ctx, std::string_view operation,
                                                           std::string_view recipe_hash,
                                                           const std::vector<std::string>& input_hashes,
                                                           base::Time now) override;
  // In one transaction: stores every output (replacing output and used time
  // of a key stored before), then deletes the least recently used rows
  // beyond the limit, the smaller key first among rows used at one time.
  base::Result<void> SaveResults(const base::Context& ctx, std::string_view operation, std::string_view recipe_hash,
                                 const port::search::OperationOutputs& outputs, base::Time now) override;
  // Deletes every row; answers how many.
  base::Result<int64_t> ClearResults(const base::Context& ctx);

 private:
  platform::sqlite::DB write_;
  int64_t max_rows_;
};

}  // namespace quorl::core::kernel::adapter::index::operationresult
