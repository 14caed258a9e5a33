/*
 * Searches rows of bits by exact Hamming distance with Faiss's flat binary index, held behind an
 * untyped pointer.
 */
#include <faiss/IndexBinaryFlat.h>

#include "coarse_floor.h"

namespace quorl::bench {

bool FaissFlat::Available() { return true; }

FaissFlat::FaissFlat(const uint8_t* bytes, size_t rows, size_t bytes_per_row) {
  // Faiss takes the width in bits: rows of 32 bytes make 256.
  auto* index = new faiss::IndexBinaryFlat(static_cast<faiss::IndexBinary::idx_t>(bytes_per_row * 8));
  index->add(static_cast<faiss::IndexBinary::idx_t>(rows), bytes);
  index_ = index;
}

// The cast gives delete the type whose destructor must run.
FaissFlat::~FaissFlat() { delete static_cast<faiss::IndexBinaryFlat*>(index_); }

std::vector<int64_t> FaissFlat::Search(const uint8_t* query, size_t k) const {
  std::vector<int32_t> distances(k);
  // With fewer than k rows stored, Faiss fills the spare labels with -1.
  std::vector<faiss::IndexBinary::idx_t> labels(k);
  static_cast<faiss::IndexBinaryFlat*>(index_)->search(1, query, static_cast<faiss::IndexBinary::idx_t>(k), distances.data(),
                                                       labels.data());
  return std::vector<int64_t>(labels.begin(), labels.end());
}

}  // namespace quorl::bench
