// Random bytes from the operating system's cryptographic source.
#pragma once

#include "tools-saved-search/backend/ports/ports.h"

namespace quorl::plugins::tools_saved_search::backend::random {

class Entropy final : public ports::Entropy {
 public:
  void Fill(std::span<uint8_t> out) const override;
};

}  // namespace quorl::plugins::tools_saved_search::backend::random
