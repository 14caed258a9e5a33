// A hold on something lent for one use (a plugin process, a provider), and
// the hold together with the typed client it was opened for. The hold gives
// itself back exactly once: by Release, or by its destructor on every other
// way out (an error, a cancellation, an early return).
#pragma once

#include <functional>
#include <memory>
#include <utility>

namespace quorl::base {

class Hold {
 public:
  // Holds nothing.
  Hold() = default;
  // release runs once, when the hold is given back; a null one holds nothing.
  explicit Hold(std::function<void()> release) : release_(std::move(release)) {}
  Hold(Hold&& other) noexcept : release_(std::exchange(other.release_, nullptr)) {}
  // Gives back what this held before taking over other's hold.
  Hold& operator=(Hold&& other) noexcept {
    if (this != &other) {
      Release();
      release_ = std::exchange(other.release_, nullptr);
    }
    return *this;
  }
  Hold(const Hold&) = delete;
  Hold& operator=(const Hold&) = delete;
  ~Hold() { Release(); }

  // Gives the hold back now; later calls, and the destructor, do nothing.
  void Release() {
    if (auto release = std::exchange(release_, nullptr)) release();
  }
  bool IsHeld() const { return static_cast<bool>(release_); }

 private:
  std::function<void()> release_;
};

// What opening a service gives: its client, usable while the hold lasts. The
// hold is declared last so that it is given back before the client goes.
template <typename Client>
struct Held {
  std::shared_ptr<Client> client;
  Hold hold;
};

}  // namespace quorl::base
