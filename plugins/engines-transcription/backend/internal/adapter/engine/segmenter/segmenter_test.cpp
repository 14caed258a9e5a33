/*
 * Tests the segmenter in three layers. The span arithmetic is checked on made-up scores without
 * any model. StandInTest then runs small graphs whose scores can be worked out by hand, to pin
 * down padding, state feedback, error texts and the choice between direct and general runs.
 * SileroTest uses the real voice-activity model on synthesised speech and sound recordings, and
 * skips itself when the model file is absent. Both fixtures own the library, the runner and the
 * lock that a Segmenter only refers to, so a Segmenter must not outlive its test.
 */
#include "engines-transcription/backend/internal/adapter/engine/segmenter/segmenter.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/testing/temp_tree.h"
#include "engines-transcription/backend/internal/adapter/engine/resample/resample.h"
#include "engines-transcription/backend/internal/adapter/engine/sound/sound.h"
#include "engines-transcription/backend/internal/adapter/engine/testing/audio.h"
#include "shared/onnx/testing/fixtures.h"

namespace quorl::plugins::engines_transcription::backend::internal::adapter::engine::segmenter {
namespace {

namespace fs = std::filesystem;
namespace onnx = shared::onnx;

// Silence scores 0.1 and speech 0.9, on either side of the default threshold of 0.5. The spans
// must lie within count, as they index the list directly.
std::vector<float> Scores(int64_t count, std::vector<Span> speech) {
  std::vector<float> s(static_cast<size_t>(count), 0.1f);
  for (const Span& sp : speech) {
    for (int64_t i = sp.From; i < sp.To; ++i) s[static_cast<size_t>(i)] = 0.9f;
  }
  return s;
}

// In windows the defaults are 15 of silence, 6 of padding, at least 3 to keep a span and 78 before
// joining stops. A gap of 15 doesn't close a span, while a gap of 16 does: that gives {100, 110}
// and {126, 136}, widened to {94, 116} and {120, 142}, and then joined again because the first has
// only 22 windows. The two-window case can't widen, since its scores end there, and falls below 3.
TEST(SegmenterSpansTest, SpansFollowTheDefaults) {
  struct Case {
    std::string name;
    std::vector<float> scores;
    std::vector<Span> want;
  } cases[] = {
      {"nothing", {}, {}},
      {"all silence", Scores(100, {}), {}},
      {"the threshold is speech", std::vector<float>(100, 0.5f), {{0, 100}}},
      {"one window widens by 6", Scores(200, {{100, 101}}), {{94, 107}}},
      {"speech to the end", Scores(120, {{100, 120}}), {{94, 120}}},
      {"a gap of 15 keeps one span", Scores(300, {{100, 110}, {125, 135}}), {{94, 141}}},
      {"short segments join with the gap", Scores(400, {{100, 110}, {126, 136}}), {{94, 142}}},
      {"too short to keep", std::vector<float>{0.9f, 0.9f}, {}},
  };
  SegmenterModel defaults;
  for (const auto& c : cases) EXPECT_EQ(GetSegmentSpans(c.scores, defaults), c.want) << c.name;
}

TEST(SegmenterSpansTest, LongSpansAreCutAtTheirQuietestWindow) {
  SegmenterModel m;
  // 1 ms rounds down to 0 windows, so every span already counts as long enough and nothing is
  // joined.
  m.Least = 1;  // keep the pieces apart
  m.Pad = 1;    // below 1 means the default; 1 ms is 0 windows
  // 937 windows stay whole, 938 are cut once.
  EXPECT_EQ(GetSegmentSpans(Scores(2000, {{0, 937}}), m), (std::vector<Span>{{0, 937}}));
  auto scores = Scores(2000, {{0, 938}});
  // Both dips lie in the searched range 468 to 936. The deeper one at 600 wins over the later one
  // at 700, and both stay above the threshold, so the speech itself is not interrupted.
  scores[700] = 0.6f;
  scores[600] = 0.55f;
  EXPECT_EQ(GetSegmentSpans(scores, m), (std::vector<Span>{{0, 600}, {600, 938}}));
}

TEST(SegmenterSpansTest, MillisecondsOfSamples) {
  EXPECT_EQ(GetMillis(16000), 1000);
  // 62.5 ms, rounded down.
  EXPECT_EQ(GetMillis(1000), 62);
}

// The stand-in graphs: a window's score is the sum of its samples plus the
// sum of the state, and the state counts up by one every window.
class StandInTest : public ::testing::Test {
 protected:
  // Loads one of the graph variants on the CPU. The checks don't end the test, because a function
  // that returns a value can't use the fatal ones; a failed load gives an empty session instead.
  onnx::Session Open(const std::string& variant) {
    auto engine = library_.Open(base::Context::Background(), onnx::testing::ProvisionedLibrary().string());
    EXPECT_TRUE(engine);
    if (!engine) return {};
    auto options = library_.NewSessionOptions(**engine, onnx::Provider::kCpu, 1, "");
    auto session =
        onnx::NewSession(**engine, std::string(QUORL_TRANSDUCER_MODELS) + "/variants/" + variant, options->options);
    EXPECT_TRUE(session) << session.error().Message();
    return session ? std::move(*session) : onnx::Session();
  }
  // Declared before library_, whose initialiser takes this runner's hook. Opening the library is
  // what can bind the runner for direct runs.
  ortraw::Runner runner_;
  onnx::Library library_{{runner_.Hook()}};
  std::mutex mu_;
};

TEST_F(StandInTest, WindowsArePaddedWithZerosAndTheStateIsFedBack) {
  onnx::Session session = Open("vad-sum.onnx");
  Segmenter seg(session, SegmenterModel{}, mu_, &runner_);
  // 1000 samples make two windows, the second with 24 zeros of padding.
  std::vector<float> samples(1000, 0.0f);
  for (size_t i = 512; i < 1000; ++i) samples[i] = 0.5f;  // the second window: 488 samples, then zeros
  // Both paths have to give the same numbers, so a slip in either one's state handling shows up
  // here.
  for (bool direct : {true, false}) {
    auto scores = seg.ScoreSpeech(base::Context::Background(), samples, direct);
    ASSERT_TRUE(scores) << scores.error().Message();
    // Window 0: no samples, a zero state; window 1: 488 × 0.5 and 256 ones.
    EXPECT_EQ(*scores, (std::vector<float>{0.0f, 244.0f + 256.0f})) << direct;
  }
}

// The two paths notice a bad graph at different points. With a renamed state output the general
// run succeeds and the lookup by name fails afterwards, while the direct run asks for the output
// by name and gets the runtime's own error, of which only the start is compared.
TEST_F(StandInTest, BadAnswersFailWithTheirTexts) {
  struct Case {
    std::string variant;
    bool direct;
    std::string want;
  } cases[] = {
      {"vad-empty.onnx", false, "the speech model answered with no score"},
      {"vad-empty.onnx", true, "the speech model answered with no score"},
      {"vad-renamed.onnx", false, "the speech model answered with [output state_out] and not stateN"},
      {"vad-renamed.onnx", true, "onnxruntime error [code "},
  };
  for (const auto& c : cases) {
    onnx::Session session = Open(c.variant);
    Segmenter seg(session, SegmenterModel{}, mu_, &runner_);
    // 600 samples are two windows, but the failure comes from the first one.
    auto scores = seg.ScoreSpeech(base::Context::Background(), std::vector<float>(600, 0.1f), c.direct);
    ASSERT_FALSE(scores) << c.variant;
    EXPECT_THAT(scores.error().Message(), ::testing::StartsWith(c.want)) << c.variant << " " << c.direct;
    // The lock is free again.
    EXPECT_TRUE(mu_.try_lock());
    mu_.unlock();
  }
}

TEST_F(StandInTest, AnUnboundRunnerUsesTheGeneralRuns) {
  onnx::Session session = Open("vad-sum.onnx");
  // Its hook is not given to the library, so it holds no bound calls; allowing the direct path
  // must then still work.
  ortraw::Runner unbound;
  Segmenter seg(session, SegmenterModel{}, mu_, &unbound);
  auto scores = seg.ScoreSpeech(base::Context::Background(), std::vector<float>(1024, 0.25f), true);
  ASSERT_TRUE(scores);
  // 512 samples of 0.25 sum to 128; the second window adds the 256 ones of the state fed back.
  EXPECT_EQ(*scores, (std::vector<float>{128.0f, 128.0f + 256.0f}));
}

class SileroTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skipping in SetUp also keeps the test body from running, so the tests can rely on session_
    // being loaded.
    if (!fs::exists(QUORL_SILERO_VAD)) GTEST_SKIP() << "not run: no " << QUORL_SILERO_VAD << " (scripts/setup)";
    auto engine = library_.Open(base::Context::Background(), onnx::testing::ProvisionedLibrary().string());
    ASSERT_TRUE(engine) << engine.error().Message();
    auto options = library_.NewSessionOptions(**engine, onnx::Provider::kCpu, 1, "");
    ASSERT_TRUE(options);
    auto session = onnx::NewSession(**engine, QUORL_SILERO_VAD, options->options);
    ASSERT_TRUE(session) << session.error().Message();
    session_ = std::move(*session);
  }

