/*
 * Reads a deck for paging and changes it one card or section at a time. Every edit goes through
 * ChangeDeck, which reads the deck, runs a small callback on an in-memory DeckFile and writes the
 * body back against a baseline. An error from the read or the callback ends the edit before the
 * write, so a half-applied change is never stored. Paging shares the same checked read but writes
 * nothing.
 */
#include "views-flashcards-studio/backend/usecase/cards/deckedit/deckedit.h"

#include <algorithm>

#include "base/format.h"
#include "shared/note/edit/errors.h"

namespace quorl::plugins::views_flashcards_studio::usecase::cards::deckedit {
namespace {

// Goes through all cards instead of stopping at the first match, so that an id held by two cards
// is an error and not a silent choice. An empty id matches nothing; without that test it would
// match a card that has no id yet.
base::Result<size_t> FindCard(const format::Deck& deck, std::string_view id) {
  std::optional<size_t> found;
  for (size_t i = 0; i < deck.Cards.size(); ++i) {
    if (id.empty() || deck.Cards[i].CardID != id) continue;
    if (found) return base::Fail(format::WithDetail(format::ErrTwoCards(), id));
    found = i;
  }
  if (!found) return base::Fail(format::WithDetail(format::ErrCardNotFound(), id));
  return *found;
}

}  // namespace

// A read can succeed and still carry no usable deck, with the cause in Outcome. This turns each
// such cause into an error that names the path, so callers go on only with a note of type "deck".
// An outcome added later needs its own case here, or its message would end without a reason.
base::Result<DeckContents> DeckEdits::ReadExisting(const base::Context& ctx, const Vault& vault,
                                                   std::string_view path) const {
  QUORL_ASSIGN_OR_RETURN(DeckContents read, read_.Deck(ctx, vault, path));
  std::string reason;
  switch (read.Outcome) {
    case Outcome::kOK:
      if (read.Type == "deck") return read;
      reason = "this note is not a deck";
      break;
    case Outcome::kMissing: reason = "there is no note at this path"; break;
    case Outcome::kNotText: reason = "this file is not text: some of it is not valid UTF-8, so open it as a file"; break;
    case Outcome::kTooLarge:
      reason = base::Sprintf("it is %d bytes, larger than the %d a deck is read at; open the file instead",
                             read.FileStat.Size, kDeckLimit);
      break;
    case Outcome::kNotNote: reason = "this is not a note the vault holds"; break;
    case Outcome::kUnreadable:
      reason = "the frontmatter of this note cannot be read, so it can be neither read nor written from here";
      break;
  }
  return base::Fail(base::Errorf("%s: %s", path, reason));
}

base::Result<DeckEdits::Changed> DeckEdits::ChangeDeck(const base::Context& ctx, const DeckTarget& target,
                                                       const Change& change) const {
  QUORL_ASSIGN_OR_RETURN(DeckContents read, ReadExisting(ctx, target.Vault, target.Path));
  format::DeckFile file = format::DeckFile::OpenBody(read.Raw);
  // The callback changes only the file in memory, so returning here leaves the stored deck as it
  // was.
  QUORL_RETURN_IF_ERROR(change(file, read));
  const auto& baseline = target.Baseline.IsZero() ? read.FileStat : target.Baseline;
  auto written = write_.Deck(ctx, target.Vault, target.Path, file.Body(), baseline);
  // An index that was not updated does not undo the edit.
  if (written.Err && !base::Is(written.Err, shared::note::edit::ErrIndexOutdated())) {
    return base::Fail(written.Err);
  }
  Changed out;
  out.result.FileStat = written.Value.FileStat;
  // Counted from the edited body without a second read: adding to a deck of 6 cards reports 7.
  out.result.Cards = static_cast<int64_t>(file.Deck({}).Cards.size());
  // Either empty or the index-outdated error, as any other error has returned above.
  out.result.Index = written.Err;
  out.given = std::move(written.Value.Given);
  return out;
}

base::Result<CardPage> DeckEdits::GetCardPage(const base::Context& ctx, const Vault& vault, std::string_view path,
                                              int64_t offset, int64_t limit, std::string_view card_id,
                                              const std::vector<std::string>& fields) const {
  QUORL_ASSIGN_OR_RETURN(DeckContents read, ReadExisting(ctx, vault, path));
  CardPage page;
  const auto& cards = read.Body.Cards;
  page.Total = static_cast<int64_t>(cards.size());
  page.Problems = read.Body.Problems;
  page.FileStat = read.FileStat;
  for (const auto& s : read.Body.Sections) page.Sections.push_back(s.Name);
  // A card id takes the place of offset and limit, while Total, Problems and Sections still
  // describe the whole deck.
  if (card_id.empty()) {
    // Keeps the iterators below inside the vector. With 60 cards, offset 70 becomes 60 and gives
    // an empty page, and offset -5 becomes 0.
    const int64_t from = std::clamp<int64_t>(offset, 0, page.Total);
    const int64_t to = std::min(page.Total, from + std::max<int64_t>(limit, 0));
    page.Cards.assign(cards.begin() + from, cards.begin() + to);
  } else {
    QUORL_ASSIGN_OR_RETURN(size_t at, FindCard(read.Body, card_id));
    page.Cards.push_back(cards[at]);
  }
  // An empty list keeps every value. The filter works on the page's own copies, and a card with
  // none of the named fields stays in the page without values.
  if (!fields.empty()) {
    for (auto& card : page.Cards) {
      std::erase_if(card.Values, [&](const format::Value& v) {
        return std::find(fields.begin(), fields.end(), v.Field) == fields.end();
      });
    }
  }
  return page;
}

// The write reports new ids by card index, so the index the new card will have is worked out
// inside the callback, from the same read that is edited, and looked up after the write.
base::Result<AddedCard> DeckEdits::AddCard(const base::Context& ctx, const DeckTarget& target, std::string_view link,
                                           std::optional<int64_t> section,
                                           const std::vector<format::Value>& values) const {
  int64_t position = 0;
  format::Card card;
  card.CardModelLink = std::string(link);
  card.Values = values;
  QUORL_ASSIGN_OR_RETURN(Changed done, ChangeDeck(ctx, target, [&](format::DeckFile& file, const DeckContents& read) -> base::Result<void> {
    const auto& deck = read.Body;
    // Without a section, or with no card in a later one, the new card goes last and its index is
    // the old count.
    position = static_cast<int64_t>(deck.Cards.size());
    if (!section) return file.AddCard(card);
    const auto count = static_cast<int64_t>(deck.Sections.size());
    if (*section < 0 || *section >= count) {
      return base::Result<void>(base::Fail(
          base::Errorf("this deck has %d sections, so there is none standing at %d", count, *section)));
    }
    for (size_t i = 0; i < deck.Cards.size(); ++i) {
      // The first card of a later section marks the place. With two sections of three cards,
      // section 0 gives position 3, and the cards from there on move back by one.
      if (deck.Cards[i].Section > *section) {
        position = static_cast<int64_t>(i);
        break;
      }
    }
    return file.AddCardUnder(*section, card);
  }));
  AddedCard out{done.result, ""};
  // The write may also give ids to other cards that had none, so the entry is chosen by position
  // and not simply taken as the first.
  for (const auto& g : done.given) {
    if (g.Card == position) out.CardID = g.CardID;
  }
  return out;
}

base::Result<EditResult> DeckEdits::EditCard(const base::Context& ctx, const DeckTarget& target,
                                             std::string_view card_id, std::string_view link,
                                             const std::vector<format::Value>& values) const {
  QUORL_ASSIGN_OR_RETURN(Changed done, ChangeDeck(ctx, target, [&](format::DeckFile& file, const DeckContents& read) -> base::Result<void> {
    // Only the check matters here: an unknown or doubled id must fail even when link and values
    // are both empty and nothing below would look the card up.
    QUORL_ASSIGN_OR_RETURN(size_t at, FindCard(read.Body, card_id));
    (void)at;
    if (!link.empty()) QUORL_RETURN_IF_ERROR(file.SetCardModel(card_id, link));
    // If a later value fails, the earlier ones are dropped with the in-memory file. An empty link
    // above leaves the card model as it is.
    for (const auto& v : values) QUORL_RETURN_IF_ERROR(file.SetValue(card_id, v.Field, v.Text));
    return base::Ok();
  }));
  return done.result;
}

// Looking up the card and the field is left to DeckFile, whose error ends the edit before the
// write.
base::Result<EditResult> DeckEdits::RemoveCardValue(const base::Context& ctx, const DeckTarget& target,
                                                    std::string_view card_id, std::string_view field) const {
  QUORL_ASSIGN_OR_RETURN(Changed done, ChangeDeck(ctx, target, [&](format::DeckFile& file, const DeckContents&) -> base::Result<void> {
    return file.RemoveValue(card_id, field);
  }));
  return done.result;
}

base::Result<EditResult> DeckEdits::RemoveCard(const base::Context& ctx, const DeckTarget& target,
                                               std::string_view card_id) const {
  QUORL_ASSIGN_OR_RETURN(Changed done, ChangeDeck(ctx, target, [&](format::DeckFile& file, const DeckContents&) -> base::Result<void> {
    return file.RemoveCard(card_id);
  }));
  return done.result;
}

base::Result<EditResult> DeckEdits::AddSection(const base::Context& ctx, const DeckTarget& target,
                                               std::string_view name) const {
  QUORL_ASSIGN_OR_RETURN(Changed done, ChangeDeck(ctx, target, [&](format::DeckFile& file, const DeckContents&) -> base::Result<void> {
    return file.AddSection({std::string(name), ""});
  }));
  return done.result;
}

// The index is not checked here; DeckFile refuses one that is out of range. It names a place and
// not a fixed section, so a caller working from an older read should pass that read's Baseline, or
// the index may meet a different section.
base::Result<EditResult> DeckEdits::RenameSection(const base::Context& ctx, const DeckTarget& target, int64_t index,
                                                  std::string_view name) const {
  QUORL_ASSIGN_OR_RETURN(Changed done, ChangeDeck(ctx, target, [&](format::DeckFile& file, const DeckContents&) -> base::Result<void> {
    return file.RenameSection(index, name);
  }));
  return done.result;
}

// Later sections move down by one: once section 0 is gone, the former section 1 answers to 0, so
// indexes from before the removal no longer hold.
base::Result<EditResult> DeckEdits::RemoveSection(const base::Context& ctx, const DeckTarget& target,
                                                  int64_t index) const {
  QUORL_ASSIGN_OR_RETURN(Changed done, ChangeDeck(ctx, target, [&](format::DeckFile& file, const DeckContents&) -> base::Result<void> {
    return file.RemoveSection(index);
  }));
  return done.result;
}

}  // namespace quorl::plugins::views_flashcards_studio::usecase::cards::deckedit
