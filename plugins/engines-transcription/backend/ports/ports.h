// The speech engine as the transcription use cases see it: recordings are
// opened from their bytes, cut into segments on demand, and each segment is
// transcribed into text.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "engines-transcription/backend/domain/speech/audio.h"

namespace quorl::plugins::engines_transcription::backend::ports {

class Recording {
 public:
  virtual ~Recording() = default;
  // Milliseconds, known from the header alone.
  virtual int64_t GetDuration() const = 0;
  // The segments whose From is at least from_ms, in time order, at most
  // limit of them when limit > 0. The first call decodes and cuts.
  virtual base::Result<std::vector<domain::speech::Audio>> GetSegments(const base::Context& ctx, int64_t from_ms,
                                                                       int limit) = 0;
  // Forgets the bytes and segments.
  virtual void Close() = 0;
};

class Recognizer {
 public:
  virtual ~Recognizer() = default;
  virtual base::Result<std::unique_ptr<Recording>> Open(const base::Context& ctx, std::string bytes) = 0;
  // The segment's text, possibly empty; only its samples are used.
  virtual base::Result<std::string> Transcribe(const base::Context& ctx, const domain::speech::Audio& audio) = 0;
  virtual void Close() = 0;
};

}  // namespace quorl::plugins::engines_transcription::backend::ports
