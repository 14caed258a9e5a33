/*
 * Runs Session::Execute against an in-memory vault, log and schedule cache, with real id
 * assignment, preset reading, budgets and FSRS scheduling behind it. The fixture wires these parts
 * once; a test then puts decks, presets, links and answers in place, opens a session and compares
 * the queue's order, intervals and reports. Time stands still at kNow, so what is due depends on
 * how far before it an answer was logged. The last test takes another clock and checks the
 * intervals against ts-fsrs run under node.
 */
#include "views-flashcards-studio/backend/usecase/session/session.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/testing/fake_clock.h"
#include "views-flashcards-studio/backend/ports/testing/fakes.h"
#include "views-flashcards-studio/backend/ports/testing/vault.h"
#include "views-flashcards-studio/backend/usecase/budgets/budgets.h"

namespace quorl::plugins::views_flashcards_studio::usecase::session {
namespace {

using ports::testing::MemoryLogStores;
using ports::testing::MemoryNotes;
using ports::testing::MemoryScheduleStore;
using ports::testing::MemoryVault;
using shared::note::domain::ResolvedLink;
using shared::note::domain::VaultID;
using std::chrono::hours;

// Noon leaves room on both sides: an answer logged an hour before and a learning step ending ten
// minutes after both stay on the same UTC date.
const base::Time kNow = base::Time::FromUnixMillis(1741176000000);  // Wednesday 2025-03-05 12:00 UTC

// The model has a single template, so a deck section yields one review card and the tests can
// count sections as cards. Its heading, Forward, is the second half of the card id that Answer
// writes; renaming it here alone would detach the logged answers from their cards.
constexpr std::string_view kModel =
    "---\ntype: card-model\nfields: [Front, Back]\n---\n"
    "## Forward\n\n### Front\n\n{{Front}}\n\n### Back\n\n{{Back}}\n";

// Builds a deck with one section per id. "c1cccccccc" gives the heading "## fc1cccccccc
// ^c1cccccccc", while an empty id gives a bare "## f", a card that still has to be numbered.
std::string Deck(const std::vector<std::string>& ids) {
  std::string fixed = "---\ntype: deck\n---\n";
  for (const auto& id : ids) {
    fixed += "## f" + id + (id.empty() ? "" : " ^" + id) + "\n\n[[Vocabulary]]\n\n### Front\n\nf\n\n### Back\n\nb\n\n";
  }
  return fixed;
}

// The same day rule goes to the schedules, the session and the tables the tests build themselves;
// with different rules the due counts would fall on different days and the placements would not
// compare.
review::Day Utc() {
  auto zone = review::LocateZone("UTC");
  // An ASSERT cannot be used in a function that returns a value, so the test goes on after a
  // failed lookup and the null below avoids dereferencing an empty result.
  EXPECT_TRUE(zone);
  return review::Day{hours(4), zone ? *zone : nullptr};
}

// A link as an index would hand it over, already resolved. The type "preset" is what ties a deck
// to its preset here; the frontmatter that Deck writes names none.
ResolvedLink PresetLink(std::string_view to) {
  ResolvedLink l;
  l.Target.Scheme = "name";
  l.Target.Value = std::string(to);
  l.Type = "preset";
  l.To = std::string(to);
  return l;
}

// Counts what a session is meant to do once.
class CountingClock final : public base::Clock {
 public:
  base::Time Now() const override {
    ++reads;
    return kNow;
  }
  // Timers go to the inner clock and leave the count alone.
  base::Timer After(std::chrono::nanoseconds d) override { return inner.After(d); }
  // Mutable because Now is const in the interface.
  mutable std::atomic<int> reads{0};
  // Also lent to the preset reader directly, so that reader's own timestamps do not show up in
  // reads.
  base::testing::FakeClock inner{kNow};
};

// Passes Open through to the wrapped stores and counts the calls, failed ones included. It holds a
// reference, so the wrapped stores must outlive it.
class CountingLogStores final : public ports::LogStores {
 public:
  explicit CountingLogStores(ports::LogStores& inner) : inner_(inner) {}
  base::Result<std::unique_ptr<ports::LogStore>> Open(const shared::note::domain::Vault& vault) override {
    ++opens;
    return inner_.Open(vault);
  }
  int opens = 0;

