#include "views-flashcards-studio/backend/internal/adapter/clock/clock.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <thread>

namespace quorl::views_flashcards_studio::backend::internal::adapter::clock {
namespace {

TEST(Entropy, FillsTheWholeBufferAndNeverRepeats) {
  Entropy entropy;
  std::array<uint8_t, 4096> a{};
  std::array<uint8_t, 4096> b{};
  entropy.Fill(a);
  entropy.Fill(b);
  EXPECT_NE(a, b);
  // 4096 bytes from a good source leave no run of 64 zero bytes at the end.
  bool tail_zero = true;
  for (size_t i = a.size() - 64; i < a.size(); ++i) tail_zero = tail_zero && a[i] == 0;
  EXPECT_FALSE(tail_zero);
}

TEST(Cores, CountsTheProcessorsOfTheProcess) {
  const int n = Cores();
  EXPECT_GE(n, 1);
  EXPECT_LE(n, static_cast<int>(std::max(1u, std::thread::hardware_concurrency())));
}

}  // namespace
}  // namespace quorl::views_flashcards_studio::backend::internal::adapter::clock
