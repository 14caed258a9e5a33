/*
 * Checks the path from segments to prompts: reading lines and selectors, grouping by page or by
 * window, cutting around boundaries, and describing a speech. Most tests are tables whose batches
 * are compared by first and last line number. The word helpers are also tested directly, since the
 * description rests on their verdicts.
 */
#include "tools-proofreading/backend/domain/numbered/lines.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/testing/deep_json.h"

namespace {

namespace numbered = quorl::plugins::tools_proofreading::backend::domain::numbered;
using numbered::Batch;
using numbered::Line;
using quorl::shared::note::domain::Selector;
using quorl::shared::note::domain::TextSegment;

std::vector<Line> NumberedLines(int count) {
  std::vector<Line> out;
  for (int i = 1; i <= count; ++i) out.push_back({.Number = i, .Last = 0, .Text = "line " + std::to_string(i)});
  return out;
}

// The first and last line number of each batch.
std::vector<std::pair<int64_t, int64_t>> Spans(const std::vector<Batch>& batches) {
  std::vector<std::pair<int64_t, int64_t>> out;
  // Reading front and back requires that no batch is empty.
  for (const Batch& b : batches) out.emplace_back(b.Lines.front().Number, b.Lines.back().Number);
  return out;
}

TEST(Lines, ReadLinesTrimsAndKeepsEmptyLines) {
  std::vector<TextSegment> segments = {{.Text = "  Tbe cat\n", .Heading = "", .Selector = Selector()},
                                       {.Text = " \t", .Heading = "", .Selector = Selector()},
                                       {.Text = "sat", .Heading = "", .Selector = Selector()}};
  EXPECT_EQ(numbered::ReadLines(segments),
            (std::vector<Line>{{1, 0, "Tbe cat"}, {2, 0, ""}, {3, 0, "sat"}}));
}

// An empty text and an empty boxes array both read as absent. A page may be written 3.0 but not
// 2.5, and 18446744073709551615 is the largest unsigned 64-bit value, too big for the signed
// field.
TEST(Lines, ReadSelectorOfEveryKey) {
  struct Case {
    std::string text;
    bool ok;
    numbered::Selector want;
  } cases[] = {
      {"", true, {}},
      {R"({"t":[1.5,3]})", true, {.T = {1.5, 3}}},
      {R"({"page":3,"boxes":[[0.1,0.2,0.3,0.4]]})", true, {.Page = 3, .Boxes = {{0.1, 0.2, 0.3, 0.4}}}},
      {R"({"cfi":"/6/4!/2"})", true, {.Cfi = "/6/4!/2"}},
      {R"({"t":[0,1],"page":2,"cfi":"x","boxes":[]})", true, {.T = {0, 1}, .Page = 2, .Cfi = "x"}},
      {"not json", false, {}},
      {"[1,2]", false, {}},
      {R"({"page":"3"})", false, {}},
      {R"({"t":["a"]})", false, {}},
      {R"({"boxes":[[1,2,3]]})", false, {}},
      {R"({"page":3.0})", true, {.Page = 3}},
      {R"({"page":2.5})", false, {}},
      {R"({"page":1e300})", false, {}},
      {R"({"page":18446744073709551615})", false, {}},
  };
  for (const Case& c : cases) {
    auto got = numbered::ReadSelector(c.text);
    // This has to stop the test on a mismatch, because the result is dereferenced below.
    ASSERT_EQ(got.has_value(), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(*got, c.want) << c.text;
    }
  }
  EXPECT_EQ(numbered::WriteSelector({.T = {0.5, 2}, .Page = 4, .Cfi = "c", .Boxes = {{0.1, 0.2, 0.3, 0.4}}}),
            R"({"t":[0.5,2],"page":4,"cfi":"c","boxes":[[0.1,0.2,0.3,0.4]]})");
  EXPECT_EQ(numbered::WriteSelector({}), "{}");
}

// The first segment alone decides, and one or three values in t are as untimed as none.
TEST(Lines, IsTimedReadsOnlyTheFirstSegment) {
  auto segs = [](std::vector<std::string> selectors) {
    std::vector<TextSegment> out;
    for (auto& s : selectors) out.push_back({.Text = "x", .Heading = "", .Selector = Selector(s)});
    return out;
  };
  EXPECT_TRUE(numbered::IsTimed(segs({R"({"t":[0,1.5]})", R"({"page":1})"})));
  EXPECT_FALSE(numbered::IsTimed(segs({R"({"page":1})", R"({"t":[0,1.5]})"})));
  EXPECT_FALSE(numbered::IsTimed(segs({R"({"t":[0]})"})));
  EXPECT_FALSE(numbered::IsTimed(segs({R"({"t":[0,1,2]})"})));
  EXPECT_FALSE(numbered::IsTimed(segs({"{broken"})));
  EXPECT_FALSE(numbered::IsTimed({}));
}

TEST(Lines, PagesMakeABatchPerRunOfOnePage) {
  std::vector<TextSegment> segments;
  for (std::string page : {"3", "3", "4", "3"}) {
    segments.push_back({.Text = "t", .Heading = "", .Selector = Selector(R"({"page":)" + page + "}")});
  }
  segments.push_back({.Text = "", .Heading = "", .Selector = Selector("{bad")});
  auto batches = numbered::ReadPages(segments, numbered::ReadLines(segments));
  ASSERT_EQ(batches.size(), 4u);
  EXPECT_EQ(batches[0].Number, 3);
  EXPECT_EQ(batches[1].Number, 4);
  EXPECT_EQ(batches[2].Number, 3);
  EXPECT_EQ(batches[3].Number, 0);  // an empty line with a broken selector
  EXPECT_EQ(Spans(batches), (std::vector<std::pair<int64_t, int64_t>>{{1, 2}, {3, 3}, {4, 4}, {5, 5}}));
  for (const Batch& b : batches) EXPECT_FALSE(b.IsJoinable);
}

TEST(Lines, SpeechBatchesOverlap) {
  struct Case {
    int64_t size, overlap;
    std::vector<std::pair<int64_t, int64_t>> want;
  } cases[] = {
      {40, 4, {{1, 40}, {37, 76}, {73, 100}}},
      {40, 50, {{1, 40}, {2, 41}}},  // overlap taken as 39; only the first two shown below
      {40, 0, {{1, 40}, {41, 80}, {81, 100}}},
      {40, -3, {{1, 40}, {41, 80}, {81, 100}}},
      {100, 4, {{1, 100}}},
      {0, 4, {}},
      {INT64_MAX, 4, {{1, 100}}},
  };
  const auto lines = NumberedLines(100);
  for (const Case& c : cases) {
    auto got = numbered::SpeechBatches(lines, c.size, c.overlap);
    auto spans = Spans(got);
    if (c.overlap == 50) {
      ASSERT_EQ(spans.size(), 61u);
      spans.resize(2);
    }
    EXPECT_EQ(spans, c.want) << c.size << "/" << c.overlap;
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].Number, static_cast<int64_t>(i));
      EXPECT_TRUE(got[i].IsJoinable);
    }
  }
}

