/*
 * Drives a Matcher through MatchWords and checks the answers it gives, the errors it returns and
 * the tables it keeps. Where results can't be listed by hand, one way of matching is held against
 * another: plain words by token against the full-text table, and a long list against calls with a
 * single text. The tests with threads race cancellation or parallel calls on one shared Matcher,
 * so they assert what must hold for whatever timing occurs. IdleTables is read after calls have
 * returned, when their tables have been given back or dropped.
 */
#include "core/kernel/adapter/index/wordmatch/wordmatch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/kernel/port/search/errors.h"

namespace quorl::core::kernel::adapter::index::wordmatch {
namespace {

const base::Context kCtx = base::Context::Background();

TEST(MatchWordsTest, AnswersEachTextInOrder) {
  struct Case {
    std::string expression;
    std::vector<std::string> texts;
    std::vector<bool> want;
  };
  // The result has one entry per text, at the text's own place. A bare word must equal a whole
  // token, so ALPHA misses "alphabet" while the prefix alph* finds it. NEAR(one three, 1) allows
  // one token between the two words: "one two three" has one, "one two two three" has two and
  // fails.
  const std::vector<Case> cases = {
      {"\"alpha\"", {"alpha beta", "gamma", ""}, {true, false, false}},
      {"beta OR gamma", {"alpha beta", "gamma", "delta"}, {true, true, false}},
      {"alpha NOT beta", {"alpha beta", "alpha gamma"}, {false, true}},
      // The default tokenizer folds case and splits on punctuation.
      {"ALPHA", {"Alpha, beta.", "alphabet"}, {true, false}},
      {"alph*", {"alphabet", "beta"}, {true, false}},
      {"NEAR(one three, 1)", {"one two three", "one two two three"}, {true, false}},
      // The same text twice matches twice.
      {"x", {"x", "x"}, {true, true}},
  };
  Matcher matcher;
  for (const Case& c : cases) {
    auto got = matcher.MatchWords(kCtx, c.expression, c.texts);
    ASSERT_TRUE(got) << c.expression << ": " << got.error().Message();
    EXPECT_EQ(*got, c.want) << c.expression;
  }
}

// Plain words matched by their tokens answer as the full-text table does,
// over generated texts of mixed scripts, case, marks and separators, and
// expressions plain or not (those the table answers alone).
TEST(MatchWordsTest, PlainWordsByTokensAnswerAsTheTable) {
  const std::vector<std::string> pieces = {
      "river", "River", "RIVER", "r\u00efver", "r\u00edo", "rio", "\u00fcber", "uber", "stra\u00dfe", "strasse",
      "\u6771\u4eac", "na\u00efve", "naive", "a_b", "x1", "42", "\u01c5", "\u0130stanbul", "istanbul", "and", "AND",
      "near", "\u00c5ngstr\u00f6m", "angstrom", "e\u0301t\u00e9", "ete"};
  // The empty gap glues two pieces into one longer token, so "river" followed by "bank"-like
  // neighbours may no longer match as a word of its own.
  const std::vector<std::string> gaps = {" ", ", ", ".", "-", "\u2014", "\t", "\n", "'", "\u00a0", "\x1a", "_", ""};
  // A fixed seed gives the same texts and expressions on each run of a build, so a mismatch can be
  // repeated.
  std::mt19937 random(11);
  auto pick = [&](const std::vector<std::string>& from) { return from[random() % from.size()]; };
  std::vector<std::string> texts;
  for (int i = 0; i < 300; ++i) {
    std::string text;
    // The count runs from 0 to 8, so some texts stay empty.
    for (int n = static_cast<int>(random() % 9); n > 0; --n) text += pick(pieces) + pick(gaps);
    texts.push_back(text);
  }
  // These sit on the border between plain and not. FTS5 reads AND as an operator but "and" as a
  // word, and it allows "_" in a bare word although the tokenizer splits there, so being a bare
  // word doesn't make something one token.
  std::vector<std::string> expressions = {"a-b", "\"river\"", "riv*", "AND", "river AND", "_", "\x1a", "NEAR",
                                          "river  rio", " river ", "\u2014", "x1 42", "\xff"};
  for (int i = 0; i < 60; ++i) {
    std::string e = pick(pieces);
    for (int n = static_cast<int>(random() % 3); n > 0; --n) e += " " + pick(pieces);
    expressions.push_back(e);
  }
  Matcher tokens;
  Matcher table(MatcherOptions{.tokenize_plain_words = false});
  int matched = 0;
  for (const std::string& e : expressions) {
    auto want = table.MatchWords(kCtx, e, texts);
    auto got = tokens.MatchWords(kCtx, e, texts);
    // Both ways must agree on refusing an expression too, down to the message; with no value in
    // want there is nothing further to compare.
    ASSERT_EQ(static_cast<bool>(got), static_cast<bool>(want)) << e;
    if (!want) {
      EXPECT_EQ(got.error().Message(), want.error().Message()) << e;
      continue;
    }
    ASSERT_EQ(*got, *want) << e;
    matched += static_cast<int>(std::count(want->begin(), want->end(), true));
  }
  // Without this floor the loop would also pass if both matchers answered false throughout.
  EXPECT_GT(matched, 300);  // the texts hold the words often enough to tell
}

// A list long enough to be split between tables answers, text by text, what
// each text answers alone; an expression refused fails the whole list.
TEST(MatchWordsTest, ALongListAnswersAsEachTextAlone) {
  std::vector<std::string> texts;
  // With 64 texts per part this makes 323, enough for four parts and not divisible by four, so the
  // borders fall at uneven places. Multiples of 7 are tested first: text 21 is "river bank", text
  // 9 is "bank of the sea".
  for (size_t i = 0; i < 5 * kTextsPerPart + 3; ++i) {
    texts.push_back(i % 7 == 0 ? "river bank" : i % 3 == 0 ? "bank of the sea" : "river");
  }
  Matcher matcher;
  for (const std::string expression : {"river NOT bank", "bank", "sea OR (river AND bank)"}) {
    auto got = matcher.MatchWords(kCtx, expression, texts);
    ASSERT_TRUE(got) << got.error().Message();
    ASSERT_EQ(got->size(), texts.size());
    for (size_t i = 0; i < texts.size(); ++i) {
      // One text is below kTextsPerPart, so this call isn't split and serves as the reference.
      auto alone = matcher.MatchWords(kCtx, expression, {texts[i]});
      ASSERT_TRUE(alone) << alone.error().Message();
      EXPECT_EQ((*got)[i], alone->at(0)) << expression << " on text " << i;
    }
  }
  auto refused = matcher.MatchWords(kCtx, "(river", texts);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(base::Is(refused.error(), port::search::ErrInvalidWordsQuery())) << refused.error().Message();
  EXPECT_LE(matcher.IdleTables(), kIdleTables);
}

// A long list cancelled while its parts are matched fails or answers every
// text: a part that never ran gives no answer of its own.
TEST(MatchWordsTest, ALongListCancelledAnswersAllOrFails) {
  const std::vector<std::string> texts(5 * kTextsPerPart, "river");
  Matcher matcher;
  for (int round = 0; round < 200; ++round) {
    auto [ctx, cancel] = base::WithCancel(kCtx);
    // The cancel may land before, during or after the call, and the many rounds vary which. The
    // thread refers to this round's cancel and must be joined before the round ends.
    std::thread canceller([&cancel] { cancel(); });
    auto got = matcher.MatchWords(ctx, "river", texts);
    canceller.join();
    if (got) {
      EXPECT_EQ(got->size(), texts.size()) << "round " << round;
    } else {
      EXPECT_TRUE(base::Is(got.error(), base::ErrCanceled())) << got.error().Message();
    }
  }
}

TEST(MatchWordsTest, NoTextsAnswerEmptyEvenForAnInvalidExpression) {
  Matcher matcher;
  // The unclosed parenthesis is refused as soon as there is a text to match, as the next test
  // shows.
  auto got = matcher.MatchWords(kCtx, "(alpha", {});
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_TRUE(got->empty());
}

TEST(MatchWordsTest, InvalidExpressionIsTheSentinelWithSqlitesMessage) {
  Matcher matcher;
  // An unclosed parenthesis, an operator with no right side and an unclosed quote.
  for (const std::string expression : {"(alpha", "alpha AND", "\"open"}) {
    auto got = matcher.MatchWords(kCtx, expression, {"alpha beta"});
    ASSERT_FALSE(got) << expression;
    EXPECT_TRUE(base::Is(got.error(), port::search::ErrInvalidWordsQuery())) << got.error().Message();
    const std::string prefix = "the words query is not valid FTS5: ";
    const std::string text = got.error().Message();
    EXPECT_TRUE(text.starts_with(prefix) && text.size() > prefix.size()) << text;
  }
}

TEST(MatchWordsTest, EndedContextAnswersItsError) {
  auto [ctx, cancel] = base::WithCancel(kCtx);
  // Cancelled before the call begins, so unlike in the long-list test the outcome is certain.
  cancel();
  Matcher matcher;
  auto got = matcher.MatchWords(ctx, "alpha", {"alpha"});
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), base::ErrCanceled());
}

