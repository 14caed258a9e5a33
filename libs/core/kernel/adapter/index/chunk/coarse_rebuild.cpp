// Bringing the coarse memory up to the file: a whole load in the
// background or on request, and the own write connection's commits
// taken in by the rows they changed.
#include "core/kernel/adapter/index/chunk/coarse_memory.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <tuple>
#include <unordered_set>
#include <vector>

#include "base/format.h"
#include "core/kernel/adapter/index/chunk/coarse_snapshot.h"
#include "core/kernel/adapter/index/chunk/statements.h"

namespace quorl::core::kernel::adapter::index::chunk {

namespace {

using internal::kVersionWait;
using internal::Statement;
using platform::sqlite::Blob;

// Beyond this many changed rows a commit is read again whole, in the
// background, rather than row by row on the writer's time.
constexpr size_t kMaxUpdateRows = 4096;

}  // namespace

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

}  // namespace quorl::core::kernel::adapter::index::chunk