TEST(Lines, SpeechBatchesSkipEmptyLines) {
  auto lines = NumberedLines(6);
  lines[1].Text = "";
  lines[4].Text = "";
  auto got = numbered::SpeechBatches(lines, 2, 0);
  EXPECT_EQ(Spans(got), (std::vector<std::pair<int64_t, int64_t>>{{1, 3}, {4, 6}}));
  EXPECT_TRUE(numbered::SpeechBatches(std::vector<Line>{{1, 0, ""}}, 40, 4).empty());
}

TEST(Lines, CutBatchesCentreTheBoundary) {
  const auto lines = NumberedLines(100);
  struct Case {
    std::vector<int64_t> reached;
    std::vector<std::pair<int64_t, int64_t>> want;
  } cases[] = {
      {{0}, {{17, 56}}},  // positions 16-55
      {{2}, {}},          // the last batch has no next one
      {{-1, 5}, {}},
      {{0, 1}, {{17, 56}, {53, 92}}},
      {{1, 0}, {{53, 92}}},  // a batch ending before the one made just before is skipped
  };
  for (const Case& c : cases) {
    auto got = numbered::CutBatches(lines, 40, 4, c.reached);
    EXPECT_EQ(Spans(got), c.want);
    // The 100 lines make three speech batches, 0 to 2, so cut batches count from 3.
    for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i].Number, 3 + static_cast<int64_t>(i));
  }
  // A window of one line cannot hold both sides of a boundary, and 30 lines fit one batch, which
  // leaves no boundary at all.
  EXPECT_TRUE(numbered::CutBatches(lines, 1, 0, {0}).empty());
  EXPECT_TRUE(numbered::CutBatches(NumberedLines(30), 40, 4, {0}).empty());
}

TEST(Lines, PromptMarksEveryLine) {
  Batch scan{.Number = 3, .Lines = {{12, 0, "Tbe cat"}, {13, 0, "sat down"}}};
  EXPECT_EQ(numbered::BuildPrompt(scan), "⟦12⟧Tbe cat ⟦13⟧sat down");
  Batch speech = scan;
  speech.Context = "The speech opens: x\n";
  // Three line feeds follow the context: its own and the two that BuildPrompt adds.
  EXPECT_EQ(numbered::BuildPrompt(speech), "The speech opens: x\n\n\n⟦12⟧Tbe cat ⟦13⟧sat down");
}