 private:
  ports::LogStores& inner_;
};

// Counts how many readers are opened, not how many notes a reader reads: one reader shared by the
// assignment and the budgets counts as one.
class CountingPresets final : public schedules::OpenPresetReads {
 public:
  explicit CountingPresets(const schedules::OpenPresetReads& inner) : inner_(inner) {}
  std::unique_ptr<schedules::PresetReads> Execute() const override {
    ++opens;
    return inner_.Execute();
  }
  mutable int opens = 0;

 private:
  const schedules::OpenPresetReads& inner_;
};

// The parts hold pointers and references to each other, so the order of the members below matters:
// what is lent is declared before what borrows it, and is destroyed after it.
class SessionTest : public ::testing::Test {
 protected:
  SessionTest() {
    vault_.Put("models/Vocabulary.md", std::string(kModel));
    list_.Readers = &vault_.readers();
    list_.Types = &vault_.types();
    list_.Index = &index_;
    list_.Read = &reader_;
    list_.Cache = &cache_;
    // The plain stores are the default; the test that counts openings swaps in the counting
    // wrapper itself.
    schedules_.Logs = &logs_;
    schedules_.Cache = &schedule_cache_;
    schedules_.Scheduler = &fsrs_;
    schedules_.Day = Utc();
    // Takes list_ by value, as session_ does below, so the pointers in list_ must be set before
    // this line. A later change to list_ would reach neither copy.
    schedules_.ReviewCards = list_;
    schedules_.Presets = &presets_;
    session_.CardIDs = reviewcards::AssignCardIDs{&vault_.types(), &reader_, &writer_};
    session_.ReviewCards = list_;
    session_.Schedules = &schedules_;
    // The session gets the counting wrapper while schedules_ keeps the bare presets, so the count
    // covers what Execute opens and not what schedules_ might open by itself.
    session_.Presets = &counting_presets_;
    session_.Day = Utc();
    session_.Now = &clock_;
    // Names the one vault id that the index reports as not indexed.
    index_.Missing = {"unindexed"};
  }

  // Called from the initializer of config_, before the constructor body runs. It uses vault_ and
  // entropy_, so both must stay declared above config_.
  cards::Config MakeConfig() {
    cards::Config c;
    c.Readers = &vault_.readers();
    c.Writers = &vault_.writers();
    c.Notes = &vault_.types();
    c.CardModels = &vault_.card_models();
    c.Links = &vault_.links();
    c.Index = vault_.Updater();
    c.Now = std::make_shared<base::testing::FakeClock>(kNow);
    c.Entropy = &entropy_;
    return c;
  }

  // Logs one answer to the card's Forward side. Lines are kept in the order of the calls, which
  // need not be the order of the answer times.
  void Answer(const std::string& id, const std::string& card, base::Time at,
              review::Rating rating = review::Rating::kGood) {
    // Puts back what the file already holds with one line added, so repeated calls build up a
    // history instead of leaving the last answer alone.
    logs_.Put("v1", "01A",
              logs_.Bytes("v1", "01A") + review::Write(id, {card, "Forward"}, at, rating, std::chrono::seconds(6), ""));
  }

  // Drops the template half of the id, which loses nothing while the model has a single template.
  std::vector<std::string> Order(const Queue& q) {
    std::vector<std::string> out;
    for (const auto& c : q.Cards) out.push_back(c.Card.ID.Card);
    return out;
  }

