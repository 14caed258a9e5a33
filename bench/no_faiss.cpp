// Stands in for FAISS when the build has none.
#include "coarse_floor.h"

namespace quorl::bench {

bool FaissFlat::Available() { return false; }
FaissFlat::FaissFlat(const uint8_t*, size_t, size_t) {}
FaissFlat::~FaissFlat() = default;
std::vector<int64_t> FaissFlat::Search(const uint8_t*, size_t) const { return {}; }

}  // namespace quorl::bench
