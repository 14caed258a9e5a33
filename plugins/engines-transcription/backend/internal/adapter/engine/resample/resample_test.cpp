/*
 * Checks sample-rate conversion from three sides: properties that need no reference (lengths,
 * constants, independence from the worker count), equality between the whole-list Convert and the
 * block-wise Stream, and closeness to what sox makes of a real recording. Sine supplies the
 * synthetic input. Cancellation is tested for both forms with a context that the test cancels
 * itself. The sox comparison skips itself when its sample is missing.
 */
#include "engines-transcription/backend/internal/adapter/engine/resample/resample.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <vector>

#include "base/testing/temp_tree.h"
#include "engines-transcription/backend/internal/adapter/engine/sound/sound.h"
#include "engines-transcription/backend/internal/adapter/engine/testing/audio.h"

namespace quorl::plugins::engines_transcription::backend::internal::adapter::engine::resample {
namespace {

base::Context Ctx() { return base::Context::Background(); }

// Half amplitude; sample i is taken at time i / rate, so hz is a true frequency at that rate.
std::vector<float> Sine(size_t n, double hz, int rate) {
  std::vector<float> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<float>(0.5 * std::sin(2 * M_PI * hz * double(i) / rate));
  return v;
}

// The wanted length is n * to / from rounded down: 68545 * 16000 / 48000 = 22848.33 gives 22848,
// and a single sample at 48 kHz gives 0.33, so an empty but successful result.
TEST(ResampleTest, LengthsFollowTheRatio) {
  struct Case {
    size_t n;
    int from, to;
    size_t want;
  } cases[] = {{48000, 48000, 16000, 16000},
               {48000, 8000, 16000, 96000},
               {68545, 48000, 16000, 22848},
               {1, 48000, 16000, 0},
               {3, 44100, 16000, 1}};
  for (const auto& c : cases) {
    auto out = Convert(Ctx(), std::vector<float>(c.n, 0.25f), c.from, c.to, 3);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->size(), c.want) << c.n << " at " << c.from << " to " << c.to;
  }
}

TEST(ResampleTest, EqualRatesAndNoSourceRateGiveTheSameList) {
  for (int from : {16000, 0, -5}) {
    std::vector<float> in = Sine(1000, 440, 16000);
    // Taken before the move: equal addresses afterwards show that the list was handed through and
    // not copied.
    const float* data = in.data();
    auto out = Convert(Ctx(), std::move(in), from, 16000, 2);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->data(), data) << from;
  }
}

// Near the ends the filter reaches past the input, so the level holds there only if the weights
// are balanced over the samples that exist. The pairs cover going down, going up and a ratio that
// is no whole number.
TEST(ResampleTest, AConstantStaysConstantUpToBothEnds) {
  for (auto [from, to] : {std::pair{48000, 16000}, std::pair{8000, 16000}, std::pair{44100, 16000}}) {
    auto out = Convert(Ctx(), std::vector<float>(5000, 0.5f), from, to, 4);
    ASSERT_TRUE(out);
    for (size_t i = 0; i < out->size(); ++i) ASSERT_NEAR((*out)[i], 0.5f, 1e-6) << from << " at " << i;
  }
}

// Compares for exact equality, not nearness: where the output is cut into ranges must leave no
// trace in any sample.
TEST(ResampleTest, TheWorkerCountDoesNotChangeTheResult) {
  std::vector<float> in = Sine(100000, 997, 44100);
  auto one = Convert(Ctx(), in, 44100, 16000, 1);
  auto many = Convert(Ctx(), in, 44100, 16000, 7);
  ASSERT_TRUE(one && many);
  EXPECT_EQ(*one, *many);
}

TEST(ResampleTest, ACancelledContextGivesItsErrorAndNoSamples) {
  auto [ctx, cancel] = base::WithCancel(Ctx());
  cancel();
  auto out = Convert(ctx, Sine(200000, 440, 48000), 48000, 16000, 3);
  ASSERT_FALSE(out);
  EXPECT_TRUE(base::Is(out.error(), base::ErrCanceled()));
}

TEST(ResampleTest, StreamingGivesExactlyTheWholeConversion) {
  // An odd length, so the last block and the last outputs don't fall on round positions.
  std::vector<float> in = Sine(300001, 1234, 48000);
  for (size_t i = 0; i < in.size(); i += 7) in[i] = -in[i];  // something beyond one tone
  for (auto [from, to] : {std::pair{48000, 16000}, std::pair{44100, 16000}, std::pair{8000, 16000},
                          std::pair{16000, 16000}, std::pair{0, 16000}}) {
    auto whole = Convert(Ctx(), in, from, to, 3);
    ASSERT_TRUE(whole);
    // Announces half of what arrives, so the output has to outgrow its reservation; the worker
    // count also differs from the whole conversion's.
    Stream stream(from, to, 5, in.size() / 2);
    size_t at = 0, step = 1;
    while (at < in.size()) {
      size_t n = std::min(in.size() - at, step);
      ASSERT_TRUE(stream.Push(Ctx(), std::span<const float>(in).subspan(at, n)));
      at += n;
      // The sizes run 1, 14, 53, 170 and so on, the last one cut to what is left.
      step = step * 3 + 11;  // blocks of every size, up to large ones
    }
    auto streamed = stream.Finish(Ctx());
    ASSERT_TRUE(streamed);
    EXPECT_EQ(*streamed, *whole) << from << " to " << to;
  }
  // Finishing without a single Push is a success with no samples.
  Stream empty(48000, 16000, 2, 0);
  auto none = empty.Finish(Ctx());
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

// The first Push uses the same context while it is still live, so the later failures come from the
// cancellation alone.
TEST(ResampleTest, ACancelledStreamStops) {
  auto [ctx, cancel] = base::WithCancel(Ctx());
  Stream stream(48000, 16000, 2, 0);
  ASSERT_TRUE(stream.Push(ctx, Sine(1000, 440, 48000)));
  cancel();
  EXPECT_FALSE(stream.Push(ctx, Sine(1000, 440, 48000)));
  EXPECT_FALSE(stream.Finish(ctx));
}

TEST(ResampleTest, SpeechMatchesSoxsVeryHighQualityRate) {
  auto source = testing::Sample("Front_Center.wav");
  if (!std::filesystem::exists(source)) GTEST_SKIP() << "not run: " << source << " is missing";
  auto read = sound::Read(testing::ReadBytes(source));
  ASSERT_TRUE(read);
  auto out = Convert(Ctx(), std::move(read->samples), read->rate, 16000, 3);
  ASSERT_TRUE(out);
  EXPECT_EQ(out->size(), 22848u);
  auto ref = testing::Floats(testing::Shell("sox " + testing::Quote(source) + " -t f32 - rate -v 16000"));
  // One sample of tolerance, since sox may round the length differently.
  EXPECT_NEAR(double(ref.size()), double(out->size()), 1.0);
  // The filter's transition band lies around the new Nyquist frequency
  // (8 kHz), where sox's steeper filter differs by design; below 7 kHz the
  // two agree.
  base::testing::TempTree tree{{}};
  EXPECT_GE(testing::BandSnrDb(tree.Path(""), ref, *out, 16000, 7000), 60.0);
}

}  // namespace
}  // namespace quorl::plugins::engines_transcription::backend::internal::adapter::engine::resample
