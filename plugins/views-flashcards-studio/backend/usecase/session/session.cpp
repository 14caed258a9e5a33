#include "views-flashcards-studio/backend/usecase/session/session.h"

#include <memory>

#include "views-flashcards-studio/backend/usecase/budgets/budgets.h"
#include "views-flashcards-studio/backend/usecase/flashcards/log.h"

namespace quorl::plugins::views_flashcards_studio::usecase::session {

QUORL_DEFINE_ERROR(ErrTwoScopes, kInvalidArgument, "a session is opened over one deck or over one preset")

std::optional<Ahead> GetIntervals(const schedules::Assignment* assignment, const review::DueByDay& due,
                                  const review::CardID& id, base::Time now, const review::Schedule& schedule) {
  if (assignment == nullptr) return std::nullopt;
  const review::SchedulingPolicy policy = (*assignment)(id);
  if (policy.By == nullptr) return std::nullopt;
  Ahead out{};
  for (int r = 1; r <= 4; ++r) {
    const review::Schedule next = policy.By->Next(schedule, now, static_cast<review::Rating>(r));
    const base::Time placed =
        policy.Preset != nullptr ? review::ComputeDueDay(*policy.Preset, &due, now, next.Due) : next.Due;
    out[r - 1] = placed.Sub(now);
  }
  return out;
}

std::vector<QueuedReviewCard> QueueCards(const std::vector<ReviewCard>& cards, const std::vector<size_t>& due,
                                         const std::vector<size_t>& fresh, const review::Schedules& schedules,
                                         const schedules::Assignment* assignment, const review::DueByDay& table,
                                         base::Time now) {
  std::vector<QueuedReviewCard> out;
  out.reserve(due.size() + fresh.size());
  // A card due later today (one in its learning steps, answered minutes
  // ago) waits behind the new cards: asked before them it would come back
  // ahead of its wait, which a session opened again (a reload, the queue
  // run out) must not do when a session left open would not.
  std::vector<QueuedReviewCard> later;
  for (size_t i : due) {
    QueuedReviewCard q;
    q.Card = cards[i];
    const auto s = schedules.find(q.Card.ID);
    if (s != schedules.end()) q.Schedule = s->second;
    q.Ahead = GetIntervals(assignment, table, q.Card.ID, now, q.Schedule);
    const bool waits = !q.Schedule.IsNew() && q.Schedule.Due > now;
    (waits ? later : out).push_back(std::move(q));
  }
  for (size_t i : fresh) {
    QueuedReviewCard q;
    q.Card = cards[i];
    q.Ahead = GetIntervals(assignment, table, q.Card.ID, now, q.Schedule);
    out.push_back(std::move(q));
  }
  out.insert(out.end(), std::make_move_iterator(later.begin()), std::make_move_iterator(later.end()));
  return out;
}

base::Result<Queue> Session::Execute(const base::Context& ctx, const Vault& vault, const std::string& deck,
                                     const std::optional<std::string>& preset) const {
  if (preset.has_value() && !deck.empty()) return base::Fail(ErrTwoScopes());
  if (base::Error err = ctx.Err()) return base::Fail(err);
  Queue out;
  QUORL_ASSIGN_OR_RETURN(reviewcards::Assigned assigned, CardIDs.Execute(ctx, vault));
  out.Unwritten = std::move(assigned.Unwritten);
  out.Renumbered = std::move(assigned.Renumbered);
  QUORL_ASSIGN_OR_RETURN(std::vector<ReviewCard> cards, ReviewCards.Execute(ctx, vault));
  // Cards still without an id (their deck could not be written) are not
  // asked: an answer names its card by id.
  std::erase_if(cards, [](const ReviewCard& c) { return !reviewcards::HasCardID(c); });
  const flashcards::Log log_reader{*Schedules->Logs};
  QUORL_ASSIGN_OR_RETURN(flashcards::ReviewLog log, log_reader.Read(ctx, vault));
  // One reader for the whole session: its memos serve the assignment, the
  // budgets and the asking step alike.
  std::unique_ptr<schedules::PresetReads> reads = Presets != nullptr ? Presets->Execute() : nullptr;
  QUORL_ASSIGN_OR_RETURN(schedules::Assignment assignment,
                         Schedules->GetAssignmentFrom(ctx, vault, reads.get(), cards));
  const schedules::Replayed replayed = Schedules->GetReplayedCached(ctx, vault, log, assignment);
  const review::Schedules& schedules = replayed.Schedules;
  if (base::Error err = ctx.Err()) return base::Fail(err);
  // Every later decision refers to this one moment.
  const base::Time now = Now != nullptr ? Now->Now() : base::Time::Now();

  budgets::Inputs in;
  in.Reads = reads.get();
  in.Day = Day;
  in.Cards = &cards;
  in.Schedules = &schedules;
  in.Answers = &log.answers();
  in.History = &log.GetHistory();
  in.Walk = &replayed.Walk;
  in.Default = Schedules->Scheduler;
  in.At = Schedules->At;
  in.Now = now;
  QUORL_ASSIGN_OR_RETURN(budgets::Budgets budgets, budgets::Budgets::Get(ctx, vault, in));
  budgets::Scope scope;
  scope.Deck = deck;
  scope.IsPreset = preset.has_value();
  if (preset.has_value()) scope.Preset = *preset;
  const budgets::Admitted admitted = budgets.Spend(scope);
  if (scope.IsPreset && admitted.Due.empty() && admitted.New.empty()) {
    return base::Fail(budgets.GetStopError(scope.Preset));
  }

  review::DueByDay table(Day);
  for (const auto& [id, s] : schedules) table.Add(s.Due);
  out.Cards = QueueCards(cards, admitted.Due, admitted.New, schedules, &assignment, table, now);
  out.Skipped = log.skipped();
  return out;
}

}  // namespace quorl::plugins::views_flashcards_studio::usecase::session
