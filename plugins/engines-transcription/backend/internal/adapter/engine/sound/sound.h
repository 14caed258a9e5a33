// A recording's bytes to mono samples: the container is told from the first
// bytes (WAV, FLAC, MP3), WAV is read here, MP3 and FLAC frames by libmpg123
// and libFLAC over the bytes in memory.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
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

// What a decoding learns before its first samples: the rate and how many
// samples to expect (the header's claim, bounded by 8 hours at the rate and
// by 16 samples a byte of the recording).
struct Info {
  int rate = 0;
  size_t expected = 0;
};
using OnInfo = std::function<base::Result<void>(const Info& info)>;
using Sink = std::function<base::Result<void>(std::span<const float> block)>;

// Read, block by block: on_info once, then sink with consecutive mono
// samples; an error of either ends the decoding with that error.
base::Result<void> Decode(std::string_view bytes, const OnInfo& on_info, const Sink& sink);

}  // namespace quorl::plugins::engines_transcription::backend::internal::adapter::engine::sound
