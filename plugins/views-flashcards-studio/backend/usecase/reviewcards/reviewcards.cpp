/*
 * Lists a vault's review cards, gives ids to cards that lack one, and builds the marks and
 * policies of an assignment. A listing takes the cache's epoch first, serves decks whose file
 * stats still match, and parses the others on up to Cores threads. Each parse tries to claim its
 * deck in the cache, expands the deck's cards by the templates of their card models, stores the
 * outcome under the starting epoch and releases the claim. A write raises the epoch, so results
 * begun before it are returned to their caller but not cached.
 */
#include "views-flashcards-studio/backend/usecase/reviewcards/reviewcards.h"

#include <algorithm>
#include <atomic>
#include <set>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include <date/tz.h>

#include "base/hash.h"
#include "base/scope_exit.h"
#include "base/wait.h"
#include "shared/note/edit/errors.h"

namespace quorl::plugins::views_flashcards_studio::usecase::reviewcards {

QUORL_DEFINE_ERROR(ErrNotIndexed, kFailedPrecondition, "the index does not contain this vault yet")

namespace {

using shared::note::domain::NoteType;

// Card models as read during one listing: each read once, however many
// parse tasks ask, failures remembered too.
class CardModelMemo {
 public:
  // With is_whole false the entry is a remembered failure: model is null and stat means nothing.
  struct Entry {
    std::shared_ptr<const format::CardModel> model;
    FileStat stat;
    bool is_whole = false;
  };

  explicit CardModelMemo(const CardNoteReader& read) : read_(read) {}

  // The lock is held across the read so a second task waits for the first.
  Entry Get(const base::Context& ctx, const Vault& vault, const std::string& path) {
    // One lock serves all paths, so reads of different card models also take turns.
    std::lock_guard lock(mu_);
    if (auto it = models_.find(path); it != models_.end()) return it->second;
    Entry e;
    auto got = read_.CardModel(ctx, vault, path);
    // A note that reads well but has another type is remembered as a failure, just like one that
    // could not be read.
    if (got && got->Outcome == cards::Outcome::kOK && got->Type == "card-model") {
      e.model = std::make_shared<const format::CardModel>(std::move(got->Body));
      e.stat = got->FileStat;
      e.is_whole = true;
    }
    models_.emplace(path, e);
    return e;
  }

