#include "core/kernel/adapter/index/chunk/coarse_memory.h"

#include <algorithm>
#include <bit>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <limits>
#include <map>
#include <numeric>

#include "base/format.h"
#include "core/kernel/adapter/index/chunk/statements.h"

namespace quorl::core::kernel::adapter::index::chunk {

namespace {

using internal::Statement;
using internal::StatementName;
using platform::sqlite::Blob;
using platform::sqlite::ForEach;

// Packed bytes as words, dimension 0 in the top bit of word 0.
void AppendWords(std::string_view packed, size_t words, std::vector<uint64_t>& out) {
  const size_t at = out.size();
  out.resize(at + words, 0);
  for (size_t i = 0; i < packed.size(); ++i) {
    out[at + i / 8] |= static_cast<uint64_t>(static_cast<uint8_t>(packed[i])) << (56 - 8 * (i % 8));
  }
}

// The Hamming distance of each row in [first, last) that keep admits to the
// query, into distances (kSkip for the others), with a count per distance.
// Built twice: with the processor's popcount instruction where it has one.
constexpr uint16_t kSkip = 0xFFFF;

template <typename Keep>
inline void Distances(const uint64_t* bits, size_t words, const uint64_t* query, size_t rows, Keep&& keep,
                      uint16_t* distances, uint32_t* counts) {
  for (size_t r = 0; r < rows; ++r) {
    if (!keep(r)) {
      distances[r] = kSkip;
      continue;
    }
    const uint64_t* row = bits + r * words;
    uint32_t d = 0;
    for (size_t w = 0; w < words; ++w) d += static_cast<uint32_t>(std::popcount(row[w] ^ query[w]));
    distances[r] = static_cast<uint16_t>(d);
    ++counts[d];
  }
}

struct VaultKeep {
  const int64_t* vaults;
  int64_t vault;
  bool operator()(size_t r) const { return vaults[r] == vault; }
};

// A popcount build beside the plain one, chosen when the program loads. The
// choice runs before ThreadSanitizer's runtime is up, where it crashes, so
// a thread-sanitized build keeps the plain one.
#if defined(__SANITIZE_THREAD__)
#define QUORL_POPCOUNT_CLONES
#else
#define QUORL_POPCOUNT_CLONES __attribute__((target_clones("popcnt", "default")))
#endif

QUORL_POPCOUNT_CLONES void VaultDistances(const uint64_t* bits, size_t words,
                                                                        const uint64_t* query, size_t rows,
                                                                        VaultKeep keep, uint16_t* distances,
                                                                        uint32_t* counts) {
  Distances(bits, words, query, rows, keep, distances, counts);
}

// The Hamming distance of each of some rows to the query, with its chunk.
QUORL_POPCOUNT_CLONES void RowDistances(const uint64_t* bits, size_t words, const uint64_t* query,
                                        const uint32_t* rows, size_t n, const int64_t* chunks,
                                        std::pair<uint16_t, int64_t>* out) {
  for (size_t i = 0; i < n; ++i) {
    const uint64_t* row = bits + static_cast<size_t>(rows[i]) * words;
    uint32_t d = 0;
    for (size_t w = 0; w < words; ++w) d += static_cast<uint32_t>(std::popcount(row[w] ^ query[w]));
    out[i] = {static_cast<uint16_t>(d), chunks[rows[i]]};
  }
}

struct CoarseRow {
  int64_t chunk;
  int64_t vault;
  size_t at;  // index of its bits in packed order
};

// Every row of the vector table read from the tables it stores them in:
// a whole storage chunk of bits and vaults at a time, where reading the
// table itself opens each row's bits on its own (about ten times slower).
// False, with nothing read, when the storage is not laid out as expected;
// the caller then reads the table itself.
bool ReadStoredRows(const base::Context& ctx, platform::sqlite::Tx& tx, std::vector<CoarseRow>& rows,
                    std::vector<uint64_t>& packed, size_t& bytes_per_row) {
  struct Storage {
    int64_t slots = 0;
    std::string bits;
    std::string vaults;
  };
  std::unordered_map<int64_t, Storage> storage;
  auto each = [&](StatementName name, auto&& take) -> bool {
    auto got = tx.QueryContext(ctx, Statement(name));
    if (!got) return false;
    return static_cast<bool>(ForEach(*got, [&]() -> base::Result<void> { return take(*got); }));
  };
  const bool read =
      each("coarse_stored_sizes",
           [&](platform::sqlite::Rows& r) -> base::Result<void> {
             int64_t id = 0;
             int64_t slots = 0;
             QUORL_RETURN_IF_ERROR(r.Scan(id, slots));
             storage[id].slots = slots;
             return base::Ok();
           }) &&
      each("coarse_stored_bits",
           [&](platform::sqlite::Rows& r) -> base::Result<void> {
             int64_t id = 0;
             Blob bits;
             QUORL_RETURN_IF_ERROR(r.Scan(id, bits));
             storage[id].bits = std::move(bits.bytes);
             return base::Ok();
           }) &&
      each("coarse_stored_vaults", [&](platform::sqlite::Rows& r) -> base::Result<void> {
        int64_t id = 0;
        Blob vaults;
        QUORL_RETURN_IF_ERROR(r.Scan(id, vaults));
        storage[id].vaults = std::move(vaults.bytes);
        return base::Ok();
      });
  if (!read) return false;
  bytes_per_row = 0;
  for (const auto& [id, s] : storage) {
    if (s.slots <= 0 || s.bits.size() % static_cast<size_t>(s.slots) != 0 ||
        s.vaults.size() != static_cast<size_t>(s.slots) * 8) {
      return false;
    }
    const size_t width = s.bits.size() / static_cast<size_t>(s.slots);
    if (bytes_per_row != 0 && width != bytes_per_row) return false;
    bytes_per_row = width;
  }
  if (bytes_per_row == 0) return false;
  const size_t words = (bytes_per_row + 7) / 8;
  bool laid_out = true;
  const bool slots_read = each("coarse_stored_slots", [&](platform::sqlite::Rows& r) -> base::Result<void> {
    int64_t chunk = 0;
    int64_t id = 0;
    int64_t slot = 0;
    QUORL_RETURN_IF_ERROR(r.Scan(chunk, id, slot));
    auto it = storage.find(id);
    if (it == storage.end() || slot < 0 || slot >= it->second.slots) {
      laid_out = false;
      return base::Fail(base::NewError("a coarse row outside its storage"));
    }
    const auto at = static_cast<size_t>(slot);
    int64_t vault = 0;
    std::memcpy(&vault, it->second.vaults.data() + at * 8, 8);
    rows.push_back(CoarseRow{chunk, vault, rows.size()});
    AppendWords(std::string_view(it->second.bits).substr(at * bytes_per_row, bytes_per_row), words, packed);
    return base::Ok();
  });
  return slots_read && laid_out;
}

}  // namespace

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
  // The vault of a row that is gone: no vault has it.
  static constexpr int64_t kGone = std::numeric_limits<int64_t>::min();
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

// One load of the file: the coarse rows by chunk with their bits, vaults and
// sources; every chunk and source as searches by words read them; the
// vaults' identifiers.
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
  // The vault of a row whose coarse row is gone: no vault has it. Gone rows
  // keep their place until enough of them are dropped at once.
  static constexpr int64_t kGone = std::numeric_limits<int64_t>::min();
  void DropGone();

