/*
 * Checks how a set is wired and swapped, over in-memory ports: what its use cases share, when its
 * writes empty the cache, which schedulers an outside algorithm is asked for, and what a new day
 * start replaces. The fixture fills config_, a test changes it where needed and then builds its
 * set from it. Sets are locals of the tests, so they are gone before the fixture's ports that they
 * point at.
 */
#include "views-flashcards-studio/backend/usecase/usecases/usecases.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "base/testing/fake_clock.h"
#include "views-flashcards-studio/backend/ports/testing/fakes.h"
#include "views-flashcards-studio/backend/ports/testing/vault.h"

namespace quorl::plugins::views_flashcards_studio::usecase::usecases {
namespace {

using ports::testing::MemoryLogStores;
using ports::testing::MemoryNotes;
using ports::testing::MemoryScheduleStore;
using ports::testing::MemoryVault;
using shared::note::domain::Vault;
using shared::note::domain::VaultID;
using std::chrono::hours;
using std::chrono::minutes;

constexpr std::string_view kModel =
    "---\ntype: card-model\nfields: [Front, Back]\n---\n"
    "## Forward\n\n### Front\n\n{{Front}}\n\n### Back\n\n{{Back}}\n";
// One card section over a model with the single section Forward, so this deck counts as 1 review
// card.
constexpr std::string_view kDeck =
    "---\ntype: deck\n---\n## f ^aaaaaaaaaa\n\n[[Vocabulary]]\n\n### Front\n\nf\n\n### Back\n\nb\n";

// Counts the schedulers it makes and names them by their retention.
class Algorithm final : public ScheduleAlgorithm {
 public:
  std::unique_ptr<review::Scheduler> CreateScheduler(double retention) const override {
    retentions.push_back(retention);
    return std::make_unique<review::FSRS>(review::NewFSRSAt(retention));
  }
  const std::string& GetName() const override { return name_; }
  // Mutable because CreateScheduler is const and still has to record each request, in call order.
  mutable std::vector<double> retentions;

 private:
  std::string name_ = "outside";
};

class UseCasesTest : public ::testing::Test {
 protected:
  // Runs after all members are built, so the addresses stored in config_ are those of finished
  // objects. The vault gets both notes here, before a set can list them.
  UseCasesTest() {
    vault_.Put("models/Vocabulary.md", std::string(kModel));
    vault_.Put("decks/a.md", std::string(kDeck));
    auto zone = review::LocateZone("UTC");
    EXPECT_TRUE(zone);
    config_.Readers = &vault_.readers();
    config_.Types = &vault_.types();
    config_.Notes = &index_;
    config_.Cards = &reader_;
    // The updater that arrives here is the set's own invalidating one, and it is moved on into the
    // card write. That is what lets a deck write reach both the cache and the hook below.
    config_.NewDeckWriter = [this](ports::IndexUpdater index) -> std::unique_ptr<const reviewcards::DeckWriter> {
      return std::make_unique<OwnedDeckWriter>(cards::NewDeckWriter(cards_, std::move(index)));
    };
    config_.Index = [this](const base::Context&, const Vault&, const std::vector<std::string>& paths)
        -> base::Result<void> {
      // What the cache held when the host index heard of the write.
      held_at_index_ = current_ != nullptr && current_->cache().Holds("v1", "decks/a.md");
      indexed_.push_back(paths);
      return base::Ok();
    };
    config_.Logs = &logs_;
    config_.Schedules = &schedules_;
    config_.DayCounts = &days_;
    config_.Day = review::Day{hours(4), zone ? *zone : nullptr};
    config_.Now = &clock_;
    config_.Entropy = &entropy_;
    config_.Cores = 2;
  }

  cards::Config MakeCards() {
    cards::Config c;
    c.Readers = &vault_.readers();
    c.Writers = &vault_.writers();
    c.Notes = &vault_.types();
    c.CardModels = &vault_.card_models();
    c.Links = &vault_.links();
    c.Now = std::make_shared<base::testing::FakeClock>();
    c.Entropy = &entropy_;
    return c;
  }

  // The returned factory holds references, so the vault and the clock must outlive each call of
  // it. Only Save and Reads are filled; the other preset members keep their defaults, as no test
  // here uses them.
  static NewPresets Factory(MemoryVault& vault, base::testing::FakeClock& clock) {
    return [&vault, &clock](ports::IndexUpdater index, const review::Day& day) {
      PresetSet set;
      set.Save = presets::Save{&vault.readers(), &vault.writers(), std::move(index)};
      set.Reads = std::make_unique<schedules::NotePresets>(
          schedules::PresetConfig{&vault.readers(), &vault.links(), day, &clock});
      return set;
    };
  }

