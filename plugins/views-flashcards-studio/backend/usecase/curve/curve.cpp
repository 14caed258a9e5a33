/*
 * Projects a curve for preset settings that are still being edited, from the cards the preset
 * schedules now. It checks the goal, narrows the decks by backlinks where it can, and replays the
 * answer log into schedules. Each deck's own preset reading then decides which cards count. Those
 * cards, with the answer costs and today's spending taken from the same log, feed a simulation
 * that yields the points. The totals of decks, cards, overdue and unbegun cards are filled in
 * last.
 */
#include "views-flashcards-studio/backend/usecase/curve/curve.h"

#include <set>
#include <unordered_map>

#include "base/format.h"

namespace quorl::plugins::views_flashcards_studio::usecase::curve {

// Schedules and Logs must be set, since they are dereferenced without a check. Presets, Now and
// the scheduler inside Schedules may be null. Without Presets every deck reads as the defaults, so
// only the empty path matches cards.
base::Result<sim::Curve> ProjectCurve::Execute(const base::Context& ctx, const Vault& vault, std::string_view preset,
                                               const review::Preset& settings) const {
  if (auto ok = projection::CheckGoal(settings); !ok) return base::Fail(ok.error());
  const std::string path(preset);

  auto all = ReviewCards.GetDeckPaths(ctx, vault);
  if (!all) return base::Fail(all.error());
  std::unique_ptr<schedules::PresetReads> reads = Presets != nullptr ? Presets->Execute() : nullptr;
  std::vector<std::string> decks;
  // Decks under the defaults need not link to anything, so backlinks cannot find them and all
  // decks stay candidates. The match below sorts them out.
  if (path.empty() || reads == nullptr || !reads->HasLinks()) {
    decks = *all;
  } else {
    auto links = reads->GetBacklinks(ctx, vault.ID, path);
    if (!links) return base::Fail(base::Errorf("what points at %s: %w", path, links.error()));
    std::set<std::string> pointing;
    for (const auto& l : *links) {
      if (l.Type == "preset") pointing.insert(l.From);
    }
    // Walking the full list keeps its deck order and drops linking notes that are not decks.
    for (const std::string& d : *all) {
      if (pointing.contains(d)) decks.push_back(d);
    }
  }
  const std::vector<reviewcards::ReviewCard> cards = ReviewCards.GetReviewCards(ctx, vault, decks);
  const flashcards::Log log_reader{*Logs};
  auto log = log_reader.Read(ctx, vault);
  if (!log) return base::Fail(log.error());

  std::unique_ptr<schedules::PresetReads> fresh = Presets != nullptr ? Presets->Execute() : nullptr;
  auto assignment = Schedules->GetAssignmentFrom(ctx, vault, fresh.get(), cards);
  if (!assignment) return base::Fail(assignment.error());
  const review::Schedules replayed = schedules::ReplaySchedules(Day, *assignment, *log);

  // A deck counts when its own preset reading gives exactly the asked path.
  std::unordered_map<std::string, bool> matches;
  // Backlinks only propose decks. One that links to another note first and to this preset second
  // is proposed, yet its reading gives a different path and it is left out. Answers are remembered
  // per deck, because this runs for each card and again for each deck.
  const auto match = [&](const std::string& deck) -> base::Result<bool> {
    if (const auto it = matches.find(deck); it != matches.end()) return it->second;
    std::string of;
    if (fresh != nullptr) {
      auto note = fresh->GetForDeck(ctx, vault, deck);
      if (!note) return base::Fail(note.error());
      of = note->Path;
    }
    return matches[deck] = of == path;
  };
  // Holds only the matching cards, which limits the costs and the spending below to this preset.
  std::unordered_map<review::CardID, std::string, review::CardIDHash> of_preset;
  std::vector<sim::Card> scheduled;
  int64_t unbegun = 0, count = 0;
  for (const reviewcards::ReviewCard& c : cards) {
    auto m = match(c.Deck);
    if (!m) return base::Fail(m.error());
    if (!*m) continue;
    ++count;
    of_preset[c.ID] = path;
    if (const auto s = replayed.find(c.ID); s != replayed.end()) {
      scheduled.push_back(projection::ConvertScheduleToCard(s->second));
    } else {
      ++unbegun;
    }
  }
  // Counted over decks rather than cards, so a matching deck without cards is included.
  int64_t pointing = 0;
  for (const std::string& d : decks) {
    auto m = match(d);
    if (!m) return base::Fail(m.error());
    if (*m) ++pointing;
  }

  // The fallback of 20 and 8 seconds holds when there is no scheduler or the history gives no cost
  // for this preset.
  review::AnswerCost cost{std::chrono::seconds(20), std::chrono::seconds(8), false, false};
  if (Schedules->Scheduler != nullptr) {
    const auto costs = review::GetCostInHistory(*Schedules->Scheduler, log->GetHistory(), of_preset);
    if (const auto it = costs.find(path); it != costs.end()) cost = it->second;
  }
  // Read once, so today's spending, the start of the projection and the overdue count share one
  // instant.
  const base::Time now = Now != nullptr ? Now->Now() : base::Time::Now();
  const auto spent_all =
      review::GetSpentInHistory(Day, Day.GetName(now), log->GetHistory(), of_preset, {{path, settings.Counts}});
  const auto spent_it = spent_all.find(path);
  const review::Spent spent = spent_it == spent_all.end() ? review::Spent{} : spent_it->second;

  const projection::ProjectionScheduler scheduler(projection::GetScheduler(By, settings.Retention), Day);
  const projection::DayCalendar calendar(Day);
  sim::Simulation simulation;
  simulation.By = &scheduler;
  simulation.Rules = &scheduler;
  simulation.Day = &calendar;
  simulation.Cost = {cost.New, cost.Review};
  simulation.Spent = {spent.Answered, spent.New, spent.Reviews, spent.Took};

  sim::CurveRequest request;
  request.Now = now;
  request.Preset = projection::ConvertPresetToSettings(settings);
  request.Cards = &scheduled;
  request.Unbegun = unbegun;
  // Builds a separate scheduler for each retention asked for, owned by the caller.
  request.Scheduler = [this](double retention) -> std::unique_ptr<sim::Scheduler> {
    return std::make_unique<projection::ProjectionScheduler>(projection::GetScheduler(By, retention), Day);
  };
  request.Run = [this](int64_t n, const std::function<base::Result<void>(int64_t)>& work) {
    return projection::ComputePlaces(Cores, n, work);
  };
  request.Bounds = {0.7, 0.99};
  auto curve = sim::MakeCurve(ctx, simulation, request);
  if (!curve) return base::Fail(curve.error());
  curve->Decks = pointing;
  curve->Cards = count;
  curve->Overdue = sim::CountOverdue(calendar, scheduled, now);
  curve->Unbegun = unbegun;
  return curve;
}

}  // namespace quorl::plugins::views_flashcards_studio::usecase::curve