  using SourceRow = TextSource;
  // The place of a source's row in source_rows_. A source that is gone
  // keeps its place, with no vault, so that no place ever moves.
  std::unordered_map<int64_t, int32_t> source_at_;
  // By ascending chunk row.
  std::vector<int64_t> chunks_;
  std::vector<int64_t> vaults_;   // the vault each coarse row carries, kGone when gone
  std::vector<int32_t> sources_;  // index into source_rows_, -1 without a chunk row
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
      first = {};
      rows = {};
    }
    size_t Bytes() const {
      return places.capacity() * sizeof(int32_t) + first.capacity() * sizeof(uint32_t) +
             rows.capacity() * sizeof(uint32_t);
    }
    std::mutex mu;
    std::atomic<bool> built{false};
    std::vector<int32_t> places;   // every place in source_rows_, by path, then by place
    std::vector<uint32_t> first;   // by position in places: where its rows start in rows; one more at the end
    std::vector<uint32_t> rows;    // coarse rows, grouped by places' order, each group ascending
  };
  mutable PathOrder order_;
  const PathOrder& Ordered() const;
  // Scan under a prefix: only the rows of the vault's sources whose path
  // starts with either form, found as ranges of the path order.
  std::vector<int64_t> ScanUnder(int64_t vault, std::span<const uint64_t> query, int64_t limit,
                                 const std::pair<std::string, std::string>& prefix) const;

  // Every chunk row, its source as a place in source_rows_.
  TextChunks texts_;
  std::map<std::string, int64_t, std::less<>> vault_rows_;  // by identifier
  std::unordered_map<int64_t, std::string> vault_names_;  // by row

  friend class CoarseMemory;
};

base::Result<int64_t> CoarseMemory::DataVersion(const base::Context& ctx) {
  int64_t version = 0;
  QUORL_RETURN_IF_ERROR(db_.QueryRowContext(ctx, Statement("coarse_version")).Scan(version));
  return version;
}

