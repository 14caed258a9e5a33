/*
 * Checks how answers travel to a log and back, and which of them still stand afterwards. Write
 * turns an answer or an undo into one JSON line, Read turns log bytes into answers plus a count of
 * bad lines, and OrderAnswers reduces answers and undos to the ids left in effect. The tests rely
 * on Answer's equality, so a value built here must match the one Read returns in all that the
 * comparison covers.
 */
#include "views-flashcards-studio/backend/domain/review/answer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorl::plugins::views_flashcards_studio::domain::review {
namespace {

using std::chrono::microseconds;
using std::chrono::milliseconds;

// 2025-03-01T08:15:30.0427Z
const base::Time kAt = base::Time::FromUnixNanos(1740816930042700000);

// Times are whole milliseconds, the finest step the log writes, so an answer built here survives a
// round trip through Write and Read unchanged.
Answer Ans(std::string id, std::string card, int64_t at_ms, Rating r = Rating::kGood) {
  return Answer{std::move(id), CardID{std::move(card), "Front"}, base::Time::FromUnixMillis(at_ms), r, {}, {}};
}

// Card, rating and time spent keep their defaults. Read is expected to return undo lines in this
// shape, which lets the tests compare them with ==.
Answer Undo(std::string id, std::string undoes, int64_t at_ms) {
  Answer a;
  a.ID = std::move(id);
  a.At = base::Time::FromUnixMillis(at_ms);
  a.Undoes = std::move(undoes);
  return a;
}

std::vector<std::string> Ids(const History& h) {
  std::vector<std::string> out;
  for (const Answer& a : h) out.push_back(a.ID);
  return out;
}

TEST(WriteTest, AnswerAndUndoLines) {
  // kAt lies 42.7 ms past the second and is written as .042: the fraction is cut to milliseconds,
  // not rounded to .043.
  EXPECT_EQ(Write("01JN", CardID{"k3m9x2p7qa", "Front"}, kAt, Rating::kGood, milliseconds(1500), ""),
            "{\"v\":1,\"id\":\"01JN\",\"card\":\"k3m9x2p7qa\",\"template\":\"Front\","
            "\"at\":\"2025-03-01T08:15:30.042Z\",\"rating\":3,\"ms\":1500}\n");
  // With a target in the last argument, the card, rating and duration passed alongside it must not
  // reach the line.
  EXPECT_EQ(Write("01JP", CardID{"k3m9x2p7qa", "Front"}, kAt, Rating::kGood, milliseconds(1500), "01JN"),
            "{\"v\":1,\"id\":\"01JP\",\"at\":\"2025-03-01T08:15:30.042Z\",\"undo\":\"01JN\"}\n");
  // Under a millisecond carries no "ms"; texts are escaped safe for HTML.
  EXPECT_EQ(Write("a", CardID{"c<1>", "B&\"x\""}, kAt, Rating::kAgain, microseconds(999), ""),
            "{\"v\":1,\"id\":\"a\",\"card\":\"c\\u003c1\\u003e\",\"template\":\"B\\u0026\\\"x\\\"\","
            "\"at\":\"2025-03-01T08:15:30.042Z\",\"rating\":1}\n");
  // One millisecond before the epoch belongs to the previous second. Splitting the time by
  // truncation toward zero would give second 0 and a negative fraction.
  EXPECT_EQ(FormatLogTime(base::Time::FromUnixMillis(-1)), "1969-12-31T23:59:59.999Z");
}

TEST(ReadTest, WrittenLinesReadBack) {
  // The template holds a non-ASCII letter and quotes, so the round trip covers escaping too.
  const Answer a{"01JN", CardID{"k3m9x2p7qa", "Fr\u00f6nt \"1\""}, base::Time::FromUnixMillis(1740816930042),
                 Rating::kEasy, milliseconds(1500), ""};
  const Answer u = Undo("01JP", "01JN", 1740816931000);
  // The two results are simply joined, because Write ends a line with its own line feed.
  const LogRead r = Read(Write(a) + Write(u));
  EXPECT_EQ(r.Bad, 0);
  EXPECT_EQ(r.Answers, (std::vector<Answer>{a, u}));
}

TEST(ReadTest, FileEnds) {
  const std::string line = Write(Ans("a", "c1", 1740816930042));
  // A line counts only once its line feed is there, even if its JSON is complete. Blanks alone are
  // no bad line in an otherwise empty log, yet the same blanks after a good line count as one.
  const struct {
    std::string bytes;
    size_t answers;
    int64_t bad;
  } cases[] = {
      {"", 0, 0},
      {"  \t ", 0, 0},
      {line.substr(0, line.size() - 1), 0, 1},  // one line, no line feed
      {line + line.substr(0, 20), 1, 1},        // torn last line
      {line + "  ", 1, 1},                      // even blanks after the last line feed
      {line + "\n\n  \n" + line, 2, 0},         // blank lines skipped
      {line.substr(0, line.size() - 1) + "\r\n", 1, 0},
  };
  for (const auto& c : cases) {
    const LogRead r = Read(c.bytes);
    EXPECT_EQ(r.Answers.size(), c.answers) << c.bytes;
    EXPECT_EQ(r.Bad, c.bad) << c.bytes;
  }
}

TEST(ReadTest, BadLines) {
  // The object rows spoil a single thing in an otherwise good line, so a failure points at one
  // rule. The date 2025-02-30 has the right shape but names no real day.
  const char* bad[] = {
      R"({"v":2,"id":"a","card":"c","template":"T","at":"2025-03-01T08:00:00Z","rating":3})",
      R"({"id":"a","card":"c","template":"T","at":"2025-03-01T08:00:00Z","rating":3})",
      R"({"v":1,"id":"","card":"c","template":"T","at":"2025-03-01T08:00:00Z","rating":3})",
      R"({"v":1,"id":"a","card":"c","template":"T","at":"2025-03-01 08:00:00","rating":3})",
      R"({"v":1,"id":"a","card":"c","template":"T","at":"2025-02-30T08:00:00Z","rating":3})",
      R"({"v":1,"id":"a","card":"c","template":"T","at":"2025-03-01T08:00:00Z","rating":0})",
      R"({"v":1,"id":"a","card":"c","template":"T","at":"2025-03-01T08:00:00Z","rating":5})",
      R"({"v":1,"id":"a","card":"c","template":"T","at":"2025-03-01T08:00:00Z","rating":256})",
      R"({"v":1,"id":"a","card":"c","template":"T","at":"2025-03-01T08:00:00Z","rating":2.5})",
      R"({"v":1,"id":"a","card":"c","template":"T","at":"2025-03-01T08:00:00Z","rating":"3"})",
      R"({"v":1,"id":"a","card":"c","template":"","at":"2025-03-01T08:00:00Z","rating":3})",
      R"({"v":1,"id":"a","card":"c","at":"2025-03-01T08:00:00Z","rating":3})",
      R"({"v":1,"id":7,"card":"c","template":"T","at":"2025-03-01T08:00:00Z","rating":3})",
      R"({"v":1,"id":"a","card":"c","template":"T","at":"2025-03-01T08:00:00Z","rating":3)",
      R"({"v":1,"id":"a","card":"c","template":"T","at":"2025-03-01T08:00:00Z","rating":3} x)",
      R"([1,2])",
      R"(not json)",
      // Beyond the 64-bit nanosecond range of a time.
      R"({"v":1,"id":"a","card":"c","template":"T","at":"9999-12-31T23:59:59Z","rating":3})",
      R"({"v":1,"id":"a","card":"c","template":"T","at":"2025-03-01T08:00:00Z","rating":3,"ms":1e300})",
  };
  for (const char* line : bad) {
    // The line feed is added so that a row is refused for its content and not as a torn line.
    const LogRead r = Read(std::string(line) + "\n");
    EXPECT_EQ(r.Bad, 1) << line;
    EXPECT_TRUE(r.Answers.empty()) << line;
  }
}

TEST(ReadTest, GoodLinesOfOtherWriters) {
  // In the first row 10:00:00.5 at +02:00 is 08:00:00.5 UTC, hence 1740816000500 ms. In the last,
  // the surrogate pair becomes one four-byte UTF-8 character, and all nine digits of the fraction
  // are kept although Write puts out only three.
  const struct {
    const char* line;
    Answer want;
  } cases[] = {
      // Other keys ignored, any zone, any fraction, spaces, a rating written 3.0.
      {R"( { "v" : 1, "extra": {"a": [1, {"b": null}]}, "id":"a", "card":"c", "template":"T", "at":"2025-03-01T10:00:00.5+02:00", "rating":3.0, "ms":20 } )",
       Answer{"a", CardID{"c", "T"}, base::Time::FromUnixMillis(1740816000500), Rating::kGood, milliseconds(20), ""}},
      // An undo line keeps only its id, time and target, whatever else it holds.
      {R"({"v":1,"id":"u","card":"c","template":"T","at":"2025-03-01T08:00:00Z","rating":9,"undo":"a"})",
       Undo("u", "a", 1740816000000)},
      {R"({"v":1,"id":"\u0041\ud83d\ude00","card":"c","template":"T","at":"2025-03-01T08:00:00.123456789Z","rating":4})",
       Answer{"A\xF0\x9F\x98\x80", CardID{"c", "T"}, base::Time::FromUnixNanos(1740816000123456789), Rating::kEasy,
              {}, ""}},
  };
  for (const auto& c : cases) {
    const LogRead r = Read(std::string(c.line) + "\n");
    EXPECT_EQ(r.Bad, 0) << c.line;
    // This must stop the test on a wrong count, since the next line reads element 0.
    ASSERT_EQ(r.Answers.size(), 1u) << c.line;
    EXPECT_EQ(r.Answers[0], c.want) << c.line;
  }
}

TEST(OrderAnswersTest, ActiveAnswersInTimeOrder) {
  const std::vector<Answer> answers = {
      Undo("u1", "b", 50),      // stands before the answer it undoes
      Ans("c", "k1", 300),      Ans("b", "k1", 100),  Ans("a2", "k2", 200), Ans("a1", "k2", 200),
      Ans("c", "k9", 10),       // a second answer with a kept id: dropped
      Undo("u2", "u1", 400),    // undoing an undo does nothing
      Undo("u3", "missing", 5),
  };
  // u1 removes b although it comes first and has the earlier time, and u2 does not bring b back.
  // a1 and a2 share time 200 and are ordered by id, not by input. c stays last with its first
  // time, 300; the dropped duplicate at 10 would have put it first.
  EXPECT_EQ(Ids(OrderAnswers(answers)), (std::vector<std::string>{"a1", "a2", "c"}));
}

}  // namespace
}  // namespace quorl::plugins::views_flashcards_studio::domain::review
