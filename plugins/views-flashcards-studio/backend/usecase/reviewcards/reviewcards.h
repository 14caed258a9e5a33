// The review cards of a vault: one for every card of a deck under every
// template of its card model. Parsed decks are kept in one cache shared by
// every listing, bounded by the number of review cards it holds and made
// stale by an epoch that writes and reloads raise, so a listing that raced
// with a write never caches what it read before the write.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/result.h"
#include "shared/note/domain/note.h"
#include "views-flashcards-studio/backend/domain/format/cardmodel.h"
#include "views-flashcards-studio/backend/domain/format/deck.h"
#include "views-flashcards-studio/backend/domain/review/answer.h"
#include "views-flashcards-studio/backend/domain/review/day.h"
#include "views-flashcards-studio/backend/domain/review/fsrs.h"
#include "views-flashcards-studio/backend/domain/review/history.h"
#include "views-flashcards-studio/backend/domain/review/preset.h"
#include "views-flashcards-studio/backend/ports/ports.h"
#include "views-flashcards-studio/backend/usecase/cards/cards.h"

namespace quorl::plugins::views_flashcards_studio::usecase::reviewcards {

namespace format = domain::format;
namespace review = domain::review;
using shared::note::domain::FileStat;
using shared::note::domain::Vault;

// "the index does not contain this vault yet"
const base::Error& ErrNotIndexed();

inline constexpr int64_t kMaxCards = 262144;

struct ReviewCard {
  std::string Deck;
  std::string Section;  // empty before the first section
  review::CardID ID;
  std::string Heading;
  // For the session: the card model as parsed, the template's position in
  // it, and the card as parsed. Shared because one parse serves every review
  // card made from it, in listings and in the cache alike, and none changes
  // it; a listing from the cache then copies no card bodies.
  std::shared_ptr<const format::CardModel> CardModel;
  size_t Template = 0;
  std::shared_ptr<const format::Card> Card;
};

// The deck and card-model reads of the card use cases.
class CardNoteReader {
 public:
  virtual ~CardNoteReader() = default;
  virtual base::Result<cards::DeckContents> Deck(const base::Context& ctx, const Vault& vault,
                                                 std::string_view path) const = 0;
  virtual base::Result<cards::CardModelContents> CardModel(const base::Context& ctx, const Vault& vault,
                                                           std::string_view path) const = 0;
};

// The deck write of the card use cases (its whole-deck pass gives ids).
class DeckWriter {
 public:
  virtual ~DeckWriter() = default;
  virtual base::Partial<cards::DeckWriteResult> Deck(const base::Context& ctx, const Vault& vault,
                                                     std::string_view path, std::string_view body,
                                                     const FileStat& baseline) const = 0;
};

// Both over the card use cases themselves.
class CardsReader final : public CardNoteReader {
 public:
  explicit CardsReader(const cards::Read& read) : read_(read) {}
  base::Result<cards::DeckContents> Deck(const base::Context& ctx, const Vault& vault,
                                         std::string_view path) const override {
    return read_.Deck(ctx, vault, path);
  }
  base::Result<cards::CardModelContents> CardModel(const base::Context& ctx, const Vault& vault,
                                                   std::string_view path) const override {
    return read_.CardModel(ctx, vault, path);
  }

 private:
  const cards::Read& read_;
};

class CardsWriter final : public DeckWriter {
 public:
  explicit CardsWriter(const cards::Write& write) : write_(write) {}
  base::Partial<cards::DeckWriteResult> Deck(const base::Context& ctx, const Vault& vault, std::string_view path,
                                             std::string_view body, const FileStat& baseline) const override {
    return write_.Deck(ctx, vault, path, body, baseline);
  }

 private:
  const cards::Write& write_;
};

// One deck's parsed review cards and the stats they were read at.
struct DeckCards {
  FileStat Deck;
  std::map<std::string, FileStat, std::less<>> CardModels;
  std::vector<ReviewCard> ReviewCards;

  bool IsCurrent(const std::map<std::string, FileStat, std::less<>>& models, const FileStat& deck) const;
};

// Every operation holds the lock for its whole length and calls nothing out
// (Await gives it up while it waits). A deck missing from it is read by one
// listing at a time: the others that began since the same write wait for
// that read instead of parsing the same deck beside it.
class ReviewCardCache {
 public:
  uint64_t Begin() const;
  std::optional<DeckCards> Get(const std::string& vault, const std::string& path);
  struct Awaited {
    std::optional<DeckCards> Cards;
    bool Claimed = false;  // the caller reads the deck, and calls Release once done
  };
  // A deck another listing is reading since epoch: its cards once that read
  // ended and they were kept (waiting until then, or until ctx ends). Else,
  // or when they were not kept, the caller claims the read itself (unless
  // ctx ended or a listing of a later epoch reads it).
  Awaited Await(const base::Context& ctx, uint64_t epoch, const std::string& vault, const std::string& path);
  // Ends a claimed read, after its Put, and wakes those waiting for it.
  void Release(uint64_t epoch, const std::string& vault, const std::string& path);
  // Kept only when no write happened since epoch and it fits the limit.
  void Put(uint64_t epoch, const std::string& vault, const std::string& path, int64_t limit, DeckCards cards);
  void Drop(const std::string& vault, const std::string& path);
  // Removes the vault's entries whose path is not among paths.
  void Keep(const std::string& vault, const std::vector<std::string>& paths);
  // Raises the epoch and removes the entries of those decks or card models.
  void Invalidate(const std::string& vault, const std::vector<std::string>& paths);
  void InvalidateAll();

