/*
 * Checks the texts a transcript is stored as: segments made from cues, the reached mark written
 * and read back, and printed times. Exact strings are compared, so a change of spacing or number
 * format in the encoders shows up here.
 */
#include "engines-transcription/backend/domain/transcript/transcript.h"

#include <gtest/gtest.h>

#include "base/testing/deep_json.h"

namespace quorl::plugins::engines_transcription::backend::domain::transcript {
namespace {

TEST(TranscriptTest, CuesBecomeTrimmedLinesWithTheirTimes) {
  // The middle cue is blank and must vanish without shifting the times of the one after it.
  auto segments = GetSegments({Cue{"  Mock transcribed text for automated test. ", 0, 1000}, Cue{" \n ", 1000, 1500},
                               Cue{"later", 1500, 62003}});
  ASSERT_TRUE(segments);
  ASSERT_EQ(segments->size(), 2u);
  EXPECT_EQ((*segments)[0].Text, "Mock transcribed text for automated test.\n");
  EXPECT_EQ((*segments)[0].Selector.str(), R"({"t":[0,1]})");
  EXPECT_EQ((*segments)[0].Heading, "");
  EXPECT_EQ((*segments)[1].Selector.str(), R"({"t":[1.5,62.003]})");
}

TEST(TranscriptTest, TheReachedMarkReadsBackAndRefusesWhatIsNoMark) {
  const Reached mark{12500, 4096};
  EXPECT_EQ(mark.Encode(), R"({"ms":12500,"size":4096})");
  auto back = ParseReached(mark.Encode());
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, mark);
  // Covers empty and broken JSON, a wrong outer type, a missing member, a number given as text and
  // a negative count.
  for (std::string_view bad : {"", "{", "[]", R"({"ms":1})", R"({"ms":"1","size":2})", R"({"ms":-1,"size":2})"}) {
    EXPECT_FALSE(ParseReached(bad)) << bad;
  }
}

TEST(TranscriptTest, TimestampsPrintHoursMinutesSecondsAndMilliseconds) {
  // The last two cases show that hours keep growing past two digits and are never cut.
  const std::pair<int64_t, std::string_view> cases[] = {{0, "00:00:00.000"},
                                                        {-5, "00:00:00.000"},
                                                        {3723004, "01:02:03.004"},
                                                        {36000000, "10:00:00.000"},
                                                        {360000000, "100:00:00.000"}};
  for (const auto& [ms, want] : cases) EXPECT_EQ(FormatTimestamp(ms), want) << ms;
}

TEST(TranscriptTest, AMarkNestedTooDeeplyIsNoMark) {
  const std::string mark = Reached{12500, 4096}.Encode();
  for (const auto& c : base::testing::DeepJsonCases()) {
    EXPECT_FALSE(ParseReached(base::testing::WithMember(mark, c.Text()))) << c.name;
  }
  // A member nested 255 deep is still accepted, and being unknown it must leave both fields of the
  // mark unchanged.
  auto at_limit = ParseReached(base::testing::WithMember(mark, base::testing::NestedJson(false, 255)));
  ASSERT_TRUE(at_limit);
  EXPECT_EQ(*at_limit, (Reached{12500, 4096}));
}

}  // namespace
}  // namespace quorl::plugins::engines_transcription::backend::domain::transcript