  // Decodes a recording and brings it to the 16 kHz that the segmenter expects. A failure is
  // reported and gives an empty list, so the calling test goes on.
  std::vector<float> At16k(std::string bytes) {
    auto read = sound::Read(bytes);
    EXPECT_TRUE(read) << (read ? "" : read.error().Message());
    if (!read) return {};
    auto out = resample::Convert(base::Context::Background(), std::move(read->samples), read->rate, 16000, 3);
    EXPECT_TRUE(out);
    return out ? *out : std::vector<float>{};
  }

  ortraw::Runner runner_;
  onnx::Library library_{{runner_.Hook()}};
  // Declared after library_ and so destroyed before it.
  onnx::Session session_;
  std::mutex mu_;
  base::testing::TempTree tree_{{}};
};

// Builds one recording with known speech positions and compares the segment starts with them. Two
// seconds of silence are 62 windows, far over the 15 that close a span. The sentences are long on
// purpose: a segment under 78 windows (2.5 s) would be joined with the next, and the count would
// no longer be ten.
TEST_F(SileroTest, TenSentencesWithSilenceBetweenGiveTenSegments) {
  const std::vector<std::string> sentences = {
      "The old lighthouse keeper walked slowly along the rocky shore every single morning.",
      "Fresh bread from the village bakery filled the narrow street with a warm smell.",
      "Our train to the mountains left the station twenty minutes later than planned.",
      "She planted tomatoes, beans and sunflowers in the garden behind her small house.",
      "The museum opens its new gallery of ancient maps to visitors next Saturday.",
      "A gentle rain fell on the quiet harbour while the fishing boats came home.",
      "He repaired the broken bicycle with a few tools borrowed from his neighbour.",
      "The children built a tall sandcastle before the evening tide washed it away.",
      "Every winter the frozen lake becomes a favourite place for skating families.",
      "The library keeps a large collection of letters written by local sailors.",
  };
  fs::path dir = tree_.Path("");
  // sox joins files only when their rate and channel count agree, so the gap is made at 22050 Hz
  // mono to match the speech files.
  testing::Shell("sox -n -r 22050 -c 1 -b 16 " + testing::Quote(dir / "gap.wav") + " trim 0 2");
  std::string parts;
  std::vector<double> starts;
  // Running start, in seconds, of the current file within the joined recording.
  double at = 0;
  for (size_t i = 0; i < sentences.size(); ++i) {
    fs::path wav = dir / ("s" + std::to_string(i) + ".wav");
    testing::Shell("espeak-ng -v en-us -w " + testing::Quote(wav) + " " + testing::Quote(sentences[i]));
    if (i > 0) {
      parts += " " + testing::Quote(dir / "gap.wav");
      at += 2.0;
    }
    parts += " " + testing::Quote(wav);
    // Where the voice begins in this sentence's own file: sox's silence effect.
    double lead = std::stod(testing::Shell("sox " + testing::Quote(wav) + " -n stat 2>&1 | awk '/Length/ {print $3}'"));
    // The length once quiet sound at the front is cut off; the full length minus this is the
    // silence before the voice.
    double trimmed = std::stod(testing::Shell(
        "sox " + testing::Quote(wav) + " -p silence 1 0.01 1% | sox - -n stat 2>&1 | awk '/Length/ {print $3}'"));
    // For example, a file that starts at 5.0 s with 0.1 s of silence in front has its voice at 5.1
    // s, so its segment is expected near 4908 ms.
    starts.push_back(at + (lead - trimmed));
    at += lead;
  }
  testing::Shell("sox" + parts + " " + testing::Quote(dir / "all.wav"));
  std::vector<float> samples = At16k(testing::ReadBytes(dir / "all.wav"));
  Segmenter seg(session_, SegmenterModel{}, mu_, &runner_);
  auto segments = seg.Split(base::Context::Background(), samples);
  ASSERT_TRUE(segments) << segments.error().Message();
  ASSERT_EQ(segments->size(), sentences.size());
  for (size_t i = 0; i < sentences.size(); ++i) {
    // A segment starts 6 windows (192 ms) of padding before the speech found,
    // or at the start of the recording.
    EXPECT_NEAR(double((*segments)[i].From), std::max(0.0, starts[i] * 1000 - 192), 150) << i;
    // 16 samples make a millisecond, and a window start is a multiple of 512 samples or exactly 32
    // ms, so From converts back to the sample index without loss.
    EXPECT_EQ((*segments)[i].Samples.data(), samples.data() + (*segments)[i].From * 16);
  }
}