base::Result<void> CoarseMemory::Snapshot::Load(const base::Context& ctx, platform::sqlite::DB& db) {
  QUORL_ASSIGN_OR_RETURN(auto tx, db.BeginTx(ctx, {.read_only = true}));
  // The version is read inside the transaction, so it names the snapshot
  // that every row below comes from.
  int64_t version = 0;
  QUORL_RETURN_IF_ERROR(tx.QueryRowContext(ctx, Statement("coarse_version")).Scan(version));
  QUORL_RETURN_IF_ERROR(tx.QueryRowContext(ctx, Statement("coarse_schema")).Scan(schema_));

  {
    QUORL_ASSIGN_OR_RETURN(auto got, tx.QueryContext(ctx, Statement("coarse_sources")));
    QUORL_RETURN_IF_ERROR(ForEach(got, [&]() -> base::Result<void> {
      int64_t id = 0;
      SourceRow s;
      s.present = true;
      QUORL_RETURN_IF_ERROR(got.Take(id, s.vault, s.path, s.kind, s.producer, s.content_hash));
      source_at_.emplace(id, static_cast<int32_t>(source_rows_.size()));
      source_rows_.push_back(std::move(s));
      return base::Ok();
    }));
  }
  {
    QUORL_ASSIGN_OR_RETURN(auto got, tx.QueryContext(ctx, Statement("coarse_vaults")));
    QUORL_RETURN_IF_ERROR(ForEach(got, [&]() -> base::Result<void> {
      int64_t id = 0;
      std::string identifier;
      QUORL_RETURN_IF_ERROR(got.Take(id, identifier));
      vault_rows_[identifier] = id;
      vault_names_[id] = std::move(identifier);
      return base::Ok();
    }));
  }
  {
    std::vector<std::pair<int64_t, TextChunk>> texts;
    QUORL_ASSIGN_OR_RETURN(auto got, tx.QueryContext(ctx, Statement("coarse_chunks")));
    QUORL_RETURN_IF_ERROR(ForEach(got, [&]() -> base::Result<void> {
      int64_t id = 0;
      int64_t source = 0;
      TextChunk c;
      QUORL_RETURN_IF_ERROR(got.Take(id, c.vault, source, c.start, c.length, c.parent, c.location));
      const auto at = source_at_.find(source);
      c.source = at == source_at_.end() ? -1 : at->second;
      texts.emplace_back(id, std::move(c));
      return base::Ok();
    }));
    texts_.Load(std::move(texts));
  }
  texts_readable_ = true;

  std::vector<CoarseRow> rows;
  std::vector<uint64_t> packed;
  bool table_read = ReadStoredRows(ctx, tx, rows, packed, bytes_per_row_);
  words_ = (bytes_per_row_ + 7) / 8;
  if (!table_read) {
    rows.clear();
    packed.clear();
    bytes_per_row_ = 0;
  }
  if (!table_read) {
    if (auto got = tx.QueryContext(ctx, Statement("coarse_rows")); got) {
    auto read = ForEach(*got, [&]() -> base::Result<void> {
      int64_t chunk = 0;
      int64_t vault = 0;
      Blob bits;
      QUORL_RETURN_IF_ERROR(got->Scan(chunk, vault, bits));
      if (rows.empty()) {
        bytes_per_row_ = bits.bytes.size();
        words_ = (bytes_per_row_ + 7) / 8;
      }
      if (bits.bytes.size() != bytes_per_row_) return base::Fail(base::NewError("coarse rows of different widths"));
      rows.push_back(CoarseRow{chunk, vault, rows.size()});
      AppendWords(bits.bytes, words_, packed);
      return base::Ok();
    });
    table_read = static_cast<bool>(read);
    }
  }
  // Distances are kept in 16 bits.
  if (!table_read || rows.empty() || words_ * 64 >= kSkip) {
    // No table, or nothing that tells its width: SQL answers.
    version_ = version;
    return tx.Rollback();
  }
  // By chunk, so that a scan meets equal distances in the order they rank.
  if (!std::is_sorted(rows.begin(), rows.end(), [](const CoarseRow& a, const CoarseRow& b) { return a.chunk < b.chunk; })) {
    std::sort(rows.begin(), rows.end(), [](const CoarseRow& a, const CoarseRow& b) { return a.chunk < b.chunk; });
  }
  chunks_.reserve(rows.size());
  vaults_.reserve(rows.size());
  bits_.resize(rows.size() * words_);
  for (size_t i = 0; i < rows.size(); ++i) {
    chunks_.push_back(rows[i].chunk);
    vaults_.push_back(rows[i].vault);
    std::copy_n(packed.begin() + static_cast<std::ptrdiff_t>(rows[i].at * words_), words_,
                bits_.begin() + static_cast<std::ptrdiff_t>(i * words_));
  }
  rows = {};
  packed = {};

  sources_.assign(chunks_.size(), -1);
  for (size_t i = 0; i < chunks_.size(); ++i) {
    if (const TextChunk* c = texts_.Find(chunks_[i])) sources_[i] = c->source;
  }
  QUORL_RETURN_IF_ERROR(tx.Rollback());
  version_ = version;
  readable_ = true;
  return base::Ok();
}

CoarseMemory::~CoarseMemory() {
  std::lock_guard lock(loader_mu_);
  if (loader_.joinable()) loader_.join();
}

std::shared_ptr<const CoarseMemory::Snapshot> CoarseMemory::Current() const {
  std::lock_guard lock(current_mu_);
  return current_;
}

CoarseMemory::Held CoarseMemory::Hold() const {
  std::lock_guard lock(current_mu_);
  if (current_) current_->readers_.count.fetch_add(1, std::memory_order_relaxed);
  return Held(current_);
}

