// Runs code on a thread with a small stack, so that unbounded recursion
// crashes a test instead of passing on the main thread's large stack.
#pragma once

#include <pthread.h>

#include <cstddef>
#include <functional>

namespace quorl::base::testing {

// Runs fn on a new thread whose stack is bytes long and waits for it; false
// when the thread could not be started.
inline bool RunOnSmallStack(std::size_t bytes, const std::function<void()>& fn) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, bytes);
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
