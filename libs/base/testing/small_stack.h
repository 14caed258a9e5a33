// Runs code on a thread with a small stack, so that unbounded recursion
// crashes a test instead of passing on the main thread's large stack.
#pragma once

#include <pthread.h>

#include <cstddef>
#include <functional>

namespace quorl::base::testing {

// AddressSanitizer pads every local of a frame, which makes frames several
// times larger; the stack grows by the same measure so that a bound that
// holds in a plain build is not reported as an overflow there.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr std::size_t kStackScale = 4;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr std::size_t kStackScale = 4;
#else
inline constexpr std::size_t kStackScale = 1;
#endif
#else
inline constexpr std::size_t kStackScale = 1;
#endif

// Runs fn on a new thread whose stack is bytes long (scaled under
// AddressSanitizer) and waits for it; false when the thread could not start.
inline bool RunOnSmallStack(std::size_t bytes, const std::function<void()>& fn) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, bytes * kStackScale);
  auto* arg = new std::function<void()>(fn);
  pthread_t thread;
  const int started = pthread_create(
      &thread, &attr,
      [](void* p) -> void* {
        auto* f = static_cast<std::function<void()>*>(p);
        (*f)();
        delete f;
        return nullptr;
      },
      arg);
  pthread_attr_destroy(&attr);
  if (started != 0) {
    delete arg;
    return false;
  }
  pthread_join(thread, nullptr);
  return true;
}

}  // namespace quorl::base::testing