CoarseMemory::Held::~Held() {
  // Release: what this search read happens before a commit that finds no
  // reader and changes the rows in place.
  if (snapshot_) snapshot_->readers_.count.fetch_sub(1, std::memory_order_release);
}

CoarseMemory::Held& CoarseMemory::Held::operator=(Held&& other) noexcept {
  if (this != &other) {
    if (snapshot_) snapshot_->readers_.count.fetch_sub(1, std::memory_order_release);
    snapshot_ = std::move(other.snapshot_);
  }
  return *this;
}

std::optional<std::vector<int64_t>> CoarseMemory::Held::Nearest(
    int64_t vault, std::string_view bits, int64_t limit,
    const std::optional<std::pair<std::string, std::string>>& prefix) const {
  if (!snapshot_ || !snapshot_->readable_ || bits.size() != snapshot_->bytes_per_row_) return std::nullopt;
  std::vector<uint64_t> query;
  AppendWords(bits, snapshot_->words_, query);
  return snapshot_->Scan(vault, query, limit, prefix);
}

std::optional<int64_t> CoarseMemory::Held::VaultRow(std::string_view identifier) const {
  const auto it = snapshot_->vault_rows_.find(identifier);
  if (it == snapshot_->vault_rows_.end()) return std::nullopt;
  return it->second;
}

const CoarseMemory::TextChunk* CoarseMemory::Held::Chunk(int64_t chunk) const {
  return snapshot_->texts_.Find(chunk);
}

const CoarseMemory::TextChunk* CoarseMemory::Held::Chunk(int64_t chunk, size_t& near) const {
  return snapshot_->texts_.Find(chunk, near);
}

bool CoarseMemory::Held::OnlyOf(int64_t vault) const { return snapshot_->texts_.OnlyOf(vault); }

const CoarseMemory::TextSource* CoarseMemory::Held::Source(int32_t place) const {
  if (place < 0 || static_cast<size_t>(place) >= snapshot_->source_rows_.size()) return nullptr;
  const TextSource& s = snapshot_->source_rows_[static_cast<size_t>(place)];
  return s.present ? &s : nullptr;
}

namespace {

// How long a search waits for the connection that tells the data version
// while another search or a commit uses it; a load holds it far longer.
constexpr auto kVersionWait = std::chrono::milliseconds(2);

}  // namespace

std::optional<CoarseMemory::WordReader> CoarseMemory::ReadWords(const base::Context& ctx) {
  if (!words_) return std::nullopt;
  std::unique_lock lock(words_mu_, std::defer_lock);
  if (!lock.try_lock_for(kVersionWait)) return std::nullopt;
  Held held = Hold();
  if (!held.snapshot_) {
    StartLoad();
    return std::nullopt;
  }
  if (!held.snapshot_->texts_readable_) return std::nullopt;
  if (!verified_version_ || verified_load_ != held.snapshot_->load_) {
    if (!Verify(ctx, held)) return std::nullopt;
  }
  return WordReader(this, std::move(lock), std::move(held));
}

bool CoarseMemory::Verify(const base::Context& ctx, const Held& held) {
  verified_version_.reset();
  std::unique_lock conn(conn_mu_, std::defer_lock);
  if (!conn.try_lock_for(kVersionWait)) return false;
  auto before = DataVersion(ctx);
  if (!before) return false;
  if (held.snapshot_->version_ != *before) {
    // An own commit under way brings the memory up to date when it ends.
    if (!own_committing_.load()) StartLoad();
    return false;
  }
  int64_t tables = 0;
  int64_t words = 0;
  if (!words_.QueryRowContext(ctx, Statement("words_version")).Scan(tables, words)) return false;
  // No commit between the two looks: the words connection read the file
  // the memory holds.
  auto after = DataVersion(ctx);
  if (!after || *after != *before) return false;
  verified_version_ = words;
  verified_load_ = held.snapshot_->load_;
  return true;
}

void CoarseMemory::Close() {
  std::lock_guard lock(words_mu_);
  if (words_) (void)words_.Close();
}

void CoarseMemory::Install(std::shared_ptr<Snapshot> snapshot) {
  std::lock_guard lock(current_mu_);
  snapshot->load_ = ++installed_;
  current_ = std::move(snapshot);
}

void CoarseMemory::StartLoad() {
  std::lock_guard lock(loader_mu_);
  if (loading_.load()) return;
  if (loader_.joinable()) loader_.join();
  loading_ = true;
  loader_ = std::thread([this] {
    {
      std::lock_guard conn(conn_mu_);
      auto snapshot = std::make_shared<Snapshot>();
      // A failure leaves the memory as it was; the next search tries again.
      if (snapshot->Load(base::Context::Background(), db_)) {
        ++loads_;
        Install(std::move(snapshot));
      }
    }
    loading_ = false;
  });
}

base::Result<void> CoarseMemory::Refresh(const base::Context& ctx) {
  std::lock_guard conn(conn_mu_);
  QUORL_ASSIGN_OR_RETURN(const int64_t version, DataVersion(ctx));
  if (auto current = Current(); current && current->version_ == version) return base::Ok();
  auto snapshot = std::make_shared<Snapshot>();
  if (auto loaded = snapshot->Load(ctx, db_); !loaded) {
    return base::Fail(base::Errorf("load the coarse bits: %w", loaded.error()));
  }
  ++loads_;
  Install(std::move(snapshot));
  return base::Ok();
}

