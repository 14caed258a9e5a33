/*
 * Turns samples into speech segments in two stages. ScoreSpeech runs the model window by window
 * under the shared lock, feeding its state from one window into the next, and gives one score a
 * window. GetSegmentSpans is pure arithmetic on those scores: find, widen, split, filter, join,
 * with bounds as window indexes. Split chains the two and maps window indexes back to samples and
 * milliseconds. The order of the span steps matters, since each relies on the sorted spans the one
 * before it leaves.
 */
#include "engines-transcription/backend/internal/adapter/engine/segmenter/segmenter.h"

#include <algorithm>
#include <cstring>

#include "base/format.h"
#include "shared/onnx/value.h"

namespace quorl::plugins::engines_transcription::backend::internal::adapter::engine::segmenter {
namespace {

namespace onnx = shared::onnx;

constexpr int kStateSize = 256;
constexpr int kRate = 16000;

// Whole windows in ms, rounded down: at 32 ms a window, 500 gives 15, 200 gives 6 and 1 gives 0.
int64_t Windows(int ms) { return int64_t(ms) * kRate / (kWindow * 1000); }

// The model's settings with defaults filled in; apart from the threshold they are counted in
// windows, not milliseconds.
struct Settings {
  float threshold;
  int64_t silence, pad, longest, shortest, least;
};

// The defaults come out as 15 windows of silence, 6 of padding, 937 at the longest, 3 at the
// shortest and 78 as the least length before joining stops.
Settings Resolve(const SegmenterModel& m) {
  return {m.Threshold > 0 ? m.Threshold : 0.5f,       Windows(m.Silence > 0 ? m.Silence : 500),
          Windows(m.Pad > 0 ? m.Pad : 200),           Windows(m.Longest > 0 ? m.Longest : 30000),
          Windows(m.Shortest > 0 ? m.Shortest : 100), Windows(m.Least > 0 ? m.Least : 2500)};
}

// A span stays open until more than silence windows have passed since the last speech. With 15,
// speech ending at window 109 survives until window 124 and is closed at 125 if that is quiet too.
// The quiet tail is left out, because To is last + 1.
std::vector<Span> FindSpeechSpans(std::span<const float> scores, float threshold, int64_t silence) {
  std::vector<Span> spans;
  int64_t start = -1, last = -1;
  for (int64_t j = 0; j < static_cast<int64_t>(scores.size()); ++j) {
    if (scores[static_cast<size_t>(j)] >= threshold) {
      if (start < 0) start = j;
      last = j;
    } else if (start >= 0 && j - last > silence) {
      spans.push_back({start, last + 1});
      start = -1;
    }
  }
  // Speech that runs to the end, or is followed by too little silence, is closed here.
  if (start >= 0) spans.push_back({start, last + 1});
  return spans;
}

// Needs spans in ascending order: then a widened span can only touch the one before it, and its To
// is never the smaller of the two. Bounds are clipped to 0 and count.
std::vector<Span> WidenSpans(const std::vector<Span>& spans, int64_t pad, int64_t count) {
  std::vector<Span> out;
  for (const Span& s : spans) {
    Span w{std::max<int64_t>(0, s.From - pad), std::min(count, s.To + pad)};
    if (!out.empty() && w.From <= out.back().To) {
      out.back().To = w.To;
    } else {
      out.push_back(w);
    }
  }
  return out;
}

// The first of equal minima wins. The range must not be empty, since from is returned without a
// check.
int64_t FindQuietestIndex(std::span<const float> scores, int64_t from, int64_t to) {
  int64_t best = from;
  for (int64_t i = from + 1; i < to; ++i) {
    if (scores[static_cast<size_t>(i)] < scores[static_cast<size_t>(best)]) best = i;
  }
  return best;
}

void SplitLongSpan(std::span<const float> scores, Span s, int64_t longest, std::vector<Span>& out) {
  // With longest at 1 the search below could return b itself and the loop would not advance; from
  // 2 on, longest / 2 moves each cut at least one window forward.
  if (longest < 2) {
    out.push_back(s);
    return;
  }
  const auto count = static_cast<int64_t>(scores.size());
  int64_t b = s.From;
  while (s.To - b > longest) {
    // Searching only the second half of the allowed length keeps pieces from getting tiny. For 938
    // windows from 0 and a longest of 937, the cut is the quietest window in 468 to 936.
    int64_t c = FindQuietestIndex(scores, b + longest / 2, std::min(count, b + longest));
    out.push_back({b, c});
    b = c;
  }
  out.push_back({b, s.To});
}

// Appends a span to the one before it while that one is shorter than least and the result, gap
// included, stays within longest. {94, 116} and {120, 142} become {94, 142}: 22 is below 78 and 48
// is within 937.
std::vector<Span> JoinShortSpans(const std::vector<Span>& spans, int64_t least, int64_t longest) {
  std::vector<Span> out;
  for (const Span& s : spans) {
    if (out.empty() || out.back().To - out.back().From >= least || s.To - out.back().From > longest) {
      out.push_back(s);
    } else {
      out.back().To = s.To;
    }
  }
  return out;
}

}  // namespace

int64_t GetMillis(int64_t samples) { return samples * 1000 / kRate; }

std::vector<Span> GetSegmentSpans(std::span<const float> scores, const SegmenterModel& model) {
  const Settings s = Resolve(model);
  const auto count = static_cast<int64_t>(scores.size());
  std::vector<Span> split;
  for (const Span& w : WidenSpans(FindSpeechSpans(scores, s.threshold, s.silence), s.pad, count)) {
    SplitLongSpan(scores, w, s.longest, split);
  }
  // Dropped before joining, so a tiny span can't stretch a neighbour.
  std::erase_if(split, [&](const Span& sp) { return sp.To - sp.From < s.shortest; });
  return JoinShortSpans(split, s.least, s.longest);
}

Segmenter::Segmenter(const onnx::Session& session, SegmenterModel model, std::mutex& lock, const ortraw::Runner* runner)
    : session_(session), model_(std::move(model)), lock_(lock), runner_(runner) {}

base::Result<std::vector<float>> Segmenter::ScoreSpeech(const base::Context& ctx, std::span<const float> samples,
                                                        bool allow_direct) const {
  // Held for the whole pass, so the check for a closed session and the runs that follow it see the
  // same state.
  std::lock_guard lock(lock_);
  const onnx::Engine* engine = session_.GetEngine();
  if (engine == nullptr || session_.Handle() == nullptr) return base::Fail(base::NewError("the segmenter is closed"));
  // The pass's buffers, wrapped once by the tensors the runs read.
  std::vector<float> window(kWindow, 0.0f), state(kStateSize, 0.0f);
  std::vector<int64_t> rate{kRate};
  const int64_t window_shape[] = {1, kWindow};
  const int64_t state_shape[] = {2, 1, 128};
  auto input = onnx::NewTensor(*engine, std::span<float>(window), window_shape);
  if (!input) return base::Fail(input.error());
  auto memory = onnx::NewTensor(*engine, std::span<float>(state), state_shape);
  if (!memory) return base::Fail(memory.error());
  // An empty shape makes the rate a scalar.
  auto sampling = onnx::NewTensor(*engine, std::span<int64_t>(rate), std::span<const int64_t>());
  if (!sampling) return base::Fail(sampling.error());

  const size_t n = samples.size();
  // Rounded up, so a partial last window is scored too: 1000 samples give 2 windows.
  const size_t count = (n + kWindow - 1) / kWindow;
  std::vector<float> scores;
  scores.reserve(count);
  auto load = [&](size_t i) {
    // Cleared first, as a short last window would otherwise keep samples of the one before it
    // behind its own.
    std::fill(window.begin(), window.end(), 0.0f);
    size_t from = kWindow * i, to = std::min(n, from + kWindow);
    std::copy(samples.begin() + static_cast<ptrdiff_t>(from), samples.begin() + static_cast<ptrdiff_t>(to),
              window.begin());
  };

  // Stays empty when the direct path is not allowed or the runner is not bound; the general runs
  // below then do the work.
  std::optional<ortraw::Graph> graph;
  if (allow_direct && runner_ != nullptr) {
    auto [calls, bound] = runner_->GetCalls();
    if (bound) {
      graph = ortraw::Graph::New(calls, session_.Handle(), ortraw::MakeCNames({"input", "state", "sr"}),
                                 ortraw::MakeCNames({"output", "stateN"}),
                                 {input->get(), memory->get(), sampling->get()}, "speech model");
    }
  }
  if (graph) {
    for (size_t i = 0; i < count; ++i) {
      // Checked before every window, so a cancelled pass ends after at most the run in progress.
      if (ctx.Done()) return base::Fail(ctx.Err());
      load(i);
      if (auto r = graph->Run(); !r) return base::Fail(r.error());
      auto score = graph->FirstValue(0);
      if (!score) return base::Fail(score.error());
      // The next window reads the new state from the buffer its tensor wraps.
      if (auto r = graph->CopyOutput(1, state, true); !r) return base::Fail(r.error());
      scores.push_back(*score);
    }
    return scores;
  }
  const std::vector<std::string> names{"input", "state", "sr"};
  const onnx::Value* values[] = {&*input, &*memory, &*sampling};
  for (size_t i = 0; i < count; ++i) {
    if (ctx.Done()) return base::Fail(ctx.Err());
    load(i);
    auto outs = onnx::RunAll(session_, names, values);
    if (!outs) return base::Fail(outs.error());
    const onnx::NamedValue* output = onnx::FindOutput(*outs, "output");
    if (output == nullptr) {
      return base::Fail(base::Errorf("the speech model answered with %v and not %s", onnx::OutputNames(*outs),
                                     std::string("output")));
    }
    auto score = onnx::FloatData(*engine, output->value);
    if (!score) return base::Fail(score.error());
    if (score->empty()) return base::Fail(base::NewError("the speech model answered with no score"));
    const onnx::NamedValue* next = onnx::FindOutput(*outs, "stateN");
    if (next == nullptr) {
      return base::Fail(base::Errorf("the speech model answered with %v and not %s", onnx::OutputNames(*outs),
                                     std::string("stateN")));
    }
    auto values_n = onnx::FloatData(*engine, next->value);
    if (!values_n) return base::Fail(values_n.error());
    // Written into the buffer that memory wraps, so the next run reads it without a new tensor.
    // Copying the smaller of the two sizes keeps the write inside state.
    std::copy_n(values_n->begin(), std::min(values_n->size(), state.size()), state.begin());
    scores.push_back((*score)[0]);
  }
  return scores;
}

// The segments are views, so the caller's samples must outlive them.
base::Result<std::vector<Segment>> Segmenter::Split(const base::Context& ctx, std::span<const float> samples) const {
  auto scores = ScoreSpeech(ctx, samples, true);
  if (!scores) return base::Fail(scores.error());
  const auto n = static_cast<int64_t>(samples.size());
  std::vector<Segment> out;
  for (const Span& s : GetSegmentSpans(*scores, model_)) {
    // The last window may reach past the samples: with 1000 samples the span {0, 2} ends at 1000
    // and not 1024, which is 62 ms.
    int64_t from = std::min(n, kWindow * s.From), to = std::min(n, kWindow * s.To);
    out.push_back(
        {samples.subspan(static_cast<size_t>(from), static_cast<size_t>(to - from)), GetMillis(from), GetMillis(to)});
  }
  return out;
}

}  // namespace quorl::plugins::engines_transcription::backend::internal::adapter::engine::segmenter
