// What the coarse memory's parts share: the snapshot a load makes and
// commits change, the chunk rows searches by words read, a commit's rows,
// and the packing of bits into words. Only this library's files include it.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "core/kernel/adapter/index/chunk/coarse_memory.h"
#include "platform/sqlite/db.h"

namespace quorl::core::kernel::adapter::index::chunk {

namespace internal {

// Packed bytes as words, dimension 0 in the top bit of word 0.
inline void AppendWords(std::string_view packed, size_t words, std::vector<uint64_t>& out) {
  const size_t at = out.size();
  out.resize(at + words, 0);
  for (size_t i = 0; i < packed.size(); ++i) {
    out[at + i / 8] |= static_cast<uint64_t>(static_cast<uint8_t>(packed[i])) << (56 - 8 * (i % 8));
  }
}

// The vault of a row that is gone, whether a chunk row or a coarse row: no
// vault has it.
constexpr int64_t kGone = std::numeric_limits<int64_t>::min();

// Distances are kept in 16 bits; kSkip marks a row a scan leaves out.
constexpr uint16_t kSkip = 0xFFFF;

// A popcount build beside the plain one, chosen when the program loads. The
// choice runs before ThreadSanitizer's runtime is up, where it crashes, so
// a thread-sanitized build keeps the plain one.
#if defined(__SANITIZE_THREAD__)
#define QUORL_POPCOUNT_CLONES
#else
#define QUORL_POPCOUNT_CLONES __attribute__((target_clones("popcnt", "default")))
#endif

// How long a search waits for the connection that tells the data version
// while another search or a commit uses it; a load holds it far longer.
constexpr auto kVersionWait = std::chrono::milliseconds(2);

}  // namespace internal

// Every chunk row by ascending id. Searches by words test each hit against
// it in the order the full-text table meets them, by ascending id, so a
// lookup starts where the last one ended; and since ids mostly run without
// gaps, the place an id would have with none is tried first, which reads
// one row. A row that is gone stays where it lies, marked, until enough are
// gone to drop them all at once; a row that comes back takes its old place.
class CoarseMemory::TextChunks {
 public:
  // Takes rows in any order; ids are unique.
  void Load(std::vector<std::pair<int64_t, TextChunk>> rows) {
    rows_.reserve(rows.size());
    for (auto& [id, row] : rows) {
      Count(row.vault, +1);
      rows_.push_back(Row{id, std::move(row)});
    }
    if (!std::is_sorted(rows_.begin(), rows_.end(), ById)) std::sort(rows_.begin(), rows_.end(), ById);
  }

  const TextChunk* Find(int64_t id) const {
    size_t near = 0;
    return Find(id, near);
  }
  // Find, starting at near (where the last one ended) when the id lies
  // past it, and leaving near where this one ended.
  const TextChunk* Find(int64_t id, size_t& near) const {
    const size_t n = rows_.size();
    size_t low = 0;
    size_t high = n;
    if (near < n && rows_[near].id <= id) {
      low = near;
      // Ids rise at least one a row, so the id lies no further on than its
      // distance from here; exactly there when none is missing between.
      const uint64_t ahead = static_cast<uint64_t>(id) - static_cast<uint64_t>(rows_[near].id);
      if (ahead < n - near) {
        high = near + static_cast<size_t>(ahead) + 1;
        if (rows_[high - 1].id == id) {
          near = high - 1;
          return Live(near, id);
        }
      }
    }
    near = static_cast<size_t>(std::lower_bound(rows_.begin() + static_cast<std::ptrdiff_t>(low),
                                                rows_.begin() + static_cast<std::ptrdiff_t>(high), id, IdBelow) -
                               rows_.begin());
    return Live(near, id);
  }

