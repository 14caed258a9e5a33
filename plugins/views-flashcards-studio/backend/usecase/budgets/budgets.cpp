/*
 * Turns lists of cards, schedules and answers into the cards that today's budgets admit. Get maps
 * each deck to a preset, totals the day's spending and sets one allowance per preset. Spend then
 * sorts the waiting cards into shares, one per preset and deck, and SpendPreset deals each
 * preset's shares in two passes, with Charge drawing every admitted card from two allowances.
 * Shares and admitted flags both work with positions in due_list_ and new_list_, so Spend fills
 * those lists before any dealing.
 */
#include "views-flashcards-studio/backend/usecase/budgets/budgets.h"

#include <algorithm>

#include "base/format.h"

namespace quorl::plugins::views_flashcards_studio::usecase::budgets {

QUORL_DEFINE_ERROR(ErrNothingToday, kFailedPrecondition, "this preset schedules nothing today")

using std::chrono::nanoseconds;

// One deck's waiting cards under one preset. due_at and new_at are the cursors of the running
// pass; debt and begun count admitted due and new cards and carry over into the second pass, so
// the interleaving goes on where it stopped.
struct Budgets::Share {
  std::string deck;
  std::vector<size_t> due;  // positions in the due list
  std::vector<size_t> fresh;  // positions in the new list
  size_t due_at = 0, new_at = 0;
  int64_t debt = 0, begun = 0;
};

namespace {

review::Spent Sum(const review::Spent& a, const review::Spent& b) {
  return {a.Answered + b.Answered, a.New + b.New, a.Reviews + b.Reviews, a.Took + b.Took};
}

// A budget named kNone sets no limit, and a card that is not charged skips the count but must
// still fit the minutes. Time equal to the cost is enough: 8 s left admit an 8 s review, 7.9 s do
// not.
bool HasCapacity(const Allowance& a, bool charged, bool is_new, nanoseconds cost) {
  const review::BudgetName limit = is_new ? a.Admits.Limits.New : a.Admits.Limits.Reviews;
  const int64_t left = is_new ? a.Admits.New : a.Admits.Reviews;
  if (charged && limit != review::BudgetName::kNone && left < 1) return false;
  if (a.Admits.Limits.Minutes != review::BudgetName::kNone && a.Admits.Minutes < cost) return false;
  return true;
}

void Take(Allowance& a, bool charged, bool is_new, nanoseconds cost) {
  if (charged) --(is_new ? a.Admits.New : a.Admits.Reviews);
  a.Admits.Minutes -= cost;
}

}  // namespace

// Fails when any deck's preset cannot be read. The result keeps pointers to the cards and
// schedules, so the caller must leave both alive and unchanged until Spend is done.
base::Result<Budgets> Budgets::Get(const base::Context& ctx, const Vault& vault, const Inputs& in) {
  Budgets b;
  b.in_ = in;
  // Stand in for null inputs. They are static because the returned Budgets keeps their addresses
  // after this call ends.
  static const std::vector<ReviewCard> kNoCards;
  static const review::Schedules kNoSchedules;
  static const std::vector<review::Answer> kNoAnswers;
  if (b.in_.Cards == nullptr) b.in_.Cards = &kNoCards;
  if (b.in_.Schedules == nullptr) b.in_.Schedules = &kNoSchedules;
  if (b.in_.Answers == nullptr) b.in_.Answers = &kNoAnswers;

  std::map<std::string, review::Preset> settings;
  std::unordered_map<std::string, int64_t> unbegun;
  review::History ordered;
  const review::History* history = in.History;
  if (history == nullptr) {
    ordered = review::OrderAnswers(*b.in_.Answers);
    history = &ordered;
  }
  // The day's spending looks up the decks of answered cards only.
  std::unordered_set<review::CardID, review::CardIDHash> answered;
  for (const review::Answer& a : *history) answered.insert(a.ReviewCard);
  std::unordered_map<review::CardID, std::string, review::CardIDHash> card_decks;
  b.card_presets_.reserve(b.in_.Cards->size());
  for (const ReviewCard& card : *b.in_.Cards) {
    // The preset is read once per deck, at its first card. Without Reads every deck gets the empty
    // path and default settings.
    auto deck = b.decks_.find(card.Deck);
    if (deck == b.decks_.end()) {
      schedules::PresetNote note;
      if (in.Reads != nullptr) {
        auto read = in.Reads->GetForDeck(ctx, vault, card.Deck);
        if (!read) return base::Fail(read.error());
        note = std::move(*read);
      }
      settings.emplace(note.Path, note.Settings);
      deck = b.decks_.emplace(card.Deck, note.Path).first;
    }
    b.card_presets_[card.ID] = deck->second;
    if (answered.contains(card.ID)) card_decks[card.ID] = card.Deck;
    ++b.cards_[deck->second];
    if (!b.in_.Schedules->contains(card.ID)) ++unbegun[deck->second];
  }
  std::unordered_map<std::string, review::BudgetUnit> deck_units;
  for (const auto& [deck, preset] : b.decks_) deck_units[deck] = settings.at(preset).Counts;

  // Read here only; a local copy must not be kept.
  b.in_.History = nullptr;
  b.in_.Walk = nullptr;
  const std::string today = in.Day.GetName(in.Now);
  b.reviewed_ = review::GetReviewedInHistory(in.Day, today, *history);
  b.spent_by_deck_ = review::GetSpentInHistory(in.Day, today, *history, card_decks, deck_units);
  std::unordered_map<std::string, review::Spent> spent;
  for (const auto& [deck, used] : b.spent_by_deck_) {
    const auto preset = b.decks_.find(deck);
    if (preset != b.decks_.end()) spent[preset->second] = Sum(spent[preset->second], used);
  }
  std::unordered_map<std::string, review::AnswerCost> costs;
  // The caller's walk serves only together with the caller's history and when its size fits;
  // otherwise the history is walked here. Without Default, costs stays empty and the fallback
  // below applies.
  if (in.Default != nullptr && in.History != nullptr && in.Walk != nullptr &&
      review::FitsHistory(*in.Walk, history->size())) {
    costs = review::GetCostOfWalk(*history, *in.Walk, b.card_presets_);
  } else if (in.Default != nullptr) {
    costs = review::GetCostInHistory(*in.Default, *history, b.card_presets_);
  }

  for (const auto& [path, preset] : settings) {
    const int64_t days_to_learn =
        preset.Goal == review::Goal::kByDate ? projection::GetDaysToLearn(in.At, in.Day, in.Now, preset) : 0;
    Allowance a;
    a.Admits = review::GetAllowance(preset, in.Day, in.Now, spent[path], unbegun[path], days_to_learn);
    if (const auto cost = costs.find(path); cost != costs.end()) {
      a.Cost = cost->second;
    } else {
      // With no cost from the history a new card is taken as 20 s and a review as 8 s, so 2
      // minutes hold 6 new cards or 15 reviews.
      a.Cost = {std::chrono::seconds(20), std::chrono::seconds(8), false, false};
    }
    a.Counts = preset.Counts;
    a.SpentStats = spent[path];
    b.allowances_.emplace(path, a);
  }
  return b;
}

const std::string* Budgets::PresetOf(const review::CardID& id) const {
  const auto it = card_presets_.find(id);
  return it == card_presets_.end() ? nullptr : &it->second;
}

// Pays for one card from the preset's live allowance and the deck's own. Both are checked before
// either is drawn on, so a refused card costs nothing. card indexes the card list, not due_list_
// or new_list_.
bool Budgets::Charge(Allowance& deck, size_t card, bool is_new) {
  const ReviewCard& c = (*in_.Cards)[card];
  const std::string* preset_path = PresetOf(c.ID);
  if (preset_path == nullptr) return false;
  const auto preset = allowances_.find(*preset_path);
  if (preset == allowances_.end() || preset->second.Admits.IsPaused()) return false;
  Allowance& p = preset->second;
  const bool charged = review::IsCharged(p.Counts, reviewed_.contains(c.ID));
  const nanoseconds cost = is_new ? p.Cost.New : p.Cost.Review;
  if (!HasCapacity(p, charged, is_new, cost) || !HasCapacity(deck, charged, is_new, cost)) return false;
  Take(p, charged, is_new, cost);
  Take(deck, charged, is_new, cost);
  return true;
}

// Offers the share's cards until both cursors reach the end. A cursor moves on whether or not
// Charge accepts the card, so the loop ends and refused due cards do not block new ones. Cards
// admitted earlier are stepped over.
void Budgets::Deal(Allowance& deck, Share& share) {
  for (;;) {
    while (share.due_at < share.due.size() && due_admitted_[share.due[share.due_at]]) ++share.due_at;
    while (share.new_at < share.fresh.size() && new_admitted_[share.fresh[share.new_at]]) ++share.new_at;
    const bool due_left = share.due_at < share.due.size();
    const bool new_left = share.new_at < share.fresh.size();
    if (!due_left && !new_left) return;
    if (deck.Admits.IsNextCardDebt(share.debt, share.begun, due_left, new_left)) {
      const size_t pos = share.due[share.due_at++];
      if (Charge(deck, due_list_[pos], false)) {
        due_admitted_[pos] = true;
        ++share.debt;
      }
    } else {
      const size_t pos = share.fresh[share.new_at++];
      if (Charge(deck, new_list_[pos], true)) {
        new_admitted_[pos] = true;
        ++share.begun;
      } else {
        // The share's new cards have one preset and one cost, and budgets
        // only shrink here: each later one that counts against the budget
        // would be refused just so. Only one answered today may still pass.
        const std::vector<ReviewCard>& cards = *in_.Cards;
        while (share.new_at < share.fresh.size() &&
               !reviewed_.contains(cards[new_list_[share.fresh[share.new_at]]].ID)) {
          ++share.new_at;
        }
      }
    }
  }
}

// Deals each deck its own part, then offers the rest to the decks in turn. preset must be the
// entry in allowances_: Charge draws on that entry, and the second pass reads what is left through
// this reference.
void Budgets::SpendPreset(Allowance& preset, std::vector<Share*>& shares) {
  // Each deck's part of the day's budget, by what it used and has pending.
  std::vector<int64_t> reviews, fresh, time;
  for (const Share* s : shares) {
    const auto it = spent_by_deck_.find(s->deck);
    const review::Spent used = it == spent_by_deck_.end() ? review::Spent{} : it->second;
    const auto due = static_cast<int64_t>(s->due.size()), added = static_cast<int64_t>(s->fresh.size());
    // The weight joins what was used today with what waits, because the budget divided below is
    // the whole day's: 4 reviews used and 6 due weigh 10.
    reviews.push_back(used.Reviews + due);
    fresh.push_back(used.New + added);
    time.push_back((used.Took + due * preset.Cost.Review + added * preset.Cost.New).count());
  }
  const review::Budget& keeps = preset.Admits.Keeps;
  const std::vector<int64_t> review_parts = review::DivideBudget(keeps.Reviews, reviews);
  const std::vector<int64_t> new_parts = review::DivideBudget(keeps.New, fresh);
  const std::vector<int64_t> time_parts =
      review::DivideBudget(static_cast<int64_t>(keeps.Minutes * 60'000'000'000.0), time);
  std::vector<Allowance> parts;
  for (size_t i = 0; i < shares.size(); ++i) {
    const auto it = spent_by_deck_.find(shares[i]->deck);
    const review::Spent used = it == spent_by_deck_.end() ? review::Spent{} : it->second;
    Allowance a = preset;
    // Today's use comes off the part, never below zero: a part of 10 reviews with 4 used leaves 6,
    // a part of 3 with 4 used leaves 0.
    a.Admits.Reviews = std::max<int64_t>(review_parts[i] - used.Reviews, 0);
    a.Admits.New = std::max<int64_t>(new_parts[i] - used.New, 0);
    a.Admits.Minutes = std::max(nanoseconds(time_parts[i]) - used.Took, nanoseconds(0));
    parts.push_back(a);
  }
  for (size_t i = 0; i < shares.size(); ++i) Deal(parts[i], *shares[i]);

  // What the decks leave goes to those with the most cards still waiting,
  // the least time used first among equals.
  const auto remaining = [this](const Share* s) {
    int64_t n = 0;
    for (size_t p : s->due) n += due_admitted_[p] ? 0 : 1;
    for (size_t p : s->fresh) n += new_admitted_[p] ? 0 : 1;
    return n;
  };
  // Time answered today plus the cards admitted so far at their cost: 30 s used, 2 reviews at 8 s
  // and 1 new card at 20 s make 66 s.
  const auto time_spent = [&](const Share* s) {
    const auto it = spent_by_deck_.find(s->deck);
    const nanoseconds took = it == spent_by_deck_.end() ? nanoseconds(0) : it->second.Took;
    return took + s->debt * preset.Cost.Review + s->begun * preset.Cost.New;
  };
  std::vector<std::pair<int64_t, Share*>> order;
  for (Share* s : shares) order.emplace_back(remaining(s), s);
  std::stable_sort(order.begin(), order.end(), [&](const auto& a, const auto& b) {
    if (a.first != b.first) return a.first > b.first;
    return time_spent(a.second) < time_spent(b.second);
  });
  for (auto& [left, s] : order) {
    // Cards refused in the first pass are offered again from the start. The copy holds all the
    // preset has left at this deck's turn, so a deck early in the order may take everything.
    s->due_at = s->new_at = 0;
    Allowance copy = preset;
    Deal(copy, *s);
  }
}

// Budgets are spent over all decks whatever the scope, which only picks from the result; a deck
// asked for alone gets the same cards as within the whole vault.
Admitted Budgets::Spend(const Scope& scope) {
  const std::vector<ReviewCard>& cards = *in_.Cards;
  due_list_.clear();
  new_list_.clear();
  // Day::IsDue with today's end found once, and each due card's schedule
  // looked up once rather than at every comparison of the sort.
  const base::Time end = in_.Day.GetEnd(in_.Now);
  std::vector<std::pair<base::Time, size_t>> due;
  for (size_t i = 0; i < cards.size(); ++i) {
    const auto s = in_.Schedules->find(cards[i].ID);
    // A card without a schedule is new; one whose schedule IsNew joins the due list whatever its
    // date. A card due exactly at the day's end is not due today.
    if (s == in_.Schedules->end()) {
      new_list_.push_back(i);
    } else if (s->second.IsNew() || s->second.Due < end) {
      due.emplace_back(s->second.Due, i);
    }
  }
  std::stable_sort(due.begin(), due.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (const auto& [at, i] : due) due_list_.push_back(i);
  due_admitted_.assign(due_list_.size(), false);
  new_admitted_.assign(new_list_.size(), false);

  // The shares keep their addresses while others are added, which last and the sorted lists of raw
  // pointers rely on.
  std::map<std::string, std::map<std::string, std::unique_ptr<Share>>> shares;
  const auto share_of = [&](const std::string& preset, const std::string& deck) -> Share& {
    auto& s = shares[preset][deck];
    if (!s) {
      s = std::make_unique<Share>();
      s->deck = deck;
    }
    return *s;
  };
  // Cards come deck by deck: the last card's share is most often the next
  // one's too, without two lookups by text.
  Share* last = nullptr;
  const std::string* last_preset = nullptr;
  const auto share_for = [&](const ReviewCard& c) -> Share& {
    const std::string& preset = card_presets_.at(c.ID);
    if (last == nullptr || last->deck != c.Deck || *last_preset != preset) {
      last = &share_of(preset, c.Deck);
      last_preset = &preset;
    }
    return *last;
  };
  // Shares store positions in the lists, not card indexes: with due_list_ {7, 2}, card 2 goes in
  // as 1.
  for (size_t p = 0; p < due_list_.size(); ++p) share_for(cards[due_list_[p]]).due.push_back(p);
  for (size_t p = 0; p < new_list_.size(); ++p) share_for(cards[new_list_[p]]).fresh.push_back(p);
  // A deck that used budget today but has nothing waiting still gets a share, so that its use
  // weighs in the division of the day's budget.
  for (const auto& [deck, preset] : decks_) {
    if (spent_by_deck_.contains(deck)) share_of(preset, deck);
  }
  // Presets in text order, their decks by path (both maps are ordered).
  for (auto& [preset, decks] : shares) {
    const auto a = allowances_.find(preset);
    if (a == allowances_.end() || a->second.Admits.IsPaused()) continue;
    std::vector<Share*> sorted;
    for (auto& [deck, s] : decks) sorted.push_back(s.get());
    SpendPreset(a->second, sorted);
  }

  const auto in_scope = [&](size_t card) {
    const ReviewCard& c = cards[card];
    if (scope.IsPreset) return card_presets_.at(c.ID) == scope.Preset;
    return scope.Deck.empty() || scope.Deck == c.Deck;
  };
  Admitted out;
  for (size_t p = 0; p < due_list_.size(); ++p) {
    if (due_admitted_[p] && in_scope(due_list_[p])) out.Due.push_back(due_list_[p]);
  }
  for (size_t p = 0; p < new_list_.size(); ++p) {
    if (new_admitted_[p] && in_scope(new_list_[p])) out.New.push_back(new_list_[p]);
  }
  return out;
}

// The first match wins, and each error wraps ErrNothingToday for base::Is. The answer count is the
// one Get took from the history; cards admitted by Spend do not add to it.
base::Error Budgets::GetStopError(const std::string& preset) const {
  const auto a = allowances_.find(preset);
  if (a == allowances_.end()) return base::Errorf("%w: no deck of this vault is scheduled by it", ErrNothingToday());
  if (a->second.Admits.IsPaused()) return base::Errorf("%w: it is paused", ErrNothingToday());
  if (a->second.SpentStats.Answered > 0) return base::Errorf("%w: daily budget spent", ErrNothingToday());
  return base::Errorf("%w: no cards due", ErrNothingToday());
}

}  // namespace quorl::plugins::views_flashcards_studio::usecase::budgets
