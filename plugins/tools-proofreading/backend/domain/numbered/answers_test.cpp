/*
 * Checks how a model's reply turns into corrections and how those corrections reach the segments.
 * Replies go through GetFixedLines and ReadAnswer, which must agree on whether a reply is usable
 * and what it keeps. Later tests build answers, corrections and selectors by hand, so gathering,
 * applying and joining are checked without parsing a reply.
 */
#include "tools-proofreading/backend/domain/numbered/answers.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

namespace numbered = quorl::plugins::tools_proofreading::backend::domain::numbered;
using numbered::Answer;
using numbered::Batch;
using numbered::Line;
using quorl::shared::note::domain::Selector;
using quorl::shared::note::domain::TextSegment;

Batch ScanBatch() { return Batch{.Number = 3, .Lines = {{12, 0, "Tbe cat"}, {13, 0, "sat down"}}}; }

Batch SpeechBatch(int64_t from, int64_t to, int64_t number = 0) {
  Batch b{.Number = number, .IsJoinable = true};
  for (int64_t n = from; n <= to; ++n) b.Lines.push_back({n, 0, "word " + std::to_string(n)});
  return b;
}

// An empty result is not a refusal: a row that fails the similarity test leaves the reply usable,
// while a malformed row, a repeated number or one outside the batch refuses it whole. The limit
// itself still passes: abcdefghij and abcdefgxyz differ in 3 of 10 letters, exactly 0.3. Growing
// Tbe cat from 6 to 25 letters takes 19 insertions, 0.76, and is dropped.
TEST(Answers, WhichRepliesAreUsableAndWhatTheyKeep) {
  struct Case {
    std::string name;
    Batch batch;
    std::string reply;
    bool usable;
    std::vector<Line> kept;
  } cases[] = {
      {"a close correction", ScanBatch(), "12|The cat", true, {{12, 12, "The cat"}}},
      {"too far under the limit", ScanBatch(), "12|A dog ran", true, {}},
      {"far longer than the line", ScanBatch(), "12|Tbe cat and the dog and the bird", true, {}},
      {"at the limit", Batch{.Number = 1, .Lines = {{12, 0, "abcdefghij"}}}, "12|abcdefgxyz", true,
       {{12, 12, "abcdefgxyz"}}},
      {"spaced bar", ScanBatch(), "12 | The cat", true, {{12, 12, "The cat"}}},
      {"no bar", ScanBatch(), "12 The cat", true, {{12, 12, "The cat"}}},
      {"tab", ScanBatch(), "12\tThe cat", true, {{12, 12, "The cat"}}},
      {"fenced with a language", ScanBatch(), "```text\n12|The cat\n13|sat down!\n```", true,
       {{12, 12, "The cat"}, {13, 13, "sat down!"}}},
      {"fence without a line feed", ScanBatch(), "```12|The cat```", true, {}},
      {"empty", ScanBatch(), "", true, {}},
      {"blank", ScanBatch(), " \n\t\n ", true, {}},
      {"unchanged", ScanBatch(), "12|Tbe cat", true, {}},
      {"prefixed by symbols", ScanBatch(), "13|- sat down", true, {}},
      {"a comment first", ScanBatch(), "Here are the fixes:\n12|The cat", false, {}},
      {"outside the batch", ScanBatch(), "14|The cat", false, {}},
      {"twice", ScanBatch(), "12|The cat\n12|The cat", false, {}},
      {"12-12", SpeechBatch(10, 14), "12-12|Word twelve", false, {}},
      {"a run in a scan", ScanBatch(), "12-13|The cat sat down", false, {}},
      {"open mark", ScanBatch(), "12|The ⟦cat", false, {}},
      {"close mark", ScanBatch(), "12|The cat⟧", false, {}},
      {"a bullet", ScanBatch(), "- 12|The cat", false, {}},
      {"a number alone", ScanBatch(), "12", false, {}},
      {"glued", ScanBatch(), "12The cat", false, {}},
      {"a range without text", SpeechBatch(10, 14), "12-13", false, {}},
      {"emptied", ScanBatch(), "12|", false, {}},
      {"more rows than lines", ScanBatch(), "12|The cat\n13|sat down!\n14|x", false, {}},
      {"a run in speech", SpeechBatch(10, 14), "11-13|Word eleven to thirteen", true,
       {{11, 13, "Word eleven to thirteen"}}},
      {"speech has no limit", SpeechBatch(10, 14), "11|Something else entirely", true,
       {{11, 11, "Something else entirely"}}},
  };
  for (const Case& c : cases) {
    const double limit = c.batch.IsJoinable ? 0 : 0.3;
    numbered::FixedLines got = numbered::GetFixedLines(c.batch, c.reply, limit);
    EXPECT_EQ(got.IsUsable, c.usable) << c.name;
    EXPECT_EQ(got.Lines, c.kept) << c.name;
    Answer answer = numbered::ReadAnswer(c.batch, c.reply, limit);
    EXPECT_EQ(answer.IsAnswer, c.usable) << c.name;
    EXPECT_EQ(answer.Lines, c.kept) << c.name;
    EXPECT_EQ(answer.Batch, c.batch) << c.name;
  }
}

