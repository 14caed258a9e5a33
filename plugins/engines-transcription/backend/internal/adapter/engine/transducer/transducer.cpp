/*
 * Walks the frames in one loop that copies a frame, scores it against the current prediction and
 * takes the best token and the best duration from the two halves of the scores. A token other than
 * the blank replaces the prediction, and the duration moves the frame index. A failed callback or
 * a finished context returns an error, and the tokens gathered so far are dropped.
 */
#include "engines-transcription/backend/internal/adapter/engine/transducer/transducer.h"

#include "base/format.h"

namespace quorl::plugins::engines_transcription::backend::internal::adapter::engine::transducer {

size_t FindLargestScoreIndex(std::span<const float> scores) {
  size_t best = 0;
  for (size_t i = 1; i < scores.size(); ++i) {
    if (scores[i] > scores[best]) best = i;
  }
  return best;
}

base::Result<std::vector<int64_t>> Decoder::Decode(const base::Context& ctx) const {
  std::vector<float> frame(static_cast<size_t>(width));
  auto predicted = predict(blank);
  if (!predicted) return base::Fail(predicted.error());
  // Only a view: the predictor's storage must keep these values until the next predict call.
  std::span<const float> prediction = *predicted;
  std::vector<int64_t> tokens;
  int64_t t = 0;
  int emitted = 0;
  while (t < frames) {
    if (ctx.Done()) return base::Fail(ctx.Err());
    copy_frame(t, frame);
    auto scores = join(frame, prediction);
    if (!scores) return base::Fail(scores.error());
    const auto k = static_cast<int64_t>(scores->size());
    // At least one duration must follow the blank: with blank 3, four scores fail and five pass.
    if (k <= blank + 1) {
      return base::Fail(base::Errorf("the joiner answered with %d scores and the blank is %d", k, blank));
    }
    const auto token = static_cast<int64_t>(FindLargestScoreIndex(scores->subspan(0, static_cast<size_t>(blank + 1))));
    auto step = static_cast<int64_t>(FindLargestScoreIndex(scores->subspan(static_cast<size_t>(blank + 1))));
    if (token != blank) {
      tokens.push_back(token);
      auto next = predict(token);
      if (!next) return base::Fail(next.error());
      prediction = *next;
      ++emitted;
    }
    // Keeps the loop moving: a blank with duration 0 would score the same frame and prediction
    // again without end.
    if (step < 1 && (token == blank || emitted >= kMaxSymbolsPerFrame)) step = 1;
    t += step;
    if (step >= 1) emitted = 0;
  }
  return tokens;
}

}  // namespace quorl::plugins::engines_transcription::backend::internal::adapter::engine::transducer
