/*
 * Tracks the heap bytes a program holds by replacing its global operator new and delete. The new
 * forms here allocate through Take and the delete forms release through Give, and both adjust
 * process-wide atomic counters while counting is on. Making a PeakMemory zeroes the counters and
 * turns counting on, and destroying it turns counting off, so two alive at once would share and
 * reset the same numbers.
 */
#include "shared/note/markdown/testing/peak_memory.h"

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <new>

// The sizes are what malloc gave, so that a block freed counts what it
// counted when it was made. g++ cannot see that new and delete pair up
// through malloc and free.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace {

std::atomic<bool> g_counting{false};
std::atomic<int64_t> g_held{0};
std::atomic<int64_t> g_peak{0};

// A request for 0 bytes asks malloc for 1, so a null result means failure and nothing else.
void* Take(std::size_t n) noexcept {
  void* p = std::malloc(n ? n : 1);
  if (p != nullptr && g_counting.load(std::memory_order_relaxed)) {
    // fetch_add gives the total from before the add, so the size is added again to get the new
    // total.
    const int64_t held = g_held.fetch_add(static_cast<int64_t>(malloc_usable_size(p)), std::memory_order_relaxed) +
                         static_cast<int64_t>(malloc_usable_size(p));
    int64_t peak = g_peak.load(std::memory_order_relaxed);
    // A failed exchange reloads peak, so the loop ends once held is stored or another thread has
    // stored at least as much.
    while (held > peak && !g_peak.compare_exchange_weak(peak, held, std::memory_order_relaxed)) {
    }
  }
  return p;
}

void Give(void* p) noexcept {
  if (p == nullptr) return;
  if (g_counting.load(std::memory_order_relaxed)) {
    // A block made before counting began is subtracted too, so g_held can drop below zero. The
    // size must be read before free.
    g_held.fetch_sub(static_cast<int64_t>(malloc_usable_size(p)), std::memory_order_relaxed);
  }
  std::free(p);
}

}  // namespace

void* operator new(std::size_t n) {
  if (void* p = Take(n)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t n) { return operator new(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return Take(n); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return Take(n); }
void operator delete(void* p) noexcept { Give(p); }
void operator delete[](void* p) noexcept { Give(p); }
void operator delete(void* p, std::size_t) noexcept { Give(p); }
void operator delete[](void* p, std::size_t) noexcept { Give(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { Give(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { Give(p); }

namespace quorl::shared::note::markdown::testing {

PeakMemory::PeakMemory() {
  g_held.store(0, std::memory_order_relaxed);
  g_peak.store(0, std::memory_order_relaxed);
  g_counting.store(true, std::memory_order_relaxed);
}

PeakMemory::~PeakMemory() { g_counting.store(false, std::memory_order_relaxed); }

int64_t PeakMemory::Peak() const { return g_peak.load(std::memory_order_relaxed); }

int64_t PeakMemory::Held() const { return g_held.load(std::memory_order_relaxed); }

}  // namespace quorl::shared::note::markdown::testing