  base::Context ctx_ = base::Context::Background();
  Vault v1_{VaultID("v1"), "Vault", "/v"};
  MemoryVault vault_;
  ports::testing::CountingEntropy entropy_;
  cards::Config config_ = MakeConfig();
  cards::Read read_{config_};
  cards::Write write_{config_};
  reviewcards::CardsReader reader_{read_};
  reviewcards::CardsWriter writer_{write_};
  MemoryNotes index_;
  reviewcards::ReviewCardCache cache_;
  reviewcards::ListReviewCards list_;
  MemoryLogStores memory_logs_;
  CountingLogStores logs_counted_{memory_logs_};
  // Another name for the same stores that logs_counted_ wraps, so answers put through logs_ are
  // also seen when a session reads through the counter.
  MemoryLogStores& logs_ = memory_logs_;
  MemoryScheduleStore schedule_cache_;
  CountingClock clock_;
  // Given clock_.inner rather than clock_; otherwise the reader's timestamps would count as
  // readings by the session.
  schedules::NotePresets presets_{schedules::PresetConfig{&vault_.readers(), &vault_.links(), Utc(), &clock_.inner}};
  CountingPresets counting_presets_{presets_};
  // Tests call this same scheduler to work out the intervals they expect.
  review::FSRS fsrs_ = review::NewFSRS();
  schedules::Schedules schedules_;
  Session session_;
};

TEST_F(SessionTest, RefusalsBeforeAnythingIsWritten) {
  vault_.Put("decks/a.md", Deck({""}));  // a card without an id
  vault_.Put("presets/P.md", "---\ntype: preset\n---\n");
  auto both = session_.Execute(ctx_, v1_, "decks/a.md", std::string("presets/P.md"));
  ASSERT_FALSE(both);
  EXPECT_TRUE(base::Is(both.error(), ErrTwoScopes()));
  // The scope check comes before ids are assigned. The unnumbered card in the deck would have
  // caused a write had Execute got that far.
  EXPECT_TRUE(vault_.Writes().empty());
  // An empty preset path is still a preset: a deck beside it is refused too.
  EXPECT_FALSE(session_.Execute(ctx_, v1_, "decks/a.md", std::string("")));
  EXPECT_TRUE(vault_.Writes().empty());

  // The preset exists but no deck links to it, so nothing due or new is admitted and a preset
  // session turns that into an error.
  auto unused = session_.Execute(ctx_, v1_, "", std::string("presets/P.md"));
  ASSERT_FALSE(unused);
  EXPECT_TRUE(base::Is(unused.error(), budgets::ErrNothingToday()));
  EXPECT_EQ(unused.error().Message(),
            "this preset schedules nothing today: no deck of this vault is scheduled by it");

  const Vault unindexed{VaultID("unindexed"), "U", "/u"};
  auto none = session_.Execute(ctx_, unindexed, "", std::nullopt);
  ASSERT_FALSE(none);
  EXPECT_TRUE(base::Is(none.error(), reviewcards::ErrNotIndexed()));
}

TEST_F(SessionTest, ReadsTheLogThePresetsAndTheClockOnce) {
  vault_.Put("decks/a.md", Deck({"aaaaaaaaaa", "bbbbbbbbbb"}));
  vault_.Put("presets/P.md", "---\ntype: preset\n---\n");
  vault_.SetLinks("decks/a.md", {PresetLink("presets/P.md")});
  // One answered card and one new card, so the log, the schedules and the budgets all have
  // something to work on.
  Answer("x1", "aaaaaaaaaa", kNow.Add(-hours(72)));
  schedules_.Logs = &logs_counted_;
  auto got = session_.Execute(ctx_, v1_, "", std::nullopt);
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ(logs_counted_.opens, 1);
  EXPECT_EQ(counting_presets_.opens, 1);
  // The session's own moment is taken once; the preset reader stamps the
  // stop reasons of each note it reads with a reading of its own clock,
  // which none of the session's decisions use.
  EXPECT_EQ(clock_.reads.load(), 1);
  EXPECT_EQ(got->Cards.size(), 2u);
}

TEST_F(SessionTest, DueEarliestFirstThenNewInListOrder) {
  // Deck order: c1 c2 c3 c4 c5 c6. c4 and c2 were answered "again" at one
  // moment, so they fall due together and keep the list order; c5 is due
  // earlier than both; c6 was answered "easy" today and is not due.
  vault_.Put("decks/a.md", Deck({"c1cccccccc", "c2cccccccc", "c3cccccccc", "c4cccccccc", "c5cccccccc", "c6cccccccc"}));
  const base::Time t = kNow.Add(-hours(48));
  Answer("x1", "c4cccccccc", t, review::Rating::kAgain);
  Answer("x2", "c2cccccccc", t, review::Rating::kAgain);
  // An hour earlier than the other two, so c5 leads the queue although it stands after both in the
  // deck.
  Answer("x3", "c5cccccccc", t.Add(-hours(1)), review::Rating::kAgain);
  Answer("x4", "c6cccccccc", kNow.Add(-hours(1)), review::Rating::kEasy);
  Answer("bad", "", kNow, review::Rating::kGood);  // unreadable: no card
  logs_.Put("v1", "01B", "not a line\n");
  auto got = session_.Execute(ctx_, v1_, "", std::nullopt);
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ(Order(*got), (std::vector<std::string>{"c5cccccccc", "c2cccccccc", "c4cccccccc", "c1cccccccc",
                                                    "c3cccccccc"}));
  // Three due cards fill places 0 to 2, so place 3 is the first new one.
  EXPECT_FALSE(got->Cards[0].Schedule.IsNew());
  EXPECT_TRUE(got->Cards[3].Schedule.IsNew());
  EXPECT_GE(got->Skipped, 1);
}

TEST_F(SessionTest, CardsInTheirLearningStepsWaitBehindTheNewOnes) {
  // g1 was answered good 22 s ago (its button said 10m), g2 again 30 s ago
  // (1m): both fall due today but later than now. d1 has been due for a day.
  vault_.Put("decks/a.md", Deck({"g1gggggggg", "n1nnnnnnnn", "g2gggggggg", "d1dddddddd", "n2nnnnnnnn"}));
  Answer("x1", "d1dddddddd", kNow.Add(-hours(72)), review::Rating::kAgain);
  Answer("x2", "g2gggggggg", kNow.Add(-std::chrono::seconds(30)), review::Rating::kAgain);
  Answer("x3", "g1gggggggg", kNow.Add(-std::chrono::seconds(22)), review::Rating::kGood);
  auto got = session_.Execute(ctx_, v1_, "", std::nullopt);
  ASSERT_TRUE(got) << got.error().Message();
  // g2 falls due at now + 30 s (1m less 30 s) and g1 at now + 9m38s (10m less 22 s). QueueCards
  // holds both back, lets d1 and the new cards go first, then appends the two in due order.
  EXPECT_EQ(Order(*got), (std::vector<std::string>{"d1dddddddd", "n1nnnnnnnn", "n2nnnnnnnn", "g2gggggggg",
                                                    "g1gggggggg"}));
  EXPECT_GT(got->Cards[4].Schedule.Due, kNow);
  EXPECT_LE(got->Cards[4].Schedule.Due, kNow.Add(std::chrono::minutes(10)));
}

TEST_F(SessionTest, IDsThatAreNoneAreReplacedAndSaidAndUnnumberedCardsAreNotAsked) {
  // One id in upper case, one card without any: both get ids, and the first
  // is said to be renumbered, once.
  std::string deck = Deck({"c1cccccccc"});
  deck += "## f2 ^C2CCCCCCCC\n\n[[Vocabulary]]\n\n### Front\n\nf\n\n### Back\n\nb\n\n";
  deck += "## f3\n\n[[Vocabulary]]\n\n### Front\n\nf\n\n### Back\n\nb\n\n";
  vault_.Put("decks/a.md", deck);
  auto first = session_.Execute(ctx_, v1_, "", std::nullopt);
  ASSERT_TRUE(first) << first.error().Message();
  // The count is 1, not 2: f3 received a first id, and only the replaced upper-case one is
  // reported.
  EXPECT_EQ(first->Renumbered, (std::vector<reviewcards::RenumberedDeck>{{"decks/a.md", 1}}));
  EXPECT_EQ(first->Cards.size(), 3u);
  for (const auto& c : first->Cards) EXPECT_TRUE(reviewcards::HasCardID(c.Card)) << c.Card.ID.Card;
  // The first session wrote the ids into the deck, so the second finds nothing to replace.
  auto second = session_.Execute(ctx_, v1_, "", std::nullopt);
  ASSERT_TRUE(second);
  EXPECT_TRUE(second->Renumbered.empty());

  // A deck that cannot be written keeps its unnumbered card out of the queue.
  vault_.Put("decks/b.md", Deck({"b1bbbbbbbb", ""}));
  // Changes the deck between the session's read and its write, so the write no longer matches what
  // was read and is refused.
  vault_.BeforeWrite([&](const std::string& path) {
    if (path == "decks/b.md") vault_.Put(path, Deck({"b1bbbbbbbb", ""}) + "edited elsewhere\n");
  });
  auto refused = session_.Execute(ctx_, v1_, "decks/b.md", std::nullopt);
  ASSERT_TRUE(refused) << refused.error().Message();
  // An unwritable deck is reported in the queue and does not fail the session; its numbered card
  // is still asked.
  EXPECT_EQ(refused->Unwritten, (std::vector<std::string>{"decks/b.md"}));
  EXPECT_EQ(Order(*refused), (std::vector<std::string>{"b1bbbbbbbb"}));
}

TEST_F(SessionTest, ScopesAndBudgets) {
  vault_.Put("decks/a.md", Deck({"a1aaaaaaaa", "a2aaaaaaaa", "a3aaaaaaaa"}));
  vault_.Put("decks/b.md", Deck({"b1bbbbbbbb", "b2bbbbbbbb"}));
  vault_.Put("decks/c.md", Deck({"c1cccccccc"}));
  vault_.Put("presets/Two.md", "---\ntype: preset\ngoal: retention\nnew_a_day: 2\n---\n");
  // A load of zero on all seven weekdays pauses the preset whatever day kNow falls on.
  vault_.Put("presets/Paused.md",
             "---\ntype: preset\nload: {sun: 0, mon: 0, tue: 0, wed: 0, thu: 0, fri: 0, sat: 0}\n---\n");
  vault_.SetLinks("decks/a.md", {PresetLink("presets/Two.md")});
  vault_.SetLinks("decks/b.md", {PresetLink("presets/Two.md")});
  vault_.SetLinks("decks/c.md", {PresetLink("presets/Paused.md")});

  // The whole vault: the two new cards Two allows, none of the paused deck.
  auto all = session_.Execute(ctx_, v1_, "", std::nullopt);
  ASSERT_TRUE(all) << all.error().Message();
  // Decks a and b share one allowance of 2 for their five new cards; it is not 2 for each deck.
  ASSERT_EQ(all->Cards.size(), 2u);
  std::map<std::string, std::vector<std::string>> by_deck;
  for (const auto& q : all->Cards) by_deck[q.Card.Deck].push_back(q.Card.ID.Card);

  // The budgets are spent over the whole vault before the scope applies:
  // a deck session gets exactly its part of the whole, an empty part
  // without error.
  for (const std::string deck : {"decks/a.md", "decks/b.md", "decks/c.md"}) {
    SCOPED_TRACE(deck);
    auto got = session_.Execute(ctx_, v1_, deck, std::nullopt);
    ASSERT_TRUE(got) << got.error().Message();
    // For a deck with no part in the whole, such as the paused one, operator[] creates an empty
    // list, which is the expected order.
    EXPECT_EQ(Order(*got), by_deck[deck]);
  }

  struct Case {
    std::string preset;
    size_t cards;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"presets/Two.md", 2, ""},
      {"presets/Paused.md", 0, "this preset schedules nothing today: it is paused"},
      {"", 0, "this preset schedules nothing today: no deck of this vault is scheduled by it"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.preset);
    // A string passed here always makes the optional present, so the case with "" is a session
    // over the defaults and not over the whole vault. It finds nothing because all three decks
    // link to a preset.
    auto got = session_.Execute(ctx_, v1_, "", c.preset);
    if (!c.error.empty()) {
      ASSERT_FALSE(got);
      EXPECT_TRUE(base::Is(got.error(), budgets::ErrNothingToday()));
      EXPECT_EQ(got.error().Message(), c.error);
      continue;
    }
    ASSERT_TRUE(got) << got.error().Message();
    EXPECT_EQ(got->Cards.size(), c.cards);
  }

