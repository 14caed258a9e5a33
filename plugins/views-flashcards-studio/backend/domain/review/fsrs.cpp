/*
 * Schedules cards by the FSRS-5 memory model: from a schedule, a time and a rating it works out
 * the next schedule. Next reads the card's state once in ReadAtAnswer, and Step sends it to the
 * rule for new, learning or review cards. These share the formulas for difficulty and stability,
 * and Interval turns a stability into whole days. The powers and exponentials used repeatedly are
 * worked out in the constructor from the parameters, which also give the scheduler its name.
 * Recall stands apart and uses fixed constants.
 */
#include "views-flashcards-studio/backend/domain/review/fsrs.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "base/hash.h"

namespace quorl::plugins::views_flashcards_studio::domain::review {
namespace {

using std::chrono::hours;
using std::chrono::minutes;
using std::chrono::nanoseconds;

constexpr nanoseconds kDay = hours(24);

// Difficulty is kept from 1 to 10; the 10 - d and 11 - d terms below depend on this range to keep
// their sign.
double Clamp(double d) { return std::min(std::max(d, 1.0), 10.0); }

double Grade(Rating rating) { return static_cast<double>(static_cast<uint8_t>(rating)); }

// The value goes in as an exact hexadecimal fraction, so two parameters that differ in a single
// bit give different names. The key and line feed keep neighbouring values apart.
void Feed(base::Sha256& h, std::string_view key, double value) {
  std::string line(key);
  line += '=';
  line += HexFloat(value);
  line += '\n';
  h.Update(line);
}

// The keys, their order and the number format all feed the hash. Changing any of them renames the
// scheduler although its parameters are the same.
std::string NameOf(const Parameters& p) {
  base::Sha256 h;
  Feed(h, "retention", p.Retention);
  Feed(h, "interval", p.MaxInterval);
  Feed(h, "decay", p.Decay);
  Feed(h, "factor", p.Factor);
  for (size_t i = 0; i < p.W.size(); ++i) Feed(h, "w" + std::to_string(i), p.W[i]);
  return "fsrs-5." + h.FinishHex().substr(0, 8);
}

}  // namespace

std::string_view RatingName(Rating rating) {
  switch (rating) {
    case Rating::kAgain: return "again";
    case Rating::kHard: return "hard";
    case Rating::kGood: return "good";
    case Rating::kEasy: return "easy";
  }
  // Reached for a value outside the four ratings, which a cast from a number can produce.
  return "unknown";
}

std::string HexFloat(double value) {
  // to_chars gives "1.ccccccccccccdp-1", "-1p-1", "0p+0": already the
  // shortest exact fraction in lower case; only the prefix and the
  // exponent's width differ.
  char buf[64];
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::hex);
  std::string_view text(buf, static_cast<size_t>(end - buf));
  std::string out;
  if (!text.empty() && text[0] == '-') {
    out += '-';
    text.remove_prefix(1);
  }
  const size_t p = text.find('p');
  if (ec != std::errc() || p == std::string_view::npos || p + 2 > text.size()) return std::string(text);
  out += "0x";
  out += text.substr(0, p + 2);  // mantissa, "p" and the exponent's sign
  const std::string_view digits = text.substr(p + 2);
  // The exponent gets at least two digits. 0.5 arrives as "1p-1" and leaves as "0x1p-01".
  if (digits.size() < 2) out += '0';
  out += digits;
  return out;
}

Parameters DefaultParameters() {
  Parameters p;
  // Used by index: 0 to 3 are the first stabilities by rating, 4 and 5 the first difficulty, 6 and
  // 7 its later changes, 8 to 10 growth on recall, 11 to 14 stability after a lapse, 15 and 16 the
  // factors for hard and easy, 17 and 18 the learning steps. The order must not change.
  p.W = {0.40255, 1.18385, 3.173,  15.69105, 7.1949, 0.5345,  1.4604, 0.0046,  1.54575, 0.1192,
         1.01925, 1.9395, 0.11,   0.29605,  2.2698, 0.2315,  2.9898, 0.51655, 0.6621};
  // Computed, never written as a fraction: 19/81 has other bits and so
  // another name.
  p.Factor = std::pow(0.9, 1 / p.Decay) - 1;
  return p;
}

FSRS NewFSRS() { return FSRS(DefaultParameters()); }

FSRS NewFSRSAt(double retention) {
  Parameters p = DefaultParameters();
  // At a retention of 1 the retention term would be 0 and all intervals would shrink to the
  // one-day minimum, so the value is held from 0.7 to 0.99.
  p.Retention = std::min(std::max(retention, 0.7), 0.99);
  return FSRS(p);
}

