// The daily budgets of one vault at one moment: each preset's allowance for
// today, divided among its decks by what each used and still has pending,
// then spent card by card (due cards earliest first, new cards in card
// order, interleaved by the preset's backlog share); what one deck leaves
// goes to the decks of the same preset that still have cards waiting.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/result.h"
#include "views-flashcards-studio/backend/domain/review/allowance.h"
#include "views-flashcards-studio/backend/domain/review/answer.h"
#include "views-flashcards-studio/backend/domain/review/day.h"
#include "views-flashcards-studio/backend/domain/review/history.h"
#include "views-flashcards-studio/backend/domain/review/preset.h"
#include "views-flashcards-studio/backend/usecase/projection/projection.h"
#include "views-flashcards-studio/backend/usecase/reviewcards/reviewcards.h"
#include "views-flashcards-studio/backend/usecase/schedules/presets.h"

namespace quorl::plugins::views_flashcards_studio::usecase::budgets {

namespace review = domain::review;
using reviewcards::ReviewCard;
using shared::note::domain::Vault;

// "this preset schedules nothing today"
const base::Error& ErrNothingToday();

struct Inputs {
  schedules::PresetReads* Reads = nullptr;
  review::Day Day;
  const std::vector<ReviewCard>* Cards = nullptr;
  const review::Schedules* Schedules = nullptr;  // a card without one is new
  const std::vector<review::Answer>* Answers = nullptr;
  // The answers' active, ordered history when the caller holds it (the
  // log's own); null: ordered here from Answers.
  const review::History* History = nullptr;
  // The walk of History by Default (the schedule cache keeps it); null:
  // walked here.
  const review::SpacedWalk* Walk = nullptr;
  const review::Scheduler* Default = nullptr;
  projection::SchedulerFactory At;  // empty: FSRS at the retention
  base::Time Now;
};

// What one preset may still spend today.
struct Allowance {
  review::Allowance Admits;
  review::AnswerCost Cost;
  review::BudgetUnit Counts = review::BudgetUnit::kCards;
  review::Spent SpentStats;
};

// The admitted cards, as positions in the card list.
struct Admitted {
  std::vector<size_t> Due;  // earliest due first
  std::vector<size_t> New;  // in card order
};

struct Scope {
  std::string Deck;  // empty: every deck
  std::string Preset;
  bool IsPreset = false;  // the preset is asked, not the deck
};

// One computation; built for one call and spent once.
class Budgets {
 public:
  static base::Result<Budgets> Get(const base::Context& ctx, const Vault& vault, const Inputs& in);

  // Spends the budgets over every card of the vault and gives the admitted
  // cards in scope. Call once: spending uses the allowances up.
  Admitted Spend(const Scope& scope);
  // Why a preset yields no card now.
  base::Error GetStopError(const std::string& preset) const;

  const std::map<std::string, Allowance>& allowances() const { return allowances_; }
  const std::unordered_map<std::string, review::Spent>& spent_by_deck() const { return spent_by_deck_; }
  const std::unordered_map<std::string, int64_t>& cards() const { return cards_; }
  // The preset path of a review card ("" for the defaults); null when unknown.
  const std::string* PresetOf(const review::CardID& id) const;
  const std::unordered_map<std::string, std::string>& decks() const { return decks_; }
  base::Time now() const { return in_.Now; }

 private:
  struct Share;
  bool Charge(Allowance& deck, size_t card, bool is_new);
  void Deal(Allowance& deck, Share& share);
  void SpendPreset(Allowance& preset, std::vector<Share*>& shares);

  Inputs in_;
  std::unordered_map<review::CardID, std::string, review::CardIDHash> card_presets_;
  std::map<std::string, Allowance> allowances_;
  std::unordered_map<std::string, std::string> decks_;  // deck -> preset
  std::unordered_map<std::string, int64_t> cards_;  // preset -> review cards
  std::unordered_set<review::CardID, review::CardIDHash> reviewed_;
  std::unordered_map<std::string, review::Spent> spent_by_deck_;
  // Per spending: which due and new positions are admitted.
  std::vector<size_t> due_list_, new_list_;
  std::vector<bool> due_admitted_, new_admitted_;
};

}  // namespace quorl::plugins::views_flashcards_studio::usecase::budgets