  // What tests look at.
  int64_t Total() const;
  bool Holds(const std::string& vault, const std::string& path) const;
  // Listings waiting in Await now.
  int Waiting() const;

 private:
  struct Key {
    std::string vault, path;
    friend bool operator==(const Key&, const Key&) = default;
  };
  struct KeyHash {
    size_t operator()(const Key& k) const {
      return std::hash<std::string>()(k.vault) * 31 ^ std::hash<std::string>()(k.path);
    }
  };
  struct Cached {
    Key key;
    DeckCards cards;
  };
  void RemoveLocked(std::list<Cached>::iterator it);

  // Shared with the wake-up of a wait, which can run on the thread that
  // ends the waiter's context after the wait returned.
  struct Sync {
    std::mutex mu;
    std::condition_variable read;  // a claimed read ended
  };
  const std::shared_ptr<Sync> sync_ = std::make_shared<Sync>();
  // The decks being read, each with the epoch its read began at.
  std::unordered_map<Key, uint64_t, KeyHash> reading_;
  int waiting_ = 0;
  std::list<Cached> order_;  // most recently used first
  std::unordered_map<Key, std::list<Cached>::iterator, KeyHash> decks_;
  int64_t total_ = 0;
  uint64_t epoch_ = 0;
};

// A plain value copied into every use case that lists review cards; all
// copies share the one cache. Ports are lent by the composition.
struct ListReviewCards {
  ports::VaultReaders* Readers = nullptr;
  ports::TypeQueries* Types = nullptr;  // with Index, the notes port; either null: absent
  ports::Notes* Index = nullptr;
  const CardNoteReader* Read = nullptr;
  ReviewCardCache* Cache = nullptr;  // may be null
  int Cores = 1;
  int64_t MaxCards = 0;  // below 1: kMaxCards

  bool HasNotes() const { return Types != nullptr && Index != nullptr; }
  base::Result<std::vector<ReviewCard>> Execute(const base::Context& ctx, const Vault& vault) const;
  base::Result<std::vector<std::string>> GetDeckPaths(const base::Context& ctx, const Vault& vault) const;
  // Decks that cannot be read give no cards; never fails.
  std::vector<ReviewCard> GetReviewCards(const base::Context& ctx, const Vault& vault,
                                         const std::vector<std::string>& paths) const;
  void InvalidateAll() const;
};

// The index updater for the review use cases' own writers: the written
// decks and card models leave the cache (and raise its epoch, so a listing
// under way caches nothing) before the report goes on to next.
ports::IndexUpdater InvalidatingUpdater(ReviewCardCache& cache, ports::IndexUpdater next);

// Gives every card without an id one, deck by deck.
// A deck whose cards carried ids that are no card ids (outside the id
// alphabet, or not ten characters long), and how many were given new ones.
struct RenumberedDeck {
  std::string Deck;
  int64_t Cards = 0;
  friend bool operator==(const RenumberedDeck&, const RenumberedDeck&) = default;
};

struct Assigned {
  std::vector<std::string> Unwritten;  // decks that could not be written
  std::vector<RenumberedDeck> Renumbered;  // decks written, in path order
};

// Whether the review card has an id of its own: a card without one is
// listed under a stand-in, for the counts.
bool HasCardID(const ReviewCard& card);

// Whether a card heading read without an id ends in a word that was meant
// as one: a caret and more.
bool CarriesForeignID(std::string_view heading);

struct AssignCardIDs {
  ports::TypeQueries* Types = nullptr;  // null: nothing to do
  const CardNoteReader* Read = nullptr;
  const DeckWriter* Write = nullptr;
  // Hears of a deck whose ids were written while the index was not
  // updated: the deck counts as written. May be empty.
  ports::ReportHook Report;

  base::Result<Assigned> Execute(const base::Context& ctx, const Vault& vault) const;
};

// An assignment gives every review card its scheduler and preset; its mark
// changes whenever anything it would decide changes.
using Assignment = std::function<review::SchedulingPolicy(const review::CardID&)>;

// The lines sorted by bytes, each with a line feed, into SHA-256: 64 hex digits.
std::string GetMark(std::vector<std::string> lines);
// "day\t04:00\tEurope/Berlin", "local" for the computer's zone.
std::string GetDayStartMark(const review::Day& day);

// The plain assignment: every card under the default preset and the
// scheduler; both outlive the assignment.
struct PlainAssignment {
  Assignment By;
  std::string Mark;
};
PlainAssignment CreatePlainAssignment(const review::Scheduler& scheduler, const review::Day& day,
                                      const review::Preset& defaults);

}  // namespace quorl::plugins::views_flashcards_studio::usecase::reviewcards
