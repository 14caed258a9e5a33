#include "coarse_floor.h"

#include <algorithm>
#include <bit>

namespace quorl::bench {

namespace {

// The k nearest of count rows, row i being bits row at(i): distances by
// popcount, a count per distance, then the rows below the k-th distance and
// the first ones at it, in the order met (ascending rows, so ties by row).
template <typename At>
std::vector<int64_t> TopK(const uint64_t* bits, size_t count, size_t words, const uint64_t* query, size_t k, At at) {
  static thread_local std::vector<uint16_t> distances;
  std::vector<uint32_t> counts(words * 64 + 2, 0);
  distances.resize(count);
  for (size_t i = 0; i < count; ++i) {
    const uint64_t* row = bits + at(i) * words;
    uint32_t d = 0;
    for (size_t w = 0; w < words; ++w) d += static_cast<uint32_t>(std::popcount(row[w] ^ query[w]));
    distances[i] = static_cast<uint16_t>(d);
    ++counts[d];
  }
  size_t cut = 0;
  size_t below = 0;
  for (; cut < counts.size() && below + counts[cut] < k; ++cut) below += counts[cut];
  size_t at_cut = cut < counts.size() ? k - below : 0;
  std::vector<std::pair<uint16_t, int64_t>> near;
  near.reserve(std::min(k, count));
  for (size_t i = 0; i < count; ++i) {
    const uint16_t d = distances[i];
    if (d > cut) continue;
    if (d == cut) {
      if (at_cut == 0) continue;
      --at_cut;
    }
    near.emplace_back(d, static_cast<int64_t>(at(i)));
  }
  std::sort(near.begin(), near.end());
  std::vector<int64_t> out;
  out.reserve(near.size());
  for (const auto& n : near) out.push_back(n.second);
  return out;
}

}  // namespace

std::vector<int64_t> PopcountTopK(const uint64_t* bits, size_t rows, size_t words, const uint64_t* query, size_t k) {
  return TopK(bits, rows, words, query, k, [](size_t i) { return i; });
}

std::vector<int64_t> PopcountTopKOf(const uint64_t* bits, const uint32_t* listed, size_t count, size_t words,
                                    const uint64_t* query, size_t k) {
  return TopK(bits, count, words, query, k, [listed](size_t i) { return static_cast<size_t>(listed[i]); });
}

}  // namespace quorl::bench
