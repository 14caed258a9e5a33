#include "desktop/app/memory.h"

#include <malloc.h>

#include <atomic>
#include <charconv>
#include <cstdlib>
#include <mutex>

#include <sqlite3.h>

#include "platform/env.h"

namespace quorl::desktop::app {

void ApplyMemoryLimit(int64_t budgetMiB, const MemoryLimitSetter& setLimit, const EnvLookup& getenv) {
  if (budgetMiB < 1) return;
  if (!getenv(kMemoryLimitVariable).empty()) return;
  if (setLimit(-1) != kNoMemoryLimit) return;
  (void)setLimit(budgetMiB << 20);
}

std::optional<int> MallocArenas(const EnvLookup& getenv) {
  if (!getenv("MALLOC_ARENA_MAX").empty()) return std::nullopt;
  if (getenv("GLIBC_TUNABLES").find("glibc.malloc.arena_max") != std::string::npos) return std::nullopt;
  return kWindowArenas;
}

void CapMallocArenas() {
  // The window's threads seldom allocate many at once, and with an arena
  // for each of them the memory one frees stays resident in its arena: on
  // a machine of 16 cores eight arenas hold the peak of indexing 10,000
  // notes 3 MiB lower, with no cost to the indexing or embedding rates.
  const auto arenas = MallocArenas(::quorl::platform::EnvValue);
  if (arenas) (void)mallopt(M_ARENA_MAX, *arenas);
  // glibc raises its threshold for mapping a block of its own each time a
  // mapped one is freed, up to 32 MiB: after the first large answers (a
  // file list, a vault's scan) blocks of that size come from the arenas,
  // whose freed pages a fragment keeps resident. A fixed threshold keeps
  // them mapped and handed back when freed (8 MiB less held at rest on
  // 10,000 notes).
  if (const auto threshold = MallocMapThreshold(::quorl::platform::EnvValue)) {
    (void)mallopt(M_MMAP_THRESHOLD, *threshold);
  }
}

std::optional<int> MallocMapThreshold(const EnvLookup& getenv) {
  if (!getenv("MALLOC_MMAP_THRESHOLD_").empty()) return std::nullopt;
  if (getenv("GLIBC_TUNABLES").find("glibc.malloc.mmap_threshold") != std::string::npos) return std::nullopt;
  return kWindowMapThreshold;
}

namespace {

std::mutex limitMu;
int64_t limit = kNoMemoryLimit;
bool fromEnvironmentRead = false;

// What the user set from outside, so that it is in force and reported.
void ReadEnvironmentLocked() {
  if (fromEnvironmentRead) return;
  fromEnvironmentRead = true;
  const char* text = std::getenv(std::string(kMemoryLimitVariable).c_str());
  if (text == nullptr || *text == '\0') return;
  int64_t bytes = 0;
  const std::string_view view(text);
  auto [end, ec] = std::from_chars(view.data(), view.data() + view.size(), bytes);
  if (ec != std::errc() || end != view.data() + view.size() || bytes <= 0) return;
  limit = bytes;
  sqlite3_soft_heap_limit64(bytes);
}

}  // namespace

int64_t SetProcessMemoryLimit(int64_t bytes) {
  std::lock_guard lock(limitMu);
  ReadEnvironmentLocked();
  const int64_t previous = limit;
  if (bytes < 0) return previous;
  limit = bytes;
  // SQLite's page caches are the largest budget of their own in the program;
  // its soft limit makes it shed pages rather than grow past ours.
  sqlite3_soft_heap_limit64(bytes == kNoMemoryLimit ? 0 : bytes);
  if (bytes < previous) (void)malloc_trim(0);
  return previous;
}

}  // namespace quorl::desktop::app
