// Greedy decoding of a token-and-duration transducer: at each frame the
// joiner scores every token (the blank last) and every duration; a token is
// emitted and fed to the predictor, and the duration says how many frames
// to move on.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "base/context.h"
#include "base/result.h"

namespace quorl::plugins::engines_transcription::backend::internal::adapter::engine::transducer {

// At most this many tokens are emitted at one frame.
inline constexpr int kMaxSymbolsPerFrame = 10;

struct Decoder {
  int64_t frames = 0;
  int64_t blank = 0;
  int64_t width = 1024;
  // Writes frame t into the buffer (width values).
  std::function<void(int64_t t, std::span<float> frame)> copy_frame;
  // The prediction after feeding token; the decoder's state advances.
  std::function<base::Result<std::span<const float>>(int64_t token)> predict;
  // Scores of the frame against the prediction: blank + 1 tokens, then durations.
  std::function<base::Result<std::span<const float>>(std::span<const float> frame, std::span<const float> prediction)>
      join;

  base::Result<std::vector<int64_t>> Decode(const base::Context& ctx) const;
};

// The index of the largest score, the lowest on ties.
size_t FindLargestScoreIndex(std::span<const float> scores);

}  // namespace quorl::plugins::engines_transcription::backend::internal::adapter::engine::transducer
