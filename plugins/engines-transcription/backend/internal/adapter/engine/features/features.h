// 128 log-mel bands every 10 ms of 16 kHz mono speech, normalised band by
// band over the segment: the speech encoder's "audio_signal". Every constant
// here is part of the model's contract (window, scale, normalisation).
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace quorl::plugins::engines_transcription::backend::internal::adapter::engine::features {

inline constexpr int kBands = 128;
inline constexpr int kHop = 160;
inline constexpr int kFftSize = 512;
inline constexpr int kBins = kFftSize / 2 + 1;

struct LogMel {
  // Band by band: the frames of band 0, then of band 1, … ([1, 128, frames]).
  std::vector<float> values;
  int64_t frames = 0;
};

// frames = ⌊n / 160⌋ + 1, none for no samples. workers below 1: the
// processors; the result does not depend on the count.
LogMel GetLogMel(std::span<const float> samples, int workers);

// One triangular filter of the Slaney mel bank: its non-zero weights from
// first_bin on.
struct MelFilter {
  int first_bin = 0;
  std::vector<double> weights;
};
std::vector<MelFilter> GetMelBank();

}  // namespace quorl::plugins::engines_transcription::backend::internal::adapter::engine::features
