#include "tools-saved-search/backend/internal/adapter/random/random.h"

#include <cstdlib>

#include "shared/note/ulid/ulid.h"

namespace quorl::plugins::tools_saved_search::backend::random {

void Entropy::Fill(std::span<uint8_t> out) const {
  static const auto source = shared::note::ulid::SecureEntropy();
  while (!out.empty()) {
    auto n = source->Read(out);
    // Identifiers made from anything but the secure source could collide;
    // a source that fails leaves nothing safe to do.
    if (!n || *n == 0) std::abort();
    out = out.subspan(*n);
  }
}

}  // namespace quorl::plugins::tools_saved_search::backend::random
