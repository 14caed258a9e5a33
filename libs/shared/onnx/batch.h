// What the local model engines share between token sequences and runs: the
// padded width of a batch, reusable input buffers, the planner that cuts
// length-sorted sequences into batches under an item limit and a size
// budget, and the lanes that bound concurrent runs of one session.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <numeric>
#include <span>
#include <vector>

#include "base/context.h"
#include "base/format.h"
#include "base/result.h"

namespace quorl::shared::onnx {

// The embedder's size budget per item: 512².
inline constexpr int64_t kAttentionPerItem = 262'144;
// The scorer's budget: eight items of width 512.
inline constexpr int64_t kScorerBudget = 2'097'152;

// 64, 128, 256 or 512 for a longest sequence up to 512; beyond, the next
// multiple of 512, unless the window is below it: then max(window, longest).
int64_t RoundUpToBucket(int64_t longest, int64_t window);

// The input buffers of one batch, row-major batch × width; storage is kept
// between batches and grows only when a batch needs more.
struct Padding {
  std::vector<int64_t> ids, mask, types, positions;
  void Resize(size_t n, bool with_positions);
};

// Recycles Padding objects; safe for concurrent use. Keeps at most a few
// idle objects, so a burst of concurrent runs does not pin its memory.
class PaddingPool {
 public:
  class Lease {
   public:
    Lease() = default;
    Lease(PaddingPool* pool, std::unique_ptr<Padding> p) : pool_(pool), p_(std::move(p)) {}
    Lease(Lease&&) noexcept = default;
    Lease& operator=(Lease&& o) noexcept {
      if (this != &o) {
        Return();
        pool_ = o.pool_;
        p_ = std::move(o.p_);
      }
      return *this;
    }
    ~Lease() { Return(); }
    Padding& operator*() const { return *p_; }
    Padding* operator->() const { return p_.get(); }

   private:
    void Return() {
      if (pool_ && p_) pool_->Put(std::move(p_));
    }
    PaddingPool* pool_ = nullptr;
    std::unique_ptr<Padding> p_;
  };

  explicit PaddingPool(size_t max_idle = 8) : max_idle_(max_idle) { idle_.reserve(max_idle); }
  Lease Take();

 private:
  void Put(std::unique_ptr<Padding> p);
  std::mutex mu_;
  size_t max_idle_;
  std::vector<std::unique_ptr<Padding>> idle_;
};

struct PadOptions {
  int64_t pad_id = 0;
  int64_t window = 512;
  // The embedder: position ids, and an empty row's first place unmasked.
  bool embedder = true;
};

struct PaddedBatch {
  int64_t batch = 0;
  int64_t width = 0;
  PaddingPool::Lease padding;
};

// Pads sequences (and, for the scorer, their type ids, same lengths) into a
// batch from the pool.
PaddedBatch PadBatch(PaddingPool& pool, std::span<const std::span<const int64_t>> sequences,
                     std::span<const std::span<const int64_t>> type_ids, const PadOptions& options);

// Sorts by length (stable), cuts batches of at most limit items whose
// width(longest)² × members stays within budget, runs each in ascending
// length order and returns the results in input order. count_message words
// a run that answered the wrong number of results ("got %d vectors for %d texts").
template <typename Seq, typename R>
base::Result<std::vector<R>> PlanBatches(
    const base::Context& ctx, std::span<const Seq> items, const std::function<int64_t(const Seq&)>& length,
    int64_t limit, int64_t budget, int64_t window,
    const std::function<base::Result<std::vector<R>>(std::span<const Seq* const> batch)>& run,
    const std::function<base::Error(int64_t got, int64_t members)>& count_message) {
  std::vector<R> results(items.size());
  if (items.empty()) return results;
  limit = std::max<int64_t>(limit, 1);
  std::vector<size_t> order(items.size());
  std::iota(order.begin(), order.end(), 0);
  std::vector<int64_t> lengths(items.size());
  for (size_t i = 0; i < items.size(); ++i) lengths[i] = length(items[i]);
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return lengths[a] < lengths[b]; });
  std::vector<const Seq*> batch;
  batch.reserve(static_cast<size_t>(limit));
  for (size_t start = 0; start < order.size();) {
    if (ctx.Done()) return base::Fail(ctx.Err());
    size_t end = start + 1;
    while (end < order.size() && static_cast<int64_t>(end - start) < limit) {
      int64_t w = RoundUpToBucket(lengths[order[end]], window);
      if (w * w * static_cast<int64_t>(end - start + 1) > budget) break;
      ++end;
    }
    batch.clear();
    for (size_t k = start; k < end; ++k) batch.push_back(&items[order[k]]);
    auto got = run(batch);
    if (!got) return base::Fail(got.error());
    if (got->size() != batch.size()) {
      return base::Fail(count_message(static_cast<int64_t>(got->size()), static_cast<int64_t>(batch.size())));
    }
    for (size_t k = start; k < end; ++k) results[order[k]] = std::move((*got)[k - start]);
    start = end;
  }
  return results;
}

// Lanes over one session: up to `lanes` runs in flight; Close waits for them
// and destroys the session. closed is the engine's fixed closed error.
template <typename S>
class SessionPool {
 public:
  SessionPool(S session, int lanes, std::function<void(S&)> destroy, base::Error closed)
      : session_(std::move(session)),
        lanes_(std::max(lanes, 1)),
        idle_(lanes_),
        destroy_(std::move(destroy)),
        closed_(std::move(closed)) {}
  SessionPool(const SessionPool&) = delete;
  SessionPool& operator=(const SessionPool&) = delete;
  ~SessionPool() { Close(); }

  // A lane, or the closed error, or ctx's error.
  base::Result<S*> Acquire(const base::Context& ctx) {
    // Registered before taking mu_: a context already done runs this at once.
    auto reg = ctx.OnDone([this] {
      std::lock_guard l(mu_);
      cv_.notify_all();
    });
    std::unique_lock lock(mu_);
    if (stop_) return base::Fail(closed_);
    cv_.wait(lock, [&] { return stop_ || idle_ > 0 || ctx.Done(); });
    if (stop_) return base::Fail(closed_);
    if (idle_ == 0) return base::Fail(ctx.Err());
    --idle_;
    return &session_;
  }

  void Release() {
    std::lock_guard lock(mu_);
    ++idle_;
    cv_.notify_all();
  }

  // Once; a concurrent call waits for the first to finish.
  void Close() {
    std::unique_lock lock(mu_);
    if (!stop_) {
      stop_ = true;
      cv_.notify_all();
      cv_.wait(lock, [&] { return idle_ == lanes_; });
      if (destroy_) destroy_(session_);
      destroyed_ = true;
      cv_.notify_all();
      return;
    }
    cv_.wait(lock, [&] { return destroyed_; });
  }

  int Lanes() const { return lanes_; }
  int Idle() const {
    std::lock_guard lock(mu_);
    return idle_;
  }

 private:
  S session_;
  const int lanes_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  int idle_;
  bool stop_ = false;
  bool destroyed_ = false;
  std::function<void(S&)> destroy_;
  base::Error closed_;
};

}  // namespace quorl::shared::onnx
