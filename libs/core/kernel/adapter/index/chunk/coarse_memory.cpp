#include "core/kernel/adapter/index/chunk/coarse_memory.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>
#include <mutex>
#include <unordered_map>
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

struct SourceKeep {
  const int32_t* sources;
  const char* under;
  bool operator()(size_t r) const { return sources[r] >= 0 && under[sources[r]] != 0; }
};

QUORL_POPCOUNT_CLONES void VaultDistances(const uint64_t* bits, size_t words,
                                                                        const uint64_t* query, size_t rows,
                                                                        VaultKeep keep, uint16_t* distances,
                                                                        uint32_t* counts) {
  Distances(bits, words, query, rows, keep, distances, counts);
}

QUORL_POPCOUNT_CLONES void SourceDistances(const uint64_t* bits, size_t words,
                                                                         const uint64_t* query, size_t rows,
                                                                         SourceKeep keep, uint16_t* distances,
                                                                         uint32_t* counts) {
  Distances(bits, words, query, rows, keep, distances, counts);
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

// One load of the file: the rows by chunk with their bits, vaults and
// sources, and the sources' vaults and paths.
class CoarseMemory::Snapshot {
 public:
  base::Result<void> Load(const base::Context& ctx, platform::sqlite::DB& db);
  std::vector<int64_t> Scan(int64_t vault, std::span<const uint64_t> query, int64_t limit,
                            const std::optional<std::pair<std::string, std::string>>& prefix) const;
  size_t Bytes() const;

  bool readable_ = false;  // the table was there and read
  int64_t version_ = 0;    // the data version the rows were read at
  size_t bytes_per_row_ = 0;
  size_t words_ = 0;

 private:
  struct SourceRow {
    int64_t vault = 0;
    std::string path;
  };
  // By ascending chunk row.
  std::vector<int64_t> chunks_;
  std::vector<int64_t> vaults_;   // the vault each coarse row carries
  std::vector<int32_t> sources_;  // index into source_rows_, -1 without a chunk row
  std::vector<uint64_t> bits_;    // words_ per chunk
  std::vector<SourceRow> source_rows_;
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

  std::vector<int64_t> source_ids;
  {
    QUORL_ASSIGN_OR_RETURN(auto got, tx.QueryContext(ctx, Statement("coarse_sources")));
    QUORL_RETURN_IF_ERROR(ForEach(got, [&]() -> base::Result<void> {
      int64_t id = 0;
      SourceRow s;
      QUORL_RETURN_IF_ERROR(got.Scan(id, s.vault, s.path));
      source_ids.push_back(id);
      source_rows_.push_back(std::move(s));
      return base::Ok();
    }));
  }
  // Both lists are by chunk: one merge finds each coarse row's source.
  sources_.assign(chunks_.size(), -1);
  {
    QUORL_ASSIGN_OR_RETURN(auto got, tx.QueryContext(ctx, Statement("coarse_chunk_sources")));
    size_t i = 0;
    QUORL_RETURN_IF_ERROR(ForEach(got, [&]() -> base::Result<void> {
      int64_t chunk = 0;
      int64_t source = 0;
      QUORL_RETURN_IF_ERROR(got.Scan(chunk, source));
      while (i < chunks_.size() && chunks_[i] < chunk) ++i;
      if (i < chunks_.size() && chunks_[i] == chunk) {
        auto at = std::lower_bound(source_ids.begin(), source_ids.end(), source);
        if (at != source_ids.end() && *at == source) sources_[i] = static_cast<int32_t>(at - source_ids.begin());
      }
      return base::Ok();
    }));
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

void CoarseMemory::Install(std::shared_ptr<const Snapshot> snapshot) {
  std::lock_guard lock(current_mu_);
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
      if (snapshot->Load(base::Context::Background(), db_)) Install(std::move(snapshot));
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
  Install(std::move(snapshot));
  return base::Ok();
}

base::Result<std::optional<std::vector<int64_t>>> CoarseMemory::Nearest(
    const base::Context& ctx, int64_t vault, std::string_view bits, int64_t limit,
    const std::optional<std::pair<std::string, std::string>>& prefix) {
  int64_t version = 0;
  {
    std::unique_lock conn(conn_mu_, std::try_to_lock);
    if (!conn.owns_lock()) return std::optional<std::vector<int64_t>>();  // a load is running
    QUORL_ASSIGN_OR_RETURN(version, DataVersion(ctx));
  }
  const std::shared_ptr<const Snapshot> current = Current();
  if (!current || current->version_ != version) {
    StartLoad();
    return std::optional<std::vector<int64_t>>();
  }
  if (!current->readable_ || bits.size() != current->bytes_per_row_) return std::optional<std::vector<int64_t>>();
  std::vector<uint64_t> query;
  AppendWords(bits, current->words_, query);
  return current->Scan(vault, query, limit, prefix);
}

std::vector<int64_t> CoarseMemory::Snapshot::Scan(int64_t vault, std::span<const uint64_t> query, int64_t limit,
                                        const std::optional<std::pair<std::string, std::string>>& prefix) const {
  const size_t rows = chunks_.size();
  if (limit < 1 || rows == 0) return {};
  thread_local std::vector<uint16_t> distances;
  thread_local std::vector<uint32_t> counts;
  distances.resize(rows);
  counts.assign(words_ * 64 + 1, 0);
  if (prefix) {
    std::vector<char> under(source_rows_.size(), 0);
    for (size_t s = 0; s < source_rows_.size(); ++s) {
      const SourceRow& row = source_rows_[s];
      under[s] = row.vault == vault && (row.path.starts_with(prefix->first) || row.path.starts_with(prefix->second));
    }
    SourceDistances(bits_.data(), words_, query.data(), rows, SourceKeep{sources_.data(), under.data()},
                    distances.data(), counts.data());
  } else {
    VaultDistances(bits_.data(), words_, query.data(), rows, VaultKeep{vaults_.data(), vault}, distances.data(),
                   counts.data());
  }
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

size_t CoarseMemory::Snapshot::Bytes() const {
  size_t bytes = bits_.capacity() * sizeof(uint64_t) + chunks_.capacity() * sizeof(int64_t) +
                 vaults_.capacity() * sizeof(int64_t) + sources_.capacity() * sizeof(int32_t);
  for (const SourceRow& s : source_rows_) bytes += sizeof(SourceRow) + s.path.capacity();
  return bytes;
}

size_t CoarseMemory::Bytes() const {
  auto current = Current();
  return current ? current->Bytes() : 0;
}

}  // namespace quorl::core::kernel::adapter::index::chunk