base::Result<std::optional<std::vector<int64_t>>> CoarseMemory::Nearest(
    const base::Context& ctx, int64_t vault, std::string_view bits, int64_t limit,
    const std::optional<std::pair<std::string, std::string>>& prefix) {
  int64_t version = 0;
  {
    std::unique_lock conn(conn_mu_, std::defer_lock);
    if (!conn.try_lock_for(kVersionWait)) return std::optional<std::vector<int64_t>>();  // a load is running
    QUORL_ASSIGN_OR_RETURN(version, DataVersion(ctx));
  }
  const Held held = Hold();
  if (!held.snapshot_ || held.snapshot_->version_ != version) {
    // An own commit under way brings the memory up to date when it ends.
    if (!own_committing_.load()) StartLoad();
    return std::optional<std::vector<int64_t>>();
  }
  return held.Nearest(vault, bits, limit, prefix);
}

const CoarseMemory::Snapshot::PathOrder& CoarseMemory::Snapshot::Ordered() const {
  if (order_.built.load(std::memory_order_acquire)) return order_;
  std::lock_guard lock(order_.mu);
  if (order_.built.load(std::memory_order_relaxed)) return order_;
  const size_t places = source_rows_.size();
  order_.places.resize(places);
  std::iota(order_.places.begin(), order_.places.end(), 0);
  std::sort(order_.places.begin(), order_.places.end(), [&](int32_t a, int32_t b) {
    const int c = source_rows_[static_cast<size_t>(a)].path.compare(source_rows_[static_cast<size_t>(b)].path);
    return c < 0 || (c == 0 && a < b);
  });
  // A counting sort of the rows by their source's position: each group
  // keeps the rows' ascending order.
  std::vector<uint32_t> position(places);
  for (size_t p = 0; p < places; ++p) position[static_cast<size_t>(order_.places[p])] = static_cast<uint32_t>(p);
  order_.first.assign(places + 1, 0);
  for (const int32_t s : sources_) {
    if (s >= 0 && static_cast<size_t>(s) < places) ++order_.first[position[static_cast<size_t>(s)] + 1];
  }
  for (size_t p = 0; p < places; ++p) order_.first[p + 1] += order_.first[p];
  order_.rows.resize(order_.first[places]);
  std::vector<uint32_t> next(order_.first.begin(), order_.first.end() - 1);
  for (size_t r = 0; r < sources_.size(); ++r) {
    const int32_t s = sources_[r];
    if (s >= 0 && static_cast<size_t>(s) < places) order_.rows[next[position[static_cast<size_t>(s)]]++] = static_cast<uint32_t>(r);
  }
  order_.built.store(true, std::memory_order_release);
  return order_;
}

std::vector<int64_t> CoarseMemory::Snapshot::ScanUnder(int64_t vault, std::span<const uint64_t> query, int64_t limit,
                                                       const std::pair<std::string, std::string>& prefix) const {
  const PathOrder& order = Ordered();
  // The positions of the paths that start with a prefix: one range of the
  // path order, from the first path not below it.
  auto range = [&](const std::string& p) {
    const auto from = std::lower_bound(order.places.begin(), order.places.end(), p, [&](int32_t place, const std::string& v) {
      return source_rows_[static_cast<size_t>(place)].path < v;
    });
    auto to = from;
    while (to != order.places.end() && source_rows_[static_cast<size_t>(*to)].path.starts_with(p)) ++to;
    return std::make_pair(static_cast<size_t>(from - order.places.begin()), static_cast<size_t>(to - order.places.begin()));
  };
  std::pair<size_t, size_t> ranges[2] = {range(prefix.first), {0, 0}};
  if (prefix.second != prefix.first) {
    ranges[1] = range(prefix.second);
    // Nested forms give overlapping ranges: read each position once.
    if (ranges[1].first < ranges[0].second && ranges[0].first < ranges[1].second) {
      ranges[0] = {std::min(ranges[0].first, ranges[1].first), std::max(ranges[0].second, ranges[1].second)};
      ranges[1] = {0, 0};
    }
  }
  // Every row under the prefix with its distance; the nearest by distance,
  // ties by ascending chunk, are the scan's.
  thread_local std::vector<std::pair<uint16_t, int64_t>> near;
  near.clear();
  for (const auto& [from, to] : ranges) {
    for (size_t p = from; p < to; ++p) {
      const auto place = static_cast<size_t>(order.places[p]);
      if (source_rows_[place].vault != vault) continue;
      const size_t at = near.size();
      const size_t n = order.first[p + 1] - order.first[p];
      near.resize(at + n);
      RowDistances(bits_.data(), words_, query.data(), order.rows.data() + order.first[p], n, chunks_.data(),
                   near.data() + at);
    }
  }
  const auto k = std::min(near.size(), static_cast<size_t>(limit));
  if (k < near.size()) std::nth_element(near.begin(), near.begin() + static_cast<std::ptrdiff_t>(k), near.end());
  std::sort(near.begin(), near.begin() + static_cast<std::ptrdiff_t>(k));
  std::vector<int64_t> ids;
  ids.reserve(k);
  for (size_t i = 0; i < k; ++i) ids.push_back(near[i].second);
  return ids;
}

