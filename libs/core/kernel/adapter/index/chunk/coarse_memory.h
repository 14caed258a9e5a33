// The coarse bits of every chunk held in memory beside the vector table, so
// that a coarse search is one scan with hardware popcount instead of the
// vector extension's k-nearest search.
//
// The memory follows the database file, whoever writes it: before every
// search it asks its own connection for the database's data version, which
// changes with every commit of any other connection, in this process or
// another. While the memory is not of the version the file is at, searches
// go to the vector table's statements (as exact, only slower) and a thread
// loads the bits, the chunks' sources and the sources' paths again from one
// snapshot. The vector table stays what it is and the only place the bits
// are stored.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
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
  // Waits for a load in progress.
  ~CoarseMemory();
  CoarseMemory(const CoarseMemory&) = delete;
  CoarseMemory& operator=(const CoarseMemory&) = delete;

  // The chunks nearest bits (packed as the vector table keeps them) by
  // Hamming distance, nearest first, ties by ascending chunk row, at most
  // limit. Without a prefix: the chunks whose coarse row carries the vault's
  // row. With one: the chunks of the vault's sources whose path starts with
  // nfc or nfd. Empty (no answer, not no candidates) when the memory is not
  // of the file as it stands, or the table's width is not the query's, or
  // the table cannot be read: the caller asks the statements, which answer
  // the same or report why. A memory out of date starts loading the file
  // again in the background, so searches never wait for a load.
  base::Result<std::optional<std::vector<int64_t>>> Nearest(const base::Context& ctx, int64_t vault,
                                                            std::string_view bits, int64_t limit,
                                                            const std::optional<std::pair<std::string, std::string>>&
                                                                prefix);

  // Loads the file as it stands now unless the memory already holds it,
  // waiting for it (for tests and benchmarks, and to fill the memory ahead of
  // searches).
  base::Result<void> Refresh(const base::Context& ctx);

  // Bytes held for the bits, rows and paths.
  size_t Bytes() const;

 private:
  class Snapshot;

  base::Result<int64_t> DataVersion(const base::Context& ctx);
  std::shared_ptr<const Snapshot> Current() const;
  void Install(std::shared_ptr<const Snapshot> snapshot);
  void StartLoad();

  platform::sqlite::DB db_;
  // Held while db_'s one connection is in use: its data version only
  // compares with itself. A search that finds it busy does not wait.
  std::mutex conn_mu_;
  mutable std::mutex current_mu_;
  std::shared_ptr<const Snapshot> current_;
  std::mutex loader_mu_;
  std::thread loader_;
  std::atomic<bool> loading_{false};
};

}  // namespace quorl::core::kernel::adapter::index::chunk
