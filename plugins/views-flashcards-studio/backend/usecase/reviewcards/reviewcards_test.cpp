/*
 * Tests the listing of review cards, the cache behind it, the pass that gives cards their ids, and
 * the marks that sum up an assignment. Most tests share a fixture that puts decks in a vault in
 * memory and reads them with cards::Read through a wrapper that counts reads and runs hooks. The
 * counts tell a cached answer from a fresh parse, and the hooks place a write or a pause at a
 * chosen moment of a listing. Expected sizes mostly rest on the Vocabulary model, from which a
 * card yields two review cards.
 */
#include "views-flashcards-studio/backend/usecase/reviewcards/reviewcards.h"

#include <gtest/gtest.h>

#include <set>

#include <atomic>
#include <thread>

#include "base/testing/eventually.h"
#include "base/testing/fake_clock.h"
#include "views-flashcards-studio/backend/ports/testing/fakes.h"
#include "views-flashcards-studio/backend/ports/testing/vault.h"

namespace quorl::plugins::views_flashcards_studio::usecase::reviewcards {
namespace {

using ports::testing::CountingEntropy;
using ports::testing::MemoryVault;
using shared::note::domain::VaultID;

// Three templates, of which "Empty back" has nothing on its back and gives no review card. A card
// of this model therefore counts twice in the expected sizes, as Forward and Reverse, and Reverse
// keeps its place as the third template of the model.
constexpr std::string_view kModel =
    "---\ntype: card-model\nfields: [Front, Back]\n---\n"
    "## Forward\n\n### Front\n\n{{Front}}\n\n### Back\n\n{{Back}}\n\n"
    "## Empty back\n\n### Front\n\n{{Front}}\n\n### Back\n\n"
    "## Reverse\n\n### Front\n\n{{Back}}\n\n### Back\n\n{{Front}}\n";
constexpr std::string_view kDeckHead = "---\ntype: deck\n---\n";

// Builds one card section. An empty id leaves out the caret as well, which is how the tests make a
// card that still needs an id. The front is "f" whatever the heading, so only a card headed "f"
// has a heading equal to its front.
std::string Card(std::string_view heading, std::string_view id, std::string_view link) {
  std::string out = "## " + std::string(heading);
  if (!id.empty()) out += " ^" + std::string(id);
  return out + "\n\n[[" + std::string(link) + "]]\n\n### Front\n\nf\n\n### Back\n\nb\n\n";
}

// A card model of n templates.
std::string ModelOf(int n) {
  std::string out = "---\ntype: card-model\nfields: [Front]\n---\n";
  for (int i = 0; i < n; ++i) out += "## T" + std::to_string(i) + "\n\n### Front\n\n{{Front}}\n\n### Back\n\nx\n\n";
  return out;
}

// A card id from a number, in the id alphabet.
std::string IDOf(int n) {
  std::string id(10, '0');
  // Writes base 32 digits from the last place to the first, so small numbers are padded with the
  // alphabet's first character. For example 600 is 18 * 32 + 24, which puts entry 24 last and
  // entry 18 before it.
  for (int k = 9; k >= 0; --k, n /= 32) id[static_cast<size_t>(k)] = format::kIDAlphabet[static_cast<size_t>(n % 32)];
  return id;
}

// Reads through the card use cases; runs a hook before every deck read.
class HookedReader final : public CardNoteReader {
 public:
  explicit HookedReader(const cards::Read& read) : read_(read) {}
  base::Result<cards::DeckContents> Deck(const base::Context& ctx, const Vault& vault,
                                         std::string_view path) const override {
    // Counted before the hook runs, so a read that a hook holds up is already in the count.
    ++decks;
    if (before_deck) before_deck(path);
    return read_.Deck(ctx, vault, path);
  }
  base::Result<cards::CardModelContents> CardModel(const base::Context& ctx, const Vault& vault,
                                                   std::string_view path) const override {
    ++models;
    if (before_model) before_model(path);
    return read_.CardModel(ctx, vault, path);
  }
  std::function<void(std::string_view)> before_deck, before_model;
  // Mutable because the reading methods are const, and atomic because listings on several threads
  // count through one reader.
  mutable std::atomic<int> decks{0}, models{0};

