/*
 * Turns a failed random read into an abort, as Fill returns nothing by which a caller could learn
 * of it.
 */
#include "tools-media-importer/backend/internal/adapter/random/entropy.h"

#include <cstdlib>

#include "base/random.h"

namespace quorl::plugins::tools_media_importer::backend::internal::adapter::random {

void Entropy::Fill(std::span<uint8_t> buffer) const {
  if (!base::SecureRandom(buffer)) std::abort();
}

}  // namespace quorl::plugins::tools_media_importer::backend::internal::adapter::random
