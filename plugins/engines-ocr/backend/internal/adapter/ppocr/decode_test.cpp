#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engines-ocr/backend/internal/adapter/ppocr/ppocr.h"

namespace quorl::plugins::engines_ocr::backend::internal::adapter::ppocr {
namespace {

// The dictionary "a", "b", " ": classes blank, a, b, space.
const std::vector<std::string> kDictionary = {"a", "b", " "};

// One frame: the blank's score, and each other class's.
struct Frame {
  float blank = 0, a = 0, b = 0, space = 0;
};
const Frame A{0, 1, 0, 0}, B{0, 0, 1, 0}, kBlank{1, 0, 0, 0};

std::vector<float> Scores(const std::vector<Frame>& frames) {
  std::vector<float> out;
  for (const auto& f : frames) out.insert(out.end(), {f.blank, f.a, f.b, f.space});
  return out;
}

TEST(DecodeLine, Table) {
  struct Case {
    std::string name;
    std::vector<Frame> frames;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"blank between", {A, kBlank, B}, "ab"},
      {"a run is one character", {A, A, kBlank, A}, "aa"},
      {"a space that scores best", {A, {0.1F, 0, 0, 0.9F}, B}, "a b"},
      // The word gap the model leaves to the blank: " " second in two frames,
      // likelier over both (0.64) than nothing (0.36).
      {"a space spread over blank frames", {A, {0.6F, 0, 0, 0.4F}, {0.6F, 0, 0, 0.4F}, B}, "a b"},
      {"a faint space is nothing", {A, {0.8F, 0, 0, 0.2F}, kBlank, B}, "ab"},
      {"a gap of other classes says nothing", {A, {0.6F, 0, 0.4F, 0}, {0.6F, 0, 0.4F, 0}, A}, "aa"},
      {"the same character either side of a space", {A, {0.2F, 0, 0, 0.8F}, A}, "a a"},
      {"no space before the first character or after the last",
       {{0.1F, 0, 0, 0.9F}, A, kBlank, B, {0.1F, 0, 0, 0.9F}},
       "ab"},
      {"nothing read", {kBlank, {0.4F, 0, 0, 0.6F}}, ""},
  };
  for (const auto& c : cases) {
    const std::vector<float> scores = Scores(c.frames);
    EXPECT_EQ(DecodeLine(scores, static_cast<int64_t>(c.frames.size()), kDictionary).Text, c.want) << c.name;
  }
}

TEST(DecodeLine, ScoresAreTheMeanOfWhatWasRead) {
  const std::vector<float> scores = Scores({{0.1F, 0.9F, 0, 0}, kBlank, {0.3F, 0, 0.7F, 0}});
  EXPECT_FLOAT_EQ(DecodeLine(scores, 3, kDictionary).Score, 0.8F);
  EXPECT_EQ(DecodeLine({}, 0, kDictionary).Score, 0.0F);
}

// A dictionary without " " last has no space to find in a gap.
TEST(DecodeLine, WithoutASpaceClassGapsSayNothing) {
  const std::vector<float> scores = {0, 1, 0, 0.6F, 0, 0.4F, 0, 0, 1};  // a, gap, b over blank, a, b
  EXPECT_EQ(DecodeLine(scores, 3, {"a", "b"}).Text, "ab");
}

}  // namespace
}  // namespace quorl::plugins::engines_ocr::backend::internal::adapter::ppocr
