// The review-session methods over in-memory ports: the run a session opens,
// the answers it takes, and the failed calls the view receives.
#include "views-flashcards-studio/backend/service/review/review.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "base/testing/fake_clock.h"
#include "views-flashcards-studio/backend/domain/format/testing/dump.h"
#include "views-flashcards-studio/backend/domain/format/testing/fixtures.h"
#include "views-flashcards-studio/backend/ports/testing/fixture.h"
#include "views-flashcards-studio/backend/ports/testing/fakes.h"
#include "views-flashcards-studio/backend/ports/testing/ticker.h"
#include "views-flashcards-studio/backend/ports/testing/vault.h"

namespace quorl::plugins::views_flashcards_studio::service::review {
namespace {

using namespace usecase;
using ports::testing::MemoryLogStores;
using ports::testing::MemoryNotes;
using ports::testing::MemoryScheduleStore;
using ports::testing::MemoryVault;
using shared::note::domain::Vault;
using shared::note::domain::VaultID;
namespace reviewwire = wire::reviewwire;
namespace server = plugin::sdk::server;

// One template named Forward, which is the name the tests pass when they record an answer. Its two
// fields match the Front and Back headings of the deck's cards.
constexpr std::string_view kModel =
    "---\ntype: card-model\nfields: [Front, Back]\n---\n"
    "## Forward\n\n### Front\n\n{{Front}}\n\n### Back\n\n{{Back}}\n";
// Two cards, whose ids are the marks after ^ in their headings. Neither has an answer in the log,
// so a first session queues both, in this order.
constexpr std::string_view kDeck =
    "---\ntype: deck\n---\n"
    "## one ^aaaaaaaaaa\n\n[[Vocabulary]]\n\n### Front\n\nf1\n\n### Back\n\nb1\n\n"
    "## two ^bbbbbbbbbb\n\n[[Vocabulary]]\n\n### Front\n\nf2\n\n### Back\n\nb2\n";

// Wires a real use-case set, run registry and handler over in-memory stores, so a test can make a
// call and then look into the log, the cache or the registry directly. The vault is known as "v1"
// throughout.
class ReviewHandlerTest : public ::testing::Test {
 protected:
  // What the vault holds: two cards of one deck, or the review fixture's
  // decks, presets and answer logs.
  enum class Holds { kTwoCards, kFixtureVault };
  explicit ReviewHandlerTest(Holds holds = Holds::kTwoCards) {
    if (holds == Holds::kFixtureVault) {
      // The fixture's answer logs go into logs_ under "v1", the id of v1_, so that they are found
      // as that vault's history.
      ports::testing::LoadVaultFolder(domain::format::testing::Fixtures() / "flashcards-vault", vault_, &logs_, "v1");
    } else {
      vault_.Put("models/Vocabulary.md", std::string(kModel));
      vault_.Put("decks/a.md", std::string(kDeck));
    }
    // A constructor cannot use the ASSERT macros, which return from the function. The check
    // therefore only records a failure, and the day below takes a null zone in place of reading a
    // missing one.
    auto zone = domain::review::LocateZone("UTC");
    EXPECT_TRUE(zone);
    config_.Readers = &vault_.readers();
    config_.Types = &vault_.types();
    config_.Notes = &index_;
    config_.Cards = &reader_;
    // Each writer is built from cards_ and the index updater passed in, so cards_ must stay alive
    // as long as flash_ may ask for one.
    config_.NewDeckWriter = [this](ports::IndexUpdater index) -> std::unique_ptr<const reviewcards::DeckWriter> {
      return std::make_unique<usecases::OwnedDeckWriter>(cards::NewDeckWriter(cards_, std::move(index)));
    };
    config_.Logs = &logs_;
    config_.Schedules = &schedules_;
    config_.DayCounts = &days_;
    config_.Day = domain::review::Day{std::chrono::hours(4), zone ? *zone : nullptr};
    config_.Now = &clock_;
    config_.Entropy = &entropy_;
    // The presets are built from the updater and day handed in, not from config_, so they agree
    // with the set they are made for.
    flash_ = std::make_unique<usecases::Current>(config_, [this](ports::IndexUpdater index,
                                                                 const domain::review::Day& day) {
      usecases::PresetSet set;
      set.Save = presets::Save{&vault_.readers(), &vault_.writers(), std::move(index)};
      set.Reads = std::make_unique<schedules::NotePresets>(
          schedules::PresetConfig{&vault_.readers(), &vault_.links(), day, &clock_});
      return set;
    });
    // Knows "v1" alone: any other id, even the empty one, is refused as not_found. Tests that need
    // a shown vault or streams build their own handler.
    handler_ = std::make_unique<ReviewHandler>(
        [this](const base::Context&, const std::string& id) -> base::Result<Vault> {
          if (id == "v1") return v1_;
          return base::Fail(server::NewAPIError("not_found", "the vault is not on the list"));
        },
        *flash_, runs_, clock_, neighborhood_);
  }

