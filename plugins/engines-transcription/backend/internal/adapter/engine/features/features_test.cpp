/*
 * Checks the log-mel features by their results: frame counts, filter edges, flat input,
 * independence from the worker count, and closeness to a reference computed on synthesised speech.
 * Noise supplies a repeatable signal where real audio is not needed. Only the last test goes
 * through speech synthesis, sound reading and resampling before it reaches GetLogMel.
 */
#include "engines-transcription/backend/internal/adapter/engine/features/features.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "base/testing/temp_tree.h"
#include "engines-transcription/backend/internal/adapter/engine/resample/resample.h"
#include "engines-transcription/backend/internal/adapter/engine/sound/sound.h"
#include "engines-transcription/backend/internal/adapter/engine/testing/audio.h"

namespace quorl::plugins::engines_transcription::backend::internal::adapter::engine::features {
namespace {

// The seed is fixed, so equal lengths give equal samples on every call and run.
std::vector<float> Noise(size_t n) {
  std::vector<float> v(n);
  uint32_t s = 12345;
  for (auto& x : v) {
    s = s * 1664525u + 1013904223u;
    // s >> 8 lies in 0 … 2^24 − 1; less 2^23 and divided by 2^24, the samples fall in [−0.5, 0.5).
    x = static_cast<float>(int32_t(s >> 8) - (1 << 23)) / float(1 << 24);
  }
  return v;
}

TEST(FeaturesTest, FrameCountsFollowTheHop) {
  // The pairs sit on both sides of a hop: ⌊159 / 160⌋ + 1 = 1, ⌊160 / 160⌋ + 1 = 2.
  for (auto [n, t] : {std::pair<size_t, int64_t>{0, 0}, {1, 1}, {159, 1}, {160, 2}, {16000, 101}}) {
    LogMel m = GetLogMel(Noise(n), 2);
    EXPECT_EQ(m.frames, t) << n;
    EXPECT_EQ(m.values.size(), size_t(128 * t)) << n;
  }
}

TEST(FeaturesTest, TheMelBankHasItsKnownEdges) {
  auto bank = GetMelBank();
  ASSERT_EQ(bank.size(), 128u);
  EXPECT_EQ(bank[0].first_bin, 1);
  EXPECT_EQ(bank[0].weights.size(), 1u);
  // The last filter covers bins 244 to 244 + 12 − 1 = 255, so the top bin, 256, carries no weight
  // in it.
  EXPECT_EQ(bank[127].first_bin, 244);
  EXPECT_EQ(bank[127].weights.size(), 12u);
  for (const auto& f : bank) EXPECT_FALSE(f.weights.empty());
}

TEST(FeaturesTest, ConstantBandsNormaliseToZero) {
  // One sample: one frame, σ = 0 in every band. Silence: every frame alike.
  for (size_t n : {size_t(1), size_t(4000)}) {
    LogMel m = GetLogMel(std::vector<float>(n, n == 1 ? 0.3f : 0.0f), 3);
    // Exact equality also catches a division by σ = 0, since NaN equals nothing.
    for (float v : m.values) ASSERT_EQ(v, 0.0f) << n;
  }
}

TEST(FeaturesTest, TheWorkerCountDoesNotChangeTheResult) {
  auto x = Noise(48000);
  LogMel one = GetLogMel(x, 1);
  // Whole vectors are compared without a tolerance, so even a changed order of summation could
  // show.
  EXPECT_EQ(GetLogMel(x, 3).values, one.values);
  EXPECT_EQ(GetLogMel(x, 64).values, one.values);
  EXPECT_EQ(GetLogMel(x, 0).values, one.values);
}

TEST(FeaturesTest, SpokenSpeechMatchesTheNumpyReference) {
  base::testing::TempTree tree{{}};
  auto dir = std::filesystem::path(tree.Path(""));
  auto spoken = sound::Read(testing::Speak(dir, "The quick brown fox jumps over the lazy dog."));
  ASSERT_TRUE(spoken);
  auto samples = resample::Convert(base::Context::Background(), std::move(spoken->samples), spoken->rate, 16000, 3);
  ASSERT_TRUE(samples);
  // Both sides get the same resampled samples, so resampling error cannot add to the difference.
  LogMel m = GetLogMel(*samples, 4);
  std::vector<float> ref = testing::ReferenceLogMel(dir, *samples);
  ASSERT_EQ(ref.size(), m.values.size());
  EXPECT_LE(testing::MaxDiff(ref, m.values), 1e-4);
}

}  // namespace
}  // namespace quorl::plugins::engines_transcription::backend::internal::adapter::engine::features