 private:
  const cards::Read& read_;
};

// Nothing here connects the vault to the cache: a Put into vault_ leaves cache_ untold, and a test
// that wants the cache to hear of a write calls Invalidate itself or uses InvalidatingUpdater.
class ReviewCardsTest : public ::testing::Test {
 protected:
  ReviewCardsTest() {
    vault_.Put("models/Vocabulary.md", std::string(kModel));
    vault_.Put("notes/Plain.md", "---\ntype: note\n---\nJust a note.\n");
    list_.Readers = &vault_.readers();
    list_.Types = &vault_.types();
    list_.Index = &index_;
    list_.Read = &reader_;
    list_.Cache = &cache_;
    list_.Cores = 3;
    // Makes the index answer for this one vault id as a vault it does not hold; the other tests
    // list "v1".
    index_.Missing = {"unindexed"};
  }

  cards::Config MakeConfig() {
    cards::Config config;
    config.Readers = &vault_.readers();
    config.Writers = &vault_.writers();
    config.Notes = &vault_.types();
    config.CardModels = &vault_.card_models();
    config.Links = &vault_.links();
    config.Index = vault_.Updater();
    config.Now = std::make_shared<base::testing::FakeClock>();
    config.Entropy = &entropy_;
    return config;
  }

  // Uses EXPECT rather than ASSERT because ASSERT needs a function that returns void. A failed
  // listing is recorded and comes back as an empty vector, so callers that index the result check
  // its size first.
  std::vector<ReviewCard> List() {
    auto got = list_.Execute(ctx_, v1_);
    EXPECT_TRUE(got) << got.error().Message();
    return got ? *got : std::vector<ReviewCard>{};
  }

