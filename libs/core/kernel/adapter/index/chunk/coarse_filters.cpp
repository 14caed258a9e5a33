// The folder filter of a coarse search: the rows of the sources under a
// path prefix, found as ranges of the rows in their sources' path order.
#include "core/kernel/adapter/index/chunk/coarse_memory.h"

#include <algorithm>
#include <bit>
#include <mutex>
#include <numeric>
#include <string>
#include <utility>
#include <vector>

#include "core/kernel/adapter/index/chunk/coarse_snapshot.h"

namespace quorl::core::kernel::adapter::index::chunk {

namespace {

// The Hamming distance of each of some rows to the query, as one key that
// sorts by distance and then by row (rows lie in chunk order, so by chunk):
// the distance above the row's 32 bits.
QUORL_POPCOUNT_CLONES void RowDistances(const uint64_t* bits, size_t words, const uint64_t* query,
                                        const uint32_t* rows, size_t n, uint64_t* out) {
  for (size_t i = 0; i < n; ++i) {
    const uint64_t* row = bits + static_cast<size_t>(rows[i]) * words;
    uint32_t d = 0;
    for (size_t w = 0; w < words; ++w) d += static_cast<uint32_t>(std::popcount(row[w] ^ query[w]));
    out[i] = static_cast<uint64_t>(d) << 32 | rows[i];
  }
}

}  // namespace

const CoarseMemory::Snapshot::PathOrder& CoarseMemory::Snapshot::Ordered() const {
  if (order_.built.load(std::memory_order_acquire)) return order_;
  std::lock_guard lock(order_.mu);
  if (order_.built.load(std::memory_order_relaxed)) return order_;
  const size_t places = source_rows_.size();
  order_.places.resize(places);
  std::iota(order_.places.begin(), order_.places.end(), 0);
  std::sort(order_.places.begin(), order_.places.end(), [&](int32_t a, int32_t b) {
    const int c = source_rows_[static_cast<size_t>(a)].path.compare(source_rows_[static_cast<size_t>(b)].path);
    return c < 0 || (c == 0 && a < b);
  });
  // A counting sort of the rows by their source's position: each group
  // keeps the rows' ascending order.
  std::vector<uint32_t> position(places);
  for (size_t p = 0; p < places; ++p) position[static_cast<size_t>(order_.places[p])] = static_cast<uint32_t>(p);
  order_.vaults.resize(places);
  for (size_t p = 0; p < places; ++p) order_.vaults[p] = source_rows_[static_cast<size_t>(order_.places[p])].vault;
  // Each coarse row's source as its chunk row names it; none for a row that
  // is gone or has no chunk row.
  std::vector<int32_t> sources(chunks_.size(), -1);
  size_t near = 0;
  for (size_t r = 0; r < chunks_.size(); ++r) {
    if (vaults_[r] == kGone) continue;
    if (const TextChunk* c = texts_.Find(chunks_[r], near)) sources[r] = c->source;
  }
  order_.first.assign(places + 1, 0);
  for (const int32_t s : sources) {
    if (s >= 0 && static_cast<size_t>(s) < places) ++order_.first[position[static_cast<size_t>(s)] + 1];
  }
  for (size_t p = 0; p < places; ++p) order_.first[p + 1] += order_.first[p];
  order_.rows.resize(order_.first[places]);
  std::vector<uint32_t> next(order_.first.begin(), order_.first.end() - 1);
  for (size_t r = 0; r < sources.size(); ++r) {
    const int32_t s = sources[r];
    if (s >= 0 && static_cast<size_t>(s) < places) order_.rows[next[position[static_cast<size_t>(s)]]++] = static_cast<uint32_t>(r);
  }
  order_.built.store(true, std::memory_order_release);
  return order_;
}

std::vector<int64_t> CoarseMemory::Snapshot::ScanUnder(int64_t vault, std::span<const uint64_t> query, int64_t limit,
                                                       const std::pair<std::string, std::string>& prefix) const {
  const PathOrder& order = Ordered();
  // The positions of the paths that start with a prefix: one range of the
  // path order, both ends found by halving, so that only some dozen paths
  // are read however many sources lie under the prefix.
  auto range = [&](const std::string& p) {
    auto path = [&](int32_t place) -> const std::string& { return source_rows_[static_cast<size_t>(place)].path; };
    const auto from = std::partition_point(order.places.begin(), order.places.end(),
                                           [&](int32_t place) { return path(place) < p; });
    const auto to = std::partition_point(from, order.places.end(),
                                         [&](int32_t place) { return path(place).starts_with(p); });
    return std::make_pair(static_cast<size_t>(from - order.places.begin()), static_cast<size_t>(to - order.places.begin()));
  };
  std::pair<size_t, size_t> ranges[2] = {range(prefix.first), {0, 0}};
  if (prefix.second != prefix.first) {
    ranges[1] = range(prefix.second);
    // Nested forms give overlapping ranges: read each position once.
    if (ranges[1].first < ranges[0].second && ranges[0].first < ranges[1].second) {
      ranges[0] = {std::min(ranges[0].first, ranges[1].first), std::max(ranges[0].second, ranges[1].second)};
      ranges[1] = {0, 0};
    }
  }
  // Every row under the prefix as a key of its distance and row; the k
  // least keys are the scan's, nearest first, ties by ascending chunk.
  thread_local std::vector<uint64_t> near;
  near.clear();
  for (const auto& [from, to] : ranges) {
    for (size_t p = from; p < to; ++p) {
      if (order.vaults[p] != vault) continue;
      const size_t at = near.size();
      const size_t n = order.first[p + 1] - order.first[p];
      near.resize(at + n);
      RowDistances(bits_.data(), words_, query.data(), order.rows.data() + order.first[p], n, near.data() + at);
    }
  }
  const auto k = std::min(near.size(), static_cast<size_t>(limit));
  if (k < near.size()) {
    // The distance of the k-th nearest by a count per distance, as the
    // whole scan finds it; only the keys at that distance are ordered to
    // take the least of them.
    thread_local std::vector<uint32_t> counts;
    counts.assign(words_ * 64 + 1, 0);
    for (const uint64_t n : near) ++counts[n >> 32];
    size_t below = 0;
    uint64_t cut = 0;
    while (below + counts[cut] < k) below += counts[cut++];
    thread_local std::vector<uint64_t> ties;
    ties.clear();
    size_t kept = 0;
    for (const uint64_t n : near) {
      const uint64_t d = n >> 32;
      if (d < cut) {
        near[kept++] = n;
      } else if (d == cut) {
        ties.push_back(n);
      }
    }
    const auto taken = static_cast<std::ptrdiff_t>(k - below);
    std::nth_element(ties.begin(), ties.begin() + taken - 1, ties.end());
    std::copy_n(ties.begin(), taken, near.begin() + static_cast<std::ptrdiff_t>(kept));
  }
  std::sort(near.begin(), near.begin() + static_cast<std::ptrdiff_t>(k));
  std::vector<int64_t> ids;
  ids.reserve(k);
  for (size_t i = 0; i < k; ++i) ids.push_back(chunks_[static_cast<uint32_t>(near[i])]);
  return ids;
}

}  // namespace quorl::core::kernel::adapter::index::chunk