TEST_F(SileroTest, SoundIconsHoldNoSpeech) {
  // Counts the recordings found, so that a run without any is reported as skipped and not as
  // passed.
  int seen = 0;
  for (const char* name : {"canary-long.wav", "cembalo-1.wav", "electric-piano-3.wav", "glass-water-1.wav",
                           "guitar-12.wav", "klavichord-4.wav"}) {
    fs::path path = testing::Sample(name);
    if (!fs::exists(path)) continue;
    ++seen;
    Segmenter seg(session_, SegmenterModel{}, mu_, &runner_);
    auto segments = seg.Split(base::Context::Background(), At16k(testing::ReadBytes(path)));
    ASSERT_TRUE(segments) << name;
    EXPECT_TRUE(segments->empty()) << name << " gave " << segments->size();
  }
  if (seen == 0) GTEST_SKIP() << "not run: no sound icons in build/samples (scripts/setup)";
}

// Exact equality across both paths, on real speech and with the real model's state carried over
// many windows.
TEST_F(SileroTest, DirectAndGeneralRunsScoreAlike) {
  std::vector<float> samples = At16k(testing::Speak(tree_.Path(""), "Direct and general runs give one score."));
  samples.resize(samples.size() + 100, 0.0f);  // a last window padded with zeros
  Segmenter seg(session_, SegmenterModel{}, mu_, &runner_);
  auto direct = seg.ScoreSpeech(base::Context::Background(), samples, true);
  auto general = seg.ScoreSpeech(base::Context::Background(), samples, false);
  ASSERT_TRUE(direct && general);
  EXPECT_EQ(direct->size(), (samples.size() + 511) / 512);
  EXPECT_EQ(*direct, *general);
  // Guards against an empty agreement: at least one window must have been recognised as speech.
  EXPECT_GT(*std::max_element(direct->begin(), direct->end()), 0.5f);
}

TEST_F(SileroTest, ACancelledContextStopsTheScoring) {
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  cancel();
  Segmenter seg(session_, SegmenterModel{}, mu_, &runner_);
  // One second is 32 windows; the check before the first one already ends the pass.
  auto got = seg.Split(ctx, std::vector<float>(16000, 0.0f));
  ASSERT_FALSE(got);
  EXPECT_TRUE(base::Is(got.error(), base::ErrCanceled()));
  // No samples: no windows, no segments.
  auto none = seg.Split(base::Context::Background(), {});
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

}  // namespace
}  // namespace quorl::plugins::engines_transcription::backend::internal::adapter::engine::segmenter