  // The order of these members matters, since they are built from top to bottom: MakeConfig takes
  // pointers into vault_ and entropy_, read_ is made from config_, and reader_ keeps a reference
  // to read_. Moving config_ above the vault would hand out parts of an object not yet built.
  base::Context ctx_ = base::Context::Background();
  Vault v1_{VaultID("v1"), "Vault", "/v"};
  MemoryVault vault_;
  CountingEntropy entropy_;
  cards::Config config_ = MakeConfig();
  cards::Read read_{config_};
  HookedReader reader_{read_};
  ports::testing::MemoryNotes index_;
  ReviewCardCache cache_;
  ListReviewCards list_;
};

TEST_F(ReviewCardsTest, CardsOfEveryTemplateWithBothSides) {
  vault_.Put("decks/a.md", std::string(kDeckHead) + Card("before", "aaaaaaaaaa", "Vocabulary") + "# Nouns\n\n" +
                               Card("casa", "bbbbbbbbbb", "Vocabulary") + Card("no id", "", "Vocabulary") +
                               Card("lost", "cccccccccc", "Nowhere"));
  vault_.Put("decks/b.md", std::string(kDeckHead) + Card("perro", "dddddddddd", "Vocabulary"));
  const std::vector<ReviewCard> cards = List();
  std::vector<std::string> got;
  for (const ReviewCard& c : cards) got.push_back(c.Deck + "|" + c.Section + "|" + c.ID.Card + "|" + c.ID.Template);
  EXPECT_EQ(got, (std::vector<std::string>{
                     "decks/a.md||aaaaaaaaaa|Forward",
                     "decks/a.md||aaaaaaaaaa|Reverse",
                     "decks/a.md|Nouns|bbbbbbbbbb|Forward",
                     "decks/a.md|Nouns|bbbbbbbbbb|Reverse",
                     // Listed under a stand-in until it has an id, for the counts.
                     "decks/a.md|Nouns|~2 decks/a.md|Forward",
                     "decks/a.md|Nouns|~2 decks/a.md|Reverse",
                     "decks/b.md||dddddddddd|Forward",
                     "decks/b.md||dddddddddd|Reverse",
                 }));
  ASSERT_FALSE(cards.empty());
  EXPECT_EQ(cards[0].Heading, "before");
  // Template is an index into the whole model, with the skipped "Empty back" still counted, so it
  // must be used on Templates and not on the list of review cards.
  EXPECT_EQ(cards[1].CardModel->Templates[cards[1].Template].Name, "Reverse");
  // A link that names no card model does not keep the deck out of the cache.
  EXPECT_TRUE(cache_.Holds("v1", "decks/a.md"));
  EXPECT_EQ(reader_.models.load(), 1);  // one read of the model for both decks

  const int decks = reader_.decks;
  EXPECT_EQ(List().size(), cards.size());
  EXPECT_EQ(reader_.decks.load(), decks);  // both from the cache
}

TEST_F(ReviewCardsTest, TheBoundIsInReviewCards) {
  // 512 cards of a 512-template model: 262144 review cards, exactly the bound.
  vault_.Put("models/Wide.md", ModelOf(512));
  vault_.Put("models/Small.md", ModelOf(1));
  std::string deck(kDeckHead);
  for (int i = 0; i < 512; ++i) deck += Card("c", IDOf(i), "Wide");
  vault_.Put("decks/wide.md", deck);
  list_.Cores = 1;
  EXPECT_EQ(List().size(), 262144u);
  EXPECT_TRUE(cache_.Holds("v1", "decks/wide.md"));
  EXPECT_EQ(cache_.Total(), 262144);

  // One card of a one-template model takes the deck to 262144 + 1. The listing still returns all
  // of it, but the deck is not kept, and the entry of the smaller deck is gone too, so the total
  // falls to 0.
  vault_.Put("decks/wide.md", deck + Card("one more", IDOf(600), "Small"));
  EXPECT_EQ(List().size(), 262145u);
  EXPECT_FALSE(cache_.Holds("v1", "decks/wide.md"));
  EXPECT_EQ(cache_.Total(), 0);
}

// The bound here is 10 review cards. Two decks of 4 make 8, and a third would make 12, so one must
// leave. The Get of "a" has made "b" the oldest, and dropping "b" brings the total back to 8.
TEST_F(ReviewCardsTest, LeastRecentlyUsedDecksLeaveFirst) {
  ReviewCardCache cache;
  const auto cards = [](int n) {
    DeckCards d;
    d.ReviewCards.resize(static_cast<size_t>(n));
    return d;
  };
  cache.Put(0, "v", "a", 10, cards(4));
  cache.Put(0, "v", "b", 10, cards(4));
  ASSERT_TRUE(cache.Get("v", "a"));  // a is now the most recent
  cache.Put(0, "v", "c", 10, cards(4));
  EXPECT_TRUE(cache.Holds("v", "a"));
  EXPECT_FALSE(cache.Holds("v", "b"));
  EXPECT_TRUE(cache.Holds("v", "c"));
  EXPECT_EQ(cache.Total(), 8);
  // One card would fit, as 8 + 1 is under 10, so only the epoch can be the reason that "d" is
  // turned away.
  cache.Put(cache.Begin() + 1, "v", "d", 10, cards(1));  // a stale epoch
  EXPECT_FALSE(cache.Holds("v", "d"));
}

TEST_F(ReviewCardsTest, AWriteDuringTheListingKeepsItOutOfTheCache) {
  vault_.Put("decks/a.md", std::string(kDeckHead) + Card("casa", "aaaaaaaaaa", "Vocabulary"));
  // The hook runs after the listing has begun and just before the deck's bytes are read. The
  // listing still returns its two review cards, but what it read may be older than the write, so
  // it must not be cached.
  reader_.before_deck = [&](std::string_view path) { cache_.Invalidate("v1", {std::string(path)}); };
  EXPECT_EQ(List().size(), 2u);
  EXPECT_FALSE(cache_.Holds("v1", "decks/a.md"));
  // With no write in the way, the next listing of the same deck is cached, which shows that the
  // earlier refusal does not last.
  reader_.before_deck = nullptr;
  EXPECT_EQ(List().size(), 2u);
  EXPECT_TRUE(cache_.Holds("v1", "decks/a.md"));
  cache_.InvalidateAll();
  EXPECT_FALSE(cache_.Holds("v1", "decks/a.md"));
}

TEST_F(ReviewCardsTest, StaleEntriesAreParsedAgain) {
  vault_.Put("decks/a.md", std::string(kDeckHead) + Card("casa", "aaaaaaaaaa", "Vocabulary"));
  vault_.Put("decks/b.md", std::string(kDeckHead) + Card("perro", "bbbbbbbbbb", "Vocabulary"));
  ASSERT_EQ(List().size(), 4u);
  // Taken after the first listing has filled the cache, so the later difference counts only the
  // reads of the second listing.
  const int before = reader_.decks;
  // An edit made elsewhere (a card tool) changes the deck's size.
  vault_.Put("decks/a.md", std::string(kDeckHead) + Card("casa", "aaaaaaaaaa", "Vocabulary") +
                               Card("mesa", "cccccccccc", "Vocabulary"));
  EXPECT_EQ(List().size(), 6u);
  // Only decks/a.md is read again; decks/b.md has not changed and still comes from the cache. No
  // Invalidate was called, so the cache entry itself has to show that it is out of date.
  EXPECT_EQ(reader_.decks.load(), before + 1);
}

// Holds the first listing that reads a deck, once it has read the deck's
// bytes (at its card model), until let go; the later reads pass.
struct HeldRead {
  std::atomic<bool> held{false}, go{false}, first{true};
  void Install(HookedReader& reader) {
    reader.before_model = [this](std::string_view) {
      // The exchange gives true to one caller only, even when several arrive at once, so exactly
      // one read is held and later ones return at once.
      if (!first.exchange(false)) return;
      // Set before the spin, so that a test which sees held knows the deck's old bytes have been
      // read and a write from now on comes after them.
      held = true;
      while (!go) std::this_thread::yield();
    };
  }
};

// A listing that meets a deck another is reading waits for that read and
// takes its cards: the deck is parsed once. A write meanwhile makes the
// waiter read the deck as it is now; a waiter whose call ends stops waiting.
TEST_F(ReviewCardsTest, ListingsAtOnceReadADeckOnce) {
  vault_.Put("decks/a.md", std::string(kDeckHead) + Card("casa", "aaaaaaaaaa", "Vocabulary"));
  HeldRead hold;
  hold.Install(reader_);
  std::jthread first([&] { EXPECT_EQ(List().size(), 2u); });
  // Without this wait the second listing could start first and become the one that reads, and the
  // test would not know which is held.
  ASSERT_TRUE(base::testing::Eventually([&] { return hold.held.load(); }));
  std::jthread second([&] { EXPECT_EQ(List().size(), 2u); });
  // The held read is let go only once the second listing is counted as waiting. Otherwise it might
  // arrive late and be served from the cache, and the test would pass without any waiting.
  ASSERT_TRUE(base::testing::Eventually([&] { return cache_.Waiting() == 1; }));
  hold.go = true;
  first.join();
  second.join();
  EXPECT_EQ(reader_.decks.load(), 1);
  EXPECT_EQ(cache_.Waiting(), 0);
}

TEST_F(ReviewCardsTest, AWriteDuringTheReadAWaiterWaitsForMakesItReadTheDeckAgain) {
  vault_.Put("decks/a.md", std::string(kDeckHead) + Card("casa", "aaaaaaaaaa", "Vocabulary"));
  HeldRead hold;
  hold.Install(reader_);
  std::jthread first([&] { EXPECT_EQ(List().size(), 2u); });
  ASSERT_TRUE(base::testing::Eventually([&] { return hold.held.load(); }));
  // A plain size_t is enough, as it is read only after the join of the thread that writes it.
  size_t seen = 0;
  std::jthread second([&] { seen = List().size(); });
  ASSERT_TRUE(base::testing::Eventually([&] { return cache_.Waiting() == 1; }));
  vault_.Put("decks/a.md", std::string(kDeckHead) + Card("casa", "aaaaaaaaaa", "Vocabulary") +
                               Card("mesa", "cccccccccc", "Vocabulary"));
  // The new bytes are in the vault before the cache is told, and both come before the held read
  // goes on. The waiter then finds that the read it waited for is out of date and reads the deck
  // itself: two cards of two templates make 4.
  cache_.Invalidate("v1", {"decks/a.md"});
  hold.go = true;
  first.join();
  second.join();
  EXPECT_EQ(seen, 4u) << "the deck as written, not as the read that began before the write found it";
  // One read by the held listing, which still returns the two review cards it began with, and one
  // by the waiter.
  EXPECT_EQ(reader_.decks.load(), 2);
}

TEST_F(ReviewCardsTest, AWaiterWhoseCallEndsStopsWaiting) {
  vault_.Put("decks/a.md", std::string(kDeckHead) + Card("casa", "aaaaaaaaaa", "Vocabulary"));
  HeldRead hold;
  hold.Install(reader_);
  std::jthread first([&] { EXPECT_EQ(List().size(), 2u); });
  ASSERT_TRUE(base::testing::Eventually([&] { return hold.held.load(); }));
  // Only the second listing gets this context, so cancelling it leaves the held read of the first
  // untouched.
  auto [ctx, cancel] = base::WithCancel(ctx_);
  std::atomic<bool> returned{false};
  std::jthread second([&, ctx = ctx] {
    (void)list_.Execute(ctx, v1_);
    returned = true;
  });
  ASSERT_TRUE(base::testing::Eventually([&] { return cache_.Waiting() == 1; }));
  cancel();
  EXPECT_TRUE(base::testing::Eventually([&] { return returned.load(); })) << "while the read it waited for goes on";
  // Comes after the check, so that the waiter can only have returned because of the cancel. The
  // first listing needs it to finish, since its thread is joined when the test ends.
  hold.go = true;
}

// The link reaches a note that exists but is of type "note". The card gives nothing, as with a
// link to nowhere, but here the deck stays out of the cache, so a later listing looks at that note
// again.
TEST_F(ReviewCardsTest, ACardModelThatIsNotWholeKeepsTheDeckOut) {
  vault_.Put("decks/a.md", std::string(kDeckHead) + Card("casa", "aaaaaaaaaa", "Vocabulary") +
                               Card("plain", "bbbbbbbbbb", "Plain"));
  const std::vector<ReviewCard> cards = List();
  ASSERT_EQ(cards.size(), 2u);
  EXPECT_EQ(cards[0].ID.Card, "aaaaaaaaaa");
  EXPECT_FALSE(cache_.Holds("v1", "decks/a.md"));
}

TEST_F(ReviewCardsTest, DecksNoLongerListedLeaveTheCache) {
  vault_.Put("decks/a.md", std::string(kDeckHead) + Card("casa", "aaaaaaaaaa", "Vocabulary"));
  ASSERT_EQ(List().size(), 2u);
  DeckCards other;
  other.ReviewCards.resize(1);
  // Puts the same path under another vault, to show that a listing of "v1" clears out only its own
  // vault's decks.
  cache_.Put(cache_.Begin(), "v2", "decks/a.md", kMaxCards, other);
  vault_.Put("decks/a.md", "---\ntype: note\n---\nno longer a deck\n");
  EXPECT_TRUE(List().empty());
  EXPECT_FALSE(cache_.Holds("v1", "decks/a.md"));
  EXPECT_TRUE(cache_.Holds("v2", "decks/a.md"));
}

// A vault missing from the index and a listing with no index at all give the same error, while a
// fault of the index itself is passed on unchanged. The copy keeps list_ whole for the last case.
TEST_F(ReviewCardsTest, AVaultTheIndexDoesNotHold) {
  auto got = list_.Execute(ctx_, Vault{VaultID("unindexed"), "U", "/u"});
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), ErrNotIndexed());
  ListReviewCards bare = list_;
  bare.Index = nullptr;
  auto none = bare.Execute(ctx_, v1_);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), ErrNotIndexed());
  index_.Fault = base::NewError("index down");
  auto failed = list_.Execute(ctx_, v1_);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), index_.Fault);
}