// A line that starts with its own number makes a reply without a bar ambiguous, so 12 Angry Men is
// refused although 12 The cat passes above. A line without letters may be emptied: 13| keeps a
// correction with empty text, while 12| for Tbe cat refuses the reply.
TEST(Answers, LinesWithoutLettersAndNumberedLines) {
  Batch b{.Number = 1, .Lines = {{12, 0, "12 Angry Men"}, {13, 0, "* * *"}}};
  EXPECT_FALSE(numbered::GetFixedLines(b, "12 Angry Men", 0.3).IsUsable);
  auto same = numbered::GetFixedLines(b, "12|12 Angry Men", 0.3);
  EXPECT_TRUE(same.IsUsable);
  EXPECT_TRUE(same.Lines.empty());
  auto emptied = numbered::GetFixedLines(b, "13|", 0.3);
  EXPECT_TRUE(emptied.IsUsable);
  EXPECT_EQ(emptied.Lines, (std::vector<Line>{{13, 13, ""}}));
}

// The batch ends at 39, so the row 38-41 runs beyond it: its first number goes to Reaching, its
// text is dropped and the reply stays usable.
TEST(Answers, RunsPastTheBatchReachAndKeepNothing) {
  Batch b = SpeechBatch(1, 39);
  Answer a = numbered::ReadAnswer(b, "5|Word five.\n38-41|Word thirty-eight on.\n39|x", 0);
  ASSERT_TRUE(a.IsAnswer);
  EXPECT_EQ(a.Reaching, (std::vector<int64_t>{38}));
  // The reaching row claims nothing: 39 may still be answered.
  EXPECT_EQ(a.Lines, (std::vector<Line>{{5, 5, "Word five."}, {39, 39, "x"}}));
  // A line missing inside the batch (an empty line left out) refuses the row.
  Batch gap = SpeechBatch(1, 5);
  gap.Lines.erase(gap.Lines.begin() + 2);
  EXPECT_FALSE(numbered::ReadAnswer(gap, "2-4|x y", 0).IsAnswer);
  Answer none = numbered::ReadAnswer(b, "5|Word five.", 0);
  EXPECT_TRUE(none.Reaching.empty());
}

TEST(Answers, HugeRepliesAreRefusedUnread) {
  Batch b = ScanBatch();
  // The row alone would be accepted; its 10 bytes put the reply just over the limit, so size alone
  // decides.
  std::string reply = "12|The cat" + std::string(numbered::kMostReplyBytes, ' ');
  EXPECT_FALSE(numbered::GetFixedLines(b, reply, 0.3).IsUsable);
  EXPECT_FALSE(numbered::GetFixedLines(b, "99999999999999999999999|x", 0.3).IsUsable);
}

// Tbe cat and The cat have six letters each without the space and differ in one, hence 1/6. Digits
// count, so a1 and a2 give 1/2. Lower-casing keeps ß as one character, so Straße to STRASSE costs
// a substitution and an insertion over 7. Two texts without letters give 0, not a division by
// zero.
TEST(Answers, EditDistanceOverLetters) {
  struct Case {
    std::string a, b;
    double want;
  } cases[] = {
      {"kitten", "sitting", 3.0 / 7},
      {"Tbe cat", "The cat", 1.0 / 6},
      {"é", "e\u0301", 0},
      {"café", "cafe", 0},
      {"Hello, World!", "hello world", 0},
      {"", "", 0},
      {"...", "", 0},
      {"abc", "", 1},
      {"a1", "a2", 0.5},
      {"Straße", "STRASSE", 2.0 / 7},
  };
  for (const Case& c : cases) {
    EXPECT_DOUBLE_EQ(numbered::EditDistance(c.a, c.b), c.want) << c.a << " / " << c.b;
    EXPECT_DOUBLE_EQ(numbered::EditDistance(c.b, c.a), c.want) << c.b << " / " << c.a;
  }
}

