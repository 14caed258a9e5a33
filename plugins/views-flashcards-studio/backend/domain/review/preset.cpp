/*
 * Turns a note's settings into a Preset and derives from it the weekday shares, the learned test
 * and the reason for giving no work. ReadPreset starts from the defaults and passes the keys to
 * helpers that either write a checked value or add a problem text and leave the default, so the
 * order of its calls is the order of the problems. The name functions of goal, learned and counts
 * also define which words are accepted. Preset fields can be set directly too, so GetLearnedRule
 * checks its values again.
 */
#include "views-flashcards-studio/backend/domain/review/preset.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <limits>

#include "base/format.h"

namespace quorl::plugins::views_flashcards_studio::domain::review {
namespace {

using shared::note::yaml::Value;
using Settings = shared::note::domain::Frontmatter;

// A null value counts as absent and raises no problem. The pointer refers into settings and is
// valid only while that map is unchanged.
const Value* Find(const Settings& settings, const std::string& key) {
  const auto it = settings.find(key);
  if (it == settings.end() || it->second.is_null()) return nullptr;
  return &it->second;
}

bool IsNumber(const Value& v) { return v.is_int() || v.is_float(); }

double NumberOf(const Value& v) { return v.is_int() && v.fits_int64() ? static_cast<double>(v.int_value()) : v.float_value(); }

// Infinity passes, since trunc leaves it unchanged, and is left to the caller's range check; NaN
// fails because it does not equal itself.
bool IsWhole(const Value& v) {
  if (v.is_int()) return true;
  const double d = v.float_value();
  return std::trunc(d) == d;
}


// The match is exact, case included, against name(e). choices is only wording for the problem text
// and has to be kept in step with values by hand.
template <typename E, size_t N>
void ReadWord(const Settings& settings, const std::string& key, const std::array<E, N>& values,
              std::string_view choices, E& out, std::vector<std::string>& problems,
              std::string_view (*name)(E)) {
  const Value* v = Find(settings, key);
  if (v == nullptr) return;
  if (!v->is_string()) {
    problems.push_back(key + " is not text");
    return;
  }
  for (E e : values) {
    if (name(e) == v->string_value()) {
      out = e;
      return;
    }
  }
  problems.push_back(key + " " + v->string_value() + " is not " + std::string(choices));
}

// Reports the first failed check only and writes out last, so a refused value leaves the default.
// Both bounds are allowed: 20.0 is taken as 20, 20.5 is refused.
void ReadWholeNumber(const Settings& settings, const std::string& key, int64_t lo, int64_t hi, int64_t& out,
                     std::vector<std::string>& problems) {
  const Value* v = Find(settings, key);
  if (v == nullptr) return;
  if (!IsNumber(*v)) {
    problems.push_back(key + " is not a number");
    return;
  }
  if (!IsWhole(*v)) {
    problems.push_back(key + " is counted in whole numbers");
    return;
  }
  const double n = NumberOf(*v);
  // Checked on the double before the cast, because casting a double that int64_t cannot hold is
  // undefined.
  if (n < static_cast<double>(lo) || n > static_cast<double>(hi)) {
    problems.push_back(base::Sprintf("%s %g is outside %g to %g", key, n, static_cast<double>(lo),
                                     static_cast<double>(hi)));
    return;
  }
  out = static_cast<int64_t>(n);
}

// A wrong entry is reported and skipped, while the valid ones beside it still take effect.
void ReadLoad(const Value& v, Preset& p, std::vector<std::string>& problems) {
  if (!v.is_map()) {
    problems.push_back("load is a day of the week against a share of a day's load");
    return;
  }
  std::vector<const Value::Member*> members;
  for (const auto& m : v.members()) members.push_back(&m);
  // Sorting by key bytes fixes the order of problems and writes. Mon and mon share a slot;
  // capitals sort first, so mon is written last and wins.
  std::stable_sort(members.begin(), members.end(),
                   [](const Value::Member* a, const Value::Member* b) { return a->first < b->first; });
  for (const Value::Member* m : members) {
    const std::string& key = m->first;
    const auto day = Weekday(key);
    if (!day) {
      problems.push_back("the load of " + key + " is not a day of the week");
      continue;
    }
    if (!IsNumber(m->second)) {
      problems.push_back("the load of " + key + " is not a number");
      continue;
    }
    if (!IsWhole(m->second)) {
      problems.push_back("the load of " + key + " is counted in whole per cent");
      continue;
    }
    const double n = NumberOf(m->second);
    if (n < 0 || n > 100) {
      problems.push_back(base::Sprintf("the load of %s, %g, is outside %g to %g", key, n, 0.0, 100.0));
      continue;
    }
    p.Load[static_cast<size_t>(*day)] = static_cast<int64_t>(n);
  }
}

// GetPlacing needs rounding: 29 / 100 * 100 lands just under 29 in floating point, and a bare cast
// would give 28.
int64_t RoundHalfAwayFromZero(double x) { return static_cast<int64_t>(std::round(x)); }

}  // namespace

std::optional<base::Time> ReadDate(std::string_view s) {
  // The length is tested first, which keeps the fixed indexes below in bounds.
  if (s.size() != 10 || s[4] != '-' || s[7] != '-') return std::nullopt;
  for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9}) {
    if (s[i] < '0' || s[i] > '9') return std::nullopt;
  }
  auto num = [&](size_t at, size_t n) {
    int v = 0;
    for (size_t i = at; i < at + n; ++i) v = v * 10 + (s[i] - '0');
    return v;
  };
  const int y = num(0, 4), m = num(5, 2), d = num(8, 2);
  if (m < 1 || m > 12 || d < 1) return std::nullopt;
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  if (d > kDays[m - 1] + (m == 2 && leap ? 1 : 0)) return std::nullopt;
  // Days from the civil date (Howard Hinnant's days_from_civil).
  const int yy = y - (m <= 2 ? 1 : 0);
  // Years are counted from March, which puts the leap day last. For 1970-01-01, yy is 1969, era 4,
  // yoe 369, doy 306 and doe 135080, so days is 584388 + 135080 - 719468 = 0. Early in year 0 yy
  // is -1; those dates fail the range check below.
  const int era = yy / 400;
  const int yoe = yy - era * 400;
  const int doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  const int64_t days = int64_t{era} * 146097 + doe - 719468;
  // A date beyond the range a Time holds (before 1677-09-22 or after
  // 2262-04-11) is not read.
  constexpr int64_t kDayNanos = 86'400'000'000'000;
  // Comparing whole days before multiplying keeps the product from overflowing. The division cuts
  // towards zero, giving 106751 days either side of 1970.
  if (days > std::numeric_limits<int64_t>::max() / kDayNanos) return std::nullopt;
  if (days < std::numeric_limits<int64_t>::min() / kDayNanos) return std::nullopt;
  return base::Time::FromUnixNanos(days * kDayNanos);
}