TEST_F(ReviewCardsTest, ListingsWritesAndInvalidationsTogether) {
  for (int d = 0; d < 12; ++d) {
    std::string deck(kDeckHead);
    // The ids run from 0 to 114 with no repeats: deck d uses d * 10 up to d * 10 + 4.
    for (int c = 0; c < 5; ++c) deck += Card("c", IDOf(d * 10 + c), "Vocabulary");
    vault_.Put("decks/" + std::to_string(d) + ".md", deck);
  }
  std::atomic<bool> stop{false};
  std::jthread writer([&] {
    for (int round = 0; !stop; ++round) {
      const std::string path = "decks/" + std::to_string(round % 12) + ".md";
      // Writes back the bytes already there, so the right answer never changes: 12 decks of 5
      // cards and 2 templates make 120, whatever the timing.
      vault_.Put(path, vault_.Bytes(path));
      cache_.Invalidate("v1", {path});
      if (round % 7 == 0) list_.InvalidateAll();
    }
  });
  std::vector<std::jthread> readers;
  for (int t = 0; t < 3; ++t) {
    readers.emplace_back([&] {
      for (int i = 0; i < 20; ++i) {
        auto got = list_.Execute(ctx_, v1_);
        ASSERT_TRUE(got);
        EXPECT_EQ(got->size(), 120u);
      }
    });
  }
  // Clearing the vector joins the reading threads, so the writer keeps going until the last
  // listing is done. Only then is stop set; the writer's loop watches this flag alone and would
  // otherwise never end.
  readers.clear();
  stop = true;
}

