/*
 * Turns token sequences of unequal length into one rectangular batch whose buffers are borrowed
 * from a pool. PadBatch picks the width from the longest sequence, takes a Padding, sizes it and
 * writes each row, and the lease in its result gives the buffers back when it is destroyed.
 */
#include "shared/onnx/batch.h"

#include <algorithm>

namespace quorl::shared::onnx {

int64_t RoundUpToBucket(int64_t longest, int64_t window) {
  for (int64_t b : {64, 128, 256, 512}) {
    if (longest <= b) return b;
  }
  // A longest of 513 gives (513 + 511) / 512 * 512 = 1024. With a window of 600, which is below
  // 1024, the width is max(600, 513) = 600 instead.
  int64_t up = (longest + 511) / 512 * 512;
  return window < up ? std::max(window, longest) : up;
}

void Padding::Resize(size_t n, bool with_positions) {
  // resize keeps capacity, so a batch no larger than an earlier one allocates nothing.
  ids.resize(n);
  mask.resize(n);
  types.resize(n);
  positions.resize(with_positions ? n : 0);
}

PaddingPool::Lease PaddingPool::Take() {
  std::unique_ptr<Padding> p;
  {
    std::lock_guard lock(mu_);
    if (!idle_.empty()) {
      p = std::move(idle_.back());
      idle_.pop_back();
    }
  }
  if (!p) p = std::make_unique<Padding>();
  return Lease(this, std::move(p));
}

void PaddingPool::Put(std::unique_ptr<Padding> p) {
  std::lock_guard lock(mu_);
  // The constructor reserved max_idle_ slots, so this push never reallocates. When the list is
  // full, p keeps its object and frees it.
  if (idle_.size() < max_idle_) idle_.push_back(std::move(p));
}

PaddedBatch PadBatch(PaddingPool& pool, std::span<const std::span<const int64_t>> sequences,
                     std::span<const std::span<const int64_t>> type_ids, const PadOptions& options) {
  PaddedBatch out;
  out.batch = static_cast<int64_t>(sequences.size());
  int64_t longest = 0;
  for (const auto& s : sequences) longest = std::max<int64_t>(longest, static_cast<int64_t>(s.size()));
  out.width = RoundUpToBucket(longest, options.window);
  out.padding = pool.Take();
  Padding& p = *out.padding;
  const size_t w = static_cast<size_t>(out.width);
  p.Resize(static_cast<size_t>(out.batch) * w, options.embedder);
  // Recycled buffers still hold the values of an earlier batch, so whatever the rows below do not
  // write must be zeroed first.
  std::fill(p.mask.begin(), p.mask.end(), 0);
  std::fill(p.types.begin(), p.types.end(), 0);
  std::fill(p.positions.begin(), p.positions.end(), 0);
  for (size_t j = 0; j < sequences.size(); ++j) {
    const auto& s = sequences[j];
    const size_t n = std::min(s.size(), w);
    int64_t* ids = p.ids.data() + j * w;
    std::fill(ids, ids + w, options.pad_id);
    std::copy_n(s.begin(), n, ids);
    std::fill_n(p.mask.data() + j * w, n, 1);
    if (options.embedder) {
      for (size_t k = 0; k < n; ++k) p.positions[j * w + k] = static_cast<int64_t>(k);
      if (n == 0) p.mask[j * w] = 1;  // no row wholly masked
    } else if (j < type_ids.size()) {
      std::copy_n(type_ids[j].begin(), std::min(type_ids[j].size(), w), p.types.data() + j * w);
    }
  }
  return out;
}

}  // namespace quorl::shared::onnx
