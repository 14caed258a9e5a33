/*
 * Lends PDF workers from a pool that starts at the first borrow and is closed when it has been
 * idle long enough or its settings have changed. GetWorker and PutWorker bracket each use, and
 * Document wraps such a pair around one open file. The mutex guards the pool pointer, the count of
 * borrowers and the release timer, but is not held while a pool starts or a worker is borrowed.
 * Methods ending in Locked expect the caller to hold it.
 */
#include "readers-pdf/backend/pdf/workers.h"

#include <sched.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <thread>
#include <vector>

#include "base/format.h"

namespace quorl::plugins::readers_pdf::backend::pdf {
namespace {

using base::Error;
using base::Errorf;
using base::Fail;
using base::Result;

// The affinity mask may allow fewer processors than the machine has. The fallback may report 0
// when the number is unknown, hence the lower bound of 1.
int UsableProcessors() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
  return std::max(1u, std::thread::hardware_concurrency());
}

int64_t RoundHalfAway(double v) { return static_cast<int64_t>(std::llround(v)); }

}  // namespace

Workers::Workers(WorkersOptions options)
    : size_(options.Size), idle_(std::max(0, options.Idle)), options_(std::move(options)) {}

// The warm-up thread uses the pool, so it must end before the pool is closed.
Workers::~Workers() {
  if (warmup_.joinable()) warmup_.join();
  (void)Close();  // the process ends with the pool; nothing is left to tell
}

void Workers::StartWarmup() {
  std::lock_guard lock(mu_);
  if (is_warmed_ || warmup_.joinable()) return;
  warmup_ = std::jthread([this] { Warmup(); });
}

// Entered and left with the lock held, but lets go of it while a pool starts. One caller starts
// the pool and the others wait; if the start fails, a waiter finds no pool and tries again itself.
// On success the caller is already counted in open_, so the pool is not released for idleness
// before it borrows.
Result<std::shared_ptr<Pool>> Workers::AcquirePool(std::unique_lock<std::mutex>& lock) {
  while (pool_ == nullptr) {
    if (starting_) {
      started_.wait(lock);
      continue;
    }
    int size = size_ > 0 ? size_ : UsableProcessors();
    // SetWorkers may run while the lock is free and finds no pool to mark, so the values used are
    // compared with the current ones after the start.
    int noted_size = size_;
    int noted_idle = idle_;
    PoolConfig config;
    config.MinIdle = 0;
    config.MaxIdle = std::min(size, idle_);
    config.MaxTotal = size;
    config.Reuse = idle_ > 0;
    config.Engine = options_.Engine;
    starting_ = true;
    lock.unlock();
    auto started = options_.StartPool->Start(config);
    lock.lock();
    // Cleared and announced before the result is checked, or a failed start would leave the
    // waiters asleep.
    starting_ = false;
    started_.notify_all();
    if (!started) return Fail(started.error());
    pool_ = std::move(*started);
    is_stale_ = size_ != noted_size || idle_ != noted_idle;
  }
  ++open_;
  StopReleaseLocked();
  return pool_;
}

Result<Lease> Workers::GetWorker() {
  std::shared_ptr<Pool> pool;
  {
    std::unique_lock lock(mu_);
    QUORL_ASSIGN_OR_RETURN(pool, AcquirePool(lock));
  }
  auto worker = pool->Borrow();
  if (!worker) {
    // AcquirePool has already counted this caller, so a failed borrow must take the count back.
    MarkDocumentClosed();
    return Fail(worker.error());
  }
  return Lease{std::move(pool), *worker};
}

Result<void> Workers::PutWorker(Lease lease) {
  // The worker goes back first, because the count reaching 0 may close the pool.
  auto given = lease.From->Return(lease.Worker);
  lease.From.reset();
  MarkDocumentClosed();
  return given;
}

// If the settings change while two documents are open, the first to close only lowers the count
// from 2 to 1. The second brings it to 0 and closes the stale pool, and the next borrow starts one
// with the new settings.
void Workers::MarkDocumentClosed() {
  std::lock_guard lock(mu_);
  int was = open_--;
  if (was == 1 && is_stale_ && pool_ != nullptr) {
    ClosePoolLocked();
  } else if (open_ <= 0 && pool_ != nullptr && idle_ > 0) {
    StopReleaseLocked();
    ArmReleaseLocked();
  }
}

void Workers::ArmReleaseLocked() {
  if (!options_.After) return;
  // The callback carries this number and does nothing if a later stop or start of the timer has
  // moved it on.
  uint64_t generation = ++release_generation_;
  release_ = options_.After(options_.IdleRelease, [this, generation] { ReleasePool(generation); });
}

void Workers::StopReleaseLocked() {
  if (release_ != nullptr) {
    release_->Stop();
    release_.reset();
  }
  ++release_generation_;  // a callback already on its way finds itself out of date
}

void Workers::ReleasePool(uint64_t generation) {
  std::lock_guard lock(mu_);
  if (generation != release_generation_) return;
  if (open_ <= 0 && pool_ != nullptr) ClosePoolLocked();
}

void Workers::ClosePoolLocked() {
  if (auto closed = pool_->Close(); !closed && options_.Report) options_.Report("close the worker pool", closed.error());
  pool_.reset();
  is_stale_ = false;
  StopReleaseLocked();
}