TEST_F(ReviewCardsTest, AssignCardIDsAddsOnlyTheIDs) {
  const std::string with_ids = std::string(kDeckHead) + Card("casa", "aaaaaaaaaa", "Vocabulary");
  // Headings already equal to their fronts, and an id in the frontmatter:
  // the pass has nothing else to change.
  const std::string without = "---\nid: 01HYYYYYYYYYYYYYYYYYYYYYYY\ntype: deck\n---\nIntro.\n\n\n# Nouns ###\n\n" +
                              Card("f", "", "Vocabulary") + "## gato\n[[Vocabulary]]\n### Front\n\ngato\n";
  vault_.Put("decks/ids.md", with_ids);
  vault_.Put("decks/new.md", without);
  const cards::Write write(config_);
  const CardsWriter writer(write);
  const AssignCardIDs assign{&vault_.types(), &reader_, &writer};
  auto unwritten = assign.Execute(ctx_, v1_);
  ASSERT_TRUE(unwritten) << unwritten.error().Message();
  EXPECT_TRUE(unwritten->Unwritten.empty());
  EXPECT_TRUE(unwritten->Renumbered.empty());
  // A deck whose cards all have ids is not written at all, even though the heading "casa" differs
  // from its front "f".
  EXPECT_EQ(vault_.Bytes("decks/ids.md"), with_ids);
  EXPECT_EQ(vault_.Writes(), (std::vector<std::string>{"decks/new.md"}));
  // Taking the ids out again gives back the deck byte for byte.
  std::string after = vault_.Bytes("decks/new.md");
  size_t ids = 0;
  for (size_t at = after.find(" ^"); at != std::string::npos; at = after.find(" ^")) {
    // Twelve characters are the space, the caret and the ten of the id.
    after.erase(at, 12);
    ++ids;
  }
  EXPECT_EQ(ids, 2u);
  EXPECT_EQ(after, without);

  // A deck changed behind the writer's back is reported, and the others still go.
  vault_.Put("decks/new.md", without);
  vault_.Put("decks/other.md", std::string(kDeckHead) + Card("mesa", "", "Vocabulary"));
  // Runs between the pass reading the deck and writing it, so the bytes no longer match what the
  // pass worked from. The edit is kept, the deck is named in Unwritten, and the call as a whole
  // still succeeds.
  vault_.BeforeWrite([&](const std::string& path) {
    if (path == "decks/new.md") vault_.Put(path, without + "\nedited elsewhere\n");
  });
  auto conflict = assign.Execute(ctx_, v1_);
  ASSERT_TRUE(conflict);
  EXPECT_EQ(conflict->Unwritten, (std::vector<std::string>{"decks/new.md"}));
  EXPECT_NE(vault_.Bytes("decks/other.md").find(" ^"), std::string::npos);
}

