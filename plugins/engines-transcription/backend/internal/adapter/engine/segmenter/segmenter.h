// Cuts 16 kHz samples into speech segments: every 32 ms window is scored by
// the voice-activity model, the scores become spans that are widened, split
// at their quietest window when too long, filtered and joined, and each
// joined span is a segment with its bounds in milliseconds.
#pragma once

#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "engines-transcription/backend/internal/adapter/engine/ortraw/ortraw.h"
#include "shared/onnx/runtime.h"

namespace quorl::plugins::engines_transcription::backend::internal::adapter::engine::segmenter {

inline constexpr int kWindow = 512;

struct SegmenterModel {
  std::string Name;
  std::string Repo;
  std::string Path;
  float Threshold = 0;  // not above 0: 0.5
  int Silence = 0;      // ms; below 1: 500
  int Pad = 0;          // below 1: 200
  int Longest = 0;      // below 1: 30000
  int Shortest = 0;     // below 1: 100
  int Least = 0;        // below 1: 2500
};

struct Segment {
  std::span<const float> Samples;  // a view into the caller's samples
  int64_t From = 0;                // ms
  int64_t To = 0;
};

// Window indexes, To exclusive.
struct Span {
  int64_t From = 0;
  int64_t To = 0;
  friend bool operator==(const Span&, const Span&) = default;
};

// The spans of the scores with the model's settings (defaults applied),
// joined as segments are.
std::vector<Span> GetSegmentSpans(std::span<const float> scores, const SegmenterModel& model);

class Segmenter {
 public:
  // The lock is held while the model runs (the engine's transcription lock);
  // runner may be null.
  Segmenter(const shared::onnx::Session& session, SegmenterModel model, std::mutex& lock, const ortraw::Runner* runner);

  base::Result<std::vector<Segment>> Split(const base::Context& ctx, std::span<const float> samples) const;

  // One score a window; the direct path only when allowed and bound.
  base::Result<std::vector<float>> ScoreSpeech(const base::Context& ctx, std::span<const float> samples,
                                               bool allow_direct) const;

 private:
  const shared::onnx::Session& session_;
  SegmenterModel model_;
  std::mutex& lock_;
  const ortraw::Runner* runner_;
};

int64_t GetMillis(int64_t samples);

}  // namespace quorl::plugins::engines_transcription::backend::internal::adapter::engine::segmenter
