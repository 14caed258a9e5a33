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
//
// Given to the index's own write connection as its observer, the memory
// follows that connection's commits without reading the file again: it
// notes the rows each transaction changes, and once the commit is done
// reads just those rows and takes them in, provided the memory was of the
// file as the commit began and no other connection committed in between
// (the write connection tells). The rows are taken in where they lie when
// no search is reading the memory; a search that is keeps what it reads,
// and the commit takes its rows into a copy that later searches read.
// Otherwise the commit counts as anyone else's and the next search starts a
// load.
//
// Beside the bits it holds what searches by words read of every chunk and
// source (the vault, source, range, parent and place of each chunk; the
// vault, path, kind, producer and content hash of each source; the vaults'
// identifiers), kept current the same way, so that a search by words asks
// here whether each hit passes its filters before the full-text table
// scores it, and reads the hits it keeps here.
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
#include <unordered_set>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "base/timed_mutex.h"
#include "platform/sqlite/db.h"
#include "platform/sqlite/sqlite_driver.h"

namespace quorl::core::kernel::adapter::index::chunk {

// Bits of one chunk row, read as 64-bit words with dimension 0 in the top
// bit of the first; a width that is not a whole number of words is padded
// with zero bits on both sides of a comparison.
class CoarseMemory final : public platform::sqlite::WriteObserver {
  class Snapshot;
  class TextChunks;

 public:
  // A source's row as searches by words read it (NULL texts read '').
  struct TextSource {
    bool present = false;  // false once the row is gone
    int64_t vault = 0;
    std::string path;
    std::string kind;
    std::string producer;
    std::string content_hash;
  };
  // A chunk's row as searches by words read it.
  struct TextChunk {
    int64_t vault = 0;
    int32_t source = -1;  // the place of its source (see Held::Source), -1 for none held
    int64_t start = 0;
    int64_t length = 0;
    std::optional<int64_t> parent;
    std::optional<std::string> location;
  };

  // The memory as it was when held: commits made while it is held leave
  // what it reads alone. Searches hold it while they scan.
  class Held {
   public:
    Held() = default;
    ~Held();
    Held(Held&& other) noexcept : snapshot_(std::move(other.snapshot_)) {}
    Held& operator=(Held&& other) noexcept;
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;

    // Nearest as the held memory answers it, whatever the file is at now;
    // empty when it held nothing readable or the width is not the query's.
    std::optional<std::vector<int64_t>> Nearest(int64_t vault, std::string_view bits, int64_t limit,
                                                const std::optional<std::pair<std::string, std::string>>& prefix) const;

    // The row of the vault with the identifier; none when there is none.
    std::optional<int64_t> VaultRow(std::string_view identifier) const;
    // The chunk's row; null when there is none.
    const TextChunk* Chunk(int64_t chunk) const;
    // Chunk, for lookups by ascending id: near starts as 0 and keeps where
    // the last lookup ended, so that each takes a step or two.
    const TextChunk* Chunk(int64_t chunk, size_t& near) const;
    // Whether every chunk held is of the vault.
    bool OnlyOf(int64_t vault) const;
    // The vault's sources of any of the kinds, at most limit (all when it is
    // negative).
    int64_t CountKinds(int64_t vault, std::span<const std::string> kinds, int64_t limit) const;
    // The source at a place a chunk names; null when none or gone.
    const TextSource* Source(int32_t place) const;

   private:
    friend class CoarseMemory;
    explicit Held(std::shared_ptr<const Snapshot> snapshot) : snapshot_(std::move(snapshot)) {}
    std::shared_ptr<const Snapshot> snapshot_;
  };

  // A search by words reading the memory on the memory's connection for
  // them, which it holds alone while the reader lives.
  class WordReader {
   public:
    const Held& held() const { return held_; }
    platform::sqlite::DB& db() { return memory_->words_; }
    // Whether version, the data version the connection read in a statement
    // with the rows it gives, is of the file as the held memory holds it.
    bool Current(int64_t version) const { return memory_->verified_version_ == version; }
    // After a commit: whether the held memory is of the file as it stands
    // now (checked on the connection, which no statement may hold), so
    // that a statement run next may find its version Current.
    bool Recheck(const base::Context& ctx) { return memory_->Verify(ctx, held_); }