  base::Context ctx_ = base::Context::Background();
  Vault v1_{VaultID("v1"), "Vault", "/v"};
  MemoryVault vault_;
  ports::testing::CountingEntropy entropy_;
  // Declaration order matters from here: MakeCards uses vault_ and entropy_, read_ is made from
  // cards_, and reader_ from read_. Moving one of them up would make it use a member that is not
  // built yet.
  cards::Config cards_ = MakeCards();
  cards::Read read_{cards_};
  reviewcards::CardsReader reader_{read_};
  MemoryNotes index_;
  MemoryLogStores logs_;
  MemoryScheduleStore schedules_, days_;
  // Noon UTC, eight hours past the fixture's day start of 4:00, so the tests stay clear of a day
  // boundary.
  base::testing::FakeClock clock_{base::Time::FromUnixMillis(1741176000000)};
  Config config_;
  const UseCases* current_ = nullptr;
  // Starts as true, so that the expectation of false can hold only if the index hook really ran.
  bool held_at_index_ = true;
  std::vector<std::vector<std::string>> indexed_;
};

// Compares addresses rather than contents: two equal but separate caches or schedules would work
// here and still break the sharing.
TEST_F(UseCasesTest, OneCacheListerSchedulesAndOpenerForAll) {
  std::vector<std::string> reports;
  config_.Report = [&](std::string_view context, const base::Error&) { reports.emplace_back(context); };
  auto set = NewUseCases(config_, Factory(vault_, clock_));
  const UseCases& u = *set;
  reviewcards::ReviewCardCache* cache = &u.cache();
  // Each use case has a lister of its own, so all five are checked for the same cache and limits.
  for (const reviewcards::ListReviewCards* l :
       {&u.reviews().ReviewCards, &u.reviews().Session.ReviewCards, &u.schedules().Schedules.ReviewCards,
        &u.schedules().Curves.ReviewCards, &u.counts().CardsDue.ReviewCards}) {
    EXPECT_EQ(l->Cache, cache);
    EXPECT_EQ(l->Cores, 2);
    EXPECT_EQ(l->MaxCards, 0);
  }
  const schedules::Schedules* s = &u.schedules().Schedules;
  EXPECT_EQ(u.reviews().Session.Schedules, s);
  EXPECT_EQ(u.schedules().Curves.Schedules, s);
  EXPECT_EQ(u.counts().CardsDue.Schedules, s);
  EXPECT_EQ(u.counts().Counted.Schedules, s);
  EXPECT_EQ(u.counts().GetReviewDays.Counted.Schedules, s);
  const schedules::OpenPresetReads* opener = u.schedules().OpenPresetReads;
  ASSERT_NE(opener, nullptr);
  EXPECT_EQ(s->Presets, opener);
  EXPECT_EQ(u.reviews().Session.Presets, opener);
  EXPECT_EQ(u.schedules().Curves.Presets, opener);
  EXPECT_EQ(u.counts().CardsDue.Presets, opener);
  EXPECT_EQ(u.reviews().AssignCardIDs.Write, &u.deck_writer());
  EXPECT_EQ(u.reviews().Session.CardIDs.Write, &u.deck_writer());
  // Card ids written past a lagging index reach the program's report.
  for (const reviewcards::AssignCardIDs* a : {&u.reviews().AssignCardIDs, &u.reviews().Session.CardIDs}) {
    ASSERT_TRUE(a->Report);
    // Calls the hook directly instead of provoking a failed index update. Both copies lead to the
    // one lambda above, which is why reports ends up with two equal entries.
    a->Report("give card ids in decks/a.md", base::NewError("index down"));
  }
  EXPECT_EQ(reports, (std::vector<std::string>(2, "give card ids in decks/a.md")));
  EXPECT_EQ(s->Scheduler, &u.default_scheduler());
  EXPECT_EQ(u.default_scheduler().GetName(), review::NewFSRS().GetName());
  // Without an outside algorithm there is no factory by retention, and At stays empty.
  EXPECT_FALSE(s->At);

  // The use cases work over the fakes: the deck lists, and the listing fills
  // the one cache.
  auto due = u.counts().CardsDue.Execute(ctx_, v1_);
  ASSERT_TRUE(due) << due.error().Message();
  EXPECT_EQ(due->ReviewCards, 1);
  EXPECT_TRUE(cache->Holds("v1", "decks/a.md"));
}

TEST_F(UseCasesTest, TheSetsWritesDropTheirDecksBeforeTheIndexHears) {
  auto set = NewUseCases(config_, Factory(vault_, clock_));
  current_ = set.get();
  // The listing puts the deck into the cache. Without this step the later check that the deck is
  // gone would prove nothing.
  ASSERT_TRUE(set->reviews().ReviewCards.Execute(ctx_, v1_));
  ASSERT_TRUE(set->cache().Holds("v1", "decks/a.md"));
  auto written = set->deck_writer().Deck(ctx_, v1_, "decks/a.md", "## g ^bbbbbbbbbb\n\n[[Vocabulary]]\n\n### Front\n\ng\n",
                                         vault_.Stat("decks/a.md"));
  ASSERT_TRUE(written.ok()) << written.Err.Message();
  EXPECT_FALSE(set->cache().Holds("v1", "decks/a.md"));
  EXPECT_FALSE(held_at_index_);
  // One call with one path: the host index hears of the write once, and of nothing else.
  EXPECT_EQ(indexed_, (std::vector<std::vector<std::string>>{{"decks/a.md"}}));

  // Without a host index the updater still empties the cache, and fails not.
  Config bare = config_;
  // Changed on a copy, since set was built from config_ and the fixture keeps its hook.
  bare.Index = nullptr;
  auto without = NewUseCases(bare, Factory(vault_, clock_));
  ASSERT_TRUE(without->reviews().ReviewCards.Execute(ctx_, v1_));
  ASSERT_TRUE(without->cache().Holds("v1", "decks/a.md"));
  // Calls the updater by hand, as a writer would after its write, to test it with no write
  // involved.
  EXPECT_TRUE(without->index()(ctx_, v1_, {"decks/a.md"}));
  EXPECT_FALSE(without->cache().Holds("v1", "decks/a.md"));
}

TEST_F(UseCasesTest, AnOutsideAlgorithmMakesEveryScheduler) {
  Algorithm algorithm;
  config_.Scheduler = &algorithm;
  auto set = NewUseCases(config_, Factory(vault_, clock_));
  // Building the set asks for exactly one scheduler, the default at retention 0.9; others are made
  // on demand.
  EXPECT_EQ(algorithm.retentions, (std::vector<double>{0.9}));
  EXPECT_EQ(set->default_scheduler().GetName(), review::NewFSRSAt(0.9).GetName());
  ASSERT_TRUE(set->schedules().Schedules.At);
  ASSERT_TRUE(set->schedules().Curves.By);
  // Asking for 0.8 goes through At to the algorithm, which adds the second entry to its list.
  auto at = set->schedules().Schedules.GetScheduler(0.8);
  EXPECT_EQ(algorithm.retentions, (std::vector<double>{0.9, 0.8}));
  EXPECT_EQ(at->GetName(), review::NewFSRSAt(0.8).GetName());
}

TEST_F(UseCasesTest, TheDayStartRebuildsFromTheFirstConfiguration) {
  Current current(config_, Factory(vault_, clock_));
  const auto first = current.Get();
  EXPECT_EQ(first->day().Starts, hours(4));
  EXPECT_NE(first->day().In, nullptr);
  ASSERT_TRUE(first->reviews().ReviewCards.Execute(ctx_, v1_));

  // Two changes in a row: the last one has to win outright, giving 2:30 and not a sum with the
  // 6:00 or 4:00 before it.
  current.SetDayStart(hours(6));
  current.SetDayStart(hours(2) + minutes(30));
  const auto now = current.Get();
  EXPECT_NE(now.get(), first.get());
  EXPECT_EQ(now->day().Starts, hours(2) + minutes(30));
  // SetDayStart puts a null zone beside the new start, so the UTC zone of the first configuration
  // is not kept.
  EXPECT_EQ(now->day().In, nullptr);
  EXPECT_EQ(now->schedules().Schedules.Day.Starts, hours(2) + minutes(30));
  EXPECT_EQ(now->reviews().Session.Day.Starts, hours(2) + minutes(30));
  // Nothing is carried over: a new, empty cache.
  EXPECT_NE(&now->cache(), &first->cache());
  EXPECT_FALSE(now->cache().Holds("v1", "decks/a.md"));
  // The set a request loaded stays whole after the swap.
  EXPECT_EQ(first->day().Starts, hours(4));
  EXPECT_TRUE(first->cache().Holds("v1", "decks/a.md"));
}

TEST_F(UseCasesTest, ReadersFinishOnTheSetTheyLoaded) {
  Current current(config_, Factory(vault_, clock_));
  std::atomic<bool> done{false};
  std::atomic<int> mismatches{0}, loads{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < 8; ++r) {
    readers.emplace_back([&] {
      // Readers take a fresh set on each round until done is set, so that many loads fall between
      // and during the swaps.
      while (!done.load()) {
        const auto set = current.Get();
        const auto start = set->day().Starts;
        // Every member of one set carries the set's day to the end.
        for (int i = 0; i < 50; ++i) {
          // The loaded set is compared with its own start, not with the newest one, since a swap
          // during these rounds is expected and must not show.
          if (set->schedules().Schedules.Day.Starts != start || set->reviews().Session.Day.Starts != start ||
              set->counts().CardsDue.Day.Starts != start) {
            ++mismatches;
          }
        }
        ++loads;
      }
    });
  }
  // Gives whole hours from 0 to 11 in turn: i = 13 leaves 1, which is 60 minutes. Neighbouring
  // sets therefore always differ in their start.
  for (int i = 0; i < 100; ++i) current.SetDayStart(minutes(i % 12 * 60));
  // On a busy machine the swaps may all be over before a reader ran: the
  // readers go on until one has loaded a set.
  while (loads.load() == 0) std::this_thread::yield();
  done = true;
  // All readers must have ended before current and the counters they refer to go out of scope.
  for (auto& t : readers) t.join();
  EXPECT_EQ(mismatches.load(), 0);
  EXPECT_GT(loads.load(), 0);
  // The last round has i = 99, and 99 % 12 is 3, so the day starts at 180 minutes.
  EXPECT_EQ(current.Get()->day().Starts, minutes(99 % 12 * 60));
}

}  // namespace
}  // namespace quorl::plugins::views_flashcards_studio::usecase::usecases