 private:
  const CardNoteReader& read_;
  std::mutex mu_;
  std::unordered_map<std::string, Entry> models_;
};

// is_cacheable turns false when a card model could not be had. The cards found are still listed,
// but caching them would hide the missing ones from later listings for as long as the recorded
// stats match.
struct DeckRead {
  std::vector<ReviewCard> cards;
  std::map<std::string, FileStat, std::less<>> models;
  bool is_cacheable = true;
};

// The card at index 2 of "a/b.md" becomes "~2 a/b.md". The index keeps cards of one deck apart and
// the path keeps decks apart, but the name shifts when cards are inserted before it.
std::string UnnumberedID(std::string_view deck, size_t index) {
  return "~" + std::to_string(index) + " " + std::string(deck);
}

// Takes the deck's cards: each is kept once, by the review cards made of it.
DeckRead GetDeckCards(const base::Context& ctx, const Vault& vault, cards::DeckContents& deck, CardModelMemo& memo) {
  DeckRead out;
  // The deck's own memo of its card models: the shared one, locked, once
  // per card model rather than once per card.
  std::unordered_map<std::string_view, CardModelMemo::Entry> mine;
  // Room for one template per card; further templates make the list grow.
  out.cards.reserve(deck.Body.Cards.size());
  for (size_t index = 0; index < deck.Body.Cards.size(); ++index) {
    format::Card& card = deck.Body.Cards[index];
    // A card without an id counts as a new card under a stand-in that no
    // card id can equal; a session asks none of them (AssignCardIDs gives
    // each an id before a session, and the session leaves out those it
    // could not write).
    const std::string id = card.CardID.empty() ? UnnumberedID(deck.Path, index) : card.CardID;
    const auto link = deck.CardModels.find(card.CardModelLink);
    if (link == deck.CardModels.end()) continue;
    auto known = mine.find(link->second);
    if (known == mine.end()) {
      known = mine.emplace(link->second, memo.Get(ctx, vault, link->second)).first;
      // Only card models that were read are recorded, since their stats are what a cached deck is
      // later checked against.
      if (known->second.is_whole) out.models[link->second] = known->second.stat;
    }
    const CardModelMemo::Entry& model = known->second;
    if (!model.is_whole) {
      out.is_cacheable = false;
      continue;
    }
    std::string section;
    // The sign is tested before the cast, as a negative index would become a huge size_t. Any
    // index outside the sections leaves the name empty.
    if (card.Section >= 0 && card.Section < static_cast<int64_t>(deck.Body.Sections.size())) {
      section = deck.Body.Sections[static_cast<size_t>(card.Section)].Name;
    }
    // The card is moved from here on, so its id, link and section had to be taken above; the code
    // below reads parsed.
    const auto parsed = std::make_shared<const format::Card>(std::move(card));
    for (size_t t = 0; t < model.model->Templates.size(); ++t) {
      const format::CardTemplate& tmpl = model.model->Templates[t];
      // A skipped template still counts as a position: if the second of three has no back, the
      // review cards carry Template 0 and 2.
      if (tmpl.Front.empty() || tmpl.Back.empty()) continue;
      ReviewCard rc;
      rc.Deck = deck.Path;
      rc.Section = section;
      rc.ID = {id, tmpl.Name};
      rc.Heading = parsed->Heading;
      rc.CardModel = model.model;
      rc.Template = t;
      rc.Card = parsed;
      out.cards.push_back(std::move(rc));
    }
  }
  return out;
}

// The decks' cards one after another, in one allocation: a growing list
// would copy every card at each step.
std::vector<ReviewCard> Joined(std::vector<std::vector<ReviewCard>>& slots) {
  // Slots of 3, 0 and 2 cards reserve 5 places. The cards are moved out, so the slots must not be
  // read afterwards.
  size_t n = 0;
  for (const auto& s : slots) n += s.size();
  std::vector<ReviewCard> out;
  out.reserve(n);
  for (auto& s : slots) std::move(s.begin(), s.end(), std::back_inserter(out));
  return out;
}

}  // namespace

// Equal sizes plus a match for every recorded path mean that both maps name the same card models,
// so none can be extra or absent.
bool DeckCards::IsCurrent(const std::map<std::string, FileStat, std::less<>>& models, const FileStat& deck) const {
  if (!Deck.IsUnchanged(deck) || models.size() != CardModels.size()) return false;
  for (const auto& [path, stat] : CardModels) {
    const auto it = models.find(path);
    if (it == models.end() || !stat.IsUnchanged(it->second)) return false;
  }
  return true;
}

// Must be taken before the first stat or read of a listing; taken later, it could miss a write
// that came between and let Put keep old cards.
uint64_t ReviewCardCache::Begin() const {
  std::lock_guard lock(sync_->mu);
  return epoch_;
}

std::optional<DeckCards> ReviewCardCache::Get(const std::string& vault, const std::string& path) {
  std::lock_guard lock(sync_->mu);
  const auto it = decks_.find(Key{vault, path});
  if (it == decks_.end()) return std::nullopt;
  // Splicing moves the list node without invalidating the iterator that decks_ holds for it. The
  // caller gets a copy, since the entry may be removed once the lock is gone.
  order_.splice(order_.begin(), order_, it->second);
  return it->second->cards;
}

void ReviewCardCache::Put(uint64_t epoch, const std::string& vault, const std::string& path, int64_t limit,
                          DeckCards cards) {
  std::lock_guard lock(sync_->mu);
  const auto count = static_cast<int64_t>(cards.ReviewCards.size());
  // A deck larger than the whole limit is refused up front; otherwise the eviction below would
  // empty the cache and then remove the deck itself.
  if (epoch != epoch_ || count > limit) return;
  Key key{vault, path};
  // The old entry goes first so that its cards are not counted twice in total_.
  if (const auto it = decks_.find(key); it != decks_.end()) RemoveLocked(it->second);
  order_.push_front(Cached{key, std::move(cards)});
  decks_.emplace(std::move(key), order_.begin());
  // Eviction then starts at the least recently used end. With a limit of 10 and decks of 5 (older)
  // and 3 cards, adding 4 makes 12, and dropping the 5 leaves 7.
  total_ += count;
  while (total_ > limit && !order_.empty()) RemoveLocked(std::prev(order_.end()));
}

ReviewCardCache::Awaited ReviewCardCache::Await(const base::Context& ctx, uint64_t epoch, const std::string& vault,
                                                const std::string& path) {
  std::unique_lock lock(sync_->mu);
  Key key{vault, path};
  const auto read_by = [&]() -> std::optional<uint64_t> {
    const auto it = reading_.find(key);
    if (it == reading_.end()) return std::nullopt;
    return it->second;
  };
  // Waiting pays only while the read can still be cached: if the epoch has moved on, that reader's
  // Put will be refused.
  if (read_by() == epoch && epoch == epoch_) {
    ++waiting_;
    // The wait gives up the lock, so everything known before it must be looked up again. When a
    // read ended without being kept, the first waiter to wake claims the deck, and the others find
    // the same epoch reading and wait on.
    const bool read = base::WaitUntil(ctx, lock, sync_->read, sync_, [&] { return read_by() != epoch; });
    --waiting_;
    // The context ended: neither cards nor a claim, so the caller has nothing to release.
    if (!read) return {};
    if (const auto it = decks_.find(key); it != decks_.end()) {
      order_.splice(order_.begin(), order_, it->second);
      return {.Cards = it->second->cards};
    }
  }
  const auto other = read_by();
  // A claim of a later epoch is left alone, because its result can still be cached when this one
  // cannot. A claim of an earlier epoch is taken over.
  if (other && *other > epoch) return {};
  reading_[std::move(key)] = epoch;
  return {.Claimed = true};
}

void ReviewCardCache::Release(uint64_t epoch, const std::string& vault, const std::string& path) {
  {
    std::lock_guard lock(sync_->mu);
    const auto it = reading_.find(Key{vault, path});
    // The claim may have been taken over by a later epoch; erasing it then would wake that
    // reader's waiters too early.
    if (it == reading_.end() || it->second != epoch) return;
    reading_.erase(it);
  }
  sync_->read.notify_all();
}

// The caller holds the lock. The list node goes last, because its cards are counted and its key is
// used for the lookup first.
void ReviewCardCache::RemoveLocked(std::list<Cached>::iterator it) {
  total_ -= static_cast<int64_t>(it->cards.ReviewCards.size());
  decks_.erase(it->key);
  order_.erase(it);
}

void ReviewCardCache::Drop(const std::string& vault, const std::string& path) {
  std::lock_guard lock(sync_->mu);
  if (const auto it = decks_.find(Key{vault, path}); it != decks_.end()) RemoveLocked(it->second);
}

void ReviewCardCache::Keep(const std::string& vault, const std::vector<std::string>& paths) {
  const std::unordered_set<std::string> kept(paths.begin(), paths.end());
  std::lock_guard lock(sync_->mu);
  // The iterator steps on before the removal, which invalidates only the removed node. The epoch
  // stays as it is, since no content changed.
  for (auto it = order_.begin(); it != order_.end();) {
    const auto here = it++;
    if (here->key.vault == vault && !kept.contains(here->key.path)) RemoveLocked(here);
  }
}

void ReviewCardCache::Invalidate(const std::string& vault, const std::vector<std::string>& paths) {
  const std::unordered_set<std::string> gone(paths.begin(), paths.end());
  std::lock_guard lock(sync_->mu);
  // Raised even when no entry matches, because a deck being read right now has no entry yet. The
  // epoch is shared by all vaults, so listings of other vaults under way cache nothing either.
  ++epoch_;
  for (auto it = order_.begin(); it != order_.end();) {
    const auto here = it++;
    if (here->key.vault != vault) continue;
    bool hit = gone.contains(here->key.path);
    // A deck also goes when only one of its card models was written, as its review cards were made
    // from that model's templates.
    for (const auto& [model, stat] : here->cards.CardModels) hit = hit || gone.contains(model);
    if (hit) RemoveLocked(here);
  }
}

// Claims in reading_ stay: each is ended by its own reader, whose Put the new epoch now refuses.
void ReviewCardCache::InvalidateAll() {
  std::lock_guard lock(sync_->mu);
  ++epoch_;
  order_.clear();
  decks_.clear();
  total_ = 0;
}

int64_t ReviewCardCache::Total() const {
  std::lock_guard lock(sync_->mu);
  return total_;
}

int ReviewCardCache::Waiting() const {
  std::lock_guard lock(sync_->mu);
  return waiting_;
}

bool ReviewCardCache::Holds(const std::string& vault, const std::string& path) const {
  std::lock_guard lock(sync_->mu);
  return decks_.contains(Key{vault, path});
}

base::Result<std::vector<ReviewCard>> ListReviewCards::Execute(const base::Context& ctx, const Vault& vault) const {
  auto paths = GetDeckPaths(ctx, vault);
  if (!paths) return base::Fail(paths.error());
  std::vector<ReviewCard> cards = GetReviewCards(ctx, vault, *paths);
  // Only here is the full list of decks known, so only here can entries of deleted or renamed
  // decks be told from decks that were not asked for.
  if (Cache != nullptr) Cache->Keep(vault.ID.str(), *paths);
  return cards;
}

base::Result<std::vector<std::string>> ListReviewCards::GetDeckPaths(const base::Context& ctx,
                                                                     const Vault& vault) const {
  if (!HasNotes()) return base::Fail(ErrNotIndexed());
  auto has = Index->Has(ctx, vault.ID);
  if (!has) return base::Fail(has.error());
  // Tells a vault that is not indexed yet from one that has no decks, which gives an empty list
  // and no error.
  if (!*has) return base::Fail(ErrNotIndexed());
  return Types->GetPathsOfType(ctx, vault.ID, NoteType("deck"));
}

std::vector<ReviewCard> ListReviewCards::GetReviewCards(const base::Context& ctx, const Vault& vault,
                                                        const std::vector<std::string>& paths) const {
  const uint64_t epoch = Cache != nullptr ? Cache->Begin() : 0;
  const int64_t limit = MaxCards < 1 ? kMaxCards : MaxCards;
  const std::string& id = vault.ID.str();
  std::unique_ptr<ports::VaultReader> reader;
  // Without a reader, whether absent or failed to open, nothing can be compared with the files, so
  // cached cards are not used and every deck is parsed.
  if (Readers != nullptr) {
    if (auto opened = Readers->Open(vault)) reader = std::move(*opened);
  }

  // Whether cached cards were read from the deck and card models as they are now.
  const auto is_current = [&](const std::string& path, const DeckCards& cached) {
    auto deck = reader->StatFile(ctx, path);
    std::map<std::string, FileStat, std::less<>> models;
    // A stat that fails counts as a change, so a deleted or unreadable card model makes the deck
    // be read again.
    bool ok = static_cast<bool>(deck);
    for (auto it = cached.CardModels.begin(); ok && it != cached.CardModels.end(); ++it) {
      auto stat = reader->StatFile(ctx, it->first);
      if (!stat) {
        ok = false;
      } else {
        models.emplace(it->first, *stat);
      }
    }
    return ok && cached.IsCurrent(models, *deck);
  };

  // One slot per path keeps the result in the order of paths, whichever task finishes first. A
  // deck that fails leaves its slot empty.
  std::vector<std::vector<ReviewCard>> slots(paths.size());
  std::vector<size_t> misses;
  for (size_t i = 0; i < paths.size(); ++i) {
    std::optional<DeckCards> hit;
    if (Cache != nullptr && reader != nullptr) hit = Cache->Get(id, paths[i]);
    if (hit) {
      if (is_current(paths[i], *hit)) {
        slots[i] = std::move(hit->ReviewCards);
        continue;
      }
      Cache->Drop(id, paths[i]);
    }
    misses.push_back(i);
  }
  if (Read == nullptr || misses.empty()) return Joined(slots);

  // Lives for this listing only, so a remembered failure is tried again by the next one.
  CardModelMemo memo(*Read);
  const auto parse = [&](size_t i) {
    ReviewCardCache::Awaited awaited;
    if (Cache != nullptr && reader != nullptr) awaited = Cache->Await(ctx, epoch, id, paths[i]);
    // Runs on every way out of the parse, including a failed read, and after Put. Without it,
    // those waiting for this deck would wait until their contexts end.
    const base::ScopeExit release([&] {
      if (awaited.Claimed) Cache->Release(epoch, id, paths[i]);
    });
    // Read meanwhile by another listing.
    if (awaited.Cards && is_current(paths[i], *awaited.Cards)) {
      slots[i] = std::move(awaited.Cards->ReviewCards);
      return;
    }
    auto deck = Read->Deck(ctx, vault, paths[i]);
    if (!deck || deck->Outcome != cards::Outcome::kOK) return;
    DeckRead got = GetDeckCards(ctx, vault, *deck, memo);
    if (got.is_cacheable && Cache != nullptr) {
      // The cache gets a copy because the listing's own cards are moved into the slot below;
      // parsed cards and card models are shared, not copied.
      Cache->Put(epoch, id, paths[i], limit, DeckCards{deck->FileStat, got.models, got.cards});
    }
    slots[i] = std::move(got.cards);
  };
  // With 3 misses and 8 cores there are 3 tasks; a Cores of 0 or less counts as 1, and the work
  // then stays on the calling thread.
  const auto tasks = std::min<size_t>(misses.size(), static_cast<size_t>(std::max(Cores, 1)));
  if (tasks <= 1) {
    for (size_t i : misses) parse(i);
  } else {
    // Each task takes the next miss and fills only that deck's slot.
    std::atomic<size_t> next{0};
    // The threads are joined when this block ends, so every slot is filled before Joined reads
    // them.
    std::vector<std::jthread> threads;
    threads.reserve(tasks);
    for (size_t t = 0; t < tasks; ++t) {
      threads.emplace_back([&] {
        // The atomic increment hands each miss to exactly one task; each task stops at its first
        // number past the end.
        for (size_t k = next++; k < misses.size(); k = next++) parse(misses[k]);
      });
    }
  }
  return Joined(slots);
}

void ListReviewCards::InvalidateAll() const {
  if (Cache != nullptr) Cache->InvalidateAll();
}

ports::IndexUpdater InvalidatingUpdater(ReviewCardCache& cache, ports::IndexUpdater next) {
  return [&cache, next = std::move(next)](const base::Context& ctx, const Vault& vault,
                                          const std::vector<std::string>& paths) -> base::Result<void> {
    // Comes before the report and stands even if next fails. The cache is held by reference and
    // must outlive the updater.
    cache.Invalidate(vault.ID.str(), paths);
    if (!next) return {};
    return next(ctx, vault, paths);
  };
}

bool HasCardID(const ReviewCard& card) { return format::IsValidID(card.ID.Card); }

// "Haus ^abc" and "^abc" give true; a lone "^" is too short, and a heading ending in a blank has
// an empty last word, so both give false.
bool CarriesForeignID(std::string_view heading) {
  const size_t blank = heading.rfind(' ');
  const std::string_view word = blank == std::string_view::npos ? heading : heading.substr(blank + 1);
  return word.size() > 1 && word.front() == '^';
}

base::Result<Assigned> AssignCardIDs::Execute(const base::Context& ctx, const Vault& vault) const {
  Assigned out;
  if (Types == nullptr) return out;
  auto paths = Types->GetPathsOfType(ctx, vault.ID, NoteType("deck"));
  if (!paths) return base::Fail(paths.error());
  // Fixes the order of writes and of both result lists.
  std::sort(paths->begin(), paths->end());
  for (const std::string& path : *paths) {
    auto deck = Read->Deck(ctx, vault, path);
    // A deck that cannot be read is passed over and appears in neither list.
    if (!deck || deck->Outcome != cards::Outcome::kOK) continue;
    int64_t missing = 0, foreign = 0;
    for (const format::Card& c : deck->Body.Cards) {
      if (!c.CardID.empty()) continue;
      ++missing;
      if (CarriesForeignID(c.Heading)) ++foreign;
    }
    // A deck whose cards all have ids is not written at all.
    if (missing == 0) continue;
    // The whole-deck pass over the body as read: ids are added and every
    // other byte of the deck stays as the user wrote it.
    auto written = Write->Deck(ctx, vault, path, deck->Raw, deck->FileStat);
    if (written.Err && !base::Is(written.Err, shared::note::edit::ErrIndexOutdated())) {
      out.Unwritten.push_back(path);
      continue;
    }
    // Any error left here means that the ids are in the file and only the index lags, so the deck
    // goes on to be counted as written.
    if (written.Err && Report) Report("give card ids in " + path, written.Err);
    // Ids the user wrote that are none were replaced: the view says so,
    // once, as the next reading finds every id valid.
    if (foreign > 0) out.Renumbered.push_back({path, foreign});
  }
  return out;
}

std::string GetMark(std::vector<std::string> lines) {
  // Views of the lines are sorted: a deck's tens of thousands of lines are
  // compared, not moved about.
  std::vector<std::string_view> sorted(lines.begin(), lines.end());
  std::sort(sorted.begin(), sorted.end());
  // The digest takes the lines in large pieces rather than two calls a line.
  constexpr size_t kPiece = size_t{64} << 10;
  base::Sha256 h;
  std::string piece;
  piece.reserve(kPiece);
  for (const std::string_view line : sorted) {
    // The 1 is the line feed. A line longer than a piece still goes in whole once the piece is
    // empty; where pieces end does not affect the digest.
    if (piece.size() + line.size() + 1 > kPiece && !piece.empty()) {
      h.Update(piece);
      piece.clear();
    }
    piece.append(line).push_back('\n');
  }
  h.Update(piece);
  return h.FinishHex();
}

std::string GetDayStartMark(const review::Day& day) {
  const std::string zone = day.In == nullptr ? std::string("local") : std::string(day.In->name());
  return "day\t" + review::ClockTime(day.Starts) + "\t" + zone;
}

// The policy keeps the addresses of scheduler and defaults, not copies. The mark is built from the
// scheduler's name, the day start and the preset's placing; a change elsewhere in the preset
// leaves it the same.
PlainAssignment CreatePlainAssignment(const review::Scheduler& scheduler, const review::Day& day,
                                      const review::Preset& defaults) {
  PlainAssignment out;
  out.By = [&scheduler, &defaults](const review::CardID&) { return review::SchedulingPolicy{&scheduler, &defaults}; };
  out.Mark = GetMark({scheduler.GetName(), GetDayStartMark(day), defaults.GetPlacing()});
  return out;
}

}  // namespace quorl::plugins::views_flashcards_studio::usecase::reviewcards