TEST_F(ReviewCardsTest, CardsWithIDsOutsideTheAlphabetAreListedAndRenumberedOnce) {
  // Upper case, an "l", nine characters: no card id, yet a card each.
  vault_.Put("decks/b.md", std::string(kDeckHead) + Card("uno", "ABCDEFGHJK", "Vocabulary") +
                               Card("dos", "aaaaaaaaal", "Vocabulary") + Card("tres", "aaaaaaaaa", "Vocabulary") +
                               Card("cuatro", "", "Vocabulary") + Card("cinco", "bbbbbbbbbb", "Vocabulary"));
  vault_.Put("decks/a.md", std::string(kDeckHead) + Card("casa", "aaaaaaaaaa", "Vocabulary"));
  const std::vector<ReviewCard> listed = List();
  ASSERT_EQ(listed.size(), 12u);  // six cards of two templates each
  std::set<review::CardID> distinct;
  int stand_ins = 0;
  for (const ReviewCard& c : listed) {
    distinct.insert(c.ID);
    if (!HasCardID(c)) ++stand_ins;
  }
  EXPECT_EQ(distinct.size(), 12u);
  // Four cards have no usable id, "uno", "dos", "tres" and "cuatro", and each is listed for two
  // templates.
  EXPECT_EQ(stand_ins, 8);

  const cards::Write write(config_);
  const CardsWriter writer(write);
  const AssignCardIDs assign{&vault_.types(), &reader_, &writer};
  auto first = assign.Execute(ctx_, v1_);
  ASSERT_TRUE(first) << first.error().Message();
  EXPECT_TRUE(first->Unwritten.empty());
  // The card that had no id at all is not among those renumbered.
  EXPECT_EQ(first->Renumbered, (std::vector<RenumberedDeck>{{"decks/b.md", 3}}));
  auto again = assign.Execute(ctx_, v1_);
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->Renumbered.empty());
  // config_ uses the vault's updater without InvalidatingUpdater, so the cache is emptied by hand
  // before the new ids are looked for.
  cache_.InvalidateAll();
  for (const ReviewCard& c : List()) EXPECT_TRUE(HasCardID(c)) << c.ID.Card;
}

