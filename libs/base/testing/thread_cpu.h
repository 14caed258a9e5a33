// The CPU time a thread has used: how far its work has come, whatever the
// machine's load, for tests that stop work part-way.
#pragma once

#include <pthread.h>
#include <time.h>

#include <chrono>

namespace quorl::base::testing {

// Zero when the thread's clock cannot be read.
inline std::chrono::nanoseconds ThreadCpu(pthread_t thread) {
  clockid_t clock{};
  if (::pthread_getcpuclockid(thread, &clock) != 0) return {};
  timespec ts{};
  ::clock_gettime(clock, &ts);
  return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}

}  // namespace quorl::base::testing
