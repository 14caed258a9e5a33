// The FSRS-5 scheduler: a card's schedule, the moment of an answer and its
// rating give the card's next schedule. The formulas are FSRS-5's own; of its
// parameters only the desired retention can be chosen (0.7 to 0.99).
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "base/time.h"

namespace quorl::plugins::views_flashcards_studio::domain::review {

// An answer's rating. Other numbers can reach us from a log or a caller;
// Valid tells them apart before anything schedules with them.
enum class Rating : uint8_t { kAgain = 1, kHard = 2, kGood = 3, kEasy = 4 };

// "again", "hard", "good", "easy"; "unknown" for any other number.
std::string_view RatingName(Rating rating);
constexpr bool Valid(Rating rating) {
  return static_cast<uint8_t>(rating) >= 1 && static_cast<uint8_t>(rating) <= 4;
}

enum class Phase : uint8_t { kNew = 0, kLearning = 1, kReview = 2, kRelearning = 3 };

// A card's schedule. The zero value is the schedule of a card never answered.
struct Schedule {
  base::Time Due;
  base::Time Last;  // zero for a card never answered
  int64_t Reps = 0;
  int64_t Lapses = 0;  // "again" answers given in the review phase
  double Stability = 0;  // days
  double Difficulty = 0;  // 1 to 10
  review::Phase Phase = review::Phase::kNew;

  bool IsNew() const { return Last.IsZero(); }
  friend bool operator==(const Schedule&, const Schedule&) = default;
};

// What every consumer of schedules uses; FSRS is its one implementation.
class Scheduler {
 public:
  virtual ~Scheduler() = default;
  // The schedules "good" and "again" would give at now, in that order.
  virtual std::pair<Schedule, Schedule> Endings(const Schedule& s, base::Time now) const = 0;
  // "fsrs-5." and 8 hexadecimal digits that tell parameter sets apart.
  virtual const std::string& GetName() const = 0;
  // True for a card answered before and now in the review phase.
  virtual bool IsSpaced(const Schedule& s) const = 0;
  // The schedule after answering with a valid rating at now.
  virtual Schedule Next(const Schedule& s, base::Time now, Rating rating) const = 0;
};

struct Parameters {
  double Retention = 0.9;
  double MaxInterval = 36500;  // days
  std::array<double, 19> W{};
  double Decay = -0.5;
  double Factor = 0;  // 0.9^(1/Decay) - 1
};

// The published FSRS-5 defaults (retention 0.9).
Parameters DefaultParameters();

class FSRS final : public Scheduler {
 public:
  explicit FSRS(const Parameters& p);

  std::pair<Schedule, Schedule> Endings(const Schedule& s, base::Time now) const override;
  const std::string& GetName() const override { return name_; }
  bool IsSpaced(const Schedule& s) const override { return !s.Last.IsZero() && s.Phase == review::Phase::kReview; }
  Schedule Next(const Schedule& s, base::Time now, Rating rating) const override;

  const Parameters& parameters() const { return p_; }
  // The interval in whole days for a stability (1 to the maximum interval).
  int64_t Interval(double stability) const;

 private:
  struct State;
  State ReadAtAnswer(const Schedule& s, base::Time now) const;
  Schedule Step(const State& at, base::Time now, Rating rating) const;
  Schedule FromNew(const State& at, base::Time now, Rating rating) const;
  Schedule FromLearning(const State& at, base::Time now, Rating rating) const;
  Schedule FromReview(const State& at, base::Time now, Rating rating) const;
  double InitialDifficulty(Rating rating) const;
  double NextDifficulty(Rating rating, double d) const;
  double StabilityOnRecall(Rating rating, double d, double s, double r) const;
  double StabilityOnLapse(double d, double s, double r) const;

  Parameters p_;
  // Constant terms of the formulas, once: the same values they would have
  // each time, for half the calls to exp of a review step.
  double retention_term_;  // r^(1/decay) - 1
  double exp_w8_;  // e^w8
  double exp_w17_w18_;  // e^(w17 x w18)
  double easy_difficulty_;  // D0(easy), the target of mean reversion
  std::string name_;
};

// FSRS with the published defaults.
FSRS NewFSRS();
// The same at a desired retention clamped to 0.7 to 0.99.
FSRS NewFSRSAt(double retention);

// The modeled probability of recall after elapsed time (fractional days) at
// a stability, with FSRS-5's default decay whatever the retention.
double Recall(std::chrono::nanoseconds elapsed, double stability);
double GetModeledRecall(const Schedule& s, base::Time now);

// A number as a hexadecimal floating-point text with the shortest exact
// fraction and a signed exponent of at least two digits: 0x1.ccccccccccccdp-01,
// -0x1p-01, 0x0p+00. What the scheduler's name is made of.
std::string HexFloat(double value);

}  // namespace quorl::plugins::views_flashcards_studio::domain::review