std::vector<int64_t> CoarseMemory::Snapshot::Scan(int64_t vault, std::span<const uint64_t> query, int64_t limit,
                                        const std::optional<std::pair<std::string, std::string>>& prefix) const {
  const size_t rows = chunks_.size();
  if (limit < 1 || rows == 0) return {};
  if (prefix) return ScanUnder(vault, query, limit, *prefix);
  thread_local std::vector<uint16_t> distances;
  thread_local std::vector<uint32_t> counts;
  distances.resize(rows);
  counts.assign(words_ * 64 + 1, 0);
  VaultDistances(bits_.data(), words_, query.data(), rows, VaultKeep{vaults_.data(), vault}, distances.data(),
                 counts.data());
  // The distance of the k-th nearest, and how many at it are taken: rows
  // meet in chunk order, so the first ones at that distance are the ones
  // its ties rank first.
  const uint64_t k = static_cast<uint64_t>(limit);
  uint64_t below = 0;
  size_t cut = 0;
  for (; cut < counts.size(); ++cut) {
    if (below + counts[cut] >= k) break;
    below += counts[cut];
  }
  uint64_t at_cut = cut < counts.size() ? k - below : 0;
  std::vector<std::pair<uint16_t, int64_t>> near;
  near.reserve(static_cast<size_t>(std::min<uint64_t>(k, rows)));
  for (size_t r = 0; r < rows; ++r) {
    const uint16_t d = distances[r];
    if (d == kSkip || d > cut) continue;
    if (d == cut) {
      if (at_cut == 0) continue;
      --at_cut;
    }
    near.emplace_back(d, chunks_[r]);
  }
  std::sort(near.begin(), near.end());
  std::vector<int64_t> ids;
  ids.reserve(near.size());
  for (const auto& n : near) ids.push_back(n.second);
  return ids;
}

void CoarseMemory::Snapshot::Apply(const Delta& delta, int64_t version) {
  order_.Drop();  // no search reads a snapshot changed in place
  for (const Delta::Source& s : delta.sources) {
    const auto at = source_at_.find(s.id);
    if (!s.row.present) {
      if (at != source_at_.end()) source_rows_[static_cast<size_t>(at->second)] = SourceRow{};
      continue;
    }
    if (at != source_at_.end()) {
      source_rows_[static_cast<size_t>(at->second)] = s.row;
    } else {
      source_at_.emplace(s.id, static_cast<int32_t>(source_rows_.size()));
      source_rows_.push_back(s.row);
    }
  }
  for (const Delta::Vault& v : delta.vaults) {
    if (const auto old = vault_names_.find(v.id); old != vault_names_.end()) {
      if (const auto by_name = vault_rows_.find(old->second); by_name != vault_rows_.end() && by_name->second == v.id) {
        vault_rows_.erase(by_name);
      }
      vault_names_.erase(old);
    }
    if (v.identifier) {
      vault_rows_[*v.identifier] = v.id;
      vault_names_[v.id] = *v.identifier;
    }
  }
  auto source_of = [&](int64_t source) -> int32_t {
    const auto at = source_at_.find(source);
    return at == source_at_.end() ? -1 : at->second;
  };
  std::vector<std::pair<int64_t, TextChunk>> texts;
  for (const Delta::Chunk& c : delta.chunks) {
    if (!c.has_row) {
      texts_.Erase(c.chunk);
      continue;
    }
    TextChunk& text = texts.emplace_back(c.chunk, c.text).second;
    text.source = source_of(c.source);
  }
  texts_.Put(std::move(texts));
  auto put_bits = [&](size_t row, std::string_view packed) {
    uint64_t* out = bits_.data() + row * words_;
    std::fill_n(out, words_, 0);
    for (size_t i = 0; i < packed.size(); ++i) {
      out[i / 8] |= static_cast<uint64_t>(static_cast<uint8_t>(packed[i])) << (56 - 8 * (i % 8));
    }
  };
  // Rows already here change where they lie; new ones are merged in after.
  std::vector<const Delta::Chunk*> added;
  for (const Delta::Chunk& c : delta.chunks) {
    const auto it = std::lower_bound(chunks_.begin(), chunks_.end(), c.chunk);
    if (it == chunks_.end() || *it != c.chunk) {
      if (c.present) added.push_back(&c);
      continue;
    }
    const auto row = static_cast<size_t>(it - chunks_.begin());
    const bool was_gone = vaults_[row] == kGone;
    if (!c.present) {
      if (!was_gone) ++gone_;
      vaults_[row] = kGone;
      sources_[row] = -1;
      continue;
    }
    if (was_gone) --gone_;
    vaults_[row] = c.vault;
    sources_[row] = source_of(c.source);
    put_bits(row, c.bits);
  }
  if (!added.empty()) {
    // One pass from the back: each row moves at most once, and new rows
    // past the last (the usual case) move nothing.
    const size_t n = chunks_.size();
    const size_t total = n + added.size();
    chunks_.resize(total);
    vaults_.resize(total);
    sources_.resize(total);
    bits_.resize(total * words_);
    size_t from = n;
    size_t next = added.size();
    for (size_t to = total; next > 0; --to) {
      const size_t w = to - 1;
      if (from > 0 && chunks_[from - 1] > added[next - 1]->chunk) {
        --from;
        chunks_[w] = chunks_[from];
        vaults_[w] = vaults_[from];
        sources_[w] = sources_[from];
        std::copy_n(bits_.begin() + static_cast<std::ptrdiff_t>(from * words_), words_,
                    bits_.begin() + static_cast<std::ptrdiff_t>(w * words_));
      } else {
        const Delta::Chunk& c = *added[--next];
        chunks_[w] = c.chunk;
        vaults_[w] = c.vault;
        sources_[w] = source_of(c.source);
        put_bits(w, c.bits);
      }
    }
  }
  if (gone_ > 64 && gone_ > chunks_.size() / 4) DropGone();
  version_ = version;
}

