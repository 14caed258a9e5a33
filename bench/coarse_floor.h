// The floor of a coarse search: Hamming distances over bits already in
// memory with the processor's popcount, then the k nearest by a count per
// distance, ties by row. Built in a translation unit of its own with -O3
// and hardware popcount, whatever the rest of the build uses.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace quorl::bench {

// rows of words 64-bit words each. The k nearest rows' indexes, nearest
// first, ties by index.
std::vector<int64_t> PopcountTopK(const uint64_t* bits, size_t rows, size_t words, const uint64_t* query, size_t k);

// The same over only the listed rows (ascending indexes into bits), as a
// search under a path prefix reads just the rows under it: the rows listed
// are all it scores.
std::vector<int64_t> PopcountTopKOf(const uint64_t* bits, const uint32_t* listed, size_t count, size_t words,
                                    const uint64_t* query, size_t k);

// FAISS's exhaustive binary index over the same bits (bytes in stored
// order), when the build found FAISS; Available says whether it did.
class FaissFlat {
 public:
  static bool Available();
  FaissFlat(const uint8_t* bytes, size_t rows, size_t bytes_per_row);
  ~FaissFlat();
  FaissFlat(const FaissFlat&) = delete;
  FaissFlat& operator=(const FaissFlat&) = delete;
  // The k nearest rows' indexes.
  std::vector<int64_t> Search(const uint8_t* query, size_t k) const;

 private:
  void* index_ = nullptr;
};

}  // namespace quorl::bench
