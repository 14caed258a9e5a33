/*
 * Lends engines to borrowers under one mutex and turns failed openings into errors. Borrow hands
 * out an idle engine or makes one, and Return puts it back in the idle list or ends it. The pool
 * owns an engine throughout, so borrowers hold only a raw pointer, good until they return it. A
 * starter shared by the process builds these pools.
 */
#include "shared/pdf/pool.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <vector>

#include "base/format.h"

namespace quorl::shared::pdf {
namespace {

using base::Errorf;
using base::Fail;
using base::Result;

class EnginePool final : public Pool {
 public:
  explicit EnginePool(const PoolConfig& config) : config_(config) {}

  Result<Engine*> Borrow() override {
    std::unique_lock lock(mu_);
    bool free = cv_.wait_for(lock, config_.BorrowTimeout, [&] {
      // Engines still being made count as lent: with MaxTotal 2, one lent and one in the making, 1
      // + 1 < 2 fails and a third borrower waits.
      return closed_ || !idle_.empty() || static_cast<int>(lent_.size()) + making_ < config_.MaxTotal;
    });
    if (closed_) return Fail(base::NewError("the worker pool is closed"));
    if (!free) {
      return Fail(Errorf("no worker was free within %s", base::FormatDuration(config_.BorrowTimeout)));
    }
    if (!idle_.empty()) {
      std::unique_ptr<Engine> engine = std::move(idle_.back());
      idle_.pop_back();
      Engine* raw = engine.get();
      lent_.emplace(raw, std::move(engine));
      return raw;
    }
    // The count reserves a place before the lock is dropped, so others can borrow and return
    // during the slow making without exceeding MaxTotal.
    ++making_;
    lock.unlock();
    auto made = Engine::New(config_.Engine);
    lock.lock();
    --making_;
    if (!made) {
      // The failed making gave its place back, so one waiter may now try.
      cv_.notify_one();
      return Fail(made.error());
    }
    Engine* raw = made->get();
    lent_.emplace(raw, std::move(*made));
    return raw;
  }

  Result<void> Return(Engine* worker) override {
    std::unique_ptr<Engine> engine;
    {
      std::lock_guard lock(mu_);
      auto it = lent_.find(worker);
      // Catches null, a foreign pointer and a second return of an engine not lent again since.
      if (it == lent_.end()) return Fail(base::NewError("the worker was not lent by this pool"));
      engine = std::move(it->second);
      lent_.erase(it);
      // With MaxIdle at 0 nothing is kept, even when Reuse is set.
      if (!closed_ && config_.Reuse && static_cast<int>(idle_.size()) < config_.MaxIdle) {
        idle_.push_back(std::move(engine));
      }
    }
    cv_.notify_one();
    return base::Ok();  // an engine not kept ends here, outside the lock
  }

  Result<void> Close() override {
    std::vector<std::unique_ptr<Engine>> ending;
    {
      std::lock_guard lock(mu_);
      closed_ = true;
      ending.swap(idle_);
    }
    cv_.notify_all();
    return base::Ok();
  }

 private:
  PoolConfig config_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::unique_ptr<Engine>> idle_;
  std::map<Engine*, std::unique_ptr<Engine>> lent_;
  int making_ = 0;
  bool closed_ = false;
};

}  // namespace

QUORL_DEFINE_ERROR(ErrNotPDF, kInvalidArgument, "these bytes do not open as a PDF")
QUORL_DEFINE_ERROR(ErrEncrypted, kFailedPrecondition, "pdf: the file is encrypted")

base::Error OpenFailureError(const OpenFailure& failure) {
  int code = static_cast<int>(failure.Code);
  base::Error engine = base::NewError(DescribeOpenCode(code));
  // Code 4 gives the encrypted error wrapping "4: invalid password"; failure.Detail is not carried
  // over.
  return (failure.Code == OpenCode::kPassword || failure.Code == OpenCode::kSecurity)
             ? Errorf("%w: %w", ErrEncrypted(), engine)
             : Errorf("%w: %w", ErrNotPDF(), engine);
}

Result<std::shared_ptr<Pool>> StartEnginePool(const PoolConfig& config) {
  // A start that cannot make an engine fails now rather than at every borrow.
  auto probe = Engine::New(config.Engine);
  // The probe ends when this function returns; the pool itself starts empty.
  if (!probe) return Fail(probe.error());
  return std::shared_ptr<Pool>(std::make_shared<EnginePool>(config));
}

PoolStarter& EnginePools() {
  class Engines final : public PoolStarter {
   public:
    Result<std::shared_ptr<Pool>> Start(const PoolConfig& config) override { return StartEnginePool(config); }
  };
  static Engines engines;
  return engines;
}

}  // namespace quorl::shared::pdf
