// The coarse rows in memory: loading them from one snapshot of the file,
// the scan of a vault by Hamming distance, and taking a commit's rows in.
#include "core/kernel/adapter/index/chunk/coarse_memory.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>
#include <unordered_map>
#include <vector>

#include "core/kernel/adapter/index/chunk/coarse_snapshot.h"
#include "core/kernel/adapter/index/chunk/statements.h"

namespace quorl::core::kernel::adapter::index::chunk {

namespace {

using internal::AppendWords;
using internal::kSkip;
using internal::Statement;
using internal::StatementName;
using platform::sqlite::Blob;
using platform::sqlite::ForEach;

// The Hamming distance of each row in [first, last) that keep admits to the
// query, into distances (kSkip for the others), with a count per distance.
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

// Built twice: with the processor's popcount instruction where it has one.
QUORL_POPCOUNT_CLONES void VaultDistances(const uint64_t* bits, size_t words,
                                                                        const uint64_t* query, size_t rows,
                                                                        VaultKeep keep, uint16_t* distances,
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
      CountKind(s, 1);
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
      vault_rows_[std::move(identifier)] = id;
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

  QUORL_RETURN_IF_ERROR(tx.Rollback());
  version_ = version;
  readable_ = true;
  return base::Ok();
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

void CoarseMemory::Snapshot::CountKind(const SourceRow& row, int64_t delta) {
  if (!row.present) return;
  const auto key = std::make_pair(row.vault, row.kind);
  if ((kinds_[key] += delta) == 0) kinds_.erase(key);
}

void CoarseMemory::Snapshot::Apply(const Delta& delta, int64_t version) {
  order_.Drop();  // no search reads a snapshot changed in place
  for (const Delta::Source& s : delta.sources) {
    const auto at = source_at_.find(s.id);
    if (at != source_at_.end()) CountKind(source_rows_[static_cast<size_t>(at->second)], -1);
    if (!s.row.present) {
      if (at != source_at_.end()) source_rows_[static_cast<size_t>(at->second)] = SourceRow{};
      continue;
    }
    CountKind(s.row, 1);
    if (at != source_at_.end()) {
      source_rows_[static_cast<size_t>(at->second)] = s.row;
    } else {
      source_at_.emplace(s.id, static_cast<int32_t>(source_rows_.size()));
      source_rows_.push_back(s.row);
    }
  }
  for (const Delta::Vault& v : delta.vaults) {
    // The identifier it had, unless another vault has taken it since; vaults
    // are few, so finding it by row reads them all.
    std::erase_if(vault_rows_, [&](const auto& named) { return named.second == v.id; });
    if (v.identifier) vault_rows_[*v.identifier] = v.id;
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
      continue;
    }
    if (was_gone) --gone_;
    vaults_[row] = c.vault;
    put_bits(row, c.bits);
  }
  if (!added.empty()) {
    // One pass from the back: each row moves at most once, and new rows
    // past the last (the usual case) move nothing.
    const size_t n = chunks_.size();
    const size_t total = n + added.size();
    chunks_.resize(total);
    vaults_.resize(total);
    bits_.resize(total * words_);
    size_t from = n;
    size_t next = added.size();
    for (size_t to = total; next > 0; --to) {
      const size_t w = to - 1;
      if (from > 0 && chunks_[from - 1] > added[next - 1]->chunk) {
        --from;
        chunks_[w] = chunks_[from];
        vaults_[w] = vaults_[from];
        std::copy_n(bits_.begin() + static_cast<std::ptrdiff_t>(from * words_), words_,
                    bits_.begin() + static_cast<std::ptrdiff_t>(w * words_));
      } else {
        const Delta::Chunk& c = *added[--next];
        chunks_[w] = c.chunk;
        vaults_[w] = c.vault;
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
      std::copy_n(bits_.begin() + static_cast<std::ptrdiff_t>(from * words_), words_,
                  bits_.begin() + static_cast<std::ptrdiff_t>(to * words_));
    }
    ++to;
  }
  chunks_.resize(to);
  vaults_.resize(to);
  bits_.resize(to * words_);
  gone_ = 0;
}

size_t CoarseMemory::Snapshot::Bytes() const {
  size_t bytes = bits_.capacity() * sizeof(uint64_t) + chunks_.capacity() * sizeof(int64_t) +
                 vaults_.capacity() * sizeof(int64_t);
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


}  // namespace quorl::core::kernel::adapter::index::chunk
