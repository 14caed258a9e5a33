// The records a review session travels in, and the failures of opening a
// session, recording an answer and taking one back as the failed calls the
// view receives.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "base/time.h"
#include "base/result.h"
#include "views-flashcards-studio/backend/usecase/counts/counts.h"
#include "views-flashcards-studio/backend/usecase/neighborhood/neighborhood.h"
#include "views-flashcards-studio/backend/usecase/session/session.h"

namespace quorl::plugins::views_flashcards_studio::wire::reviewwire {

// UTC with exactly three digits of milliseconds ("2026-03-01T08:05:09.042Z");
// the empty text for the zero time.
std::string FormatTime(base::Time t);

// Whole seconds until due after each rating, any fraction dropped.
struct Intervals {
  int64_t Again = 0;
  int64_t Hard = 0;
  int64_t Good = 0;
  int64_t Easy = 0;
  friend bool operator==(const Intervals&, const Intervals&) = default;
};

struct SessionCard {
  std::string Deck;
  std::string Section;
  std::string CardID;
  std::string Template;
  std::string Heading;
  std::string Front;
  std::string Back;
  bool IsNew = false;
  std::string Due;
  std::optional<reviewwire::Intervals> Intervals;  // absent when none was computed
};

// A deck whose ids that were none were replaced, and how many.
struct RenumberedDeck {
  std::string Deck;
  int64_t Cards = 0;
};

struct StartSessionResponse {
  std::string Run;
  std::vector<SessionCard> Cards;
  std::vector<std::string> Unwritten;
  int32_t Skipped = 0;
  std::vector<RenumberedDeck> Renumbered;  // written only when there is one
};

// One day of the history, or of the due forecast (cards due in "reviewed",
// every other number 0).
struct ReviewDay {
  std::string Day;
  int32_t Reviewed = 0;
  int32_t Again = 0;
  int32_t Hard = 0;
  int32_t Good = 0;
  int32_t Easy = 0;
  int32_t Tested = 0;
  int32_t Recalled = 0;
  friend bool operator==(const ReviewDay&, const ReviewDay&) = default;
};

struct ListReviewDaysResponse {
  std::vector<ReviewDay> Days;
  std::vector<ReviewDay> Due;
  int32_t Streak = 0;
  int32_t Reviewed = 0;
};

// A note around a deck: one the deck links to, or one linking to the deck.
struct DeckNeighbor {
  std::string Address;  // the link as written; empty for a backlink
  std::string Path;
  std::string Title;
  std::string Body;  // the first thirty neighbours only
  std::string Label;
  bool IsPointedAt = false;
  bool IsAmbiguous = false;
  std::string Error;  // why the body could not be read; left out when empty
};

struct GetDeckNeighborhoodResponse {
  std::vector<DeckNeighbor> Notes;
  int32_t Unread = 0;
};

struct DeckCardsDue {
  std::string Deck;
  int32_t ReviewCards = 0, Due = 0, New = 0, Reviewed = 0, Learned = 0, Unbegun = 0;
};

struct PresetCardsDue {
  std::string Preset;
  std::string Title;
  int32_t Decks = 0, Cards = 0, PendingReviews = 0, PendingNew = 0, Reviewed = 0;
  int64_t DurationMs = 0;
  int32_t ReviewedNew = 0, ReviewedReviews = 0, New = 0, Reviews = 0;
  double Minutes = 0;
  std::string ClosesNew, ClosesReviews, ClosesMinutes, ClosesBacklog;
  std::string StopsOn;
};

struct VaultCardsDue {
  std::string ID, Name, Path;
  int32_t ReviewCards = 0, Due = 0, New = 0;
  std::vector<DeckCardsDue> Decks;
  std::vector<PresetCardsDue> Presets;
  std::string Unread;
  bool IsIndexing = false;
};

// The event of the cards-due stream: the summary (vaults and day) or one
// vault just counted.
struct WatchCardsDueResponse {
  std::vector<VaultCardsDue> Vaults;
  std::string Day;
  std::optional<VaultCardsDue> Counted;
};

void to_json(nlohmann::json& j, const DeckCardsDue& v);
void to_json(nlohmann::json& j, const PresetCardsDue& v);
void to_json(nlohmann::json& j, const VaultCardsDue& v);
void to_json(nlohmann::json& j, const WatchCardsDueResponse& v);

// A vault's record: zero counts and empty lists while indexing or unread.
// title gives a preset's title from its path.
VaultCardsDue NewVaultCardsDue(const std::function<std::string(const std::string& path)>& title,
                               const shared::note::domain::Vault& vault, bool is_indexing, const std::string& unread,
                               const usecase::counts::CardsDue& due);

void to_json(nlohmann::json& j, const Intervals& v);
void to_json(nlohmann::json& j, const DeckNeighbor& v);
void to_json(nlohmann::json& j, const GetDeckNeighborhoodResponse& v);

// The neighbours in their order; an error is the failed call "internal".
base::Result<GetDeckNeighborhoodResponse> NewNeighborhoodResponse(
    const base::Result<usecase::neighborhood::Neighborhood>& neighborhood);
void to_json(nlohmann::json& j, const ReviewDay& v);
void to_json(nlohmann::json& j, const ListReviewDaysResponse& v);

// Both lists in ascending order of their day names, compared byte by byte.
void SortReviewDays(std::vector<ReviewDay>& days);
// The history with each day's recall tally, and the forecast; an error is
// the failed call "internal".
base::Result<ListReviewDaysResponse> NewDaysResponse(const base::Result<usecase::counts::ReviewCounts>& counts);
void to_json(nlohmann::json& j, const SessionCard& v);
void to_json(nlohmann::json& j, const StartSessionResponse& v);

// The session's queue, in its order, under the run its answers go to.
StartSessionResponse NewSessionResponse(std::string run, const usecase::session::Queue& queue);

// "invalid_argument" for two scopes at once; "failed_precondition" for a
// vault not indexed yet or a preset with nothing today; else "internal".
base::Error NewSessionError(const base::Error& err);
// "not_found" for a run that is not open; "invalid_argument" for a rating
// that is none of the four; else "internal".
base::Error NewRecordError(const base::Error& err);
// "not_found" for a run that is not open; "invalid_argument" for an empty
// answer id; else "internal".
base::Error NewUndoError(const base::Error& err);
// "unavailable" for a move stream the watch could not follow; other errors
// unchanged.
base::Error NewWatchError(const base::Error& err);

}  // namespace quorl::plugins::views_flashcards_studio::wire::reviewwire