std::string_view GoalName(Goal g) {
  switch (g) {
    case Goal::kMinutesADay: return "minutes_a_day";
    case Goal::kRetention: return "retention";
    case Goal::kByDate: return "by_date";
  }
  return "";
}

std::string_view LearnedRuleName(LearnedRule r) { return r == LearnedRule::kRetention ? "retention" : "interval"; }

std::string_view BudgetUnitName(BudgetUnit u) { return u == BudgetUnit::kShows ? "shows" : "cards"; }

std::string_view BudgetNameText(BudgetName b) {
  switch (b) {
    case BudgetName::kNone: return "";
    case BudgetName::kMinutesADay: return "minutes_a_day";
    case BudgetName::kNewADay: return "new_a_day";
    case BudgetName::kReviewsADay: return "reviews_a_day";
    case BudgetName::kBacklog: return "backlog";
    case BudgetName::kByDate: return "by_date";
  }
  return "";
}

std::string_view StopReasonName(StopReason r) {
  switch (r) {
    case StopReason::kNone: return "";
    case StopReason::kNoDay: return "no_day";
    case StopReason::kPastDay: return "past_day";
    case StopReason::kNoCards: return "no_cards";
    case StopReason::kNoMinutes: return "no_minutes";
    case StopReason::kNoWeek: return "no_week";
    case StopReason::kNoLoad: return "no_load";
  }
  return "";
}

bool IsCharged(BudgetUnit unit, bool answered_today) { return unit == BudgetUnit::kShows || !answered_today; }

Preset Defaults() { return Preset{}; }

// An entry of 0 gives a share of 0, unlike an absent one, which gives 1. A weekday outside 0 to 6
// also gives 1 and never reaches the array.
double Preset::GetShare(int weekday) const {
  if (weekday < 0 || weekday > 6) return 1;
  const auto& entry = Load[static_cast<size_t>(weekday)];
  return entry ? static_cast<double>(*entry) / 100 : 1;
}

std::string Preset::GetPlacing() const {
  std::string out = ShouldBalanceLoad() ? "even=true" : "even=false";
  for (int d = 0; d < 7; ++d) {
    out += ' ';
    out += DayName(d);
    out += '=';
    out += std::to_string(RoundHalfAwayFromZero(GetShare(d) * 100));
  }
  return out;
}

// Each value falls back by itself: an interval of 400 becomes 21 and a valid retention beside it
// stays. Bounds and fallbacks repeat those of ReadPreset and the field defaults, so they change
// together.
Preset::Learned Preset::GetLearnedRule() const {
  Learned l{Rule, Interval, Retention};
  if (l.Rule != LearnedRule::kInterval && l.Rule != LearnedRule::kRetention) l.Rule = LearnedRule::kInterval;
  if (l.Interval < 1 || l.Interval > 365) l.Interval = 21;
  // The negated form also catches NaN, for which both comparisons are false.
  if (!(l.Retention >= 0.7 && l.Retention <= 0.99)) l.Retention = 0.9;
  return l;
}