// What counts is the last word: it must start with a caret and have something after it. A caret
// inside an earlier word, as in "a^b c", or one standing alone does not make an id.
TEST(CarriesForeignIDTest, ACaretWordAtTheEnd) {
  EXPECT_TRUE(CarriesForeignID("uno ^ABCDEFGHJK"));
  EXPECT_TRUE(CarriesForeignID("^x"));
  EXPECT_FALSE(CarriesForeignID("uno ^"));
  EXPECT_FALSE(CarriesForeignID("uno"));
  EXPECT_FALSE(CarriesForeignID("a^b c"));
  EXPECT_FALSE(CarriesForeignID(""));
}

TEST_F(ReviewCardsTest, AWriteWhoseIndexLagsCountsAsWritten) {
  vault_.Put("decks/new.md", std::string(kDeckHead) + Card("f", "", "Vocabulary"));
  ASSERT_EQ(List().size(), 2u);  // no id yet: listed under stand-ins, and the deck is cached
  ASSERT_TRUE(cache_.Holds("v1", "decks/new.md"));
  // The review set's own writes pass through the invalidating updater.
  cards::Config config = config_;
  config.Index = InvalidatingUpdater(cache_, vault_.Updater());
  vault_.SetIndexFault(base::NewError("index down"));
  const cards::Write write(config);
  const CardsWriter writer(write);
  std::vector<std::string> reports;
  const AssignCardIDs assign{&vault_.types(), &reader_, &writer,
                             [&](std::string_view context, const base::Error& err) {
                               EXPECT_TRUE(base::Is(err, shared::note::edit::ErrIndexOutdated()));
                               reports.push_back(std::string(context) + ": " + err.Message());
                             }};
  auto unwritten = assign.Execute(ctx_, v1_);
  ASSERT_TRUE(unwritten) << unwritten.error().Message();
  EXPECT_TRUE(unwritten->Unwritten.empty());
  EXPECT_NE(vault_.Bytes("decks/new.md").find(" ^"), std::string::npos);
  // Written, so not among the unwritten, yet the lagging index is told.
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_TRUE(reports[0].starts_with("give card ids in decks/new.md: ")) << reports[0];
  EXPECT_NE(reports[0].find("index down"), std::string::npos) << reports[0];
  EXPECT_FALSE(cache_.Holds("v1", "decks/new.md"));
  EXPECT_EQ(vault_.IndexCalls(), (std::vector<std::vector<std::string>>{{"decks/new.md"}}));
}