void CoarseMemory::Snapshot::DropGone() {
  size_t to = 0;
  for (size_t from = 0; from < chunks_.size(); ++from) {
    if (vaults_[from] == kGone) continue;
    if (to != from) {
      chunks_[to] = chunks_[from];
      vaults_[to] = vaults_[from];
      sources_[to] = sources_[from];
      std::copy_n(bits_.begin() + static_cast<std::ptrdiff_t>(from * words_), words_,
                  bits_.begin() + static_cast<std::ptrdiff_t>(to * words_));
    }
    ++to;
  }
  chunks_.resize(to);
  vaults_.resize(to);
  sources_.resize(to);
  bits_.resize(to * words_);
  gone_ = 0;
}

namespace {

// Beyond this many changed rows a commit is read again whole, in the
// background, rather than row by row on the writer's time.
constexpr size_t kMaxUpdateRows = 4096;

}  // namespace

void CoarseMemory::RowChanged(std::string_view table, int64_t row) {
  // Rows of the vector table are rows of its row table; chunks carry their
  // sources, sources their vaults and paths.
  std::unordered_set<int64_t>* rows = nullptr;
  if (table == "chunks_vec_rowids" || table == "chunks") {
    rows = &own_chunks_;
  } else if (table == "sources") {
    rows = &own_sources_;
  } else if (table == "vaults") {
    rows = &own_vaults_;
  } else {
    return;
  }
  std::lock_guard lock(own_mu_);
  if (own_overflow_) return;
  rows->insert(row);
  if (own_chunks_.size() + own_sources_.size() + own_vaults_.size() > kMaxUpdateRows) {
    // Too many to read one by one: the commit will count as anyone's.
    own_overflow_ = true;
    own_chunks_.clear();
    own_sources_.clear();
    own_vaults_.clear();
  }
}

void CoarseMemory::Committing() {
  std::lock_guard lock(own_mu_);
  own_base_.reset();
  const std::shared_ptr<const Snapshot> current = Current();
  if (!current || (!current->readable_ && !current->texts_readable_)) return;
  // The write lock is held, so the data version read now is the file's as
  // the commit begins; a memory of that version is the file.
  std::unique_lock conn(conn_mu_, std::defer_lock);
  if (!conn.try_lock_for(kVersionWait)) return;  // a load is running
  own_committing_ = true;
  auto version = DataVersion(base::Context::Background());
  if (version && *version == current->version_) {
    own_base_ = current;
  } else {
    own_committing_ = false;
  }
}

void CoarseMemory::Settled(bool committed, const std::function<base::Result<bool>()>& alone) {
  std::shared_ptr<const Snapshot> base;
  std::vector<int64_t> chunks;
  std::vector<int64_t> sources;
  std::vector<int64_t> vaults;
  {
    std::lock_guard lock(own_mu_);
    base = std::move(own_base_);
    own_base_.reset();
    if (!committed) {
      // The transaction goes on; its rows stay noted.
      own_committing_ = false;
      return;
    }
    if (own_overflow_) base.reset();
    chunks.assign(own_chunks_.begin(), own_chunks_.end());
    sources.assign(own_sources_.begin(), own_sources_.end());
    vaults.assign(own_vaults_.begin(), own_vaults_.end());
    own_chunks_.clear();
    own_sources_.clear();
    own_vaults_.clear();
    own_overflow_ = false;
  }
  if (base) {
    std::sort(chunks.begin(), chunks.end());
    std::sort(sources.begin(), sources.end());
    std::sort(vaults.begin(), vaults.end());
    std::unique_lock conn(conn_mu_, std::defer_lock);
    if (conn.try_lock_for(kVersionWait)) {
      if (auto read = Update(base::Context::Background(), base, chunks, sources, vaults, alone)) {
        std::lock_guard lock(current_mu_);
        if (current_ == base) {
          // Acquire: pairs with a search's letting go, so its reads are
          // over before the rows change under it.
          if (current_->readers_.count.load(std::memory_order_acquire) == 0) {
            current_->Apply(read->first, read->second);
          } else {
            auto next = std::make_shared<Snapshot>(*current_);
            next->Apply(read->first, read->second);
            current_ = std::move(next);
            ++copies_;
          }
          ++updates_;
        }
      }
    }
  }
  own_committing_ = false;
}

