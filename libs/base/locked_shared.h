// A shared pointer that threads read and replace: a small lock around a
// std::shared_ptr, used where std::atomic<std::shared_ptr<T>> would be.
//
// g++ 12's atomic shared_ptr guards itself with a lock bit ThreadSanitizer
// does not see, so every read racing a replace is reported as a fault; a
// plain mutex is seen by every tool. The lock is held only to copy or swap
// the pointer: a replaced value is let go after it, so its destructor may
// call anything (this slot included).
#pragma once

#include <memory>
#include <mutex>
#include <utility>

namespace quorl::base {

template <typename T>
class LockedShared {
 public:
  LockedShared() = default;
  explicit LockedShared(std::shared_ptr<T> value) : value_(std::move(value)) {}
  LockedShared(const LockedShared&) = delete;
  LockedShared& operator=(const LockedShared&) = delete;

  std::shared_ptr<T> load() const {
    std::lock_guard lock(mu_);
    return value_;
  }

  void store(std::shared_ptr<T> value) {
    std::shared_ptr<T> old = exchange(std::move(value));
    // old is let go here, outside the lock.
  }

  // Puts value in and hands back what was there.
  std::shared_ptr<T> exchange(std::shared_ptr<T> value) {
    {
      std::lock_guard lock(mu_);
      value_.swap(value);
    }
    return value;
  }

 private:
  mutable std::mutex mu_;
  std::shared_ptr<T> value_;  // guarded by mu_
};

}  // namespace quorl::base