  // Once today's two are answered (and not due again today), Two's budget is spent.
  Answer("x1", all->Cards[0].Card.ID.Card, kNow.Add(-hours(1)), review::Rating::kEasy);
  // Easy puts the card past today. A good answer would bring it back in ten minutes as a card due
  // today, and the preset session would then have something to ask.
  Answer("x2", all->Cards[1].Card.ID.Card, kNow.Add(-hours(1)), review::Rating::kEasy);
  auto spent = session_.Execute(ctx_, v1_, "", std::string("presets/Two.md"));
  ASSERT_FALSE(spent);
  EXPECT_EQ(spent.error().Message(), "this preset schedules nothing today: daily budget spent");
  auto deck_spent = session_.Execute(ctx_, v1_, "decks/a.md", std::nullopt);
  // The same spent budget that fails a preset session gives a deck session an empty queue.
  ASSERT_TRUE(deck_spent) << deck_spent.error().Message();
  EXPECT_TRUE(deck_spent->Cards.empty());
}

TEST_F(SessionTest, AnEmptyPresetPathAsksTheDecksWithoutAPreset) {
  vault_.Put("decks/a.md", Deck({"a1aaaaaaaa"}));
  vault_.Put("decks/b.md", Deck({"b1bbbbbbbb"}));
  vault_.Put("presets/P.md", "---\ntype: preset\n---\n");
  vault_.SetLinks("decks/a.md", {PresetLink("presets/P.md")});
  // A present but empty path selects b.md, the one deck without a preset link; std::nullopt would
  // have asked both decks.
  auto got = session_.Execute(ctx_, v1_, "", std::string(""));
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ(Order(*got), (std::vector<std::string>{"b1bbbbbbbb"}));
}

TEST_F(SessionTest, IntervalsAreTheSchedulersWithoutEvenLoad) {
  vault_.Put("decks/a.md", Deck({"a1aaaaaaaa", "a2aaaaaaaa"}));
  vault_.Put("presets/Flat.md", "---\ntype: preset\neven_load: false\n---\n");
  vault_.SetLinks("decks/a.md", {PresetLink("presets/Flat.md")});
  Answer("x1", "a1aaaaaaaa", kNow.Add(-hours(24 * 10)));
  Answer("x2", "a1aaaaaaaa", kNow.Add(-hours(24 * 6)), review::Rating::kHard);
  auto got = session_.Execute(ctx_, v1_, "", std::nullopt);
  ASSERT_TRUE(got) << got.error().Message();
  ASSERT_EQ(got->Cards.size(), 2u);
  for (const QueuedReviewCard& q : got->Cards) {
    SCOPED_TRACE(q.Card.ID.Card);
    ASSERT_TRUE(q.Ahead.has_value());
    for (int r = 1; r <= 4; ++r) {
      // With even load off, the due time is the scheduler's own, so the expected interval needs no
      // placement step. Ratings run from 1 to 4 and their slots from 0 to 3.
      const review::Schedule next = fsrs_.Next(q.Schedule, kNow, static_cast<review::Rating>(r));
      EXPECT_EQ((*q.Ahead)[r - 1], next.Due.Sub(kNow)) << "rating " << r;
    }
  }
  // The new card's intervals start from a zero schedule.
  EXPECT_TRUE(got->Cards[1].Schedule.IsNew());
  EXPECT_FALSE(got->Cards[0].Schedule.IsNew());
}

TEST_F(SessionTest, EvenLoadPlacesAgainstEveryScheduledCard) {
  // Many cards due on a few days around the interval "easy" would give:
  // the placed days must follow the placement rule against that load.
  std::vector<std::string> ids;
  // Pads to ten characters, the length of the other ids: 7 becomes "e000000007" and 12 becomes
  // "e000000012".
  for (int i = 0; i < 40; ++i) ids.push_back("e" + std::string(9 - std::to_string(i).size(), '0') + std::to_string(i));
  vault_.Put("decks/a.md", Deck(ids));
  // Starts at 1 so that ids[0] stays new. The remainder spreads the other 39 answers over one to
  // five days ago, for example i = 1 at two days and i = 5 at one day.
  for (int i = 1; i < 40; ++i) {
    Answer("y" + std::to_string(i), ids[i], kNow.Add(-hours(24 * (i % 5 + 1))), review::Rating::kEasy);
  }
  auto got = session_.Execute(ctx_, v1_, "", std::nullopt);
  ASSERT_TRUE(got) << got.error().Message();
  ASSERT_FALSE(got->Cards.empty());
  // New cards come after the due ones, and no card here waits for later today, so the last entry
  // is the unanswered card.
  const QueuedReviewCard& fresh = got->Cards.back();
  ASSERT_TRUE(fresh.Schedule.IsNew());
  auto log = flashcards::Log{logs_}.Read(ctx_, v1_);
  ASSERT_TRUE(log);
  auto assignment = schedules_.GetAssignment(ctx_, v1_);
  ASSERT_TRUE(assignment);
  const review::Schedules all = schedules_.GetSchedulesCached(ctx_, v1_, *log, *assignment);
  // Rebuilt as Execute builds it, from all schedules and not just the queued cards, since cards
  // that are not asked today still weigh on the days ahead.
  review::DueByDay table(Utc());
  for (const auto& [id, s] : all) table.Add(s.Due);
  const review::Preset defaults = review::Defaults();
  bool moved = false;
  for (int r = 1; r <= 4; ++r) {
    const base::Time due = fsrs_.Next({}, kNow, static_cast<review::Rating>(r)).Due;
    const base::Time placed = review::ComputeDueDay(defaults, &table, kNow, due);
    EXPECT_EQ((*fresh.Ahead)[r - 1], placed.Sub(kNow)) << "rating " << r;
    // The load must matter here, or the check above proves nothing.
    const review::DueByDay empty(Utc());
    // One rating that lands elsewhere than it would with an empty table is enough; short steps
    // need not move.
    moved = moved || placed != review::ComputeDueDay(defaults, &empty, kNow, due);
  }
  EXPECT_TRUE(moved);
}

std::string ReadAll(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The intervals against ts-fsrs itself: histories it scheduled, and the due
// time it gives each rating at a moment when every card is due.
TEST_F(SessionTest, IntervalsAgreeWithTsFsrs) {
  const std::string modules = std::string(QUORL_SOURCE_DIR) + "/third_party/fsrs-node/node_modules";
  // Without the node modules the comparison cannot run, so the test is skipped rather than failed.
  if (!std::filesystem::exists(modules + "/ts-fsrs")) GTEST_SKIP() << "third_party/fsrs-node is missing: run scripts/setup";
  // The process id keeps test runs going on at the same time out of each other's output.
  const std::filesystem::path out =
      std::filesystem::path(QUORL_BINARY_DIR) / ("session_intervals." + std::to_string(::getpid()));
  const std::string command = "node '" + std::string(QUORL_SOURCE_DIR) +
                              "/plugins/views-flashcards-studio/backend/usecase/session/testdata/session_intervals.cjs' '" +
                              modules + "' '" + out.string() + "' 50 20261228";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  const std::string log = ReadAll(out / "log.jsonl");
  const int64_t now_ms = std::stoll(ReadAll(out / "now.txt"));
  std::map<std::string, std::array<int64_t, 4>> expected;
  {
    std::istringstream lines(ReadAll(out / "expected.txt"));
    std::string card;
    std::array<int64_t, 4> ms{};
    while (lines >> card >> ms[0] >> ms[1] >> ms[2] >> ms[3]) expected[card] = ms;
  }
  // Everything needed is in memory by now, so the directory goes before the checks that could end
  // the test early.
  std::filesystem::remove_all(out);
  ASSERT_EQ(expected.size(), 50u);

  std::vector<std::string> ids;
  for (const auto& [card, ms] : expected) ids.push_back(card);
  vault_.Put("decks/a.md", Deck(ids));
  // Lets all 50 cards through: the review limit is far above 50, no new cards are allowed, and
  // even load is off so the due times are not shifted away from those of ts-fsrs.
  vault_.Put("presets/All.md",
             "---\ntype: preset\ngoal: retention\nnew_a_day: 0\nreviews_a_day: 9999\neven_load: false\n---\n");
  vault_.SetLinks("decks/a.md", {PresetLink("presets/All.md")});
  logs_.Put("v1", "01A", log);
  base::testing::FakeClock at{base::Time::FromUnixMillis(now_ms)};
  // The expected intervals are measured from the script's moment, so the session must take that
  // one as now instead of kNow.
  session_.Now = &at;
  auto got = session_.Execute(ctx_, v1_, "", std::nullopt);
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ(got->Skipped, 0);
  ASSERT_EQ(got->Cards.size(), 50u);
  for (const QueuedReviewCard& q : got->Cards) {
    SCOPED_TRACE(q.Card.ID.Card);
    EXPECT_FALSE(q.Schedule.IsNew());
    ASSERT_TRUE(q.Ahead.has_value());
    for (int r = 0; r < 4; ++r) {
      // Here r is the slot itself, from 0 to 3, so the rating named in a failure is r + 1.
      EXPECT_EQ((*q.Ahead)[r], std::chrono::milliseconds(expected.at(q.Card.ID.Card)[r])) << "rating " << r + 1;
    }
  }
}

}  // namespace
}  // namespace quorl::plugins::views_flashcards_studio::usecase::session
