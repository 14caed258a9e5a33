// A recording's bytes to mono samples: the container is told from the first
// bytes (WAV, FLAC, MP3), WAV is read here, MP3 and FLAC frames by libmpg123
// and libFLAC over the bytes in memory.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace quorl::plugins::engines_transcription::backend::internal::adapter::engine::sound {

struct Sound {
  // Mono, full scale −1 to just under 1.
  std::vector<float> samples;
  int rate = 0;
};

// Whole milliseconds, from the header (WAV, FLAC) or a scan of the frames
// (MP3); no samples are decoded.
base::Result<int64_t> GetDuration(std::string_view bytes);

base::Result<Sound> Read(std::string_view bytes);

}  // namespace quorl::plugins::engines_transcription::backend::internal::adapter::engine::sound
