/*
 * Holds the scheduler to exact numbers: stabilities, due times and name hashes are compared bit
 * for bit unless a test says otherwise. Tests start from an empty Schedule or one made by Review,
 * pass it through Next at a time counted from a fixed instant, and check the schedule returned. No
 * test reads the clock, and none depends on another's result. One test runs python3 to derive the
 * scheduler names a second way, so it needs that on the path and a writable build directory.
 */
#include "views-flashcards-studio/backend/domain/review/fsrs.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>

namespace quorl::plugins::views_flashcards_studio::domain::review {
namespace {

using std::chrono::hours;
using std::chrono::minutes;

const base::Time kNow = base::Time::FromUnixMillis(1740816000000);  // 2025-03-01T08:00:00Z

// A day here is 24 hours, not a calendar day. The product must fit 64-bit nanoseconds: 106751 days
// are 9,223,286,400 s, just under the limit of about 9,223,372,036 s, and one day more would
// overflow.
base::Time Days(base::Time t, int64_t n) { return t.Add(n * std::chrono::nanoseconds(hours(24))); }

// Reps and Lapses start above zero so that an increment (5 and 2) differs from a restart (1 and
// 0). A zero last gives a card that is in the review phase yet still counts as new.
Schedule Review(double stability, double difficulty, base::Time last) {
  Schedule s;
  s.Last = last;
  s.Due = last;
  s.Reps = 4;
  s.Lapses = 1;
  s.Stability = stability;
  s.Difficulty = difficulty;
  s.Phase = Phase::kReview;
  return s;
}

TEST(HexFloatTest, ShortestFractionAndSignedTwoDigitExponent) {
  // 0.9 needs all 13 fraction digits, 36500 drops its trailing zeros, 1 drops the point as well,
  // and 0x1p-300 shows that two exponent digits are a minimum.
  const struct {
    double value;
    const char* text;
  } cases[] = {
      {0.9, "0x1.ccccccccccccdp-01"}, {36500, "0x1.1d28p+15"}, {-0.5, "-0x1p-01"}, {0, "0x0p+00"},
      {1, "0x1p+00"},                 {0x1p-300, "0x1p-300"},  {3.173, "0x1.9624dd2f1a9fcp+01"},
  };
  for (const auto& c : cases) EXPECT_EQ(HexFloat(c.value), c.text) << c.value;
}

// 0.9^(1/-0.5) - 1 equals 19/81 on paper, but the two doubles differ in their last bits. The
// factor is part of the hashed text, so writing the fraction instead would rename every parameter
// set.
TEST(FSRSTest, FactorIsComputedNotTheFraction) {
  EXPECT_EQ(HexFloat(DefaultParameters().Factor), "0x1.e06522c3f35b8p-03");
  EXPECT_NE(HexFloat(19.0 / 81), HexFloat(DefaultParameters().Factor));
}

TEST(FSRSTest, NamesOfParameterSets) {
  // 0.5 is clamped to 0.7 and 1 to 0.99, so each pair shares one name.
  const struct {
    double retention;
    const char* name;
  } cases[] = {{0.9, "fsrs-5.7487821d"}, {0.5, "fsrs-5.e2be4ef1"}, {0.7, "fsrs-5.e2be4ef1"},
               {1, "fsrs-5.e100cd8d"},   {0.99, "fsrs-5.e100cd8d"}};
  EXPECT_EQ(NewFSRS().GetName(), "fsrs-5.7487821d");
  for (const auto& c : cases) EXPECT_EQ(NewFSRSAt(c.retention).GetName(), c.name) << c.retention;
}

// The names made again from the 23 lines by Python's own hash and hex forms.
TEST(FSRSTest, NamesAgreeWithAnIndependentHash) {
  // The 23 lines are four settings and 19 weights, each as key=hex. hx reshapes Python's form to
  // ours: 0x1.0000000000000p+0 becomes 0x1p+00. The weights are written out again so that a
  // changed C++ default can't change both sides at once.
  const std::string script = R"PY(
import hashlib
w = [0.40255, 1.18385, 3.173, 15.69105, 7.1949, 0.5345, 1.4604, 0.0046, 1.54575, 0.1192,
     1.01925, 1.9395, 0.11, 0.29605, 2.2698, 0.2315, 2.9898, 0.51655, 0.6621]
def hx(x):
    if x == 0:
        return "0x0p+00"
    s = float.hex(x)
    sign = ""
    if s[0] == "-":
        sign, s = "-", s[1:]
    mant, exp = s[2:].split("p")
    if "." in mant:
        a, b = mant.split(".")
        b = b.rstrip("0")
        mant = a + ("." + b if b else "")
    e = int(exp)
    return "%s0x%sp%s%02d" % (sign, mant, "+" if e >= 0 else "-", abs(e))
for r in (0.9, 0.7, 0.99):
    lines = [("retention", r), ("interval", 36500.0), ("decay", -0.5), ("factor", 0.9 ** (1 / -0.5) - 1)]
    lines += [("w%d" % i, x) for i, x in enumerate(w)]
    text = "".join("%s=%s\n" % (k, hx(v)) for k, v in lines)
    print("fsrs-5." + hashlib.sha256(text.encode()).hexdigest()[:8])
)PY";
  // The process id keeps test processes running side by side from overwriting each other's script.
  const std::string path = std::string(QUORL_BINARY_DIR) + "/fsrs_names." + std::to_string(::getpid()) + ".py";
  {
    FILE* f = std::fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs(script.c_str(), f);
    // Closing flushes the buffered text; python3 could otherwise read an empty or cut script.
    std::fclose(f);
  }
  FILE* pipe = popen(("python3 '" + path + "'").c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string out;
  char buf[256];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
  // pclose waits for python3 and gives its exit status, so a script that fails is caught here,
  // before its output is compared.
  ASSERT_EQ(pclose(pipe), 0);
  std::remove(path.c_str());
  EXPECT_EQ(out, NewFSRSAt(0.9).GetName() + "\n" + NewFSRSAt(0.7).GetName() + "\n" + NewFSRSAt(0.99).GetName() + "\n");
}

TEST(FSRSTest, NewCardGood) {
  const Schedule s = NewFSRS().Next(Schedule{}, kNow, Rating::kGood);
  EXPECT_EQ(s.Reps, 1);
  EXPECT_EQ(s.Lapses, 0);
  EXPECT_EQ(s.Last, kNow);
  EXPECT_EQ(s.Due, kNow.Add(minutes(10)));
  EXPECT_EQ(s.Phase, Phase::kLearning);
  // A first answer's stability is the rating's own weight, here w2, taken unchanged.
  EXPECT_EQ(s.Stability, 3.173);
  // w4 - e^(w5 x (3 - 1)) + 1 = 7.1949 - e^1.069 + 1, about 5.2824.
  EXPECT_EQ(s.Difficulty, 5.282434422319005);
}

TEST(FSRSTest, NewCardByRating) {
  const struct {
    Rating rating;
    std::chrono::nanoseconds due;
    Phase phase;
    double stability;
  } cases[] = {
      {Rating::kAgain, minutes(1), Phase::kLearning, 0.40255},
      {Rating::kHard, minutes(5), Phase::kLearning, 1.18385},
      {Rating::kGood, minutes(10), Phase::kLearning, 3.173},
      {Rating::kEasy, hours(24 * 16), Phase::kReview, 15.69105},
  };
  for (const auto& c : cases) {
    const Schedule s = NewFSRS().Next(Schedule{}, kNow, c.rating);
    EXPECT_EQ(s.Due, kNow.Add(c.due)) << RatingName(c.rating);
    EXPECT_EQ(s.Phase, c.phase) << RatingName(c.rating);
    EXPECT_EQ(s.Stability, c.stability) << RatingName(c.rating);
  }
}

TEST(FSRSTest, ReviewCardAtRecallNinetyPercent) {
  const FSRS f = NewFSRS();
  const Schedule before = Review(10, 5, kNow);
  // 240 hours are 10 days, equal to the stability, which is where the modeled recall is 0.9.
  const base::Time at = kNow.Add(hours(240));
  EXPECT_EQ(f.Next(before, at, Rating::kHard).Due, Days(at, 15));
  EXPECT_EQ(f.Next(before, at, Rating::kGood).Due, Days(at, 33));
  EXPECT_EQ(f.Next(before, at, Rating::kEasy).Due, Days(at, 79));
  const Schedule again = f.Next(before, at, Rating::kAgain);
  EXPECT_EQ(again.Stability, 2.107696257677866);
  EXPECT_EQ(again.Lapses, before.Lapses + 1);
  EXPECT_EQ(again.Reps, before.Reps + 1);
  EXPECT_EQ(again.Phase, Phase::kRelearning);
  EXPECT_EQ(again.Due, at.Add(minutes(5)));
}

TEST(FSRSTest, ElapsedDaysAreWholePeriodsOf24Hours) {
  const FSRS f = NewFSRS();
  const Schedule before = Review(10, 5, kNow);
  // 239 hours are 9 elapsed days: the same as 216 hours, not as 240.
  EXPECT_EQ(f.Next(before, kNow.Add(hours(239)), Rating::kGood).Stability,
            f.Next(before, kNow.Add(hours(216)), Rating::kGood).Stability);
  // Keeps the equality above from passing for a scheduler that ignores elapsed time.
  EXPECT_NE(f.Next(before, kNow.Add(hours(239)), Rating::kGood).Stability,
            f.Next(before, kNow.Add(hours(240)), Rating::kGood).Stability);
  // An answer timed before Last counts as 0 days.
  EXPECT_EQ(f.Next(before, kNow.Add(hours(-48)), Rating::kGood).Stability,
            f.Next(before, kNow, Rating::kGood).Stability);
}

// A gap longer than 64 bits of nanoseconds hold (about 292 years) counts as
// the longest gap they hold, not as none.
TEST(FSRSTest, AnAnswerAfterAGapBeyondTheTimeRangeIsLongOverdue) {
  const FSRS f = NewFSRS();
  const std::optional<base::Time> long_ago = base::ParseRFC3339("1700-01-01T00:00:00Z");
  ASSERT_TRUE(long_ago.has_value());
  const Schedule before = Review(10, 5, *long_ago);
  const Schedule after = f.Next(before, kNow, Rating::kGood);
  // With no time elapsed recall is 1 and a successful review adds no stability, so an unchanged 10
  // would mean the gap was read as none.
  EXPECT_NE(after.Stability, before.Stability);
  EXPECT_NE(after.Stability, f.Next(before, *long_ago, Rating::kGood).Stability);
  // 106751 whole days are the most that fit.
  const base::Time epoch = base::Time::FromUnixNanos(0);
  EXPECT_EQ(after.Stability, f.Next(Review(10, 5, epoch), Days(epoch, 106751), Rating::kGood).Stability);
  // 36500 days are about 100 years, so recall must fall below that point if the 325-year gap is
  // read as very long.
  EXPECT_LT(GetModeledRecall(before, kNow), Recall(hours(24 * 36500), 10));
}

TEST(FSRSTest, ReviewPhaseWithoutLastIsNew) {
  // Last decides whether a card is new, not Phase: the stability, counts and phase set here leave
  // no trace in the result.
  Schedule s = Review(10, 5, base::Time());
  const Schedule next = NewFSRS().Next(s, kNow, Rating::kGood);
  EXPECT_EQ(next, NewFSRS().Next(Schedule{}, kNow, Rating::kGood));
}

TEST(FSRSTest, ZeroStabilityInReviewReadsAsATenth) {
  const FSRS f = NewFSRS();
  EXPECT_EQ(f.Next(Review(0, 5, kNow), Days(kNow, 3), Rating::kGood),
            f.Next(Review(0.1, 5, kNow), Days(kNow, 3), Rating::kGood));
}

TEST(FSRSTest, LearningSteps) {
  const FSRS f = NewFSRS();
  const Schedule learning = f.Next(Schedule{}, kNow, Rating::kGood);
  const base::Time at = kNow.Add(minutes(10));
  // A learning card waits longer than a new one: 5 minutes against 1 for "again", 10 against 5 for
  // "hard".
  EXPECT_EQ(f.Next(learning, at, Rating::kAgain).Due, at.Add(minutes(5)));
  EXPECT_EQ(f.Next(learning, at, Rating::kAgain).Phase, Phase::kLearning);
  EXPECT_EQ(f.Next(learning, at, Rating::kHard).Due, at.Add(minutes(10)));
  const Schedule good = f.Next(learning, at, Rating::kGood);
  const Schedule easy = f.Next(learning, at, Rating::kEasy);
  EXPECT_EQ(good.Phase, Phase::kReview);
  EXPECT_EQ(good.Due, Days(at, f.Interval(good.Stability)));
  EXPECT_GT(easy.Due, good.Due);  // at least one day more than "good"
  EXPECT_EQ(easy.Lapses, 0);
}

TEST(FSRSTest, EndingsAreGoodThenAgain) {
  const FSRS f = NewFSRS();
  const Schedule before = Review(10, 5, kNow);
  // Both halves of the pair have the same type, so swapping them would still compile; only this
  // check would notice.
  const auto [good, again] = f.Endings(before, Days(kNow, 10));
  EXPECT_EQ(good, f.Next(before, Days(kNow, 10), Rating::kGood));
  EXPECT_EQ(again, f.Next(before, Days(kNow, 10), Rating::kAgain));
}

TEST(FSRSTest, IntervalsStayWithinOneDayAndTheMaximum) {
  const FSRS f = NewFSRS();
  // 0.01 rounds to 0 and is raised to 1.
  EXPECT_EQ(f.Interval(0.01), 1);
  EXPECT_EQ(f.Interval(10.4), 10);
  EXPECT_EQ(f.Interval(1e9), 36500);
  // As FSRS-5 is published, "good" stays a day above "hard" and "easy" a
  // day above "good" after the cap: a card at the cap is due in 36500,
  // 36501 and 36502 days.
  const base::Time at = Days(kNow, 100);
  // The cap binds Interval, not Next: a due date can lie up to two days beyond MaxInterval.
  EXPECT_EQ(f.Next(Review(1e9, 1, kNow), at, Rating::kHard).Due, Days(at, 36500));
  EXPECT_EQ(f.Next(Review(1e9, 1, kNow), at, Rating::kGood).Due, Days(at, 36501));
  EXPECT_EQ(f.Next(Review(1e9, 1, kNow), at, Rating::kEasy).Due, Days(at, 36502));
}

TEST(FSRSTest, RecallUsesFractionalDays) {
  EXPECT_EQ(Recall(std::chrono::nanoseconds(0), 5), 1);
  EXPECT_NEAR(Recall(hours(24 * 5), 5), 0.9, 1e-15);
  // Zero stability is answered with 0 instead of a division by zero.
  EXPECT_EQ(Recall(hours(24), 0), 0);
  // The two strict comparisons catch rounding either way: 36 hours cut to one day would equal 24,
  // and raised to two days would equal 48.
  EXPECT_LT(Recall(hours(36), 5), Recall(hours(24), 5));
  EXPECT_GT(Recall(hours(36), 5), Recall(hours(48), 5));
  Schedule s = Review(5, 5, kNow);
  EXPECT_EQ(GetModeledRecall(s, kNow.Add(hours(36))), Recall(hours(36), 5));
}

TEST(RatingTest, NamesAndValidity) {
  EXPECT_EQ(RatingName(Rating::kAgain), "again");
  EXPECT_EQ(RatingName(Rating::kEasy), "easy");
  // 0 and 5 are the nearest numbers outside the valid range. The enum's fixed underlying type
  // makes such casts well defined.
  EXPECT_EQ(RatingName(static_cast<Rating>(5)), "unknown");
  EXPECT_FALSE(Valid(static_cast<Rating>(0)));
  EXPECT_TRUE(Valid(Rating::kHard));
  EXPECT_FALSE(Valid(static_cast<Rating>(5)));
}

}  // namespace
}  // namespace quorl::plugins::views_flashcards_studio::domain::review