FSRS::FSRS(const Parameters& p)
    : p_(p),
      retention_term_(std::pow(p.Retention, 1 / p.Decay) - 1),
      exp_w8_(std::exp(p.W[8])),
      exp_w17_w18_(std::exp(p.W[17] * p.W[18])),
      name_(NameOf(p)) {
  // Set in the body because InitialDifficulty reads p_, which must be filled first.
  easy_difficulty_ = InitialDifficulty(Rating::kEasy);
}

struct FSRS::State {
  Schedule before;  // with Last = now, Reps + 1 applied by each step
  review::Phase phase;
  double elapsed_days;
};

int64_t FSRS::Interval(double stability) const {
  // Evaluated in the formula's own order (S / factor x (r^(1/decay) - 1)), so
  // that halves round as FSRS-5's do.
  const double days = std::round(stability / p_.Factor * retention_term_);
  // Written as a negation so that a NaN also takes this branch and does not reach the integer
  // cast. With the default weights and a retention of 0.9 the interval is about the stability
  // itself: 15.69105 gives 16 days.
  if (!(days <= p_.MaxInterval)) return static_cast<int64_t>(p_.MaxInterval);
  return static_cast<int64_t>(std::max(days, 1.0));
}

double FSRS::InitialDifficulty(Rating rating) const {
  // For again the exponential is 1 and the result is W[4], 7.1949 by default. For easy it is about
  // 4.97, which gives about 3.22.
  return Clamp(p_.W[4] - std::exp(p_.W[5] * (Grade(rating) - 1)) + 1);
}

double FSRS::NextDifficulty(Rating rating, double d) const {
  // The change shrinks as d nears 10, and good changes nothing in this step. With the default
  // weights, again at d = 5 adds 2.9208 * 5 / 9, giving about 6.62; the next line then draws it
  // slightly toward the easy difficulty.
  const double damped = d + (10 - d) * (-p_.W[6] * (Grade(rating) - 3)) / 9;
  return Clamp(p_.W[7] * easy_difficulty_ + (1 - p_.W[7]) * damped);
}

double FSRS::StabilityOnRecall(Rating rating, double d, double s, double r) const {
  const double hard = rating == Rating::kHard ? p_.W[15] : 1;
  const double easy = rating == Rating::kEasy ? p_.W[16] : 1;
  // The gain grows as recall r falls. At r = 1 the exponential term is 0 and the stability stays
  // as it was, whatever the rating.
  return s * (1 + exp_w8_ * (11 - d) * std::pow(s, -p_.W[9]) * (std::exp(p_.W[10] * (1 - r)) - 1) *
                      hard * easy);
}

// Can exceed the old stability for small s, so FromReview caps the result.
double FSRS::StabilityOnLapse(double d, double s, double r) const {
  return p_.W[11] * std::pow(d, -p_.W[12]) * (std::pow(s + 1, p_.W[13]) - 1) * std::exp(p_.W[14] * (1 - r));
}

FSRS::State FSRS::ReadAtAnswer(const Schedule& s, base::Time now) const {
  State at{};
  // Without a last answer the card counts as new, and whatever else the schedule holds is dropped
  // in favour of a blank one.
  if (!s.Last.IsZero()) {
    at.before = s;
    at.phase = s.Phase;
  } else {
    at.phase = review::Phase::kNew;
  }
  // FromReview divides by the stability, so zero or less is raised to 0.1.
  if (at.phase == review::Phase::kReview && at.before.Stability <= 0) at.before.Stability = 0.1;
  if (at.phase != review::Phase::kNew) {
    // Whole periods of 24 hours, not calendar days.
    const nanoseconds since = now.Sub(at.before.Last);
    // The integer division drops part days: 47 hours count as 1. A clock that ran backwards counts
    // as 0.
    at.elapsed_days = since.count() > 0 ? static_cast<double>(since / kDay) : 0;
  }
  return at;
}

Schedule FSRS::FromNew(const State& at, base::Time now, Rating rating) const {
  Schedule next = at.before;
  next.Last = now;
  next.Reps = at.before.Reps + 1;
  next.Difficulty = InitialDifficulty(rating);
  // Ratings run from 1 to 4, hence the minus one to reach W[0] to W[3].
  next.Stability = std::max(p_.W[static_cast<size_t>(static_cast<uint8_t>(rating) - 1)], 0.1);
  next.Phase = review::Phase::kLearning;
  switch (rating) {
    case Rating::kAgain: next.Due = now.Add(minutes(1)); break;
    case Rating::kHard: next.Due = now.Add(minutes(5)); break;
    case Rating::kGood: next.Due = now.Add(minutes(10)); break;
    // Easy skips the learning steps: the card goes straight to review with an interval in days.
    case Rating::kEasy:
      next.Due = now.Add(Interval(next.Stability) * kDay);
      next.Phase = review::Phase::kReview;
      break;
  }
  return next;
}

