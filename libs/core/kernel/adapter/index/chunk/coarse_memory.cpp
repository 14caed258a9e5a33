/*
 * Answers searches from a shared in-memory snapshot, and gives no answer when that snapshot is not
 * known to match the database file. Nearest reads the file's data version, then holds the snapshot
 * and compares the two; ReadWords does so through Verify, which also ties in the version seen by a
 * second connection. A Held counts as a reader for as long as it lives, and a commit changes rows
 * in place only when it counts no reader. Where both locks are needed, words_mu_ is taken before
 * conn_mu_.
 */
#include "core/kernel/adapter/index/chunk/coarse_memory.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "core/kernel/adapter/index/chunk/coarse_snapshot.h"
#include "core/kernel/adapter/index/chunk/statements.h"

namespace quorl::core::kernel::adapter::index::chunk {

namespace {

using internal::AppendWords;
using internal::kVersionWait;
using internal::Statement;

}  // namespace

// The caller holds conn_mu_. The number compares only with versions read on this same connection,
// as the snapshot's version_ is.
base::Result<int64_t> CoarseMemory::DataVersion(const base::Context& ctx) {
  int64_t version = 0;
  QUORL_RETURN_IF_ERROR(db_.QueryRowContext(ctx, Statement("coarse_version")).Scan(version));
  return version;
}

// The loader thread uses this object's members, so it must end before they go. It never takes
// loader_mu_, so joining under that lock cannot deadlock.
CoarseMemory::~CoarseMemory() {
  std::lock_guard lock(loader_mu_);
  if (loader_.joinable()) loader_.join();
}

// Shares ownership without counting as a reader, so a commit may still change the rows in place
// behind this pointer; scans go through Hold.
std::shared_ptr<const CoarseMemory::Snapshot> CoarseMemory::Current() const {
  std::lock_guard lock(current_mu_);
  return current_;
}

CoarseMemory::Held CoarseMemory::Hold() const {
  std::lock_guard lock(current_mu_);
  // Counted under current_mu_, the lock a commit holds while it checks the count and changes rows,
  // so no reader can slip in between; relaxed order is therefore enough.
  if (current_) current_->readers_.count.fetch_add(1, std::memory_order_relaxed);
  return Held(current_);
}

CoarseMemory::Held::~Held() {
  // Release: what this search read happens before a commit that finds no
  // reader and changes the rows in place.
  if (snapshot_) snapshot_->readers_.count.fetch_sub(1, std::memory_order_release);
}

// Lets go of the old snapshot before taking the other's count along with its pointer. The
// moved-from Held is left null, so its destructor does not count down a second time.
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
  // No value means the memory cannot answer; an empty list means it found no candidates.
  if (!snapshot_ || !snapshot_->readable_ || bits.size() != snapshot_->bytes_per_row_) return std::nullopt;
  std::vector<uint64_t> query;
  AppendWords(bits, snapshot_->words_, query);
  return snapshot_->Scan(vault, query, limit, prefix);
}

// Like the lookups below, needs a Held that has a snapshot, as the one in a WordReader does.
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

int64_t CoarseMemory::Held::CountKinds(int64_t vault, std::span<const std::string> kinds, int64_t limit) const {
  int64_t count = 0;
  for (size_t i = 0; i < kinds.size(); ++i) {
    // A kind named twice is one kind, as IN reads it.
    if (std::find(kinds.begin(), kinds.begin() + static_cast<std::ptrdiff_t>(i), kinds[i]) !=
        kinds.begin() + static_cast<std::ptrdiff_t>(i)) {
      continue;
    }
    const auto it = snapshot_->kinds_.find(std::make_pair(vault, kinds[i]));
    if (it != snapshot_->kinds_.end()) count += it->second;
  }
  // With 2 sources of kind a and 3 of kind b, the kinds a, b, a count 5; a limit of 4 gives 4, and
  // a limit of 0 gives 0.
  return limit >= 0 ? std::min(count, limit) : count;
}

// The pointer leads into the snapshot, so it is good only while this Held lives.
const CoarseMemory::TextSource* CoarseMemory::Held::Source(int32_t place) const {
  if (place < 0 || static_cast<size_t>(place) >= snapshot_->source_rows_.size()) return nullptr;
  const TextSource& s = snapshot_->source_rows_[static_cast<size_t>(place)];
  return s.present ? &s : nullptr;
}

std::optional<CoarseMemory::WordReader> CoarseMemory::ReadWords(const base::Context& ctx) {
  if (!words_) return std::nullopt;
  // A free connection is taken without reading the clock for a deadline.
  std::unique_lock lock(words_mu_, std::try_to_lock);
  if (!lock.owns_lock() && !lock.try_lock_for(kVersionWait)) return std::nullopt;
  Held held = Hold();
  if (!held.snapshot_) {
    StartLoad();
    return std::nullopt;
  }
  if (!held.snapshot_->texts_readable_) return std::nullopt;
  // A match found earlier for this load is reused without a query. A commit made since shows when
  // the caller passes its statement's version to WordReader::Current.
  if (!verified_version_ || verified_load_ != held.snapshot_->load_) {
    if (!Verify(ctx, held)) return std::nullopt;
  }
  // The lock moves into the reader, keeping the connection and the verified fields its own until
  // it is destroyed.
  return WordReader(this, std::move(lock), std::move(held));
}

bool CoarseMemory::Verify(const base::Context& ctx, const Held& held) {
  // Cleared first, so that every early return leaves nothing verified. The caller holds words_mu_,
  // which guards these fields.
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
  // The two connections' numbers do not compare with each other. If db_ reads 5, words_ reads 12
  // and db_ reads 5 again, 12 is kept as the words connection's number for the state the snapshot
  // calls 5.
  if (!after || *after != *before) return false;
  verified_version_ = words;
  verified_load_ = held.snapshot_->load_;
  return true;
}

// Waits until a living WordReader lets go of the connection, so the thread that has one must
// destroy it first.
void CoarseMemory::Close() {
  std::lock_guard lock(words_mu_);
  if (words_) (void)words_.Close();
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
  // Held only after the version was read and conn_mu_ released, so the scan does not keep the
  // connection busy. If a commit was taken in between, say version 7 read and 8 held, the numbers
  // differ and no answer is given.
  const Held held = Hold();
  if (!held.snapshot_ || held.snapshot_->version_ != version) {
    // An own commit under way brings the memory up to date when it ends.
    if (!own_committing_.load()) StartLoad();
    return std::optional<std::vector<int64_t>>();
  }
  return held.Nearest(vault, bits, limit, prefix);
}

size_t CoarseMemory::Bytes() const {
  // Under the lock: a commit may be changing the rows in place.
  std::lock_guard lock(current_mu_);
  return current_ ? current_->Bytes() : 0;
}

}  // namespace quorl::core::kernel::adapter::index::chunk