  // Runs while the members are being initialised, so it may touch only those declared before
  // cards_: here vault_ and entropy_. It makes its own clock, and moving clock_ does not affect
  // it.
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

  // Returns a value, so it can only use EXPECT. After a failure it hands back an empty response,
  // whose missing cards and run name then fail the caller's checks without reading an absent
  // result.
  reviewwire::StartSessionResponse Start() {
    auto started = handler_->StartSession(ctx_, {"v1", "decks/a.md", std::nullopt});
    EXPECT_TRUE(started) << started.error().Message();
    return started ? *started : reviewwire::StartSessionResponse{};
  }

  // Converts the error as the server would, so tests compare the code the view sees and not an
  // internal error.
  static std::string Code(const base::Error& err) { return server::ToAPIError(err).code(); }

  base::Context ctx_ = base::Context::Background();
  Vault v1_{VaultID("v1"), "Vault", "/v"};
  // The order of the members from here on matters: cards_ points into vault_ and entropy_, read_
  // and reader_ build on cards_, and flash_ and handler_ come after what they borrow. Destruction
  // runs the other way, so the borrowers go first.
  MemoryVault vault_;
  ports::testing::CountingEntropy entropy_;
  cards::Config cards_ = MakeCards();
  cards::Read read_{cards_};
  reviewcards::CardsReader reader_{read_};
  MemoryNotes index_;
  MemoryLogStores logs_;
  MemoryScheduleStore schedules_, days_;
  // Noon UTC on 2025-03-05. With the day's offset of four hours this is well inside that day, so
  // the day tests expect "2025-03-05".
  base::testing::FakeClock clock_{base::Time::FromUnixMillis(1741176000000)};
  usecases::Config config_;
  std::unique_ptr<usecases::Current> flash_;
  flashcards::RunRegistry runs_;
  usecase::neighborhood::Show neighborhood_;  // not asked here
  std::unique_ptr<ReviewHandler> handler_;
};

// Accepts exactly 26 characters of the Crockford alphabet in upper case, which leaves out I, L, O
// and U. It checks the form only, not that the name is known.
bool IsCrockford(const std::string& s) {
  if (s.size() != 26) return false;
  for (char c : s) {
    if (std::string_view("0123456789ABCDEFGHJKMNPQRSTVWXYZ").find(c) == std::string_view::npos) return false;
  }
  return true;
}

TEST_F(ReviewHandlerTest, ASessionOpensARunThatTakesAnswers) {
  const auto started = Start();
  EXPECT_TRUE(IsCrockford(started.Run)) << started.Run;
  // Fatal, because the lines below index into the cards.
  ASSERT_EQ(started.Cards.size(), 2u);
  EXPECT_EQ(started.Cards[0].Front, "f1");
  // Intervals is optional and must be present before it is dereferenced. The next check compares
  // only the order of two intervals, so it holds if the scheduler's exact numbers change.
  ASSERT_TRUE(started.Cards[0].Intervals);
  EXPECT_GT(started.Cards[0].Intervals->Easy, started.Cards[0].Intervals->Again);

  auto answer = handler_->RecordReview(ctx_, {"v1", started.Run, "aaaaaaaaaa", "Forward", "good", 1500});
  ASSERT_TRUE(answer) << answer.error().Message();
  EXPECT_TRUE(IsCrockford(answer->Answer)) << answer->Answer;
  auto undone = handler_->UndoReview(ctx_, {"v1", started.Run, answer->Answer});
  EXPECT_TRUE(undone) << undone.error().Message();
  // The answer and its undo are in the run's log, with the duration given.
  const auto log = flash_->Get()->reviews().Log.Read(ctx_, v1_);
  ASSERT_TRUE(log) << log.error().Message();
  // An undo adds an entry and removes nothing: the first entry is the answer itself, the second
  // names it in Undoes. Code that reads the log must pair them up.
  ASSERT_EQ(log->answers().size(), 2u);
  EXPECT_EQ(log->answers()[0].ID, answer->Answer);
  EXPECT_EQ(log->answers()[0].Took, std::chrono::milliseconds(1500));
  EXPECT_EQ(log->answers()[0].Rating, domain::review::Rating::kGood);
  EXPECT_EQ(log->answers()[1].Undoes, answer->Answer);
}

// Two cards answered once each, with different ratings, so that the total and the tally by rating
// can be told apart.
TEST_F(ReviewHandlerTest, ReviewDaysCountTheAnswersGiven) {
  const auto run = Start().Run;
  ASSERT_TRUE(handler_->RecordReview(ctx_, {"v1", run, "aaaaaaaaaa", "Forward", "again", 0}));
  ASSERT_TRUE(handler_->RecordReview(ctx_, {"v1", run, "bbbbbbbbbb", "Forward", "easy", 0}));
  // Empty bounds are allowed. Both answers fall on the fixed clock's day, so one day comes back.
  auto days = handler_->ListReviewDays(ctx_, {"v1", "", ""});
  ASSERT_TRUE(days) << days.error().Message();
  ASSERT_EQ(days->Days.size(), 1u);
  EXPECT_EQ(days->Days[0].Day, "2025-03-05");
  // One "again" and one "easy" make 1 + 1 = 2 reviewed, and the total over all days is the same 2
  // as there is only this day.
  EXPECT_EQ(days->Days[0].Reviewed, 2);
  EXPECT_EQ(days->Days[0].Again, 1);
  EXPECT_EQ(days->Days[0].Easy, 1);
  EXPECT_EQ(days->Reviewed, 2);
  // Refused by the vault lookup, before any set is loaded or any log read.
  auto stranger = handler_->ListReviewDays(ctx_, {"v9", "", ""});
  ASSERT_FALSE(stranger);
  EXPECT_EQ(Code(stranger.error()), "not_found");
}

// Opening the second session is what closes the first run; nothing ends it explicitly. The same
// answer is then refused under the old name and accepted under the new one, which shows that the
// run decides and not the card.
TEST_F(ReviewHandlerTest, ASecondSessionRefusesTheFirstRunsAnswers) {
  const auto first = Start();
  const auto second = Start();
  ASSERT_NE(first.Run, second.Run);
  auto old = handler_->RecordReview(ctx_, {"v1", first.Run, "aaaaaaaaaa", "Forward", "good", 0});
  ASSERT_FALSE(old);
  const auto api = server::ToAPIError(old.error());
  EXPECT_EQ(api.code(), "not_found");
  // The message names the run asked for, and this exact text reaches the view.
  EXPECT_EQ(api.message(), "no run of that name is open: " + first.Run);
  EXPECT_TRUE(handler_->RecordReview(ctx_, {"v1", second.Run, "aaaaaaaaaa", "Forward", "good", 0}));
  auto undo_old = handler_->UndoReview(ctx_, {"v1", first.Run, "01J00000000000000000000000"});
  ASSERT_FALSE(undo_old);
  EXPECT_EQ(Code(undo_old.error()), "not_found");
}

TEST_F(ReviewHandlerTest, AnAnswerOfAnEarlierRunIsTakenBackThroughTheRunOpenNow) {
  // The view's way once a session opened again (its queue ran out, the deck
  // was read again): the undo goes to the open run and names the answer.
  const auto first = Start();
  ASSERT_EQ(first.Cards.size(), 2u);
  auto answer = handler_->RecordReview(ctx_, {"v1", first.Run, "aaaaaaaaaa", "Forward", "easy", 0});
  ASSERT_TRUE(answer) << answer.error().Message();
  const auto second = Start();
  // The "easy" answer has moved the first card past today, so 2 - 1 = 1 card is left in the queue.
  ASSERT_EQ(second.Cards.size(), 1u);
  auto undone = handler_->UndoReview(ctx_, {"v1", second.Run, answer->Answer});
  ASSERT_TRUE(undone) << undone.error().Message();
  const auto third = Start();
  // With the answer undone the card is queued again, first and as new, so its schedule is worked
  // out from the log without the undone answer.
  ASSERT_EQ(third.Cards.size(), 2u);
  EXPECT_TRUE(third.Cards[0].IsNew);
  EXPECT_EQ(third.Cards[0].CardID, "aaaaaaaaaa");
}

// The accepted words all go to the same card in the same run, which also shows that a card may be
// answered repeatedly.
TEST_F(ReviewHandlerTest, RatingsAreExactWords) {
  const auto run = Start().Run;
  struct Case {
    const char* rating;
    const char* code;  // empty: answered
  };
  // The refused ones differ from a rating by case, by being empty, by giving the number in place
  // of the word, and by a trailing space. Each parses to 0 and is refused by the use case.
  const Case cases[] = {{"again", ""}, {"hard", ""}, {"good", ""}, {"easy", ""},
                        {"Good", "invalid_argument"}, {"", "invalid_argument"}, {"3", "invalid_argument"},
                        {"good ", "invalid_argument"}};
  for (const Case& c : cases) {
    auto got = handler_->RecordReview(ctx_, {"v1", run, "aaaaaaaaaa", "Forward", c.rating, 10});
    // A success is mapped to the empty code, so one comparison covers both kinds of case.
    EXPECT_EQ(got ? "" : Code(got.error()), c.code) << c.rating;
  }
}

// Each case fails at a different step: finding the vault, choosing between deck and preset, and
// reading the index. All of them come before a run is opened.
TEST_F(ReviewHandlerTest, RefusalsOpenNoRun) {
  struct Case {
    const char* what;
    std::string vault;
    std::string deck;
    std::optional<std::string> preset;
    bool unindexed;
    const char* code;
  };
  const Case cases[] = {
      {"unknown vault", "v9", "decks/a.md", std::nullopt, false, "not_found"},
      {"deck and preset", "v1", "decks/a.md", "presets/p.md", false, "invalid_argument"},
      {"not indexed", "v1", "decks/a.md", std::nullopt, true, "failed_precondition"},
  };
  for (const Case& c : cases) {
    // Set for this case only and cleared right after the call, so that a later case is not refused
    // for the wrong reason.
    if (c.unindexed) index_.Missing.insert("v1");
    auto got = handler_->StartSession(ctx_, {c.vault, c.deck, c.preset});
    index_.Missing.clear();
    ASSERT_FALSE(got) << c.what;
    EXPECT_EQ(Code(got.error()), c.code) << c.what;
    // A refused start returns no run name to look for, so the registry is asked with an empty one.
    EXPECT_FALSE(runs_.GetRun("v1", "")) << c.what;
  }
  // The run is open this time, so the refusal concerns the empty answer name: invalid_argument,
  // where a closed run would give not_found.
  auto undo = handler_->UndoReview(ctx_, {"v1", Start().Run, ""});
  ASSERT_FALSE(undo);
  EXPECT_EQ(Code(undo.error()), "invalid_argument");
}

// Reports one fixed state at once, so a count never waits for real indexing. The text goes along
// with every status; the failed vault's count is where the test looks for it.
class StateIndexer final : public usecase::vaultcount::Indexer {
 public:
  explicit StateIndexer(usecase::vaultcount::IndexStatus status) : status_(status) {}
  base::Result<usecase::vaultcount::IndexState> EnsureIndexed(const base::Context&) override {
    return usecase::vaultcount::IndexState{status_, "the disk is gone"};
  }