TEST(MatchWordsTest, CallsAtOnceAnswerIndependently) {
  Matcher matcher;
  constexpr int kCalls = 8;
  // Declared after matcher, so the futures go first: one from std::async waits for its task when
  // destroyed, which keeps matcher alive for the tasks even if an assertion returns early.
  std::vector<std::future<base::Result<std::vector<bool>>>> calls;
  for (int i = 0; i < kCalls; ++i) {
    // std::launch::async forces separate threads; a deferred task would run inside get(), one
    // after the other.
    calls.push_back(std::async(std::launch::async, [&matcher, i] {
      // Call i holds "word<i>" at place i only.
      std::vector<std::string> texts(kCalls, "filler");
      texts[i] = "word" + std::to_string(i);
      return matcher.MatchWords(kCtx, "word" + std::to_string(i), texts);
    }));
  }
  for (int i = 0; i < kCalls; ++i) {
    auto got = calls[i].get();
    ASSERT_TRUE(got) << got.error().Message();
    std::vector<bool> want(kCalls, false);
    want[i] = true;
    EXPECT_EQ(*got, want) << "call " << i;
  }
}

// A kept table starts each call empty: no text of one call matches in the
// next, whether the call before matched, was refused or was cancelled.
TEST(MatchWordsTest, KeptTableHoldsNothingOfTheCallBefore) {
  Matcher matcher;
  ASSERT_TRUE(matcher.MatchWords(kCtx, "alpha", {"alpha", "beta", "alpha"}));
  // Calls made in turn reuse one table, and the refused call below hands it back as well.
  EXPECT_EQ(matcher.IdleTables(), 1u);
  EXPECT_FALSE(matcher.MatchWords(kCtx, "(alpha", {"alpha"}));
  EXPECT_EQ(matcher.IdleTables(), 1u);
  auto [ended, cancel] = base::WithCancel(kCtx);
  cancel();
  EXPECT_FALSE(matcher.MatchWords(ended, "alpha", {"alpha"}));
  // OR makes this more than plain words, so the table itself answers, and a row left from the
  // first call would show up as a match.
  auto got = matcher.MatchWords(kCtx, "alpha OR beta", {"gamma"});
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ(*got, std::vector<bool>{false});
  // Row numbers start again at one.
  got = matcher.MatchWords(kCtx, "delta", {"delta", "gamma"});
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ(*got, (std::vector<bool>{true, false}));
}

TEST(MatchWordsTest, KeepsAtMostItsIdleTables) {
  Matcher matcher;
  constexpr int kCalls = 16;
  std::vector<std::future<base::Result<std::vector<bool>>>> calls;
  for (int i = 0; i < kCalls; ++i) {
    calls.push_back(std::async(std::launch::async, [&matcher] {
      // 200 texts allow up to three parts of at least 64, so sixteen calls at once can need far
      // more tables than may be kept.
      return matcher.MatchWords(kCtx, "alpha", std::vector<std::string>(200, "alpha beta gamma"));
    }));
  }
  for (auto& call : calls) ASSERT_TRUE(call.get());
  EXPECT_GE(matcher.IdleTables(), 1u);
  EXPECT_LE(matcher.IdleTables(), kIdleTables);
}

}  // namespace
}  // namespace quorl::core::kernel::adapter::index::wordmatch
