// The coarse bits of every chunk held in memory beside the vector table, so
// that a coarse search is one scan with hardware popcount instead of the
// vector extension's k-nearest search.
//
// The memory follows the database file, whoever writes it: before every
// search it asks its own connection for the database's data version, which
// changes with every commit of any other connection, in this process or
// another; on a change it loads the bits, the chunks' sources and the
// sources' paths again from one snapshot. The vector table stays what it
// is and the only place the bits are stored.
#pragma once

#include <cstdint>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "platform/sqlite/db.h"

namespace quorl::core::kernel::adapter::index::chunk {

// Bits of one chunk row, read as 64-bit words with dimension 0 in the top
// bit of the first; a width that is not a whole number of words is padded
// with zero bits on both sides of a comparison.
class CoarseMemory {
 public:
  // watch: a pool of one read connection that nothing else uses.
  explicit CoarseMemory(platform::sqlite::DB watch) : db_(std::move(watch)) {}

  // The chunks nearest bits (packed as the vector table keeps them) by
  // Hamming distance, nearest first, ties by ascending chunk row, at most
  // limit. Without a prefix: the chunks whose coarse row carries the vault's
  // row. With one: the chunks of the vault's sources whose path starts with
  // nfc or nfd. Empty (no answer, not no candidates) when the table's width
  // is not the query's or the table cannot be read: the caller asks SQL,
  // which reports why.
  base::Result<std::optional<std::vector<int64_t>>> Nearest(const base::Context& ctx, int64_t vault,
                                                            std::string_view bits, int64_t limit,
                                                            const std::optional<std::pair<std::string, std::string>>&
                                                                prefix);

  // Bytes held for the bits, rows and paths.
  size_t Bytes() const;

 private:
  struct SourceRow {
    int64_t vault = 0;
    std::string path;
  };

  base::Result<int64_t> DataVersion(const base::Context& ctx);
  base::Result<void> Load(const base::Context& ctx);
  std::vector<int64_t> Scan(int64_t vault, std::span<const uint64_t> query, int64_t limit,
                            const std::optional<std::pair<std::string, std::string>>& prefix) const;

  platform::sqlite::DB db_;
  mutable std::shared_mutex mu_;
  bool loaded_ = false;
  bool readable_ = false;   // the table was there and read
  int64_t version_ = 0;     // the data version the rows were read at
  size_t bytes_per_row_ = 0;
  size_t words_ = 0;
  // By ascending chunk row.
  std::vector<int64_t> chunks_;
  std::vector<int64_t> vaults_;   // the vault each coarse row carries
  std::vector<int32_t> sources_;  // index into source_rows_, -1 without a chunk row
  std::vector<uint64_t> bits_;    // words_ per chunk
  std::vector<SourceRow> source_rows_;
};

}  // namespace quorl::core::kernel::adapter::index::chunk