 private:
  usecase::vaultcount::IndexStatus status_;
};

// Three vaults, one for each index status, show that a vault still indexing or failed gets its own
// event and does not end the stream.
TEST_F(ReviewHandlerTest, WatchCardsDueSummaryThenEveryVault) {
  ports::testing::FakeTicker ticker;
  ports::testing::FakeTickers tickers(ticker);
  Watches watches;
  watches.Tickers = &tickers;
  const Vault indexing{VaultID("v2"), "Two", "/two"}, failed{VaultID("v3"), "Three", "/three"};
  // Captured by reference below and empty at first, so listing succeeds; setting it later makes
  // the same handler's next stream fail.
  base::Error list_fault;
  watches.ListVaults = [&](const base::Context&) -> base::Result<std::vector<Vault>> {
    if (list_fault) return base::Fail(list_fault);
    return std::vector<Vault>{v1_, indexing, failed};
  };
  watches.Indexer = [](const VaultID& id) -> std::unique_ptr<usecase::vaultcount::Indexer> {
    using usecase::vaultcount::IndexStatus;
    return std::make_unique<StateIndexer>(id == "v2"   ? IndexStatus::kIndexing
                                          : id == "v3" ? IndexStatus::kFailed
                                                       : IndexStatus::kIndexed);
  };
  // The fixture's handler has no Watches, and they are fixed at construction, so the stream needs
  // a handler of its own.
  ReviewHandler handler([this](const base::Context&, const std::string&) -> base::Result<Vault> { return v1_; },
                        *flash_, runs_, clock_, neighborhood_, watches);
  std::vector<reviewwire::WatchCardsDueResponse> sent;
  const auto send = [&sent](const reviewwire::WatchCardsDueResponse& e) -> base::Result<void> {
    sent.push_back(e);
    return base::Ok();
  };
  ASSERT_TRUE(handler.WatchCardsDue(ctx_, send));
  // One summary and one count for each of the three vaults: 1 + 3 = 4 events.
  ASSERT_EQ(sent.size(), 4u);
  ASSERT_EQ(sent[0].Vaults.size(), 3u);
  EXPECT_EQ(sent[0].Day, "2025-03-05");
  EXPECT_FALSE(sent[0].Counted);
  // Gathered by vault id because counts are sent as they finish, so their order after the summary
  // is not relied on.
  std::map<std::string, reviewwire::VaultCardsDue> counted;
  for (size_t i = 1; i < sent.size(); ++i) {
    ASSERT_TRUE(sent[i].Counted);
    EXPECT_TRUE(sent[i].Vaults.empty());
    counted[sent[i].Counted->ID] = *sent[i].Counted;
  }
  // Both cards of the deck are new and count as due.
  EXPECT_EQ(counted["v1"].ReviewCards, 2);
  EXPECT_TRUE(counted["v2"].IsIndexing);
  EXPECT_EQ(counted["v3"].Unread, "the disk is gone");

  // Vaults that cannot be listed: the stream fails before any event.
  sent.clear();
  // Makes the listing fail inside a handler that has just streamed successfully, so the only thing
  // changed is the host's answer.
  list_fault = base::NewError("host: down");
  auto refused = handler.WatchCardsDue(ctx_, send);
  ASSERT_FALSE(refused);
  EXPECT_EQ(Code(refused.error()), "internal");
  EXPECT_TRUE(sent.empty());
}

// The shown vault counted ahead leaves its decks read in the active set, for
// the stream's first count; with no vault shown nothing is read.
TEST_F(ReviewHandlerTest, CountShownReadsTheShownVaultsDecksIntoTheActiveSet) {
  Watches watches;
  // An Indexer is all that counting ahead needs; ListVaults, Tickers and Title stay unset on
  // purpose.
  watches.Indexer = [](const VaultID&) -> std::unique_ptr<usecase::vaultcount::Indexer> {
    return std::make_unique<StateIndexer>(usecase::vaultcount::IndexStatus::kIndexed);
  };
  // Read by the lookup at each call, so one handler sees first no vault and then the shown one.
  bool shown = false;
  ReviewHandler handler(
      [&](const base::Context&, const std::string& id) -> base::Result<Vault> {
        // Answers the empty id alone, so the test fails if the shown vault is asked for in another
        // way.
        if (id.empty() && shown) return v1_;
        return base::Fail(server::NewAPIError("not_found", "no vault is shown"));
      },
      *flash_, runs_, clock_, neighborhood_, watches);
  handler.CountShown(ctx_);
  // The failed lookup ended the call before any deck was read, so the cache still holds nothing.
  EXPECT_EQ(flash_->Get()->cache().Total(), 0);
  shown = true;
  handler.CountShown(ctx_);
  EXPECT_TRUE(flash_->Get()->cache().Holds("v1", "decks/a.md"));
}

// The cards-due stream over the review fixture as the view receives it: the
// summary, then the vault's counts with its presets titled.
class FixtureVaultReview : public ReviewHandlerTest {
 protected:
  // Picks the fixture folder in place of the two-card deck; the rest of the wiring is the same.
  FixtureVaultReview() : ReviewHandlerTest(Holds::kFixtureVault) {}
};

TEST_F(FixtureVaultReview, WatchCardsDueAnswersTheGoldenStream) {
  ports::testing::FakeTicker ticker;
  ports::testing::FakeTickers tickers(ticker);
  Watches watches;
  watches.Tickers = &tickers;
  watches.ListVaults = [this](const base::Context&) -> base::Result<std::vector<Vault>> {
    return std::vector<Vault>{v1_};
  };
  watches.Indexer = [](const VaultID&) -> std::unique_ptr<usecase::vaultcount::Indexer> {
    return std::make_unique<StateIndexer>(usecase::vaultcount::IndexStatus::kIndexed);
  };
  // The file name without folder and extension serves as the title: "presets/p.md" gives "p". This
  // keeps the expected stream independent of any host.
  watches.Title = [](const base::Context&, const VaultID&, const std::string& path) {
    return std::filesystem::path(path).stem().string();
  };
  // With a single vault there is one summary and one count, so the order of the events is fixed
  // and the text can be compared whole.
  ReviewHandler handler([this](const base::Context&, const std::string&) -> base::Result<Vault> { return v1_; },
                        *flash_, runs_, clock_, neighborhood_, watches);
  std::string stream;
  ASSERT_TRUE(handler.WatchCardsDue(ctx_, [&stream](const reviewwire::WatchCardsDueResponse& e) -> base::Result<void> {
    // One JSON document per line, written with the server's own writer, so a change in field names
    // or layout shows up as a difference from the golden file.
    stream += server::WriteJson(nlohmann::json(e)) + "\n";
    return base::Ok();
  }));
  EXPECT_EQ(domain::format::testing::CheckGolden(
                domain::format::testing::Fixtures() / "golden/api/watch_cards_due.jsonl", stream),
            "");
}

// A move feed that hands out its notices in turn: a move, a clean end or a
// failure.
class ScriptedMoves final : public usecase::reloads::Moves {
 public:
  explicit ScriptedMoves(std::vector<base::Result<bool>> notices) : notices_(std::move(notices)) {}
  base::Result<std::unique_ptr<usecase::reloads::MoveFeed>> Subscribe(const base::Context&) override {
    // Holds its own copy of the notices and its own position, so each subscription plays the
    // script from the start.
    struct Feed final : usecase::reloads::MoveFeed {
      explicit Feed(std::vector<base::Result<bool>> n) : notices(std::move(n)) {}
      base::Result<bool> Next(const base::Context&) override {
        // After the last notice it reports false, a clean end. Without this the stream under test
        // would not finish.
        if (next == notices.size()) return false;
        return notices[next++];
      }
      std::vector<base::Result<bool>> notices;
      size_t next = 0;
    };
    return std::unique_ptr<usecase::reloads::MoveFeed>(std::make_unique<Feed>(notices_));
  }