void CoarseMemory::RolledBack() {
  std::lock_guard lock(own_mu_);
  own_chunks_.clear();
  own_sources_.clear();
  own_vaults_.clear();
  own_overflow_ = false;
  own_base_.reset();
  own_committing_ = false;
}

std::optional<std::pair<CoarseMemory::Delta, int64_t>> CoarseMemory::Update(
    const base::Context& ctx, const std::shared_ptr<const Snapshot>& base, const std::vector<int64_t>& chunks,
    const std::vector<int64_t>& sources, const std::vector<int64_t>& vaults,
    const std::function<base::Result<bool>()>& alone) {
  auto read = [&]() -> base::Result<std::pair<Delta, int64_t>> {
    QUORL_ASSIGN_OR_RETURN(auto tx, db_.BeginTx(ctx, {.read_only = true}));
    int64_t version = 0;
    int64_t schema = 0;
    QUORL_RETURN_IF_ERROR(tx.QueryRowContext(ctx, Statement("coarse_version")).Scan(version));
    QUORL_RETURN_IF_ERROR(tx.QueryRowContext(ctx, Statement("coarse_schema")).Scan(schema));
    if (schema != base->schema_) return base::Fail(base::NewError("the schema changed"));
    Delta delta;
    for (const int64_t id : sources) {
      Delta::Source& s = delta.sources.emplace_back();
      s.id = id;
      auto got = tx.QueryRowContext(ctx, Statement("coarse_source"), {id})
                     .Get<int64_t, std::string, std::string, std::string, std::string>();
      if (!got) return base::Fail(got.error());
      auto& row = *got;
      if (row) {
        s.row.present = true;
        std::tie(s.row.vault, s.row.path, s.row.kind, s.row.producer, s.row.content_hash) = std::move(*row);
      }
    }
    for (const int64_t id : vaults) {
      Delta::Vault& v = delta.vaults.emplace_back();
      v.id = id;
      QUORL_ASSIGN_OR_RETURN(v.identifier, tx.QueryRowContext(ctx, Statement("coarse_vault"), {id}).Get<std::string>());
    }
    for (const int64_t id : chunks) {
      Delta::Chunk& c = delta.chunks.emplace_back();
      c.chunk = id;
      auto text = tx.QueryRowContext(ctx, Statement("coarse_chunk"), {id})
                      .Get<int64_t, int64_t, int64_t, int64_t, std::optional<int64_t>, std::optional<std::string>>();
      if (!text) return base::Fail(text.error());
      if (*text) {
        c.has_row = true;
        std::tie(c.text.vault, c.source, c.text.start, c.text.length, c.text.parent, c.text.location) =
            std::move(**text);
      }
      auto got = tx.QueryRowContext(ctx, Statement("coarse_row"), {id}).Get<int64_t, Blob>();
      if (!got) return base::Fail(got.error());
      auto& row = *got;
      if (!row) continue;
      if (std::get<1>(*row).bytes.size() != base->bytes_per_row_) {
        return base::Fail(base::NewError("a coarse row of another width"));
      }
      c.present = true;
      c.vault = std::get<0>(*row);
      c.bits = std::move(std::get<1>(*row).bytes);
    }
    QUORL_RETURN_IF_ERROR(tx.Rollback());
    return std::make_pair(std::move(delta), version);
  };
  auto got = read();
  if (!got) return std::nullopt;
  // Asked after the rows were read: when nobody else committed since the
  // commit began, they are the file as the commit left it.
  auto only_ours = alone();
  if (!only_ours || !*only_ours) return std::nullopt;
  return std::move(*got);
}

size_t CoarseMemory::Snapshot::Bytes() const {
  size_t bytes = bits_.capacity() * sizeof(uint64_t) + chunks_.capacity() * sizeof(int64_t) +
                 vaults_.capacity() * sizeof(int64_t) + sources_.capacity() * sizeof(int32_t);
  for (const SourceRow& s : source_rows_) {
    bytes += sizeof(SourceRow) + s.path.capacity() + s.kind.capacity() + s.producer.capacity() +
             s.content_hash.capacity();
  }
  {
    std::lock_guard lock(order_.mu);
    bytes += order_.Bytes();
  }
  return bytes + texts_.Bytes();
}

size_t CoarseMemory::Bytes() const {
  // Under the lock: a commit may be changing the rows in place.
  std::lock_guard lock(current_mu_);
  return current_ ? current_->Bytes() : 0;
}

}  // namespace quorl::core::kernel::adapter::index::chunk
