// Secure random bytes from the kernel.
#pragma once

#include "tools-media-importer/backend/ports/ports.h"

namespace quorl::plugins::tools_media_importer::backend::internal::adapter::random {

class Entropy final : public ports::Entropy {
 public:
  // getrandom does not fail for buffers of this size once the pool is up;
  // a failure here would mean identifiers from a broken source, so it aborts.
  void Fill(std::span<uint8_t> buffer) const override;
};

}  // namespace quorl::plugins::tools_media_importer::backend::internal::adapter::random