 private:
  std::vector<base::Result<bool>> notices_;
};

// A move drops the review cards the active set keeps before the view is
// told to reload, so that the reload reads the decks afresh.
TEST_F(ReviewHandlerTest, WatchReloadsDropsTheCachedReviewCardsBeforeTellingTheView) {
  // Starting a session reads the deck into the active set's cache; the next line makes sure there
  // is something for the move to drop.
  Start();
  ASSERT_TRUE(flash_->Get()->cache().Holds("v1", "decks/a.md"));
  ports::testing::FakeTicker ticker;
  ports::testing::FakeTickers tickers(ticker);
  // One move and then the end of the feed, so the stream returns by itself.
  ScriptedMoves moves({true});
  Watches watches;
  watches.ShownMoves = &moves;
  watches.Tickers = &tickers;
  ReviewHandler handler([this](const base::Context&, const std::string&) -> base::Result<Vault> { return v1_; },
                        *flash_, runs_, clock_, neighborhood_, watches);
  std::vector<std::pair<bool, int64_t>> sent;  // the flag and the cached cards then
  const auto send = [&](const api::WatchReloadsResponse& e) -> base::Result<void> {
    // The cache is measured at the moment of sending. Looking only after the stream ended would
    // not show whether the drop came before the event or after it.
    sent.emplace_back(e.Reload, flash_->Get()->cache().Total());
    return base::Ok();
  };
  ASSERT_TRUE(handler.WatchReloads(ctx_, send));
  // The opening {reload: false}, sent while the cards are still cached, and then the move's
  // {reload: true}, by which time the cache is empty.
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_FALSE(sent[0].first);
  EXPECT_GT(sent[0].second, 0);
  EXPECT_TRUE(sent[1].first);
  EXPECT_EQ(sent[1].second, 0);

  // A feed that fails is unavailable, with the host's words.
  ScriptedMoves failing({base::Fail(base::NewError("the index went away"))});
  // The first handler keeps its own copy of the Watches, so this change does not reach it and a
  // second handler is built.
  watches.ShownMoves = &failing;
  ReviewHandler failing_handler(
      [this](const base::Context&, const std::string&) -> base::Result<Vault> { return v1_; }, *flash_, runs_,
      clock_, neighborhood_, watches);
  auto refused = failing_handler.WatchReloads(ctx_, send);
  ASSERT_FALSE(refused);
  // The code differs from the "internal" of a failed vault listing, and the feed's message is
  // passed on without added text.
  EXPECT_EQ(Code(refused.error()), "unavailable");
  EXPECT_EQ(server::ToAPIError(refused.error()).message(), "the index went away");
}

}  // namespace
}  // namespace quorl::plugins::views_flashcards_studio::service::review
