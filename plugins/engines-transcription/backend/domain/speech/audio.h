// A piece of speech as the engine hands it out and transcribes it.
#pragma once

#include <cstdint>
#include <span>

namespace quorl::plugins::engines_transcription::backend::domain::speech {

struct Audio {
  // 16 kHz mono; a view into the sample list of the recording that made it,
  // which lives as long as that recording keeps its segments.
  std::span<const float> Samples;
  // Milliseconds from the start of the recording.
  int64_t From = 0;
  int64_t To = 0;
};

}  // namespace quorl::plugins::engines_transcription::backend::domain::speech