TEST(Answers, GatheringPrefersTheCorrectionWithMoreContextAfterIt) {
  Batch first = SpeechBatch(1, 40, 0);
  Batch second = SpeechBatch(37, 76, 1);
  Answer a{.Batch = first, .Lines = {{39, 39, "from the first"}}, .Reaching = {}, .IsAnswer = true};
  Answer b{.Batch = second, .Lines = {{39, 39, "from the second"}}, .Reaching = {}, .IsAnswer = true};
  for (const auto& order : {std::vector<Answer>{a, b}, std::vector<Answer>{b, a}}) {
    auto got = numbered::GatherAnswers(order);
    ASSERT_EQ(got.Lines.size(), 1u);
    EXPECT_EQ(got.Lines.at(39).Text, "from the second");
  }
  // On equal distance the later answer wins; a refused answer counts not.
  Answer again = a;
  again.Lines = {{39, 39, "again"}};
  Answer refused{.Batch = first, .Lines = {{39, 39, "refused"}}, .Reaching = {4}, .IsAnswer = false};
  // The first two answers share a batch, so their distances tie. The refused one comes last, yet
  // adds neither its line nor its Reaching entry.
  auto got = numbered::GatherAnswers({a, again, refused});
  EXPECT_EQ(got.Lines.at(39).Text, "again");
  EXPECT_TRUE(got.Reaching.empty());
}

TEST(Answers, ARunDisplacesEveryCorrectionItTouches) {
  Batch first = SpeechBatch(1, 10, 0);
  Batch cut = SpeechBatch(3, 12, 5);
  Answer a{.Batch = first, .Lines = {{4, 4, "four"}, {6, 7, "six seven"}}, .Reaching = {9}, .IsAnswer = true};
  // In the cut batch lines 4 to 6 have more lines after them than in the first.
  Answer b{.Batch = cut, .Lines = {{4, 6, "four to six"}}, .Reaching = {}, .IsAnswer = true};
  auto got = numbered::GatherAnswers({a, b});
  EXPECT_EQ(numbered::SortLines(got.Lines), (std::vector<Line>{{4, 6, "four to six"}}));
  // Gathered names the batch that reached, 0, not the line number 9 the answer holds.
  EXPECT_EQ(got.Reaching, (std::vector<int64_t>{0}));
  // Line 7 of the kept run is gone with it: nothing covers it any more.
  Answer c{.Batch = first, .Lines = {{7, 7, "seven"}}, .Reaching = {}, .IsAnswer = true};
  got = numbered::GatherAnswers({a, b, c});
  EXPECT_EQ(numbered::SortLines(got.Lines), (std::vector<Line>{{4, 6, "four to six"}, {7, 7, "seven"}}));
}

TEST(Answers, ApplyingJoinsRunsAndTheirSelectors) {
  std::vector<TextSegment> segments = {
      {.Text = "  Tbe ", .Heading = "H", .Selector = Selector(R"({"t":[0,1.5]})")},
      {.Text = "cat", .Heading = "", .Selector = Selector(R"({"t":[1.5,2]})")},
      {.Text = "sat.\n", .Heading = "", .Selector = Selector(R"({"t":[2,3.25]})")},
      {.Text = "Next", .Heading = "", .Selector = Selector(R"({"t":[3.25,4]})")},
      {.Text = " lne ", .Heading = "", .Selector = Selector(R"({"t":[4,5]})")},
  };
  auto got = numbered::ApplyCorrections(segments, {{1, 3, "The cat sat."}, {5, 5, "line"}, {9, 9, "beyond"}});
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0], (TextSegment{.Text = "  The cat sat.\n", .Heading = "H", .Selector = Selector(R"({"t":[0,3.25]})")}));
  EXPECT_EQ(got[1], segments[3]);
  EXPECT_EQ(got[2], (TextSegment{.Text = " line ", .Heading = "", .Selector = Selector(R"({"t":[4,5]})")}));
}

// The first selector leads: its page decides which boxes stay, so the box on page 3 goes. An
// undecodable selector later in the run is skipped, but an undecodable first one is returned as it
// stands. Empty selectors join to an empty text, not to {}.
TEST(Answers, JoinedSelectorsKeepPageCfiAndBoxesOfThePage) {
  auto run = [](std::vector<std::string> selectors) {
    std::vector<TextSegment> out;
    for (auto& s : selectors) out.push_back({.Text = "x", .Heading = "", .Selector = Selector(s)});
    return out;
  };
  struct Case {
    std::vector<std::string> selectors;
    std::string want;
  } cases[] = {
      {{R"({"page":2,"boxes":[[0,0,1,1]]})", R"({"page":2,"boxes":[[0,1,1,2]]})", R"({"page":3,"boxes":[[5,5,6,6]]})"},
       R"({"page":2,"boxes":[[0,0,1,1],[0,1,1,2]]})"},
      {{R"({"cfi":"/6/2","t":[1,2]})", "{bad", R"({"t":[3,4]})"}, R"({"t":[1,4],"cfi":"/6/2"})"},
      {{"{bad", R"({"t":[3,4]})"}, "{bad"},
      {{"", ""}, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(numbered::JoinSelectors(run(c.selectors)).str(), c.want);
}

}  // namespace
