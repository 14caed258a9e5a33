#include "engines-transcription/backend/internal/adapter/engine/transducer/transducer.h"

#include <gtest/gtest.h>

#include <map>
#include <vector>

namespace quorl::plugins::engines_transcription::backend::internal::adapter::engine::transducer {
namespace {

// A scripted joiner: the scores of each call in turn (frame index in
// frame[0]); the predictor records what it was fed.
struct Script {
  int64_t blank = 3;
  std::vector<std::vector<float>> answers;
  size_t call = 0;
  std::vector<int64_t> fed;
  std::vector<int64_t> frames_seen;
  std::vector<float> prediction = std::vector<float>(4);

  Decoder Make(int64_t frames) {
    Decoder d;
    d.frames = frames;
    d.blank = blank;
    d.width = 2;
    d.copy_frame = [](int64_t t, std::span<float> f) { f[0] = float(t); };
    d.predict = [this](int64_t token) -> base::Result<std::span<const float>> {
      fed.push_back(token);
      return std::span<const float>(prediction);
    };
    d.join = [this](std::span<const float> f, std::span<const float>) -> base::Result<std::span<const float>> {
      frames_seen.push_back(int64_t(f[0]));
      const auto& a = answers[std::min(call++, answers.size() - 1)];
      return std::span<const float>(a);
    };
    return d;
  }
};

// Scores for 3 tokens + blank, then 3 durations.
std::vector<float> Pick(int64_t token, int64_t step) {
  std::vector<float> s(7, 0.0f);
  s[static_cast<size_t>(token)] = 1;
  s[static_cast<size_t>(4 + step)] = 1;
  return s;
}

TEST(TransducerTest, TokensAndDurationsDriveTheLoop) {
  Script s;
  s.answers = {Pick(1, 0), Pick(2, 2), Pick(3, 0), Pick(0, 1)};
  auto got = s.Make(4).Decode(base::Context::Background());
  ASSERT_TRUE(got) << got.error().Message();
  // Frame 0: token 1 stays; token 2 moves 2; frame 2: blank with 0 moves 1; frame 3: token 0 moves 1.
  EXPECT_EQ(*got, (std::vector<int64_t>{1, 2, 0}));
  EXPECT_EQ(s.frames_seen, (std::vector<int64_t>{0, 0, 2, 3}));
  EXPECT_EQ(s.fed, (std::vector<int64_t>{3, 1, 2, 0}));
}

TEST(TransducerTest, TenTokensAtOneFrameMoveOn) {
  Script s;
  s.answers = {Pick(1, 0)};
  auto got = s.Make(2).Decode(base::Context::Background());
  ASSERT_TRUE(got);
  EXPECT_EQ(got->size(), 20u);
  EXPECT_EQ(std::count(s.frames_seen.begin(), s.frames_seen.end(), 0), 10);
}

TEST(TransducerTest, TiesGoToTheLowerTokenAndTheShorterDuration) {
  Script s;
  s.answers = {{0.5f, 0.5f, 0.1f, 0.5f, 0.2f, 0.9f, 0.9f}, Pick(3, 2)};
  auto got = s.Make(3).Decode(base::Context::Background());
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, std::vector<int64_t>{0});
  EXPECT_EQ(s.frames_seen, (std::vector<int64_t>{0, 1}));
}

TEST(TransducerTest, EdgeCasesEndTheLoop) {
  {  // No frames: only the first prediction on the blank.
    Script s;
    auto got = s.Make(0).Decode(base::Context::Background());
    ASSERT_TRUE(got);
    EXPECT_TRUE(got->empty());
    EXPECT_EQ(s.fed, std::vector<int64_t>{3});
  }
  {  // A jump past the last frame ends it.
    Script s;
    s.answers = {Pick(2, 2)};
    auto got = s.Make(1).Decode(base::Context::Background());
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, std::vector<int64_t>{2});
  }
  {  // Exactly blank + 1 scores.
    Script s;
    s.answers = {{0, 0, 0, 1}};
    auto got = s.Make(1).Decode(base::Context::Background());
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().Message(), "the joiner answered with 4 scores and the blank is 3");
  }
  {  // Cancelled before the first frame.
    Script s;
    s.answers = {Pick(3, 1)};
    auto [ctx, cancel] = base::WithCancel(base::Context::Background());
    cancel();
    auto got = s.Make(5).Decode(ctx);
    ASSERT_FALSE(got);
    EXPECT_TRUE(base::Is(got.error(), base::ErrCanceled()));
  }
}

}  // namespace
}  // namespace quorl::plugins::engines_transcription::backend::internal::adapter::engine::transducer