  // Marks the row gone.
  void Erase(int64_t id) {
    const size_t at = At(id);
    if (at == rows_.size() || rows_[at].id != id || rows_[at].chunk.vault == kGone) return;
    Count(rows_[at].chunk.vault, -1);
    rows_[at].chunk = TextChunk{};
    rows_[at].chunk.vault = kGone;
    ++gone_;
  }
  // Sets the rows of a commit: rows already here change where they lie,
  // new ones are merged in after in one pass from the back (rows past the
  // last, the usual case, move nothing).
  void Put(std::vector<std::pair<int64_t, TextChunk>> rows) {
    std::vector<Row> added;
    for (auto& [id, chunk] : rows) {
      const size_t at = At(id);
      Count(chunk.vault, +1);
      if (at == rows_.size() || rows_[at].id != id) {
        added.push_back(Row{id, std::move(chunk)});
        continue;
      }
      if (rows_[at].chunk.vault == kGone) {
        --gone_;
      } else {
        Count(rows_[at].chunk.vault, -1);
      }
      rows_[at].chunk = std::move(chunk);
    }
    if (!added.empty()) {
      std::sort(added.begin(), added.end(), ById);
      const size_t n = rows_.size();
      const size_t total = n + added.size();
      rows_.resize(total);
      size_t from = n;
      size_t next = added.size();
      for (size_t to = total; next > 0; --to) {
        if (from > 0 && rows_[from - 1].id > added[next - 1].id) {
          rows_[to - 1] = std::move(rows_[--from]);
        } else {
          rows_[to - 1] = std::move(added[--next]);
        }
      }
    }
    if (gone_ > 64 && gone_ > rows_.size() / 4) DropGone();
  }

  // Whether every row here is of the vault.
  bool OnlyOf(int64_t vault) const {
    const auto it = by_vault_.find(vault);
    return it != by_vault_.end() && it->second == live_;
  }

  size_t Bytes() const {
    size_t bytes = rows_.capacity() * sizeof(Row);
    for (const Row& r : rows_) {
      if (r.chunk.location && r.chunk.location->capacity() > 15) bytes += r.chunk.location->capacity();
    }
    return bytes;
  }

 private:
  static constexpr int64_t kGone = internal::kGone;
  struct Row {
    int64_t id = 0;
    TextChunk chunk;
  };
  static bool ById(const Row& a, const Row& b) { return a.id < b.id; }
  static bool IdBelow(const Row& r, int64_t id) { return r.id < id; }

  size_t At(int64_t id) const {
    return static_cast<size_t>(std::lower_bound(rows_.begin(), rows_.end(), id, IdBelow) - rows_.begin());
  }
  const TextChunk* Live(size_t at, int64_t id) const {
    if (at >= rows_.size() || rows_[at].id != id || rows_[at].chunk.vault == kGone) return nullptr;
    return &rows_[at].chunk;
  }
  void DropGone() {
    std::erase_if(rows_, [](const Row& r) { return r.chunk.vault == kGone; });
    gone_ = 0;
  }
  void Count(int64_t vault, int64_t delta) {
    live_ += delta;
    if ((by_vault_[vault] += delta) == 0) by_vault_.erase(vault);
  }

  std::vector<Row> rows_;
  size_t gone_ = 0;
  int64_t live_ = 0;                              // rows not gone
  std::unordered_map<int64_t, int64_t> by_vault_;  // rows not gone, by vault
};

// The rows one commit changed as they stand after it, each by ascending row.
struct CoarseMemory::Delta {
  struct Chunk {
    int64_t chunk = 0;
    bool present = false;  // the chunk has a coarse row
    int64_t vault = 0;
    int64_t source = -1;  // -1 without a chunk row
    std::string bits;
    bool has_row = false;  // the chunk has a chunk row, read into text
    TextChunk text;        // its source a row, not yet a place
  };
  struct Source {
    int64_t id = 0;
    TextSource row;
  };
  struct Vault {
    int64_t id = 0;
    std::optional<std::string> identifier;  // none once gone
  };
  std::vector<Chunk> chunks;
  std::vector<Source> sources;
  std::vector<Vault> vaults;
};

// One load of the file: the coarse rows by chunk with their bits and vaults;
// every chunk and source as searches by words read them (the sources of the
// coarse rows too); the vaults' identifiers.
class CoarseMemory::Snapshot {
 public:
  base::Result<void> Load(const base::Context& ctx, platform::sqlite::DB& db);
  std::vector<int64_t> Scan(int64_t vault, std::span<const uint64_t> query, int64_t limit,
                            const std::optional<std::pair<std::string, std::string>>& prefix) const;
  size_t Bytes() const;
  // Takes the rows of delta in where they lie, at the given version.
  void Apply(const Delta& delta, int64_t version);

