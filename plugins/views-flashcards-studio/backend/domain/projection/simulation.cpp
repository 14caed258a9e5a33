/*
 * Projects a collection of cards day by day under a preset's budgets and records what each day
 * shows, costs and leaves behind. Simulation::Run hands the work to a RunState, which opens a day,
 * takes due, new and repeated cards until the queues are empty or closed, and then writes that
 * day's record. Stepper works out what one showing does to a card and serves both this loop and
 * the budget-free checks of whether a goal can be reached. The date, weekday and projection
 * helpers at the end turn times and daily records into figures for callers.
 */
#include "views-flashcards-studio/backend/domain/projection/simulation.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace quorl::plugins::views_flashcards_studio::domain::projection {

namespace {

using std::chrono::nanoseconds;

constexpr int64_t kDayNanos = 86'400'000'000'000;
constexpr int64_t kMostShowingsADay = 8;
constexpr int kMostDaysToLearn = 3650;
constexpr int kMostGoalRounds = 1000;
constexpr double kLeastStability = 1.0 / 1440;  // one minute, in days

// Rounds towards minus infinity where C++ division rounds towards zero, so that times before 1970
// fall on the right day: one nanosecond before 1970 gives -1, not 0.
int64_t FloorDiv(int64_t a, int64_t b) {
  const int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// NaN before every number; two NaNs are equal.
int CompareFloat(double a, double b) {
  // With plain comparisons a NaN would tie with every number, which breaks the strict weak order
  // that std::sort requires.
  const bool an = std::isnan(a), bn = std::isnan(b);
  if (an || bn) return an == bn ? 0 : (an ? -1 : 1);
  return a < b ? -1 : (a > b ? 1 : 0);
}

// What answering a card does, shared by the run and the goal checks.
struct Stepper {
  const Simulation& sim;

  double RecallOf(const Card& card, base::Time at) const {
    return sim.Recalls ? sim.Recalls(card, at) : sim.By->GetRecall(card, at);
  }

  // Gives one averaged card in place of a random outcome. A new card takes the first ending. For
  // others, stability, difficulty and due are weighted by the recall p: with p = 0.9 and dues 1
  // day (f) and 10 days (r) ahead, the next due is 0.1 * 1 + 0.9 * 10 = 9.1 days ahead. The
  // remaining fields come from r whatever p is. A null load leaves the due where it fell.
  Card Step(Card card, base::Time at, const Settings& settings, Load* load) const {
    // This must come before the recall and the endings, which both read the stability.
    if (!card.IsNew()) card.Stability = std::max(card.Stability, kLeastStability);
    if (card.IsNew()) {
      Card first = sim.By->GetEndings(card, at).first;
      if (load != nullptr) first.Due = load->PlaceCard(settings, at, first.Due);
      return first;
    }
    const double p = RecallOf(card, at);
    const auto [r, f] = sim.By->GetEndings(card, at);
    Card out = r;
    out.Stability = f.Stability * (1 - p) + r.Stability * p;
    out.Difficulty = f.Difficulty * (1 - p) + r.Difficulty * p;
    const double secs = (1 - p) * (static_cast<double>(f.Due.Sub(at).count()) / 1e9) +
                        p * (static_cast<double>(r.Due.Sub(at).count()) / 1e9);
    out.Due = at.Add(std::chrono::duration<double, std::nano>(secs * 1e9));
    if (load != nullptr) out.Due = load->PlaceCard(settings, at, out.Due);
    return out;
  }

  // A day's showings of one card, without a load: at most eight.
  Card AfterDay(Card card, base::Time day, const Settings& settings) const {
    const base::Time end = sim.Day->GetEnd(day);
    for (int i = 0; i < kMostShowingsADay && (card.IsNew() || card.Due < end); ++i) {
      card = Step(card, day, settings, nullptr);
    }
    return card;
  }

  int Weekday(base::Time day) const { return WeekdayOfDate(sim.Day->GetDate(day)); }

  // Follows a single card without budgets or load. A begun card ends the walk once it is due at or
  // after the deadline. On a weekday with share 0 the card is not shown and waits for the next
  // day.
  bool CanReachGoal(Card card, base::Time start, base::Time deadline, const Settings& settings) const {
    base::Time day = start;
    for (int round = 0; round < kMostGoalRounds; ++round) {
      if (!card.IsNew() && card.Due >= deadline) break;
      // Jumping to the day of the due spends no rounds on the days between, so a card due in 40
      // days gets there in one round.
      if (!card.IsNew() && !(card.Due < sim.Day->GetEnd(day))) day = sim.Day->GetStart(card.Due);
      const base::Time next = sim.Day->GetEnd(day);
      if (sim.Rules->GetShare(settings, Weekday(day)) != 0) card = AfterDay(card, day, settings);
      day = next;
    }
    return sim.By->IsLearned(settings, card, deadline);
  }

  // Counts the study days a new card completes before the day on which it counts as learned:
  // learned on its third study day gives 2. Days with share 0 are not counted but do use up the
  // 3650-day limit, after which the answer is -1.
  int64_t DaysToLearnFrom(base::Time day, const Settings& settings) const {
    Card card;
    int64_t counter = 0;
    for (int i = 0; i < kMostDaysToLearn; ++i) {
      const base::Time next = sim.Day->GetEnd(day);
      if (sim.Rules->GetShare(settings, Weekday(day)) != 0) {
        card = AfterDay(card, day, settings);
        if (sim.By->IsLearned(settings, card, next)) return counter;
        ++counter;
      }
      day = next;
    }
    return -1;
  }
};

// The running count of learned cards, kept per card under the interval rule.
struct LearnedCount {
  const Scheduler* by;
  const Settings* settings;
  // When false, Answer and Begun do nothing and FinishDay counts all cards afresh. A carried count
  // is right only if a card's learned state changes nowhere but in a showing.
  bool is_carried = false;
  // Parallel to RunState's cards_: Begun has to be called once for each card appended there, in
  // the same order.
  std::vector<bool> learned;
  int64_t count = 0;

  void Answer(size_t index, base::Time at, const Card& card) {
    if (!is_carried) return;
    const bool now = by->IsLearned(*settings, card, at);
    if (now != learned[index]) {
      count += now ? 1 : -1;
      learned[index] = now;
    }
  }
  void Begun(base::Time at, const Card& card) {
    if (!is_carried) return;
    const bool now = by->IsLearned(*settings, card, at);
    learned.push_back(now);
    if (now) ++count;
  }
};

// Holds the state of one run and is used once, since Run appends to the projection. Cards are
// appended but never removed or moved after the first sort, so the queues can refer to them by
// index while cards_ grows.
class RunState {
 public:
  RunState(const Simulation& sim, const Settings& preset, Projection& out)
      : sim_(sim), step_{sim}, preset_(preset), out_(out) {}

  base::Result<void> Run(const base::Context& ctx, base::Time now, const std::vector<Card>& cards, int64_t unbegun) {
    days_ = sim_.GetDurationDays();
    std::vector<bool> retention_day(static_cast<size_t>(days_), false);
    // Days outside the run are ignored and repeated ones collapse into one flag.
    for (int64_t d : sim_.Retains) {
      if (d >= 0 && d < days_) retention_day[static_cast<size_t>(d)] = true;
    }
    cards_ = cards;
    std::sort(cards_.begin(), cards_.end(), CompareByDue);

    out_.Days = days_;
    out_.Cards = static_cast<int64_t>(cards.size()) + unbegun;
    // Clears and Learns use -1 for not reached yet and 0 for already true at the start. Learns is
    // -2 where it is not tracked.
    out_.Clears = CountOverdue(*sim_.Day, cards_, now) == 0 ? 0 : -1;
    out_.Learns = (preset_.Rule == Rule::kInterval && preset_.Goal != Goal::kByDate) ? -1 : -2;

    const base::Time start = sim_.Day->GetStart(now);
    on_ = sim_.By->NewLoad();
    base_ = on_->GetDayNumber(start);
    falls_.assign(static_cast<size_t>(days_), {});
    for (size_t i = 0; i < cards_.size(); ++i) {
      // Every card goes into the load, even one due after the run ends, and before any PlaceCard
      // call. An overdue card falls on day 0.
      on_->Add(cards_[i].Due);
      const int64_t n = std::max<int64_t>(on_->GetDayNumber(cards_[i].Due) - base_, 0);
      if (n < days_) falls_[static_cast<size_t>(n)].push_back(static_cast<int32_t>(i));
    }

    reckoned_ = LearnedCount{sim_.By, &preset_, preset_.Rule == Rule::kInterval, {}, 0};
    for (const Card& c : cards_) {
      const bool l = sim_.By->IsLearned(preset_, c, start);
      if (l) ++reckoned_.count;
      if (reckoned_.is_carried) reckoned_.learned.push_back(l);
    }
    out_.Learned = reckoned_.count;
    if (out_.Learns == -1 && reckoned_.count == out_.Cards) out_.Learns = 0;
    out_.Short = Short(start, unbegun);
    days_to_learn_ = preset_.Goal == Goal::kByDate
                         ? GetDaysToLearn(*sim_.By, *sim_.Rules, *sim_.Day, now, preset_)
                         : 0;

    remaining_ = unbegun;
    showings_.assign(cards_.size(), 0);
    open_ = start;
    for (int64_t i = 0; i < days_; ++i) {
      if (base::Error err = ctx.Err()) return base::Fail(err);
      StartDay(i);
      // The loop ends because each step either uses up a showing or closes the queue it stopped
      // at, and a card gets at most eight showings a day.
      while (IsDue() || HasNew() || IsBacklog()) {
        if (IsDebtNext()) {
          StepDebt();
        } else {
          StepNew();
        }
      }
      FinishDay(retention_day[static_cast<size_t>(i)]);
    }

    // The averages run over admitted days only, so paused days do not lower them.
    const int64_t admitted = out_.CountAdmitted();
    if (admitted > 0) {
      int64_t reviewed = 0;
      for (int64_t r : out_.Reviewed) reviewed += r;
      out_.Reviews = static_cast<double>(reviewed) / static_cast<double>(admitted);
      out_.Minutes = Minutes(total_) / static_cast<double>(admitted);
    }
    for (const Card& c : cards_) {
      if (c.Due < open_) ++out_.Due;
    }
    return {};
  }

 private:
  bool IsDue() const { return !is_debt_done_ && take_ < due_.size(); }
  bool HasNew() const { return !is_new_done_ && remaining_ > 0; }
  bool IsBacklog() const { return !is_repeat_done_ && next_ < again_.size(); }

  bool IsDebtNext() const {
    const bool due = IsDue(), fresh = HasNew();
    if (!due && !fresh) return true;
    // The answer has to name a queue that has cards: true while due is false would make StepDebt
    // read past the end of due_.
    return sim_.Rules->IsNextCardDebt(admits_, observed_, begun_, due, fresh);
  }

  int64_t Short(base::Time start, int64_t unbegun) const {
    if (preset_.Goal != Goal::kByDate || preset_.By.IsZero()) return 0;
    const base::Time deadline = sim_.Day->GetEndOfDate(preset_.By);
    int64_t n = 0;
    for (const Card& c : cards_) {
      if (!step_.CanReachGoal(c, start, deadline, preset_)) ++n;
    }
    // Unbegun cards are all alike here, so one blank card decides for the whole number.
    if (unbegun > 0 && !step_.CanReachGoal(Card{}, start, deadline, preset_)) n += unbegun;
    return n;
  }

  void StartDay(int64_t i) {
    today_ = i;
    ends_ = sim_.Day->GetEnd(open_);
    closed_ = {};
    used_ = nanoseconds(0);
    observed_ = begun_ = charged_ = reviewed_ = 0;
    // What was already spent counts against the first day only.
    const Spent spent = i == 0 ? sim_.Spent : Spent{};
    admits_ = sim_.By->GetAllowance(preset_, open_, spent, remaining_, days_to_learn_);
    const bool paused = admits_.IsPaused;
    if (paused) closed_.Add(BudgetName::kPaused);
    // Closing all three queues skips the step loop, so the due cards of a paused day stay pending.
    is_debt_done_ = is_repeat_done_ = is_new_done_ = paused;

    // Today's falls in due order, merged with what yesterday left, the
    // carried card first on a tie.
    auto& falls = falls_[static_cast<size_t>(i)];
    const auto less = [this](int32_t a, int32_t b) {
      return CompareByDue(cards_[static_cast<size_t>(a)], cards_[static_cast<size_t>(b)]);
    };
    std::sort(falls.begin(), falls.end(), less);
    spare_.clear();
    size_t a = take_, b = 0;
    while (a < due_.size() && b < falls.size()) {
      // The rest of due_ is still sorted, because cards that were not shown kept their due; only
      // today's falls needed sorting.
      if (less(falls[b], due_[a])) {
        spare_.push_back(falls[b++]);
      } else {
        spare_.push_back(due_[a++]);
      }
    }
    spare_.insert(spare_.end(), due_.begin() + static_cast<std::ptrdiff_t>(a), due_.end());
    spare_.insert(spare_.end(), falls.begin() + static_cast<std::ptrdiff_t>(b), falls.end());
    std::swap(due_, spare_);
    // Swapping with an empty vector releases the memory, which clear() would not do. This day's
    // list is not used again, since later showings go to tomorrow or beyond.
    std::vector<int32_t>().swap(falls);
    // take_ marks where the merge above starts reading due_, so it may be reset only afterwards.
    take_ = next_ = 0;
    std::fill(showings_.begin(), showings_.end(), 0);
    again_.clear();
  }

  void StepDebt() {
    // Repeats come up only when no due and no new card can be taken.
    const bool is_repeat = !IsDue() && !HasNew();
    const int32_t index = is_repeat ? again_[next_] : due_[take_];
    const bool charged = preset_.IsCharged(showings_[static_cast<size_t>(index)]);
    // Closes just the queue at hand, so new cards may still follow after reviews have run out.
    // Both limits are tested before anything changes, which leaves the refused card in its queue
    // to be counted as backlog.
    const auto stop = [&](BudgetName name) {
      closed_.Add(name);
      (is_repeat ? is_repeat_done_ : is_debt_done_) = true;
    };
    if (charged && admits_.Limits.Reviews != BudgetName::kNone && admits_.Reviews <= charged_) {
      stop(admits_.Limits.Reviews);
      return;
    }
    // The whole cost must fit: with 20 minutes admitted, 19:50 used and a review costing 15
    // seconds, the day stops. A showing that is not charged passes the review limit but still pays
    // its time.
    if (admits_.Limits.Minutes != BudgetName::kNone && admits_.Minutes < used_ + sim_.Cost.Review) {
      stop(admits_.Limits.Minutes);
      return;
    }
    (is_repeat ? next_ : take_) += 1;
    used_ += sim_.Cost.Review;
    ++observed_;
    if (charged) ++charged_;
    int64_t& shown = showings_[static_cast<size_t>(index)];
    // reviewed_ counts distinct cards, whereas observed_ counts showings.
    if (shown == 0) ++reviewed_;
    ++shown;
    Card& card = cards_[static_cast<size_t>(index)];
    card = AfterShowing(card);
    reckoned_.Answer(static_cast<size_t>(index), ends_, card);
    QueueNextShowing(index);
  }

  void StepNew() {
    if (admits_.Limits.New != BudgetName::kNone && begun_ >= admits_.New) {
      closed_.Add(admits_.Limits.New);
      is_new_done_ = true;
      return;
    }
    if (admits_.Limits.Minutes != BudgetName::kNone && admits_.Minutes < used_ + sim_.Cost.New) {
      closed_.Add(admits_.Limits.Minutes);
      is_new_done_ = true;
      return;
    }
    used_ += sim_.Cost.New;
    ++begun_;
    ++reviewed_;
    --remaining_;
    // cards_, showings_ and the learned flags each grow by one here, so that one index fits all
    // three.
    cards_.push_back(AfterShowing(Card{}));
    showings_.push_back(1);
    const auto index = static_cast<int32_t>(cards_.size() - 1);
    reckoned_.Begun(ends_, cards_.back());
    QueueNextShowing(index);
  }

  // All showings of a day happen at its opening time. A card no longer due before the day ends
  // keeps its state, though the caller has already counted the showing.
  Card AfterShowing(const Card& card) const {
    if (card.IsNew() || card.Due < ends_) return step_.Step(card, open_, preset_, on_.get());
    return card;
  }

  void QueueNextShowing(int32_t index) {
    const Card& card = cards_[static_cast<size_t>(index)];
    if ((card.IsNew() || card.Due < ends_) && showings_[static_cast<size_t>(index)] < kMostShowingsADay) {
      again_.push_back(index);
      return;
    }
    int64_t n = on_->GetDayNumber(card.Due) - base_;
    // A card still due today after its eighth showing moves to tomorrow, as today's list has
    // already been merged. Cards that fall after the run are dropped from the queues but stay in
    // cards_.
    if (n <= today_) n = today_ + 1;
    if (n < days_) falls_[static_cast<size_t>(n)].push_back(index);
  }

  void FinishDay(bool is_retention_day) {
    // Unfinished repeats must be moved before StartDay clears again_. Due cards left over need no
    // move, as StartDay merges them from take_ on.
    if (today_ + 1 < days_) {
      auto& tomorrow = falls_[static_cast<size_t>(today_ + 1)];
      tomorrow.insert(tomorrow.end(), again_.begin() + static_cast<std::ptrdiff_t>(next_), again_.end());
    }
    total_ += used_;
    out_.Reviewed.push_back(reviewed_);
    out_.Took.push_back(used_);
    out_.Admitted.push_back(!admits_.IsPaused);
    out_.Closed.push_back(closed_);

    int64_t learned = reckoned_.count;
    if (!reckoned_.is_carried) {
      learned = 0;
      for (const Card& c : cards_) {
        if (sim_.By->IsLearned(preset_, c, ends_)) ++learned;
      }
    }
    // The divisor includes unbegun cards, so 3 learned out of 6 begun and 4 unbegun make 0.3.
    out_.Shares.push_back(out_.Cards == 0 ? 1.0 : static_cast<double>(learned) / static_cast<double>(out_.Cards));
    // Counted from 1, because 0 means the state before the first day.
    const int64_t finished = today_ + 1;
    if (out_.Learns == -1 && learned == out_.Cards) out_.Learns = finished;

    const auto pending = static_cast<int64_t>((due_.size() - take_) + (again_.size() - next_));
    out_.Backlog.push_back(pending);
    if (out_.Clears == -1 && pending == 0) out_.Clears = finished;

    if (is_retention_day) {
      double recall = 0;
      if (out_.Cards > 0) {
        double sum = 0;
        for (const Card& c : cards_) sum += step_.RecallOf(c, ends_);
        // Unbegun cards count as recall 0: 8 cards at 0.9 and 2 unbegun give 0.72.
        recall = sum / static_cast<double>(out_.Cards);
      }
      if (!out_.Retention) out_.Retention.emplace();
      out_.Retention->ByDay[today_] = recall;
    }
    open_ = ends_;
  }

  const Simulation& sim_;
  Stepper step_;
  const Settings& preset_;
  Projection& out_;

  int64_t days_ = 0;
  int64_t days_to_learn_ = 0;
  int64_t base_ = 0;
  int64_t today_ = 0;
  base::Time open_, ends_;
  Allowance admits_;
  BudgetNames closed_;
  nanoseconds used_{0}, total_{0};
  int64_t observed_ = 0, begun_ = 0, charged_ = 0, reviewed_ = 0;
  // Read positions in due_ and again_; entries before them have been shown today.
  size_t take_ = 0, next_ = 0;
  bool is_debt_done_ = false, is_repeat_done_ = false, is_new_done_ = false;
  int64_t remaining_ = 0;
  std::vector<Card> cards_;
  std::vector<int64_t> showings_;
  std::vector<int32_t> due_, spare_, again_;
  // Card indexes by day of the run, in no order until StartDay sorts that day's list.
  std::vector<std::vector<int32_t>> falls_;
  LearnedCount reckoned_{};
  std::unique_ptr<Load> on_;
};

}  // namespace

std::string_view BudgetNameText(BudgetName name) {
  switch (name) {
    case BudgetName::kNone: return "";
    case BudgetName::kPaused: return "paused";
    case BudgetName::kMinutesADay: return "minutes_a_day";
    case BudgetName::kNewADay: return "new_a_day";
    case BudgetName::kReviewsADay: return "reviews_a_day";
    case BudgetName::kByDate: return "by_date";
  }
  return "";
}

// The order is fixed by this list and not by the order in which names were added.
std::vector<BudgetName> BudgetNames::Names() const {
  std::vector<BudgetName> out;
  for (BudgetName n : {BudgetName::kPaused, BudgetName::kMinutesADay, BudgetName::kNewADay, BudgetName::kReviewsADay,
                       BudgetName::kByDate}) {
    if (Has(n)) out.push_back(n);
  }
  return out;
}

std::string DateName(base::Time date) {
  // Civil date of a day number (days from 1970-01-01), proleptic Gregorian.
  const int64_t z = FloorDiv(date.UnixNanos(), kDayNanos) + 719468;
  // Years are counted from 1 March, so a leap day comes last and month lengths follow one formula;
  // an era is 400 years, or 146097 days. For 2025-03-05, day 20152, z is 739620, era 5, doe 9135,
  // yoe 25, doy 4 and mp 0, which gives day 5, month 3 and year 2025.
  const int64_t era = FloorDiv(z, 146097);
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int64_t d = doy - (153 * mp + 2) / 5 + 1;
  const int64_t m = mp < 10 ? mp + 3 : mp - 9;
  const int64_t y = yoe + era * 400 + (m <= 2 ? 1 : 0);
  char buf[72];  // room for any three 64-bit numbers
  std::snprintf(buf, sizeof buf, "%04lld-%02lld-%02lld", static_cast<long long>(y), static_cast<long long>(m),
                static_cast<long long>(d));
  return buf;
}

base::Time AddDays(base::Time date, int64_t days) { return date.Add(std::chrono::days(days)); }

// 0 is Sunday: 1970-01-01, day 0, gives 4 for Thursday. The second modulo keeps earlier dates in
// range, so day -5 gives 6 and not -1.
int WeekdayOfDate(base::Time date) {
  const int64_t n = FloorDiv(date.UnixNanos(), kDayNanos);
  return static_cast<int>(((n + 4) % 7 + 7) % 7);
}

double GetFullRecall(const Card&, base::Time) { return 1.0; }

double Minutes(nanoseconds d) {
  constexpr int64_t kMinute = 60'000'000'000;
  // Dividing whole minutes and remainder apart keeps the whole minutes exact: 90 seconds give 1 +
  // 0.5.
  return static_cast<double>(d.count() / kMinute) + static_cast<double>(d.count() % kMinute) / 6e10;
}

int64_t Projection::CountAdmitted() const { return std::count(Admitted.begin(), Admitted.end(), true); }

std::optional<int64_t> Projection::Session() const {
  for (size_t i = 0; i < Admitted.size(); ++i) {
    if (Admitted[i]) return static_cast<int64_t>(i);
  }
  return std::nullopt;
}

// Averages days 0 to d inclusive over the admitted ones: 10 minutes, a paused day and 20 minutes
// give 15.
double Projection::MinutesADay(int64_t d) const {
  nanoseconds sum{0};
  int64_t n = 0;
  for (int64_t i = 0; i <= d && i < static_cast<int64_t>(Admitted.size()); ++i) {
    if (!Admitted[static_cast<size_t>(i)]) continue;
    sum += Took[static_cast<size_t>(i)];
    ++n;
  }
  return n == 0 ? 0 : projection::Minutes(sum) / static_cast<double>(n);
}

bool Projection::IsAllLearned(int64_t d) const {
  if (Cards == 0) return true;
  if (d < 0 || d >= static_cast<int64_t>(Shares.size())) return false;
  // Cards that cannot reach the goal are left out of the target: with 10 cards and 2 short, 0.8 is
  // enough. Both sides divide by Cards, so equal counts compare equal exactly.
  return Shares[static_cast<size_t>(d)] >= static_cast<double>(Cards - Short) / static_cast<double>(Cards);
}

// Cards equal in all four fields tie, and std::sort may then leave them in either order.
bool CompareByDue(const Card& a, const Card& b) {
  if (a.Due != b.Due) return a.Due < b.Due;
  if (a.Last != b.Last) return a.Last < b.Last;
  if (const int c = CompareFloat(a.Stability, b.Stability); c != 0) return c < 0;
  return CompareFloat(a.Difficulty, b.Difficulty) < 0;
}

base::Result<Projection> Simulation::Run(const base::Context& ctx, base::Time now, const std::vector<Card>& cards,
                                         int64_t unbegun, const Settings& settings) const {
  Projection out;
  RunState day(*this, settings, out);
  if (auto done = day.Run(ctx, now, cards, unbegun); !done) return base::Fail(done.error());
  return out;
}

// Weekday shares can make the answer depend on the starting day, so seven starts in a row are
// tried and the longest counts. A single start that never gets there makes the whole answer -1.
int64_t GetDaysToLearn(const Scheduler& by, const DayRules& rules, const Calendar& day, base::Time now,
                       const Settings& settings) {
  Simulation sim;
  sim.By = &by;
  sim.Rules = &rules;
  sim.Day = &day;
  const Stepper step{sim};
  base::Time from = day.GetStart(now);
  int64_t most = 0;
  for (int i = 0; i < 7; ++i) {
    const int64_t n = step.DaysToLearnFrom(from, settings);
    if (n == -1) return -1;
    most = std::max(most, n);
    from = day.GetEnd(from);
  }
  return most;
}

// A card due earlier today is not overdue: the limit is the start of the day and not now.
int64_t CountOverdue(const Calendar& day, const std::vector<Card>& cards, base::Time now) {
  const base::Time start = day.GetStart(now);
  int64_t n = 0;
  for (const Card& c : cards) {
    if (!c.IsNew() && c.Due < start) ++n;
  }
  return n;
}

}  // namespace quorl::plugins::views_flashcards_studio::domain::projection