// Exactly sixty words get no ellipsis; the tab makes two more words and brings it in. The
// ideographic space U+3000 counts as white space, so the last call finds no words.
TEST(Lines, DescriptionOpensWithSixtyWords) {
  std::vector<Line> lines;
  std::string sixty;
  for (int i = 1; i <= 60; ++i) sixty += (i > 1 ? " w" : "w") + std::to_string(i);
  lines.push_back({1, 0, sixty});
  EXPECT_EQ(numbered::DescribeSpeech(lines), "The speech opens: " + sixty + "\n");
  lines.push_back({2, 0, "w61\tw62"});
  EXPECT_EQ(numbered::DescribeSpeech(lines), "The speech opens: " + sixty + " …\n");
  EXPECT_EQ(numbered::DescribeSpeech({{1, 0, ""}, {2, 0, " \u3000 "}}), "");
}

// Only capitalised uses inside a sentence count, and two are needed. In the Mrs. case the stop
// after Mrs. ends a sentence, so the Smith behind it is skipped, as is the one opening Smith ran;
// one use remains. A lower-case anna adds nothing, but ÉLODIE counts towards Élodie.
TEST(Lines, RecurringNamesAreThoseMetTwiceInsideSentences) {
  struct Case {
    std::string text;
    std::vector<std::string> want;
  } cases[] = {
      {"We met Anna there. Then Anna left and anna came back.", {"Anna"}},
      {"Anna spoke first. We saw Anna.", {}},  // once at a sentence start, once inside
      {"So I said I'll go. Then I went.", {}},
      {"We saw O'Brien and then O'Brien again.", {"O'Brien"}},
      {"We met Mr. Smith and Mr. Smith left.", {"Mr", "Smith"}},  // "Mr." ends no sentence
      {"We met Mrs. Smith and later Smith. Smith ran.", {}},
      {"He said (Paris). Then Paris, then \"Paris\".", {"Paris"}},
      {"Go to Berlin, see Berlin and Rome; Rome too.", {"Berlin", "Rome"}},
      {"We saw Élodie, then ÉLODIE went and élodie stayed.", {"Élodie"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(numbered::GetRecurringNames(numbered::SplitWords(c.text)), c.want) << c.text;
  }
  // Anna occurs once in each line, so the tally has to run across lines.
  const std::string described = numbered::DescribeSpeech({{1, 0, "We met Anna there."}, {2, 0, "And Anna left."}});
  EXPECT_EQ(described,
            "The speech opens: We met Anna there. And Anna left.\n\n"
            "Words recurring through it, as the machine transcribed them: Anna\n");
}

// The rule goes by shape, not meaning: No. passes as a shortening and ends no sentence, while Mrs.
// is one letter too long and ends one. An ellipsis ends a sentence either way it is written.
TEST(Lines, SentenceEndsAndShortenings) {
  struct Case {
    std::string word;
    bool shortening, end;
  } cases[] = {
      {"Mr.", true, false},  {"Dr.", true, false},   {"No.", true, false},  {"J.", true, false},
      {"e.g.", true, false}, {"U.S.", true, false},  {"Mrs.", false, true}, {"Yes.", false, true},
      {"done.", false, true}, {"what?\u201d", false, true}, {"so…", false, true},
      {"word", false, false}, {"...", false, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(numbered::IsShortening(c.word), c.shortening) << c.word;
    EXPECT_EQ(numbered::IsSentenceEnd(c.word), c.end) << c.word;
  }
  // Closing brackets and quotation marks after the full stop are looked past.
  EXPECT_TRUE(numbered::IsSentenceEnd("end.)"));
  EXPECT_TRUE(numbered::IsSentenceEnd("end.\u2019\""));
  EXPECT_FALSE(numbered::IsSentenceEnd("Mr.)"));
}

// Depth is checked even under the unknown key x. The enclosing object adds one level, so 255
// nested ones make exactly 256 and still pass.
TEST(Lines, ASelectorNestedTooDeeplyIsRefused) {
  for (const auto& c : quorl::base::testing::DeepJsonCases()) {
    auto got = numbered::ReadSelector(R"({"page":3,"x":)" + c.Text() + "}");
    ASSERT_FALSE(got) << c.name;
    EXPECT_NE(got.error().Message().find("nests deeper than 256 levels"), std::string::npos) << got.error().Message();
  }
  auto at_limit = numbered::ReadSelector(R"({"page":3,"x":)" + quorl::base::testing::NestedJson(false, 255) + "}");
  ASSERT_TRUE(at_limit) << at_limit.error().Message();
  EXPECT_EQ(at_limit->Page, 3);
}

}  // namespace
