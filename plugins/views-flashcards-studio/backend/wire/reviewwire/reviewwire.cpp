#include "views-flashcards-studio/backend/wire/reviewwire/reviewwire.h"

#include <chrono>
#include <limits>

#include "base/format.h"
#include "plugin/sdk/server/api.h"
#include "views-flashcards-studio/backend/domain/format/cardmodel.h"
#include "views-flashcards-studio/backend/usecase/budgets/budgets.h"
#include "views-flashcards-studio/backend/usecase/flashcards/log.h"
#include "views-flashcards-studio/backend/usecase/reviewcards/reviewcards.h"

namespace quorl::views_flashcards_studio::wire::reviewwire {

namespace server = plugin::sdk::server;

std::string FormatTime(base::Time t) {
  if (t.IsZero()) return "";
  using namespace std::chrono;
  const sys_time<milliseconds> at{milliseconds(t.UnixMillis())};
  const sys_days day = floor<days>(at);
  const year_month_day date{day};
  const hh_mm_ss clock{at - day};
  return base::Sprintf("%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", static_cast<int>(date.year()),
                      static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                      static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
                      static_cast<int>(clock.seconds().count()), static_cast<int>(clock.subseconds().count()));
}

void to_json(nlohmann::json& j, const Intervals& v) {
  j = nlohmann::json{{"again", v.Again}, {"hard", v.Hard}, {"good", v.Good}, {"easy", v.Easy}};
}

void to_json(nlohmann::json& j, const SessionCard& v) {
  j = nlohmann::json{{"deck", v.Deck},         {"section", v.Section}, {"cardId", v.CardID},
                     {"template", v.Template}, {"heading", v.Heading}, {"front", v.Front},
                     {"back", v.Back},         {"isNew", v.IsNew},     {"due", v.Due}};
  if (v.Intervals) j["intervals"] = *v.Intervals;
}

void to_json(nlohmann::json& j, const StartSessionResponse& v) {
  j = nlohmann::json{{"run", v.Run},
                     {"cards", nlohmann::json(v.Cards)},
                     {"unwritten", nlohmann::json(v.Unwritten)},
                     {"skipped", v.Skipped}};
  if (v.Cards.empty()) j["cards"] = nlohmann::json::array();
  if (v.Unwritten.empty()) j["unwritten"] = nlohmann::json::array();
}

namespace {

int64_t WholeSeconds(std::chrono::nanoseconds d) {
  return std::chrono::duration_cast<std::chrono::seconds>(d).count();
}

int32_t Narrow(int64_t n) {
  if (n > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  if (n < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(n);
}

SessionCard NewSessionCard(const usecase::session::QueuedReviewCard& queued) {
  const auto& card = queued.Card;
  SessionCard out;
  out.Deck = card.Deck;
  out.Section = card.Section;
  out.CardID = card.ID.Card;
  out.Template = card.ID.Template;
  out.Heading = card.Heading;
  if (card.CardModel && card.Card && card.Template < card.CardModel->Templates.size()) {
    const auto laid = domain::format::Lay(card.CardModel->Templates[card.Template], *card.Card);
    out.Front = laid.Front;
    out.Back = laid.Back;
  }
  out.IsNew = queued.Schedule.IsNew();
  out.Due = FormatTime(queued.Schedule.Due);
  if (queued.Ahead) {
    const auto& ahead = *queued.Ahead;
    out.Intervals = Intervals{WholeSeconds(ahead[0]), WholeSeconds(ahead[1]), WholeSeconds(ahead[2]),
                              WholeSeconds(ahead[3])};
  }
  return out;
}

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
  return out;
}

base::Error NewSessionError(const base::Error& err) {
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

}  // namespace quorl::views_flashcards_studio::wire::reviewwire