// The retention rule depends on now, so a learned card can stop being learned as time passes. The
// interval rule looks only at the gap from Last to Due: 21 days needs at least 504 hours.
bool Preset::IsLearned(const Schedule& s, base::Time now) const {
  if (s.IsNew()) return false;
  const Learned l = GetLearnedRule();
  if (l.Rule == LearnedRule::kRetention) return Recall(now.Sub(s.Last), s.Stability) >= l.Retention;
  return s.Due.Sub(s.Last) >= l.Interval * std::chrono::nanoseconds(std::chrono::hours(24));
}

// The moment GetEndOfDate returns is already past. A missing date is not past;
// GetOverallStopReason reports it as kNoDay.
bool Preset::IsPast(const Day& day, base::Time now) const {
  return Goal == review::Goal::kByDate && !By.IsZero() && now >= day.GetEndOfDate(By);
}

// The first reason that applies wins. Under retention both card budgets must be 0 to stop, and
// MinutesADay is ignored there and under by_date.
StopReason Preset::GetOverallStopReason(const Day& day, base::Time now) const {
  if (Goal == review::Goal::kByDate && By.IsZero()) return StopReason::kNoDay;
  if (IsPast(day, now)) return StopReason::kPastDay;
  if (Goal == review::Goal::kRetention) {
    if (NewADay == 0 && ReviewsADay == 0) return StopReason::kNoCards;
  } else if (Goal != review::Goal::kByDate && MinutesADay == 0) {
    return StopReason::kNoMinutes;
  }
  double week = 0;
  for (int d = 0; d < 7; ++d) week += GetShare(d);
  if (week == 0) return StopReason::kNoWeek;
  return StopReason::kNone;
}

// Lasting reasons come before today's: with all seven shares at 0 the answer is kNoWeek, not
// kNoLoad.
StopReason Preset::GetStopReason(const Day& day, base::Time now) const {
  const StopReason overall = GetOverallStopReason(day, now);
  if (overall != StopReason::kNone) return overall;
  if (GetShare(day.GetWeekday(now)) == 0) return StopReason::kNoLoad;
  return StopReason::kNone;
}

PresetReading ReadPreset(const Settings& settings) {
  PresetReading r;
  Preset& p = r.Settings;
  auto& problems = r.Problems;
  ReadWord(settings, "goal", std::array{Goal::kMinutesADay, Goal::kRetention, Goal::kByDate},
           "minutes_a_day, retention or by_date", p.Goal, problems, &GoalName);
  ReadWord(settings, "learned", std::array{LearnedRule::kInterval, LearnedRule::kRetention},
           "interval or retention", p.Rule, problems, &LearnedRuleName);
  ReadWord(settings, "counts", std::array{BudgetUnit::kCards, BudgetUnit::kShows}, "cards or shows", p.Counts,
           problems, &BudgetUnitName);
  if (const Value* v = Find(settings, "by_date")) {
    if (v->is_string()) {
      const std::string& text = v->string_value();
      // Blanks are dropped for reading only; the problem text quotes the value as written.
      std::string_view trimmed = text;
      while (!trimmed.empty() && std::isspace(static_cast<unsigned char>(trimmed.front()))) trimmed.remove_prefix(1);
      while (!trimmed.empty() && std::isspace(static_cast<unsigned char>(trimmed.back()))) trimmed.remove_suffix(1);
      if (const auto date = ReadDate(trimmed)) {
        p.By = *date;
      } else {
        problems.push_back("by_date " + text + " is not a day, written as 2006-01-02");
      }
    } else {
      problems.push_back("by_date is not a day");
    }
  }
  // Needs both goal and by_date read first. With this goal an unreadable date gives two problems,
  // its own and this one; a misspelled goal has kept kMinutesADay and asks for no date.
  if (p.Goal == Goal::kByDate && p.By.IsZero()) {
    problems.push_back("a preset targeting a day requires the day, under by_date");
  }
  ReadWholeNumber(settings, "minutes_a_day", 0, 1440, p.MinutesADay, problems);
  ReadWholeNumber(settings, "new_a_day", 0, 9999, p.NewADay, problems);
  ReadWholeNumber(settings, "reviews_a_day", 0, 9999, p.ReviewsADay, problems);
  ReadWholeNumber(settings, "backlog", 0, 100, p.Backlog, problems);
  ReadWholeNumber(settings, "interval", 1, 365, p.Interval, problems);
  // A fraction, so ReadWholeNumber does not fit. The negated range test refuses NaN as well.
  if (const Value* v = Find(settings, "retention")) {
    if (!IsNumber(*v)) {
      problems.push_back("retention is not a number");
    } else if (const double n = NumberOf(*v); !(n >= 0.7 && n <= 0.99)) {
      problems.push_back(base::Sprintf("retention %g is outside %g to %g", n, 0.7, 0.99));
    } else {
      p.Retention = n;
    }
  }
  if (const Value* v = Find(settings, "even_load")) {
    if (v->is_bool()) {
      p.IsEvenLoad = v->bool_value();
    } else {
      problems.push_back("even_load is neither true nor false");
    }
  }
  if (const Value* v = Find(settings, "load")) ReadLoad(*v, p, problems);
  return r;
}

}  // namespace quorl::plugins::views_flashcards_studio::domain::review
