/*
 * Checks the due-card and review counts over an in-memory vault, the sharing of a count between
 * callers, and the encoding of the remembered tallies. The fixture builds one graph of vault,
 * answer logs, schedules and presets under a fake clock, and its tests put in decks and answers
 * before they call a use case. The logs and stores are lent by pointer, so a test can alter them
 * between two calls and see what the next call makes of it. The sharing test works without the
 * fixture and steers two threads with atomics, so that their order is fixed.
 */
#include "views-flashcards-studio/backend/usecase/counts/counts.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "base/testing/eventually.h"
#include "base/testing/fake_clock.h"
#include "views-flashcards-studio/backend/ports/testing/fakes.h"
#include "views-flashcards-studio/backend/ports/testing/vault.h"

namespace quorl::plugins::views_flashcards_studio::usecase::counts {
namespace {

using ports::testing::MemoryLogStores;
using ports::testing::MemoryNotes;
using ports::testing::MemoryScheduleStore;
using ports::testing::MemoryVault;
using shared::note::domain::ResolvedLink;
using shared::note::domain::VaultID;
using std::chrono::hours;

const base::Time kWednesdayNoon = base::Time::FromUnixMillis(1741176000000);  // Wednesday 2025-03-05 12:00 UTC

// The model has a single template, Forward, so each card of a deck gives exactly one review card.
// The counts below rest on this: a deck of three ids is expected to hold three review cards.
constexpr std::string_view kModel =
    "---\ntype: card-model\nfields: [Front, Back]\n---\n"
    "## Forward\n\n### Front\n\n{{Front}}\n\n### Back\n\n{{Back}}\n";

// Each id follows the caret in a card's heading, and the same id names the card in Answer. The
// Vocabulary link leads to the model that the fixture puts in the vault.
std::string Deck(const std::vector<std::string>& ids) {
  std::string fixed = "---\ntype: deck\n---\n";
  for (const auto& id : ids) fixed += "## f ^" + id + "\n\n[[Vocabulary]]\n\n### Front\n\nf\n\n### Back\n\nb\n\n";
  return fixed;
}

review::Day Utc() {
  auto zone = review::LocateZone("UTC");
  EXPECT_TRUE(zone);
  // A function that returns a value cannot use ASSERT_TRUE, so a missing zone is recorded as a
  // failure and a null zone is returned in place of dereferencing an empty result.
  return review::Day{hours(4), zone ? *zone : nullptr};
}

ResolvedLink PresetLink(std::string_view to) {
  ResolvedLink l;
  l.Target.Scheme = "name";
  l.Target.Value = std::string(to);
  l.Type = "preset";
  l.To = std::string(to);
  return l;
}

// Member order matters, since members are initialized from top to bottom: config_ takes addresses
// inside vault_, read_ is built from config_, reader_ from read_, and presets_ needs both vault_
// and clock_. Moving one above what it uses would hand it an object not yet constructed.
class CountsTest : public ::testing::Test {
 protected:
  CountsTest() {
    vault_.Put("models/Vocabulary.md", std::string(kModel));
    list_.Readers = &vault_.readers();
    list_.Types = &vault_.types();
    list_.Index = &index_;
    list_.Read = &reader_;
    list_.Cache = &cache_;
    schedules_.Logs = &logs_;
    schedules_.Cache = &schedule_cache_;
    schedules_.Scheduler = &fsrs_;
    schedules_.Day = Utc();
    // list_ is copied here and into due_, so its pointers have to be set above. A field of list_
    // set later would not reach the copies.
    schedules_.ReviewCards = list_;
    schedules_.Presets = &presets_;
    due_.ReviewCards = list_;
    due_.Schedules = &schedules_;
    due_.Presets = &presets_;
    due_.Types = &vault_.types();
    due_.Logs = &logs_;
    due_.Day = Utc();
    due_.Now = &clock_;
    reviews_.Logs = &logs_;
    reviews_.Cache = &days_;
    // Collects reports as "context: message", so that a test can check what was reported and how
    // often.
    reviews_.Report = [this](std::string_view context, const base::Error& err) {
      reports_.push_back(std::string(context) + ": " + err.Message());
    };
    reviews_.Schedules = &schedules_;
    reviews_.Day = Utc();
    reviews_.Now = &clock_;
  }