TEST(PlainAssignmentTest, TheMarkFollowsDayStartZoneAndScheduler) {
  auto utc = review::LocateZone("UTC");
  auto berlin = review::LocateZone("Europe/Berlin");
  ASSERT_TRUE(utc && berlin);
  const review::FSRS fsrs = review::NewFSRS();
  const review::FSRS other = review::NewFSRSAt(0.8);
  const review::Preset defaults = review::Defaults();
  const review::Day day{std::chrono::hours(4), *utc};
  const std::string mark = CreatePlainAssignment(fsrs, day, defaults).Mark;
  EXPECT_EQ(mark.size(), 64u);
  EXPECT_EQ(CreatePlainAssignment(fsrs, day, defaults).Mark, mark);
  EXPECT_EQ(GetDayStartMark(day), "day\t04:00\tUTC");
  EXPECT_EQ(GetDayStartMark(review::Day{std::chrono::hours(4), nullptr}), "day\t04:00\tlocal");
  // Each row differs from the first assignment in one thing only: the hour, the zone or the
  // scheduler. A mark that left one of them out would fail on its row.
  const struct {
    const review::Scheduler& by;
    review::Day day;
  } changed[] = {
      {fsrs, review::Day{std::chrono::hours(5), *utc}},
      {fsrs, review::Day{std::chrono::hours(4), *berlin}},
      {other, day},
  };
  for (const auto& c : changed) EXPECT_NE(CreatePlainAssignment(c.by, c.day, defaults).Mark, mark);
  const auto policy = CreatePlainAssignment(fsrs, day, defaults).By(review::CardID{"x", "y"});
  // The policy points at the scheduler it was given and not at a copy, so the scheduler has to
  // outlive the assignment.
  EXPECT_EQ(policy.By, &fsrs);
  EXPECT_EQ(*policy.Preset, defaults);
  EXPECT_EQ(GetMark({"b", "a"}), GetMark({"a", "b"}));
  EXPECT_EQ(GetMark({}), base::Sha256Hex(""));
}

// The mark is the digest of the sorted lines, each ending in a line feed,
// however many lines there are and however long (one longer than the
// pieces the digest is given, and many that fill several).
TEST(ReviewCards, MarkIsTheDigestOfTheSortedLines) {
  for (const size_t count : {size_t{1}, size_t{3}, size_t{5000}}) {
    std::vector<std::string> lines;
    // Counts down, so the lines arrive out of order and GetMark has to sort them itself. The order
    // is that of text, not of numbers: "card10" comes before "card2".
    for (size_t i = count; i-- > 0;) lines.push_back("card" + std::to_string(i) + "\tFront\tfsrs\tplacing");
    // Replaces the single line with one of 70 * 1024 = 71680 characters.
    if (count == 1) lines[0] = std::string(size_t{70} << 10, 'x');
    std::vector<std::string> sorted = lines;
    std::sort(sorted.begin(), sorted.end());
    std::string joined;
    for (const std::string& line : sorted) joined += line + "\n";
    EXPECT_EQ(GetMark(lines), base::Sha256Hex(joined)) << count;
  }
}

}  // namespace
}  // namespace quorl::plugins::views_flashcards_studio::usecase::reviewcards
