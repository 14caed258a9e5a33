#include "coarse_floor.h"

#include <algorithm>
#include <bit>

namespace quorl::bench {

std::vector<int64_t> PopcountTopK(const uint64_t* bits, size_t rows, size_t words, const uint64_t* query,
                                  const uint8_t* keep, size_t k) {
  static thread_local std::vector<uint16_t> distances;
  std::vector<uint32_t> counts(words * 64 + 2, 0);
  distances.resize(rows);
  constexpr uint16_t kSkip = 0xFFFF;
  for (size_t r = 0; r < rows; ++r) {
    if (keep != nullptr && keep[r] == 0) {
      distances[r] = kSkip;
      continue;
    }
    const uint64_t* row = bits + r * words;
    uint32_t d = 0;
    for (size_t w = 0; w < words; ++w) d += static_cast<uint32_t>(std::popcount(row[w] ^ query[w]));
    distances[r] = static_cast<uint16_t>(d);
    ++counts[d];
  }
  size_t cut = 0;
  size_t below = 0;
  for (; cut < counts.size() && below + counts[cut] < k; ++cut) below += counts[cut];
  size_t at_cut = cut < counts.size() ? k - below : 0;
  std::vector<std::pair<uint16_t, int64_t>> near;
  near.reserve(k);
  for (size_t r = 0; r < rows; ++r) {
    const uint16_t d = distances[r];
    if (d == kSkip || d > cut) continue;
    if (d == cut) {
      if (at_cut == 0) continue;
      --at_cut;
    }
    near.emplace_back(d, static_cast<int64_t>(r));
  }
  std::sort(near.begin(), near.end());
  std::vector<int64_t> out;
  out.reserve(near.size());
  for (const auto& n : near) out.push_back(n.second);
  return out;
}

}  // namespace quorl::bench