  cards::Config MakeConfig() {
    cards::Config c;
    c.Readers = &vault_.readers();
    c.Links = &vault_.links();
    return c;
  }

  // Appends one answer to a run by putting back its old bytes with the new record after them. A
  // second call for the same run therefore grows it, which is how a test makes a remembered tally
  // stale. Each answer takes 6 seconds, and its id should be new, because answers with a known id
  // count once.
  void Answer(const std::string& run, const std::string& id, const std::string& card, base::Time at,
              review::Rating rating = review::Rating::kGood) {
    logs_.Put("v1", run,
              logs_.Bytes("v1", run) + review::Write(id, {card, "Forward"}, at, rating, std::chrono::seconds(6), ""));
  }

  base::Context ctx_ = base::Context::Background();
  Vault v1_{VaultID("v1"), "Vault", "/v"};
  MemoryVault vault_;
  cards::Config config_ = MakeConfig();
  cards::Read read_{config_};
  reviewcards::CardsReader reader_{read_};
  MemoryNotes index_;
  reviewcards::ReviewCardCache cache_;
  reviewcards::ListReviewCards list_;
  MemoryLogStores logs_;
  MemoryScheduleStore schedule_cache_, days_;
  base::testing::FakeClock clock_{kWednesdayNoon};
  schedules::NotePresets presets_{schedules::PresetConfig{&vault_.readers(), &vault_.links(), Utc(), &clock_}};
  review::FSRS fsrs_ = review::NewFSRS();
  schedules::Schedules schedules_;
  CountCardsDue due_;
  CountReviews reviews_;
  std::vector<std::string> reports_;
};

TEST_F(CountsTest, AVaultWithoutReviewCards) {
  vault_.Put("presets/A.md", "---\ntype: preset\n---\n");
  // This preset has no deck and a load of zero on all seven days, Wednesday included, so it is
  // expected to be listed with a stop reason while presets/A.md has none.
  vault_.Put("presets/B.md", "---\ntype: preset\nload: {sun: 0, mon: 0, tue: 0, wed: 0, thu: 0, fri: 0, sat: 0}\n---\n");
  vault_.Put("decks/empty.md", "---\ntype: deck\n---\nNo cards yet.\n");
  vault_.SetLinks("decks/empty.md", {PresetLink("presets/A.md")});
  auto got = due_.Execute(ctx_, v1_);
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ(got->ReviewCards, 0);
  EXPECT_EQ(got->Due, 0);
  EXPECT_EQ(got->New, 0);
  // The deck without cards is still listed, with nothing to count.
  ASSERT_EQ(got->Decks.size(), 1u);
  EXPECT_EQ(got->Decks[0].Deck, "decks/empty.md");
  EXPECT_EQ(got->Decks[0].ReviewCards, 0);
  EXPECT_EQ(got->Decks[0].Due, 0);
  EXPECT_EQ(got->Decks[0].New, 0);
  // The only deck links to presets/A.md, so no row for the defaults is expected beside the two
  // presets.
  ASSERT_EQ(got->Presets.size(), 2u);
  EXPECT_EQ(got->Presets[0].Preset, "presets/A.md");
  EXPECT_EQ(got->Presets[0].Decks, 1);
  EXPECT_EQ(got->Presets[0].Stops, review::StopReason::kNone);
  EXPECT_EQ(got->Presets[1].Preset, "presets/B.md");
  EXPECT_EQ(got->Presets[1].Decks, 0);
  EXPECT_NE(got->Presets[1].Stops, review::StopReason::kNone);
  EXPECT_EQ(got->Presets[1].Cards, 0);
}

// Traces four cards. In deck a, aaaaaaaaaa was failed two days ago and is due, bbbbbbbbbb was
// answered an hour ago and counts as answered, and cccccccccc has no answer and is new. Deck b
// adds one more new card, which makes 1 due and 2 new in all.
TEST_F(CountsTest, DueAndNewPerDeckAndPreset) {
  vault_.Put("decks/a.md", Deck({"aaaaaaaaaa", "bbbbbbbbbb", "cccccccccc"}));
  vault_.Put("decks/b.md", Deck({"dddddddddd"}));
  // a: one card answered two days ago (due again now), one answered today.
  Answer("01A", "x1", "aaaaaaaaaa", kWednesdayNoon.Add(-hours(48)), review::Rating::kAgain);
  Answer("01B", "x2", "bbbbbbbbbb", kWednesdayNoon.Add(-hours(1)), review::Rating::kEasy);
  auto got = due_.Execute(ctx_, v1_);
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ(got->ReviewCards, 4);
  ASSERT_EQ(got->Decks.size(), 2u);
  const DeckCardsDue& a = got->Decks[0];
  EXPECT_EQ(a.Deck, "decks/a.md");
  EXPECT_EQ(a.ReviewCards, 3);
  EXPECT_EQ(a.Unbegun, 1);
  EXPECT_EQ(a.Due, 1);
  EXPECT_EQ(a.New, 1);
  EXPECT_EQ(a.Answered, 1);
  EXPECT_EQ(got->Decks[1].New, 1);
  EXPECT_EQ(got->Due, 1);
  EXPECT_EQ(got->New, 2);
  ASSERT_EQ(got->Presets.size(), 1u);  // every deck under the defaults
  EXPECT_EQ(got->Presets[0].Preset, "");
  EXPECT_EQ(got->Presets[0].Cards, 4);
  EXPECT_EQ(got->Presets[0].Decks, 2);
  EXPECT_EQ(got->Presets[0].Answered, 1);
  // Only today's answer is in the time spent: 6 seconds, not the 12 that both answers took
  // together.
  EXPECT_EQ(got->Presets[0].Took, std::chrono::seconds(6));

  // The context is cancelled before the call, which must then fail with the cancel error and not
  // return partial counts.
  auto [ctx, cancel] = base::WithCancel(ctx_);
  cancel();
  auto cancelled = due_.Execute(ctx, v1_);
  ASSERT_FALSE(cancelled);
  EXPECT_TRUE(base::Is(cancelled.error(), base::ErrCanceled()));
}

TEST_F(CountsTest, ReviewCountsFromTheRunsAndTheirCache) {
  vault_.Put("decks/a.md", Deck({"aaaaaaaaaa", "bbbbbbbbbb"}));
  const base::Time yesterday = kWednesdayNoon.Add(-hours(24));
  Answer("01A", "x1", "aaaaaaaaaa", yesterday, review::Rating::kAgain);
  Answer("01A", "x2", "bbbbbbbbbb", yesterday.Add(hours(1)), review::Rating::kEasy);  // due in days
  Answer("01B", "x3", "aaaaaaaaaa", kWednesdayNoon);
  // A copy of an earlier run: its answers count once.
  logs_.Put("v1", "01C", logs_.Bytes("v1", "01A"));
  auto got = reviews_.Execute(ctx_, v1_);
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ(got->Reviewed, 3);
  EXPECT_EQ(got->Days.at("2025-03-04").Answered, 2);
  EXPECT_EQ(got->Days.at("2025-03-04").Again, 1);
  EXPECT_EQ(got->Days.at("2025-03-05").Answered, 1);
  EXPECT_EQ(got->Streak, 2);
  int64_t due = 0;
  for (const auto& [day, n] : got->Due) {
    EXPECT_GE(day, "2025-03-06");  // nothing of today's review day or before
    due += n;
  }
  EXPECT_GE(due, 1);

  // An unchanged run keeps its remembered tallies, though it is still read.
  const std::string kept = days_.entries["v1"];
  auto cached = DecodeCounts(kept);
  ASSERT_TRUE(cached);
  ASSERT_EQ(cached->size(), 3u);
  (*cached)[0].Days["2025-03-04"].Answered = 40;
  days_.entries["v1"] = EncodeCounts(*cached);
  auto again = reviews_.Execute(ctx_, v1_);
  ASSERT_TRUE(again);
  // The total is exactly 40, so neither 01B nor the copied run 01C adds anything to that day.
  EXPECT_EQ(again->Days.at("2025-03-04").Answered, 40);
  EXPECT_EQ(again->Due, got->Due);  // the files were read for the due counts
  // Rewritten at every call from what was counted.
  EXPECT_EQ(DecodeCounts(days_.entries["v1"])->at(0).Days.at("2025-03-04").Answered, 40);

  // A grown run is tallied again.
  Answer("01A", "x4", "bbbbbbbbbb", yesterday.Add(hours(2)));
  auto grown = reviews_.Execute(ctx_, v1_);
  ASSERT_TRUE(grown);
  // The planted 40 is gone, because the grown run no longer matches its remembered entry. It now
  // holds x1, x2 and x4 for that day, and the copy still adds nothing, which gives 3.
  EXPECT_EQ(grown->Days.at("2025-03-04").Answered, 3);
}

// No deck is in the vault here, so these counts come from the log alone. A failing cache write
// must be reported and must not fail the call.
TEST_F(CountsTest, ReviewDaysAndAFailingCacheWrite) {
  Answer("01A", "x1", "aaaaaaaaaa", kWednesdayNoon.Add(-hours(48)));
  Answer("01A", "x2", "aaaaaaaaaa", kWednesdayNoon.Add(-hours(24)));
  Answer("01A", "x3", "aaaaaaaaaa", kWednesdayNoon);
  days_.WriteFault = base::NewError("disk full");
  const GetReviewDays days{reviews_};
  // Both ends of the range are included, so equal ends give one day. The range narrows only Days:
  // Reviewed and Streak still cover the three answers on three successive days.
  auto got = days.Execute(ctx_, v1_, "2025-03-04", "2025-03-04");
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ(got->Days.size(), 1u);
  EXPECT_TRUE(got->Days.contains("2025-03-04"));
  EXPECT_EQ(got->Reviewed, 3);
  EXPECT_EQ(got->Streak, 3);
  EXPECT_EQ(reports_, (std::vector<std::string>{"keep the count of reviews of v1: disk full"}));
  // An empty end leaves the range open, which gives 2025-03-04 and 2025-03-05.
  auto open = days.Execute(ctx_, v1_, "2025-03-04", "");
  ASSERT_TRUE(open);
  EXPECT_EQ(open->Days.size(), 2u);
}

// A count held until let go, saying when it runs.
struct HeldCount {
  std::atomic<bool> running{false}, go{false};
  base::Result<CardsDue> result;
  base::Result<CardsDue> operator()() {
    // Set from inside the count, so whoever sees it true knows that Share has already started this
    // count.
    running = true;
    while (!go) std::this_thread::yield();
    return result;
  }
};

CardsDue DueOf(int64_t due) {
  CardsDue out;
  out.Due = due;
  return out;
}

// A second count of a vault asked while one runs takes that count's result,
// unless a change came between them (one the plugin heard of, or answer
// logs grown without it) or the other vault is asked; a waiter whose call
// ends stops waiting, and one whose shared count failed counts.
TEST(CountsUnderWayTest, ACountAskedWhileOneRunsTakesItsResultUnlessAChangeCameBetween) {
  enum class Between { kNothing, kAnswer, kCacheWrite, kOtherVault, kLogsGrew, kFailure, kCallEnds };
  for (Between between : {Between::kNothing, Between::kAnswer, Between::kCacheWrite, Between::kOtherVault,
                          Between::kLogsGrew, Between::kFailure, Between::kCallEnds}) {
    // The trace prints the position of the case in the enum, counted from 0: a failure marked 5 is
    // kFailure.
    SCOPED_TRACE(static_cast<int>(between));
    CountsUnderWay under_way;
    HeldCount first;
    first.result = between == Between::kFailure ? base::Result<CardsDue>(base::Fail(base::NewError("canceled")))
                                                : base::Result<CardsDue>(DueOf(7));
    const base::Context background = base::Context::Background();
    // The first count goes by reference, because its atomics cannot be copied and the test must
    // see and set those same flags.
    std::jthread owner([&] { (void)under_way.Share(background, 3, "v1", "run1 10", std::ref(first)); });
    // The second call may start only once the first count runs, or it could become the one that
    // counts for both.
    ASSERT_TRUE(base::testing::Eventually([&] { return first.running.load(); }));
    if (between == Between::kAnswer) under_way.Changed();
    const uint64_t epoch = between == Between::kCacheWrite ? 4 : 3;
    const std::string vault = between == Between::kOtherVault ? "v2" : "v1";
    const std::string logs = between == Between::kLogsGrew ? "run1 42" : "run1 10";
    auto [ctx, cancel] = base::WithCancel(background);
    // Tells how often the second caller ran its own count, so a shared result can be told from one
    // it counted itself.
    std::atomic<int> own{0};
    std::optional<base::Result<CardsDue>> got;
    std::jthread second([&, ctx = ctx] {
      got = under_way.Share(ctx, epoch, vault, logs, [&]() -> base::Result<CardsDue> {
        ++own;
        return DueOf(99);
      });
    });
    // A failure is unknown until the first count ends, so that case waits like the plain one and
    // counts for itself only afterwards.
    const bool waits = between == Between::kNothing || between == Between::kFailure || between == Between::kCallEnds;
    if (waits) {
      // Letting the first count go before the second caller waits could end it too early, and the
      // second would then count for itself and get 99 where 7 is expected.
      ASSERT_TRUE(base::testing::Eventually([&] { return under_way.Waiting() == 1; }));
    } else {
      // Joined while the first count is still held, which proves that these cases do not wait for
      // it.
      second.join();
    }
    if (between == Between::kCallEnds) {
      cancel();
      second.join();
      ASSERT_TRUE(got);
      EXPECT_FALSE(*got) << "while the count it waited for still runs";
      // The owner thread is joined when it goes out of scope, so the held count must be let go
      // first or that join would never return.
      first.go = true;
      continue;
    }
    first.go = true;
    owner.join();
    // The cases that did not wait were joined above, and joining a thread twice throws.
    if (second.joinable()) second.join();
    ASSERT_TRUE(got && *got);
    const bool shared = between == Between::kNothing;
    EXPECT_EQ((*got)->Due, shared ? 7 : 99);
    EXPECT_EQ(own.load(), shared ? 0 : 1);
    EXPECT_EQ(under_way.Waiting(), 0);
  }
}

// A round trip must give back the same run. An older version, cut-off JSON and a field of the
// wrong type each give no cache, whereas a current version with no runs is a valid, empty one.
TEST(CountsCacheTest, OtherVersionsAndGarbageAreNoCache) {
  RunCache r{"01A", 120, {{"2025-03-04", review::Tally{2, 1, 0, 1, 0}}}, {"x1", "x2"}};
  EXPECT_EQ(DecodeCounts(EncodeCounts({r})), (std::vector<RunCache>{r}));
  EXPECT_FALSE(DecodeCounts("{\"v\":1,\"runs\":[]}"));
  EXPECT_FALSE(DecodeCounts("{\"v\":2"));
  EXPECT_FALSE(DecodeCounts("{\"v\":2,\"runs\":[{\"name\":3}]}"));
  EXPECT_EQ(DecodeCounts("{\"v\":2,\"runs\":[]}")->size(), 0u);
}

}  // namespace
}  // namespace quorl::plugins::views_flashcards_studio::usecase::counts