void Workers::SetWorkers(int size, int idle) {
  // Raised to 0 before the comparison, so a negative value does not look like a change from 0.
  idle = std::max(0, idle);
  std::lock_guard lock(mu_);
  if (size == size_ && idle == idle_) return;
  size_ = size;
  idle_ = idle;
  if (pool_ == nullptr) return;
  if (open_ <= 0) {
    ClosePoolLocked();
  } else {
    // Open documents keep their workers, and the old pool goes on lending until the last one is
    // returned.
    is_stale_ = true;
  }
}

Result<void> Workers::Close() {
  std::unique_lock lock(mu_);
  // A start under way would otherwise install its pool after this call had found none to close.
  started_.wait(lock, [&] { return !starting_; });
  StopReleaseLocked();
  if (pool_ == nullptr) return base::Ok();
  auto closed = pool_->Close();
  pool_.reset();
  is_stale_ = false;
  return closed;
}

void Workers::Warmup() {
  {
    std::lock_guard lock(mu_);
    if (is_warmed_) return;
    // Set before the borrow, so a failed warm-up is reported and not repeated.
    is_warmed_ = true;
  }
  auto lease = GetWorker();
  if (!lease) {
    if (options_.Report) options_.Report("start the warm-up worker", lease.error());
    return;
  }
  if (auto given = PutWorker(std::move(*lease)); !given && options_.Report) {
    options_.Report("release the warm-up worker", given.error());
  }
}

Result<Document> Workers::OpenBytes(std::span<const uint8_t> bytes) {
  if (bytes.empty()) return Fail(Errorf("%w: the file is empty", ErrNotPDF()));
  auto lease = GetWorker();
  if (!lease) return Fail(Errorf("pdf: %w", lease.error()));
  auto opened = lease->Worker->Open(bytes);
  if (!opened) {
    // The worker goes back even though the open failed, and a failure to return it is joined to
    // the first error.
    Error given = ErrorOf(PutWorker(std::move(*lease)));
    return Fail(base::Join({OpenFailureError(opened.error()), given}));
  }
  int pages = (*opened)->PageCount();
  return Document(this, std::move(lease->From), lease->Worker, std::move(*opened), pages);
}

Document::Document(Workers* workers, std::shared_ptr<Pool> pool, Engine* worker, std::unique_ptr<EngineDocument> ref,
                   int pages)
    : workers_(workers), pool_(std::move(pool)), worker_(worker), ref_(std::move(ref)), pages_(pages) {}

// The source loses its workers_ pointer, so its destructor does nothing and the worker is given
// back only once.
Document::Document(Document&& other) noexcept
    : workers_(std::exchange(other.workers_, nullptr)),
      pool_(std::move(other.pool_)),
      worker_(std::exchange(other.worker_, nullptr)),
      ref_(std::move(other.ref_)),
      pages_(other.pages_) {}

Document::~Document() { (void)Close(); /* the owner chose not to look; the worker still goes back */ }

Result<void> Document::Close() {
  if (workers_ == nullptr) return base::Ok();
  ref_.reset();  // the document ends on its worker before the worker goes back
  Workers* workers = std::exchange(workers_, nullptr);
  return workers->PutWorker(Lease{std::move(pool_), std::exchange(worker_, nullptr)});
}

Result<std::pair<double, double>> Document::GetPageSize(int index) {
  if (index < 0 || index >= pages_) return Fail(Errorf("pdf: page %d of %d", index, pages_));
  return ref_->PageSize(index);
}

Result<int> Document::GetFittingWidth(int index, int want, int64_t most) {
  QUORL_ASSIGN_OR_RETURN(auto size, GetPageSize(index));
  auto [w, h] = size;
  // Solves n * (n * h / w) = most for n. Rounding the height can still exceed the limit: for a 200
  // by 300 page and 14 pixels n is 3, the height 4.5 rounds to 5 and makes 15, so the loop lowers
  // n to 2.
  auto n = static_cast<int64_t>(std::floor(std::sqrt(static_cast<double>(most) * w / h)));
  while (n > 1 && n * std::max<int64_t>(1, RoundHalfAway(static_cast<double>(n) * h / w)) > most) --n;
  return static_cast<int>(std::max<int64_t>(1, std::min<int64_t>(want, n)));
}

Result<RGBAImage> Document::RenderPageAtWidth(int index, int width, int64_t most) {
  if (width <= 0) return Fail(Errorf("pdf: page %d cannot be drawn %d pixels across", index, width));
  QUORL_ASSIGN_OR_RETURN(auto size, GetPageSize(index));
  auto [w, h] = size;
  int64_t height = std::max<int64_t>(1, RoundHalfAway(static_cast<double>(width) * h / w));
  // Multiplied in 64 bits, since 60000 by 60000 pixels would overflow an int.
  if (static_cast<int64_t>(width) * height > most) {
    return Fail(Errorf("pdf: page %d cannot be drawn %d pixels across: it is %d pixels, and %d is the most", index,
                       width, static_cast<int64_t>(width) * height, most));
  }
  return ref_->Render(index, width, static_cast<int>(height));
}

}  // namespace quorl::plugins::readers_pdf::backend::pdf