   private:
    friend class CoarseMemory;
    WordReader(CoarseMemory* memory, std::unique_lock<base::TimedMutex> lock, Held held)
        : memory_(memory), lock_(std::move(lock)), held_(std::move(held)) {}
    CoarseMemory* memory_;
    std::unique_lock<base::TimedMutex> lock_;
    Held held_;
  };

  // watch: a pool of one read connection that nothing else uses. words: a
  // pool of one read connection for searches by words, whose rows note the
  // data version they read (ConnConfig::data_versions; none: they read the
  // statements).
  explicit CoarseMemory(platform::sqlite::DB watch, platform::sqlite::DB words = {})
      : db_(std::move(watch)), words_(std::move(words)) {}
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

  // Bytes held for the bits, rows and paths, and the rows in path order.
  size_t Bytes() const;

  // How many times the memory read the whole file, and how many commits of
  // the own write connection it took in by their rows alone.
  uint64_t Loads() const { return loads_.load(); }
  uint64_t Updates() const { return updates_.load(); }
  // How many of those commits found a search reading the memory, and so
  // took their rows into a copy of it.
  uint64_t Copies() const { return copies_.load(); }

  // Holds the memory as it is now (see Held).
  Held Hold() const;

  // A reader of the memory for a search by words, when the memory holds
  // the rows they read and has a connection for them; none when not, when
  // the memory is not of the file as it stands (a memory out of date starts
  // a load, as Nearest does), or when another search keeps the connection
  // for long.
  std::optional<WordReader> ReadWords(const base::Context& ctx);
  // Closes the connection for searches by words.
  void Close();

  // The own write connection's reports (see WriteObserver).
  void RowChanged(std::string_view table, int64_t row) override;
  void Committing() override;
  void Settled(bool committed, const std::function<base::Result<bool>()>& alone) override;
  void RolledBack() override;

 private:
  struct Delta;

  // Reads the rows of a commit as they stand after it, and the version it
  // left; none when that cannot be told (then a load takes the commit in).
  std::optional<std::pair<Delta, int64_t>> Update(const base::Context& ctx, const std::shared_ptr<const Snapshot>& base,
                                                  const std::vector<int64_t>& chunks,
                                                  const std::vector<int64_t>& sources,
                                                  const std::vector<int64_t>& vaults,
                                                  const std::function<base::Result<bool>()>& alone);

  base::Result<int64_t> DataVersion(const base::Context& ctx);
  std::shared_ptr<const Snapshot> Current() const;
  void Install(std::shared_ptr<Snapshot> snapshot);
  void StartLoad();

  // Checks that the held memory is of the file as it stands and tells the
  // words connection's data version at that state (see verified_).
  bool Verify(const base::Context& ctx, const Held& held);

  platform::sqlite::DB db_;
  platform::sqlite::DB words_;
  // Held by a WordReader. The words connection's data version and the
  // snapshot (by its load) found to be of the same state of the file: while
  // that connection reads this version, no commit came since, and the
  // snapshot, if still held, is the file it reads.
  base::TimedMutex words_mu_;
  std::optional<int64_t> verified_version_;
  uint64_t verified_load_ = 0;
  // Held while db_'s one connection is in use: its data version only
  // compares with itself. A search that finds it busy for long (a load)
  // does not wait.
  base::TimedMutex conn_mu_;
  // Guards swapping current_, holding it, and changing it in place.
  mutable std::mutex current_mu_;
  std::shared_ptr<Snapshot> current_;
  uint64_t installed_ = 0;  // loads installed, under current_mu_
  std::mutex loader_mu_;
  std::thread loader_;
  std::atomic<bool> loading_{false};
  std::atomic<uint64_t> loads_{0};
  std::atomic<uint64_t> updates_{0};
  std::atomic<uint64_t> copies_{0};

  // The own transaction under way: the rows it changed, and the snapshot
  // that was of the file as its commit began (null when the memory was not,
  // or could not tell). Reached by the task that holds the write
  // connection; the lock orders one task's commit after another's.
  std::mutex own_mu_;
  std::unordered_set<int64_t> own_chunks_;
  std::unordered_set<int64_t> own_sources_;
  std::unordered_set<int64_t> own_vaults_;
  bool own_overflow_ = false;  // too many rows changed to note them
  std::shared_ptr<const Snapshot> own_base_;
  // Set from an own commit's start to its end: a search that meets a newer
  // data version meanwhile waits for the update rather than loading.
  std::atomic<bool> own_committing_{false};
};

}  // namespace quorl::core::kernel::adapter::index::chunk
