// The four settings of a proofreading, with their defaults.
#pragma once

#include <cstdint>

namespace quorl::plugins::tools_proofreading::backend::domain::settings {

struct Config {
  // Lines a speech batch.
  int64_t BatchSize = 40;
  // Lines neighbouring speech batches share.
  int64_t Overlap = 4;
  // Batches a speech window: BatchSize × InFlight lines.
  int64_t InFlight = 4;
  // The edit-distance bound for text from pages; 0 or less uses 0.3.
  double MaxEditDistance = 0.3;

  friend bool operator==(const Config&, const Config&) = default;
};

}  // namespace quorl::plugins::tools_proofreading::backend::domain::settings
