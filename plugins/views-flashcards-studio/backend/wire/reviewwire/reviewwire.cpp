/*
 * Turns the results of the review use cases into flat records and those records into JSON, and
 * gives their failures the codes a caller can tell apart. Data passes through two steps: a
 * New...Response or NewVaultCardsDue function copies a use case result into a record, clamping
 * most counts to 32 bits, and the matching to_json writes that record out when it is converted.
 * Optional parts are left out of the JSON, while empty lists stay as empty arrays. Errors go the
 * other way round: a mapper compares the error with known sentinels and keeps its message under
 * the chosen code.
 */
#include "views-flashcards-studio/backend/wire/reviewwire/reviewwire.h"

#include <algorithm>
#include <chrono>
#include <limits>

#include "base/format.h"
#include "plugin/sdk/server/api.h"
#include "views-flashcards-studio/backend/domain/format/cardmodel.h"
#include "views-flashcards-studio/backend/usecase/budgets/budgets.h"
#include "views-flashcards-studio/backend/usecase/flashcards/log.h"
#include "views-flashcards-studio/backend/usecase/reloads/reloads.h"
#include "views-flashcards-studio/backend/usecase/reviewcards/reviewcards.h"

namespace quorl::plugins::views_flashcards_studio::wire::reviewwire {

namespace server = plugin::sdk::server;

std::string FormatTime(base::Time t) {
  // The zero time is not the Unix epoch: the epoch is a real moment and comes out as
  // 1970-01-01T00:00:00.000Z.
  if (t.IsZero()) return "";
  using namespace std::chrono;
  const sys_time<milliseconds> at{milliseconds(t.UnixMillis())};
  // floor rounds towards the past, so the time of day left over is never negative. For -1 ms the
  // day is 1969-12-31 and the clock reads 23:59:59.999; a cast that truncates would pick
  // 1970-01-01 instead.
  const sys_days day = floor<days>(at);
  const year_month_day date{day};
  const hh_mm_ss clock{at - day};
  return base::Sprintf("%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", static_cast<int>(date.year()),
                      static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                      static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
                      static_cast<int>(clock.seconds().count()), static_cast<int>(clock.subseconds().count()));
}

void to_json(nlohmann::json& j, const Intervals& v) {
  // Each inner pair starts with a string, which is what makes nlohmann build an object from this
  // list and not an array of arrays.
  j = nlohmann::json{{"again", v.Again}, {"hard", v.Hard}, {"good", v.Good}, {"easy", v.Easy}};
}

void to_json(nlohmann::json& j, const SessionCard& v) {
  j = nlohmann::json{{"deck", v.Deck},         {"section", v.Section}, {"cardId", v.CardID},
                     {"template", v.Template}, {"heading", v.Heading}, {"front", v.Front},
                     {"back", v.Back},         {"isNew", v.IsNew},     {"due", v.Due}};
  // A card without intervals gets no "intervals" key at all, not a null or four zeros, so a reader
  // has to test for the key.
  if (v.Intervals) j["intervals"] = *v.Intervals;
}

void to_json(nlohmann::json& j, const StartSessionResponse& v) {
  j = nlohmann::json{{"run", v.Run},
                     {"cards", nlohmann::json(v.Cards)},
                     {"unwritten", nlohmann::json(v.Unwritten)},
                     {"skipped", v.Skipped}};
  if (v.Cards.empty()) j["cards"] = nlohmann::json::array();
  if (v.Unwritten.empty()) j["unwritten"] = nlohmann::json::array();
  if (!v.Renumbered.empty()) {
    nlohmann::json decks = nlohmann::json::array();
    // decks is created as an array, so this braced list is appended as one object per deck; on a
    // json object, push_back would add a key instead.
    for (const RenumberedDeck& d : v.Renumbered) decks.push_back({{"deck", d.Deck}, {"cards", d.Cards}});
    j["renumbered"] = std::move(decks);
  }
}

void to_json(nlohmann::json& j, const DeckCardsDue& v) {
  j = nlohmann::json{{"deck", v.Deck}, {"reviewCards", v.ReviewCards}, {"due", v.Due},        {"new", v.New},
                     {"reviewed", v.Reviewed}, {"learned", v.Learned}, {"unbegun", v.Unbegun}};
}

void to_json(nlohmann::json& j, const PresetCardsDue& v) {
  j = nlohmann::json{{"preset", v.Preset},
                     {"title", v.Title},
                     {"decks", v.Decks},
                     {"cards", v.Cards},
                     {"pendingReviews", v.PendingReviews},
                     {"pendingNew", v.PendingNew},
                     {"reviewed", v.Reviewed},
                     {"durationMs", v.DurationMs},
                     {"reviewedNew", v.ReviewedNew},
                     {"reviewedReviews", v.ReviewedReviews},
                     {"new", v.New},
                     {"reviews", v.Reviews},
                     {"minutes", v.Minutes},
                     {"closesNew", v.ClosesNew},
                     {"closesReviews", v.ClosesReviews},
                     {"closesMinutes", v.ClosesMinutes},
                     {"closesBacklog", v.ClosesBacklog},
                     {"stopsOn", v.StopsOn}};
}

void to_json(nlohmann::json& j, const VaultCardsDue& v) {
  // The two lists start as empty arrays and are filled below, so a vault with no decks or presets
  // still sends [] and not null. Each push_back converts its element through that type's own
  // to_json.
  j = nlohmann::json{{"id", v.ID},
                     {"name", v.Name},
                     {"path", v.Path},
                     {"reviewCards", v.ReviewCards},
                     {"due", v.Due},
                     {"new", v.New},
                     {"decks", nlohmann::json::array()},
                     {"presets", nlohmann::json::array()},
                     {"unread", v.Unread},
                     {"isIndexing", v.IsIndexing}};
  for (const auto& d : v.Decks) j["decks"].push_back(d);
  for (const auto& p : v.Presets) j["presets"].push_back(p);
}

void to_json(nlohmann::json& j, const WatchCardsDueResponse& v) {
  j = nlohmann::json{{"vaults", nlohmann::json::array()}, {"day", v.Day}};
  for (const auto& vault : v.Vaults) j["vaults"].push_back(vault);
  // The key exists only when one vault was just counted, which lets a reader tell that event from
  // a summary.
  if (v.Counted) j["counted"] = *v.Counted;
}

void to_json(nlohmann::json& j, const ReviewDay& v) {
  j = nlohmann::json{{"day", v.Day},   {"reviewed", v.Reviewed}, {"again", v.Again},     {"hard", v.Hard},
                     {"good", v.Good}, {"easy", v.Easy},         {"tested", v.Tested}, {"recalled", v.Recalled}};
}

void to_json(nlohmann::json& j, const ListReviewDaysResponse& v) {
  j = nlohmann::json{{"days", nlohmann::json::array()},
                     {"due", nlohmann::json::array()},
                     {"streak", v.Streak},
                     {"reviewed", v.Reviewed}};
  for (const auto& d : v.Days) j["days"].push_back(d);
  for (const auto& d : v.Due) j["due"].push_back(d);
}

void to_json(nlohmann::json& j, const DeckNeighbor& v) {
  j = nlohmann::json{{"address", v.Address}, {"path", v.Path},           {"title", v.Title},
                     {"body", v.Body},       {"label", v.Label},         {"isPointedAt", v.IsPointedAt},
                     {"isAmbiguous", v.IsAmbiguous}};
  // An empty code means there is nothing to report, so the presence of the key alone marks a body
  // that could not be read.
  if (!v.Error.empty()) j["error"] = v.Error;
}

void to_json(nlohmann::json& j, const GetDeckNeighborhoodResponse& v) {
  j = nlohmann::json{{"notes", nlohmann::json::array()}, {"unread", v.Unread}};
  for (const auto& n : v.Notes) j["notes"].push_back(n);
}

namespace {

// duration_cast truncates towards zero: 1500 ms gives 1, and 10 min 999 ms gives 600.
int64_t WholeSeconds(std::chrono::nanoseconds d) {
  return std::chrono::duration_cast<std::chrono::seconds>(d).count();
}

// Clamps at the limits of int32_t, because a plain cast would wrap: 3,000,000,000 becomes
// 2,147,483,647 and not a negative count.
int32_t Narrow(int64_t n) {
  if (n > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  if (n < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(n);
}

// Copies one queued card and lays out its two sides. card.ID.Template is the template's name and
// goes to the view, while card.Template is its index in the card model and is used here to pick
// the layout.
SessionCard NewSessionCard(const usecase::session::QueuedReviewCard& queued) {
  const auto& card = queued.Card;
  SessionCard out;
  out.Deck = card.Deck;
  out.Section = card.Section;
  out.CardID = card.ID.Card;
  out.Template = card.ID.Template;
  out.Heading = card.Heading;
  // Both pointers and the index are checked before use. With two templates, index 1 is laid out
  // and index 2 is not; the card is then still sent, with an empty front and back.
  if (card.CardModel && card.Card && card.Template < card.CardModel->Templates.size()) {
    const auto laid = domain::format::Lay(card.CardModel->Templates[card.Template], *card.Card);
    out.Front = laid.Front;
    out.Back = laid.Back;
  }
  out.IsNew = queued.Schedule.IsNew();
  out.Due = FormatTime(queued.Schedule.Due);
  if (queued.Ahead) {
    const auto& ahead = *queued.Ahead;
    // The four durations are matched by position, so ahead has to hold them in the order again,
    // hard, good, easy.
    out.Intervals = Intervals{WholeSeconds(ahead[0]), WholeSeconds(ahead[1]), WholeSeconds(ahead[2]),
                              WholeSeconds(ahead[3])};
  }
  return out;
}

// Only the text of err is handed on, so the mappers below compare err with their sentinels before
// calling this.
base::Error Call(std::string_view code, const base::Error& err) {
  return server::NewAPIError(std::string(code), err.Message());
}

}  // namespace

StartSessionResponse NewSessionResponse(std::string run, const usecase::session::Queue& queue) {
  StartSessionResponse out;
  out.Run = std::move(run);
  out.Cards.reserve(queue.Cards.size());
  for (const auto& queued : queue.Cards) out.Cards.push_back(NewSessionCard(queued));
  out.Unwritten = queue.Unwritten;
  out.Skipped = Narrow(queue.Skipped);
  for (const auto& r : queue.Renumbered) out.Renumbered.push_back({r.Deck, r.Cards});
  return out;
}

void SortReviewDays(std::vector<ReviewDay>& days) {
  // Comparing text gives calendar order as long as the names are zero-padded year-month-day, such
  // as "2026-02-28" before "2026-03-01".
  std::sort(days.begin(), days.end(), [](const ReviewDay& a, const ReviewDay& b) { return a.Day < b.Day; });
}

// Joins two tallies by day: the days come from counts->Days, and counts->Retained only adds to
// them. A day found in Retained alone produces no entry.
base::Result<ListReviewDaysResponse> NewDaysResponse(const base::Result<usecase::counts::ReviewCounts>& counts) {
  if (!counts) return base::Fail(Call("internal", counts.error()));
  ListReviewDaysResponse out;
  out.Days.reserve(counts->Days.size());
  for (const auto& [day, tally] : counts->Days) {
    ReviewDay d{day,           Narrow(tally.Answered), Narrow(tally.Again), Narrow(tally.Hard),
                Narrow(tally.Good), Narrow(tally.Easy), 0, 0};
    // A day with no recall tally keeps the two zeros set above.
    if (const auto it = counts->Retained.find(day); it != counts->Retained.end()) {
      d.Tested = Narrow(it->second.Tested);
      d.Recalled = Narrow(it->second.Recalled);
    }
    out.Days.push_back(std::move(d));
  }
  out.Due.reserve(counts->Due.size());
  for (const auto& [day, due] : counts->Due) out.Due.push_back(ReviewDay{day, Narrow(due)});
  // The lists were filled in the iteration order of the maps, which is no order to rely on, so
  // both are sorted once complete.
  SortReviewDays(out.Days);
  SortReviewDays(out.Due);
  out.Streak = Narrow(counts->Streak);
  out.Reviewed = Narrow(counts->Reviewed);
  return out;
}

namespace {

std::string StopsOn(domain::review::StopReason r) {
  // kNone gets its own word here, so the field is filled even when nothing stops the preset.
  if (r == domain::review::StopReason::kNone) return "nothing";
  return std::string(domain::review::StopReasonName(r));
}

}  // namespace

VaultCardsDue NewVaultCardsDue(const std::function<std::string(const std::string& path)>& title,
                               const shared::note::domain::Vault& vault, bool is_indexing, const std::string& unread,
                               const usecase::counts::CardsDue& due) {
  VaultCardsDue out;
  out.ID = vault.ID.str();
  out.Name = vault.Name;
  out.Path = vault.Path;
  out.IsIndexing = is_indexing;
  out.Unread = unread;
  // due is not read past this point, so whatever it holds cannot leak into the record. The
  // identity fields and both state fields are set above so that they are sent in this case too.
  if (is_indexing || !unread.empty()) return out;
  out.ReviewCards = Narrow(due.ReviewCards);
  out.Due = Narrow(due.Due);
  out.New = Narrow(due.New);
  for (const auto& d : due.Decks) {
    out.Decks.push_back(DeckCardsDue{d.Deck, Narrow(d.ReviewCards), Narrow(d.Due), Narrow(d.New),
                                     Narrow(d.Answered), Narrow(d.Learned), Narrow(d.Unbegun)});
  }
  using domain::review::BudgetNameText;
  for (const auto& p : due.Presets) {
    PresetCardsDue row;
    row.Preset = p.Preset;
    // Calling an empty std::function throws, so a caller that passes none gets blank titles
    // instead.
    row.Title = title ? title(p.Preset) : "";
    row.Decks = Narrow(p.Decks);
    row.Cards = Narrow(p.Cards);
    // Cards still waiting go to the Pending fields; New and Reviews further down carry the
    // preset's budget, not a count of cards.
    row.PendingReviews = Narrow(p.Due);
    row.PendingNew = Narrow(p.New);
    row.Reviewed = Narrow(p.Answered);
    // Fractions of a millisecond are dropped, so 1,999,999 µs becomes 1999. The field is 64 bits
    // wide and needs no clamping.
    row.DurationMs = std::chrono::duration_cast<std::chrono::milliseconds>(p.Took).count();
    row.ReviewedNew = Narrow(p.ReviewedNew);
    row.ReviewedReviews = Narrow(p.ReviewedReviews);
    row.New = Narrow(p.Budget.New);
    row.Reviews = Narrow(p.Budget.Reviews);
    row.Minutes = p.Budget.Minutes;
    row.ClosesNew = BudgetNameText(p.Limits.New);
    row.ClosesReviews = BudgetNameText(p.Limits.Reviews);
    row.ClosesMinutes = BudgetNameText(p.Limits.Minutes);
    row.ClosesBacklog = BudgetNameText(p.Limits.Backlog);
    row.StopsOn = StopsOn(p.Stops);
    out.Presets.push_back(std::move(row));
  }
  return out;
}

namespace {

// No outcome and kOK both give the empty text, which to_json leaves out. The switch has no default
// label, so a compiler that checks enum switches can point at an outcome added later.
std::string OutcomeCode(const std::optional<shared::note::edit::ReadOutcome>& outcome) {
  using shared::note::edit::ReadOutcome;
  if (!outcome) return "";
  switch (*outcome) {
    case ReadOutcome::kOK: return "";
    case ReadOutcome::kMissing: return "not_found";
    case ReadOutcome::kNotText: return "not_text";
    case ReadOutcome::kTooLarge: return "too_large";
    case ReadOutcome::kNotNote: return "not_a_note";
    case ReadOutcome::kUnreadable: return "unreadable";
  }
  return "";
}

}  // namespace

base::Result<GetDeckNeighborhoodResponse> NewNeighborhoodResponse(
    const base::Result<usecase::neighborhood::Neighborhood>& neighborhood) {
  if (!neighborhood) return base::Fail(Call("internal", neighborhood.error()));
  GetDeckNeighborhoodResponse out;
  out.Notes.reserve(neighborhood->Notes.size());
  for (const auto& n : neighborhood->Notes) {
    // The values are matched to DeckNeighbor by position, so reordering its fields means changing
    // this line. The direction is turned round: a note that is not a backlink is one the deck
    // points at.
    out.Notes.push_back(DeckNeighbor{n.Written, n.Path, n.Title, n.Body, n.Label, !n.IsBacklink, n.IsAmbiguous,
                                     OutcomeCode(n.Outcome)});
  }
  out.Unread = Narrow(neighborhood->Unread);
  return out;
}

base::Error NewSessionError(const base::Error& err) {
  // base::Is also recognises a sentinel that has been wrapped with more context, and the code sent
  // carries the full wrapped message.
  if (base::Is(err, usecase::session::ErrTwoScopes())) return Call("invalid_argument", err);
  if (base::Is(err, usecase::reviewcards::ErrNotIndexed()) || base::Is(err, usecase::budgets::ErrNothingToday())) {
    return Call("failed_precondition", err);
  }
  return Call("internal", err);
}

base::Error NewRecordError(const base::Error& err) {
  if (base::Is(err, usecase::flashcards::ErrNoRun())) return Call("not_found", err);
  if (base::Is(err, usecase::flashcards::ErrNotARating())) return Call("invalid_argument", err);
  return Call("internal", err);
}

base::Error NewUndoError(const base::Error& err) {
  if (base::Is(err, usecase::flashcards::ErrNoRun())) return Call("not_found", err);
  if (base::Is(err, usecase::flashcards::ErrNoAnswerNamed())) return Call("invalid_argument", err);
  return Call("internal", err);
}

base::Error NewWatchError(const base::Error& err) {
  if (base::Is(err, usecase::reloads::ErrUnavailable())) return Call("unavailable", err);
  // Unlike the other mappers, this one has no "internal" fallback: an error it doesn't know keeps
  // its own identity for the caller.
  return err;
}

}  // namespace quorl::plugins::views_flashcards_studio::wire::reviewwire
