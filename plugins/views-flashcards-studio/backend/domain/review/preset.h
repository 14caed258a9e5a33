// A review preset: what the user aims at, what a day allows, when a card
// counts as learned, how the load is spread over the week, and the reasons
// a preset gives no work.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/time.h"
#include "views-flashcards-studio/backend/domain/review/day.h"
#include "views-flashcards-studio/backend/domain/review/fsrs.h"
#include "shared/note/domain/frontmatter.h"
#include "shared/note/yaml/value.h"

namespace quorl::plugins::views_flashcards_studio::domain::review {

enum class Goal : uint8_t { kMinutesADay, kRetention, kByDate };
enum class LearnedRule : uint8_t { kInterval, kRetention };
enum class BudgetUnit : uint8_t { kCards, kShows };
// The setting that limits a quantity; kNone where none does.
enum class BudgetName : uint8_t { kNone, kMinutesADay, kNewADay, kReviewsADay, kBacklog, kByDate };
// Why a preset gives no work; kNone when it gives some.
enum class StopReason : uint8_t { kNone, kNoDay, kPastDay, kNoCards, kNoMinutes, kNoWeek, kNoLoad };

// The settings' own words: "minutes_a_day", "interval", "shows", "no_load", ...
// (empty for kNone).
std::string_view GoalName(Goal g);
std::string_view LearnedRuleName(LearnedRule r);
std::string_view BudgetUnitName(BudgetUnit u);
std::string_view BudgetNameText(BudgetName b);
std::string_view StopReasonName(StopReason r);

// True for "shows" always; for "cards" only for a card not yet answered today.
bool IsCharged(BudgetUnit unit, bool answered_today);

struct Preset {
  review::Goal Goal = review::Goal::kMinutesADay;
  base::Time By;  // midnight UTC of the target date; zero when unset
  int64_t MinutesADay = 20;
  int64_t NewADay = 10;
  int64_t ReviewsADay = 200;
  double Retention = 0.9;
  LearnedRule Rule = LearnedRule::kInterval;
  int64_t Interval = 21;  // days
  BudgetUnit Counts = BudgetUnit::kCards;
  int64_t Backlog = 100;  // per cent
  // Whole per cent of a day's load by weekday number (0 Sunday); an absent
  // weekday carries a whole day's load.
  std::array<std::optional<int64_t>, 7> Load{};
  bool IsEvenLoad = true;

  // A weekday's share of a day's load: its Load entry / 100, else 1.
  double GetShare(int weekday) const;
  bool ShouldBalanceLoad() const { return IsEvenLoad && Goal != review::Goal::kByDate; }
  // "even=true sun=100 mon=100 ...": presets with equal texts place due days alike.
  std::string GetPlacing() const;

  struct Learned {
    LearnedRule Rule;
    int64_t Interval;
    double Retention;
  };
  Learned GetLearnedRule() const;
  bool IsLearned(const Schedule& s, base::Time now) const;

  StopReason GetOverallStopReason(const Day& day, base::Time now) const;
  StopReason GetStopReason(const Day& day, base::Time now) const;
  bool IsPast(const Day& day, base::Time now) const;

  friend bool operator==(const Preset&, const Preset&) = default;
};

Preset Defaults();

// A four-two-two digit date ("2006-01-02") at midnight UTC, for a real
// calendar date within the range of a Time (up to 2262-04-11) only.
std::optional<base::Time> ReadDate(std::string_view s);

struct PresetReading {
  Preset Settings;
  std::vector<std::string> Problems;  // for the user, in a fixed order
};

// Reads a preset note's settings. Never fails: a setting that is absent,
// null or wrong keeps its default, and each wrong one gives a problem text.
PresetReading ReadPreset(const shared::note::domain::Frontmatter& settings);

}  // namespace quorl::plugins::views_flashcards_studio::domain::review