// Serves learning and relearning alike. Again and hard stay in the current phase with a step of
// minutes, while good and easy move on to review.
Schedule FSRS::FromLearning(const State& at, base::Time now, Rating rating) const {
  const double s = at.before.Stability;
  Schedule next = at.before;
  next.Last = now;
  next.Reps = at.before.Reps + 1;
  next.Phase = at.phase;
  next.Difficulty = NextDifficulty(rating, at.before.Difficulty);
  // The time since the last answer plays no part here. By default good multiplies the stability by
  // about 1.41 and again roughly halves it.
  next.Stability = s * std::exp(p_.W[17] * (Grade(rating) - 3 + p_.W[18]));
  switch (rating) {
    case Rating::kAgain: next.Due = now.Add(minutes(5)); break;
    case Rating::kHard: next.Due = now.Add(minutes(10)); break;
    case Rating::kGood:
      next.Due = now.Add(Interval(next.Stability) * kDay);
      next.Phase = review::Phase::kReview;
      break;
    case Rating::kEasy: {
      // The interval good would have given is worked out as well, so that easy comes at least one
      // day later.
      const int64_t good = Interval(s * exp_w17_w18_);
      next.Due = now.Add(std::max(Interval(next.Stability), good + 1) * kDay);
      next.Phase = review::Phase::kReview;
      break;
    }
  }
  return next;
}

Schedule FSRS::FromReview(const State& at, base::Time now, Rating rating) const {
  const double d = at.before.Difficulty;
  const double s = at.before.Stability;
  // Modeled chance of recall after the elapsed days. With the default parameters it is 0.9 when
  // they equal the stability.
  const double r = std::pow(1 + p_.Factor * at.elapsed_days / s, p_.Decay);
  Schedule next = at.before;
  next.Last = now;
  next.Reps = at.before.Reps + 1;
  next.Difficulty = NextDifficulty(rating, d);
  if (rating == Rating::kAgain) {
    // The cap makes sure a lapse lowers the stability: with the default weights it keeps at most
    // about 71 percent of the old value.
    next.Stability = std::min(s / exp_w17_w18_, StabilityOnLapse(d, s, r));
    next.Lapses = at.before.Lapses + 1;
    next.Phase = review::Phase::kRelearning;
    next.Due = now.Add(minutes(5));
    return next;
  }
  next.Stability = StabilityOnRecall(rating, d, s, r);
  next.Phase = review::Phase::kReview;
  int64_t hard = Interval(StabilityOnRecall(Rating::kHard, d, s, r));
  int64_t good = Interval(StabilityOnRecall(Rating::kGood, d, s, r));
  // Hard may not exceed good, and good must then be at least a day longer. Raw values of 6 and 5
  // become 5 and 6, and easy gets at least 7. All are needed whatever the rating, as they limit
  // one another.
  hard = std::min(hard, good);
  good = std::max(good, hard + 1);
  int64_t days = good;
  if (rating == Rating::kHard) days = hard;
  if (rating == Rating::kEasy) days = std::max(Interval(next.Stability), good + 1);
  next.Due = now.Add(days * kDay);
  return next;
}

Schedule FSRS::Step(const State& at, base::Time now, Rating rating) const {
  switch (at.phase) {
    case review::Phase::kNew: return FromNew(at, now, rating);
    case review::Phase::kReview: return FromReview(at, now, rating);
    // Takes learning and relearning.
    default: return FromLearning(at, now, rating);
  }
}

Schedule FSRS::Next(const Schedule& s, base::Time now, Rating rating) const {
  return Step(ReadAtAnswer(s, now), now, rating);
}

// The first schedule is for good, the second for again. Both start from one reading of the state,
// so they share the same elapsed days.
std::pair<Schedule, Schedule> FSRS::Endings(const Schedule& s, base::Time now) const {
  const State at = ReadAtAnswer(s, now);
  return {Step(at, now, Rating::kGood), Step(at, now, Rating::kAgain)};
}

double Recall(nanoseconds elapsed, double stability) {
  if (stability <= 0) return 0;
  // Part days count here, unlike in ReadAtAnswer, and a negative stretch is taken as 0.
  const double days = std::max(std::chrono::duration<double, std::ratio<86400>>(elapsed).count(), 0.0);
  // The decay and factor are fixed and not taken from a scheduler's parameters. When the elapsed
  // days equal the stability the result is 0.9.
  return std::pow(1 + (std::pow(0.9, -2.0) - 1) * days / stability, -0.5);
}

double GetModeledRecall(const Schedule& s, base::Time now) { return Recall(now.Sub(s.Last), s.Stability); }

}  // namespace quorl::plugins::views_flashcards_studio::domain::review