  uint64_t load_ = 0;      // which load made it (copies keep it)
  bool readable_ = false;  // the table was there and read
  bool texts_readable_ = false;  // the chunks, sources and vaults were read
  int64_t version_ = 0;    // the data version the rows were read at
  int64_t schema_ = 0;     // the schema version they were read at
  size_t bytes_per_row_ = 0;
  size_t words_ = 0;

  // Searches reading this snapshot now. Changed and read under the
  // memory's current_mu_, but let go of without it. A copy has none.
  struct Readers {
    Readers() = default;
    Readers(const Readers&) {}
    Readers& operator=(const Readers&) { return *this; }
    std::atomic<int64_t> count{0};
  };
  mutable Readers readers_;

 private:
  // Gone coarse rows keep their place until enough of them are dropped at
  // once.
  static constexpr int64_t kGone = internal::kGone;
  void DropGone();

  using SourceRow = TextSource;
  // The place of a source's row in source_rows_. A source that is gone
  // keeps its place, with no vault, so that no place ever moves.
  std::unordered_map<int64_t, int32_t> source_at_;
  // By ascending chunk row.
  std::vector<int64_t> chunks_;
  std::vector<int64_t> vaults_;   // the vault each coarse row carries, kGone when gone
  std::vector<uint64_t> bits_;    // words_ per chunk
  std::vector<SourceRow> source_rows_;
  size_t gone_ = 0;  // rows whose vault is kGone

  // The coarse rows in the order of their sources' paths, so that the rows
  // under a prefix are one range of it (see PathOrder); built by the first
  // search under a prefix, dropped by a change.
  struct PathOrder {
    PathOrder() = default;
    PathOrder(const PathOrder&) {}  // a copy builds its own
    PathOrder& operator=(const PathOrder&) {
      Drop();
      return *this;
    }
    void Drop() {
      built.store(false);
      places = {};
      vaults = {};
      first = {};
      rows = {};
    }
    size_t Bytes() const {
      return places.capacity() * sizeof(int32_t) + vaults.capacity() * sizeof(int64_t) +
             first.capacity() * sizeof(uint32_t) + rows.capacity() * sizeof(uint32_t);
    }
    std::mutex mu;
    std::atomic<bool> built{false};
    std::vector<int32_t> places;   // every place in source_rows_, by path, then by place
    // By position in places: its source's vault, side by side, so that a
    // scan under a prefix reads no source row but at the range's ends.
    std::vector<int64_t> vaults;
    std::vector<uint32_t> first;   // by position in places: where its rows start in rows; one more at the end
    std::vector<uint32_t> rows;    // coarse rows, grouped by places' order, each group ascending
  };
  mutable PathOrder order_;
  const PathOrder& Ordered() const;
  // Scan under a prefix: only the rows of the vault's sources whose path
  // starts with either form, found as ranges of the path order.
  std::vector<int64_t> ScanUnder(int64_t vault, std::span<const uint64_t> query, int64_t limit,
                                 const std::pair<std::string, std::string>& prefix) const;

  // Every chunk row, its source as a place in source_rows_. The coarse rows
  // keep no source of their own: a search under a prefix reads it here (see
  // Ordered).
  TextChunks texts_;
  std::map<std::string, int64_t, std::less<>> vault_rows_;  // by identifier
  // The sources present, by vault and kind, so that a count of a kind's
  // documents reads no row.
  std::map<std::pair<int64_t, std::string>, int64_t, std::less<>> kinds_;
  void CountKind(const SourceRow& row, int64_t delta);

  friend class CoarseMemory;
};

}  // namespace quorl::core::kernel::adapter::index::chunk
