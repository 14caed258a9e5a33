#include "views-flashcards-studio/backend/internal/adapter/clock/clock.h"

#include <sched.h>

#include <cstdio>
#include <cstdlib>

#include "base/random.h"
#include "plugin/sdk/clock/clock.h"

namespace quorl::views_flashcards_studio::backend::internal::adapter::clock {

void Entropy::Fill(std::span<uint8_t> out) {
  if (auto filled = base::SecureRandom(out); !filled) {
    std::fprintf(stderr, "views-flashcards-studio: no secure random bytes: %s\n", filled.error().Message().c_str());
    std::abort();
  }
}

std::shared_ptr<base::Clock> System() {
  return std::shared_ptr<base::Clock>(&plugin::sdk::clock::System(), [](base::Clock*) {});
}

int Cores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  const int n = CPU_COUNT(&set);
  return n > 0 ? n : 1;
}

}  // namespace quorl::views_flashcards_studio::backend::internal::adapter::clock
