/*
 * Carries presets, their settings and workload curves between the review domain and the JSON of
 * the view API. Requests enter through the from_json overloads, and settings then go on to
 * ConvertSettingsFromWire; answers are built by the New...Response functions and written by the
 * to_json overloads. Those functions split trouble in two: an outcome the view can handle becomes
 * a code inside a successful response, while other errors fail the call. The settings conversion
 * is lenient about words, so a save needs CheckChoices as well. No state is kept between calls.
 */
#include "views-flashcards-studio/backend/wire/presetwire/presetwire.h"

#include <chrono>
#include <limits>
#include <utility>

#include "base/format.h"
#include "base/unicode.h"
#include "plugin/sdk/server/api.h"
#include "views-flashcards-studio/backend/domain/review/day.h"
#include "views-flashcards-studio/backend/wire/rpcwire/rpcwire.h"

namespace quorl::plugins::views_flashcards_studio::wire::presetwire {

namespace {

namespace review = domain::review;
namespace sim = domain::projection;
using Json = nlohmann::json;
using Outcome = usecase::schedules::Outcome;

// Clamps instead of wrapping: 3000000000 becomes 2147483647, so an oversized count stays large and
// never turns negative on the wire.
int32_t ToInt32(int64_t n) {
  if (n > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  if (n < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(n);
}

// Starts from an explicit array, so an empty vector is written as [] and the view can loop over it
// without a null check. Elements are converted by their own to_json overloads.
template <typename T>
Json Array(const std::vector<T>& items) {
  Json out = Json::array();
  for (const T& item : items) out.push_back(item);
  return out;
}

// kNone gets its own word here, "nothing", while the real reasons use the domain's names. The
// empty string is reached only by a value outside the enumerators.
std::string StopText(review::StopReason reason) {
  using review::StopReason;
  switch (reason) {
    case StopReason::kNone: return "nothing";
    case StopReason::kNoDay:
    case StopReason::kNoLoad:
    case StopReason::kNoWeek:
    case StopReason::kNoCards:
    case StopReason::kPastDay:
    case StopReason::kNoMinutes: return std::string(review::StopReasonName(reason));
  }
  return "";
}

std::string CurveGoal(sim::Goal goal) {
  switch (goal) {
    case sim::Goal::kMinutesADay: return "minutes_a_day";
    case sim::Goal::kByDate: return "by_date";
    case sim::Goal::kRetention: return "retention";
  }
  return "";
}

// "2006-01-02" of a midnight-UTC date.
std::string FormatDate(base::Time t) {
  using namespace std::chrono;
  // Rounds down to the day rather than towards zero, which matters before 1970: one nanosecond
  // before the epoch gives 1969-12-31, where truncation would give 1970-01-01. For example,
  // 1772323200 seconds are exactly 20513 days, which is 2026-03-01.
  const sys_days day = floor<days>(sys_time<nanoseconds>(nanoseconds(t.UnixNanos())));
  const year_month_day date{day};
  return base::Sprintf("%04d-%02d-%02d", static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                       static_cast<unsigned>(date.day()));
}

// No code means the note was read and the caller may go on to convert it. A value outside the
// enumerators falls through to kUnreadable, so it cannot pass for success.
std::optional<ErrorCode> OutcomeCode(Outcome outcome) {
  switch (outcome) {
    case Outcome::kOK: return std::nullopt;
    case Outcome::kMissing: return ErrorCode::kNotFound;
    case Outcome::kNotText: return ErrorCode::kNotText;
    case Outcome::kTooLarge: return ErrorCode::kTooLarge;
    case Outcome::kNotNote: return ErrorCode::kNotANote;
    case Outcome::kUnreadable: return ErrorCode::kUnreadable;
  }
  return ErrorCode::kUnreadable;
}

// An absent or null baseline leaves the optional as it was, which is empty in a fresh request. Any
// other value goes to the FileStat reader, which throws on malformed content such as a numeric
// "mtime".
void ReadOptionalStat(const Json& j, std::optional<FileStat>& into) {
  if (const Json* b = rpcwire::Member(j, "baseline"); b != nullptr && !b->is_null()) into = b->get<FileStat>();
}

// Absent or null settings stay empty, while an empty object yields a Settings with default fields.
// ConvertSettingsFromWire and CheckChoices treat the two alike.
void ReadOptionalSettings(const Json& j, std::optional<Settings>& into) {
  if (const Json* s = rpcwire::Member(j, "settings"); s != nullptr && !s->is_null()) into = s->get<Settings>();
}

}  // namespace

void to_json(Json& j, const Settings& v) {
  // The JSON library reads a braced list of pairs that start with strings as an object. All keys
  // are written, also for zeros and empty words, and a load without entries is written as {}.
  j = Json{{"goal", v.Goal},
           {"byDate", v.ByDate},
           {"minutesADay", v.MinutesADay},
           {"newADay", v.NewADay},
           {"reviewsADay", v.ReviewsADay},
           {"retention", v.Retention},
           {"hasEvenLoad", v.HasEvenLoad},
           {"counts", v.Counts},
           {"backlog", v.Backlog},
           {"load", v.Load.empty() ? Json::object() : Json(v.Load)},
           {"learned", v.Learned},
           {"interval", v.Interval}};
}

void from_json(const Json& j, Settings& v) {
  // When the check answers false, v keeps the values it came with. Words and ranges are not judged
  // here; that is left to the later steps.
  if (!rpcwire::IsRequestObject(j, "Settings")) return;
  rpcwire::ReadKey(j, "goal", v.Goal);
  rpcwire::ReadKey(j, "byDate", v.ByDate);
  rpcwire::ReadKey(j, "minutesADay", v.MinutesADay);
  rpcwire::ReadKey(j, "newADay", v.NewADay);
  rpcwire::ReadKey(j, "reviewsADay", v.ReviewsADay);
  rpcwire::ReadKey(j, "retention", v.Retention);
  rpcwire::ReadKey(j, "hasEvenLoad", v.HasEvenLoad);
  rpcwire::ReadKey(j, "counts", v.Counts);
  rpcwire::ReadKey(j, "backlog", v.Backlog);
  rpcwire::ReadKey(j, "load", v.Load);
  rpcwire::ReadKey(j, "learned", v.Learned);
  rpcwire::ReadKey(j, "interval", v.Interval);
}

void to_json(Json& j, const Bounds& v) { j = Json{{"min", v.Min}, {"max", v.Max}}; }

void to_json(Json& j, const SettingsBounds& v) {
  j = Json::object();
  // Pointers to the optionals let one loop treat the fields alike; a new bound needs an entry here
  // or it will not be sent.
  const std::pair<const char*, const std::optional<Bounds>*> keys[] = {
      {"minutesADay", &v.MinutesADay}, {"newADay", &v.NewADay}, {"reviewsADay", &v.ReviewsADay},
      {"retention", &v.Retention},     {"backlog", &v.Backlog}, {"interval", &v.Interval},
      {"load", &v.Load}};
  for (const auto& [key, b] : keys) {
    // The first star follows the pointer and the second opens the optional. An unset bound leaves
    // its key out instead of sending null.
    if (*b) j[key] = **b;
  }
}

void to_json(Json& j, const Preset& v) {
  j = Json{{"path", v.Path},
           {"title", v.Title},
           {"problems", Array(v.Problems)},
           {"stops", v.Stops},
           {"stopsOn", v.StopsOn}};
  // Added after the assignment above, which replaces the whole value of j.
  if (v.Settings) j["settings"] = *v.Settings;
}

void to_json(Json& j, const PresetSummary& v) { j = Json{{"path", v.Path}, {"title", v.Title}}; }

void to_json(Json& j, const CurvePoint& v) { j = Json{{"at", v.At}, {"value", v.Value}, {"day", v.Day}}; }

void to_json(Json& j, const Point& v) {
  j = Json{{"reviews", v.Reviews},   {"minutes", v.Minutes},   {"retained", v.Retained},
           {"due", v.Due},           {"through", v.Through},   {"isEnough", v.IsEnough},
           {"closed", Array(v.Closed)}, {"clears", v.Clears},   {"backlog", Array(v.Backlog)},
           {"learned", v.Learned},   {"short", v.Short}};
  // A missing key tells the view that the projection has no value here, which a zero could not
  // express.
  if (v.Learns) j["learns"] = *v.Learns;
}

void to_json(Json& j, const Curve& v) {
  j = Json{{"goal", v.Goal},     {"grid", Array(v.Grid)}, {"days", Array(v.Days)},
           {"at", Array(v.At)},  {"decks", v.Decks},      {"cards", v.Cards},
           {"overdue", v.Overdue}, {"unbegun", v.Unbegun}};
  if (v.Now) j["now"] = *v.Now;
  if (v.Suggested) j["suggested"] = *v.Suggested;
}

void from_json(const Json& j, GetDeckPresetRequest& r) {
  if (!rpcwire::IsRequestObject(j, "GetDeckPresetRequest")) return;
  rpcwire::ReadKey(j, "deck", r.Deck);
}

// There are no keys to read, so the request is only checked for its shape and the answer is
// dropped.
void from_json(const Json& j, ListPresetsRequest&) { (void)rpcwire::IsRequestObject(j, "ListPresetsRequest"); }

void from_json(const Json& j, ReadPresetRequest& r) {
  if (!rpcwire::IsRequestObject(j, "ReadPresetRequest")) return;
  rpcwire::ReadKey(j, "path", r.Path);
}

void from_json(const Json& j, ComputeCurveRequest& r) {
  if (!rpcwire::IsRequestObject(j, "ComputeCurveRequest")) return;
  rpcwire::ReadKey(j, "path", r.Path);
  ReadOptionalSettings(j, r.Settings);
}

void from_json(const Json& j, ScheduleDeckRequest& r) {
  if (!rpcwire::IsRequestObject(j, "ScheduleDeckRequest")) return;
  rpcwire::ReadKey(j, "deck", r.Deck);
  rpcwire::ReadKey(j, "preset", r.Preset);
  ReadOptionalStat(j, r.Baseline);
}

void from_json(const Json& j, WritePresetRequest& r) {
  if (!rpcwire::IsRequestObject(j, "WritePresetRequest")) return;
  rpcwire::ReadKey(j, "path", r.Path);
  ReadOptionalSettings(j, r.Settings);
  ReadOptionalStat(j, r.Baseline);
}

void from_json(const Json& j, GetVaultDeckPresetRequest& r) {
  if (!rpcwire::IsRequestObject(j, "GetVaultDeckPresetRequest")) return;
  rpcwire::ReadKey(j, "vault", r.Vault);
  rpcwire::ReadKey(j, "deck", r.Deck);
}

void to_json(Json& j, const ReadPresetResponse& r) {
  j = Json::object();
  if (r.Preset) j["preset"] = *r.Preset;
  // The stat's key is left out when there is none, so a refusal carries "error" and "bounds" but
  // no "at".
  filewire::PutErrorAndAt(j, r.Error, r.At);
  if (r.Bounds) j["bounds"] = *r.Bounds;
}

void to_json(Json& j, const GetVaultDeckPresetResponse& r) {
  j = Json::object();
  if (r.Preset) j["preset"] = *r.Preset;
  // This response has no stat to offer, so none is passed and "at" does not appear.
  filewire::PutErrorAndAt(j, r.Error, std::nullopt);
}

void to_json(Json& j, const ListPresetsResponse& r) { j = Json{{"presets", Array(r.Presets)}}; }

void to_json(Json& j, const WriteResponse& r) {
  // Must come before PutErrorAndAt: assigning j afterwards would wipe the keys added by it.
  j = Json{{"isIndexOutdated", r.IsIndexOutdated}};
  filewire::PutErrorAndAt(j, r.Error, r.At);
}

void to_json(Json& j, const ComputeCurveResponse& r) {
  j = Json::object();
  if (r.Curve) j["curve"] = *r.Curve;
}

// Tells the view which ranges to offer. The conversions here do not compare numbers with them, and
// the one Load range holds for the share of each weekday.
SettingsBounds GetSettingsBounds() {
  SettingsBounds b;
  b.MinutesADay = Bounds{0, 1440};
  b.NewADay = Bounds{0, 9999};
  b.ReviewsADay = Bounds{0, 9999};
  b.Retention = Bounds{0.7, 0.99};
  b.Backlog = Bounds{0, 100};
  b.Interval = Bounds{1, 365};
  b.Load = Bounds{0, 100};
  return b;
}

Settings ConvertSettingsToWire(const review::Preset& p) {
  Settings out;
  out.Goal = std::string(review::GoalName(p.Goal));
  // An unset date stays an empty string, which ConvertSettingsFromWire reads back as no date.
  if (!p.By.IsZero()) out.ByDate = FormatDate(p.By);
  out.MinutesADay = ToInt32(p.MinutesADay);
  out.NewADay = ToInt32(p.NewADay);
  out.ReviewsADay = ToInt32(p.ReviewsADay);
  out.Retention = p.Retention;
  out.HasEvenLoad = p.IsEvenLoad;
  out.Counts = std::string(review::BudgetUnitName(p.Counts));
  out.Backlog = ToInt32(p.Backlog);
  for (int wd = 0; wd < 7; ++wd) {
    // Only days with an entry get a key. A share of 0 is an entry too: Load[0] = 0 is written as
    // "sun":0, whereas an empty Load[0] writes nothing.
    if (p.Load[wd]) out.Load[std::string(review::DayName(wd))] = ToInt32(*p.Load[wd]);
  }
  out.Learned = std::string(review::LearnedRuleName(p.Rule));
  out.Interval = ToInt32(p.Interval);
  return out;
}

base::Result<review::Preset> ConvertSettingsFromWire(const std::optional<Settings>& settings) {
  const Settings in = settings.value_or(Settings{});
  // Every field starts empty: the domain's first word of each choice and
  // zero numbers, which the save's bounds refuse where they matter.
  review::Preset p;
  p.Goal = review::Goal::kMinutesADay;
  p.MinutesADay = p.NewADay = p.ReviewsADay = p.Interval = p.Backlog = 0;
  p.Retention = 0;
  p.IsEvenLoad = false;
  p.Rule = review::LearnedRule::kInterval;
  p.Counts = review::BudgetUnit::kCards;
  // The words are compared exactly with the domain's names. A word that matches none leaves the
  // default set above, so "hours" reads as kMinutesADay without an error.
  for (review::Goal g : {review::Goal::kMinutesADay, review::Goal::kRetention, review::Goal::kByDate}) {
    if (in.Goal == review::GoalName(g)) p.Goal = g;
  }
  for (review::BudgetUnit u : {review::BudgetUnit::kCards, review::BudgetUnit::kShows}) {
    if (in.Counts == review::BudgetUnitName(u)) p.Counts = u;
  }
  for (review::LearnedRule r : {review::LearnedRule::kInterval, review::LearnedRule::kRetention}) {
    if (in.Learned == review::LearnedRuleName(r)) p.Rule = r;
  }
  p.MinutesADay = in.MinutesADay;
  p.NewADay = in.NewADay;
  p.ReviewsADay = in.ReviewsADay;
  p.Retention = in.Retention;
  p.IsEvenLoad = in.HasEvenLoad;
  p.Backlog = in.Backlog;
  p.Interval = in.Interval;
  // Surrounding blanks are dropped first, so " 2026-03-01\t" is a date and "   " is no date rather
  // than a bad one. The refusal quotes the trimmed text.
  const std::string_view date = base::TrimSpace(in.ByDate);
  if (!date.empty()) {
    const auto by = review::ReadDate(date);
    if (!by) return base::Fail(base::Errorf("byDate %q is not a date, written as 2006-01-02", std::string(date)));
    p.By = *by;
  }
  // std::map keeps the keys in ascending byte order.
  for (const auto& [key, share] : in.Load) {
    // Weekday is looser than an exact match: " MON" gives 1. The first key that names no day ends
    // the conversion, and the sorted order makes that choice predictable: of "abc" and "Xyz",
    // "Xyz" is reported.
    const auto wd = review::Weekday(key);
    if (!wd) return base::Fail(base::NewError(key + " is not a day of the week"));
    // Two spellings of one day land in the same slot and the later key wins: with " MON" and
    // "mon", the share of "mon" stays because a blank sorts before letters.
    p.Load[*wd] = share;
  }
  return p;
}

base::Error CheckChoices(const std::optional<Settings>& settings) {
  // Missing settings become empty words, and an empty goal is none of the choices, so a save
  // without settings is refused.
  const Settings in = settings.value_or(Settings{});
  // Names each choice with the given function and answers true as soon as one equals the word. The
  // match is exact, so "Cards" is not "cards".
  const auto is_one = [](const std::string& word, auto name, auto... choices) {
    return ((word == name(choices)) || ...);
  };
  // Wrapped with %w in the refusals below, which is how NewWritePresetResponse recognises them.
  // The checks run in a fixed order, goal, learned, counts, then load, and only the first failure
  // is reported.
  const auto& bounds = usecase::presets::ErrOutOfBounds();
  if (!is_one(in.Goal, review::GoalName, review::Goal::kMinutesADay, review::Goal::kRetention,
              review::Goal::kByDate)) {
    return base::Errorf("%w: goal %s is not %s, %s or %s", bounds, in.Goal, "minutes_a_day", "retention", "by_date");
  }
  if (!is_one(in.Learned, review::LearnedRuleName, review::LearnedRule::kInterval, review::LearnedRule::kRetention)) {
    return base::Errorf("%w: learned %s is not %s or %s", bounds, in.Learned, "interval", "retention");
  }
  if (!is_one(in.Counts, review::BudgetUnitName, review::BudgetUnit::kCards, review::BudgetUnit::kShows)) {
    return base::Errorf("%w: counts %s is not %s or %s", bounds, in.Counts, "cards", "shows");
  }
  for (const auto& [key, share] : in.Load) {
    // Uses the same Weekday test as the conversion, so a key accepted here is not refused there.
    if (!review::Weekday(key)) return base::Errorf("%w: a load is kept on a day of the week", bounds);
  }
  return {};
}

// The title comes from the caller because the note holds only its path. Settings are set in each
// result, along with the problems found in the note, so the view can show both together.
Preset ConvertPresetToWire(std::string title, const usecase::schedules::PresetNote& note) {
  Preset out;
  out.Path = note.Path;
  out.Title = std::move(title);
  out.Settings = ConvertSettingsToWire(note.Settings);
  out.Problems = note.Problems;
  out.Stops = StopText(note.Stops);
  out.StopsOn = StopText(note.StopsToday);
  return out;
}

std::vector<std::string> ConvertBudgetsToWire(const sim::BudgetNames& names) {
  std::vector<std::string> out;
  // The order is that of Names(), not the order in which budgets were added: reviews_a_day and
  // paused come out as paused first.
  for (sim::BudgetName n : names.Names()) out.emplace_back(sim::BudgetNameText(n));
  return out;
}

// Each projected point becomes one entry of At, in the same order. Now and Suggested refer to a
// place by index: with a grid of 0.8 and 0.9, an index of 1 means 0.9. Whole numbers are clamped
// to 32 bits and fractions are copied as they are.
Curve ConvertCurveToWire(const sim::Curve& curve) {
  Curve out;
  out.Goal = CurveGoal(curve.Goal);
  out.Grid = curve.Grid;
  out.Days = curve.Days;
  for (const auto& p : curve.Points) {
    Point w;
    w.Reviews = p.Reviews;
    w.Minutes = p.Minutes;
    w.Retained = p.Retained;
    w.Due = ToInt32(p.Due);
    w.Through = p.Share;
    w.IsEnough = p.IsEnough;
    w.Closed = ConvertBudgetsToWire(p.Closed);
    w.Clears = ToInt32(p.Clears);
    for (int64_t b : p.Backlog) w.Backlog.push_back(ToInt32(b));
    w.Learned = ToInt32(p.Learned);
    // -2: the projection has no value for it.
    if (p.Learns != -2) w.Learns = ToInt32(p.Learns);
    w.Short = ToInt32(p.Short);
    out.At.push_back(std::move(w));
  }
  // Both marks are set even when the projection left them at their defaults. A default mark
  // travels with "at" as -1, so the view must test for a negative index before using it.
  out.Now = CurvePoint{ToInt32(curve.Now.Index), curve.Now.Value, curve.Now.Day};
  out.Suggested = CurvePoint{ToInt32(curve.Suggested.Index), curve.Suggested.Value, curve.Suggested.Day};
  out.Decks = ToInt32(curve.Decks);
  out.Cards = ToInt32(curve.Cards);
  out.Overdue = ToInt32(curve.Overdue);
  out.Unbegun = ToInt32(curve.Unbegun);
  return out;
}

base::Result<ReadPresetResponse> NewDeckPresetResponse(const base::Error& err, const Titles& title,
                                                       const usecase::schedules::PresetNote& note) {
  // A set err fails the whole call, and the note is not looked at.
  if (err) return base::Fail(commands::NewFailure(err));
  ReadPresetResponse out;
  // Filled in before the outcome is examined, so the view gets the bounds even when the note is
  // missing or unreadable.
  out.Bounds = GetSettingsBounds();
  if (auto code = OutcomeCode(note.Outcome)) {
    out.Error = code;
    return out;
  }
  // The title lookup may be empty, and calling an empty std::function throws, so the title is then
  // left blank.
  out.Preset = ConvertPresetToWire(title ? title(note.Path) : std::string(), note);
  out.At = filewire::NewStat(note.FileStat);
  return out;
}

// Reading a preset by path and by deck share one answer, so a change to NewDeckPresetResponse
// changes both.
base::Result<ReadPresetResponse> NewReadPresetResponse(const base::Error& err, const Titles& title,
                                                       const usecase::schedules::PresetNote& note) {
  return NewDeckPresetResponse(err, title, note);
}

// Sorts errors and outcomes like NewDeckPresetResponse, but the answer has no room for bounds or a
// stat.
base::Result<GetVaultDeckPresetResponse> NewVaultDeckPresetResponse(const base::Error& err, const Titles& title,
                                                                    const usecase::schedules::PresetNote& note) {
  if (err) return base::Fail(commands::NewFailure(err));
  GetVaultDeckPresetResponse out;
  if (auto code = OutcomeCode(note.Outcome)) {
    out.Error = code;
    return out;
  }
  out.Preset = ConvertPresetToWire(title ? title(note.Path) : std::string(), note);
  return out;
}

base::Result<ListPresetsResponse> NewListResponse(
    const base::Result<std::vector<usecase::presets::Summary>>& listed) {
  // There are no codes for a listing: it either fails as a call or succeeds, possibly with no
  // presets.
  if (!listed) return base::Fail(commands::NewFailure(listed.error()));
  ListPresetsResponse out;
  for (const auto& s : *listed) out.Presets.push_back(PresetSummary{s.Path, s.Title});
  return out;
}

base::Result<WriteResponse> NewScheduleDeckResponse(const base::Error& err,
                                                    const shared::note::domain::FileStat& written) {
  // The pair adds this API's own refusal to the codes ConvertWrite already knows, such as a
  // conflict for a changed file. An error it cannot place returns from here as a failed call; a
  // lagging index is still a success, with the flag set.
  QUORL_ASSIGN_OR_RETURN(auto outcome, filewire::ConvertWrite(
                                           err, {{usecase::presets::ErrNotAPreset(), ErrorCode::kNotAPreset}},
                                           written));
  return WriteResponse{outcome.Error, outcome.At, outcome.IsIndexOutdated};
}

base::Result<WriteResponse> NewWritePresetResponse(const base::Error& err,
                                                   const shared::note::domain::FileStat& written) {
  // Must run before the shared path below, which has no code for this error and would fail the
  // call as "internal". Here the view gets "invalid_argument" and the message saying which setting
  // was refused.
  if (err && base::Is(err, usecase::presets::ErrOutOfBounds())) {
    return base::Fail(plugin::sdk::server::NewAPIError("invalid_argument", err.Message()));
  }
  return NewScheduleDeckResponse(err, written);
}

base::Result<ComputeCurveResponse> NewCurveResponse(const base::Result<sim::Curve>& curve) {
  if (!curve) return base::Fail(commands::NewFailure(curve.error()));
  // A successful answer has its curve set, so the "curve" key is present whenever the call
  // succeeds.
  return ComputeCurveResponse{ConvertCurveToWire(*curve)};
}

}  // namespace quorl::plugins::views_flashcards_studio::wire::presetwire
