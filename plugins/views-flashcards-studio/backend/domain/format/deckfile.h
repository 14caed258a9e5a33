// Decks edited in place: each edit reads the body afresh, finds the span of
// the card, value, link or section it concerns and splices new text into that
// span alone. Everything else stays byte for byte; new text takes the note's
// own line ending.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "shared/note/edit/document.h"
#include "views-flashcards-studio/backend/domain/format/cardmodel.h"
#include "views-flashcards-studio/backend/domain/format/deck.h"
#include "views-flashcards-studio/backend/domain/format/scan.h"

namespace quorl::plugins::views_flashcards_studio::domain::format {

// "card not found in deck"
const base::Error& ErrCardNotFound();
// "two cards of this deck have that card id"
const base::Error& ErrTwoCards();
// "section not found in deck"
const base::Error& ErrSectionNotFound();
// "this card writes no value under that field"
const base::Error& ErrNoValue();

using CardModels = std::map<std::string, CardModel, std::less<>>;  // by link text
using CardModelPaths = std::map<std::string, std::string, std::less<>>;  // link text -> path
using NewID = std::function<std::string()>;

struct WholeResult {
  std::string body;
  std::vector<GivenID> given;  // in card order
};
// Gives every card without an id one, and heads each card with the projection
// of its card model's first field when it writes one.
WholeResult Whole(std::string_view body, const CardModels& models, const NewID& new_id);

class DeckFile {
 public:
  // The note's bytes; fails as the note document's Open does.
  static base::Result<DeckFile> Open(std::string_view bytes);
  // A body alone; its line ending is CRLF when every break in it is one.
  static DeckFile OpenBody(std::string_view body);

  format::Deck Deck(const FileStat& ref) const { return ReadDeck(doc_.Body(), ref); }
  const std::string& Body() const { return doc_.Body(); }
  std::string Bytes() const { return doc_.Bytes(); }

  base::Result<std::vector<GivenID>> Whole(const CardModels& models, const NewID& new_id);
  base::Result<void> SetValue(std::string_view card_id, std::string_view field, std::string_view text);
  base::Result<void> RemoveValue(std::string_view card_id, std::string_view field);
  base::Result<void> SetCardModel(std::string_view card_id, std::string_view link);
  base::Result<void> RemoveCard(std::string_view card_id);
  // Section indexes count the level-1 heading lines from 0.
  base::Result<void> RenameSection(int64_t index, std::string_view name);
  base::Result<void> RemoveSection(int64_t index);
  base::Result<void> AddCardUnder(int64_t index, const Card& card);
  base::Result<void> AddSection(const Section& section);
  base::Result<void> AddCard(const Card& card);
  // Renames the value headings of old_name on the cards whose link resolves
  // to model_path; the number rewritten.
  base::Result<int> RenameField(const CardModelPaths& links, std::string_view model_path, std::string_view old_name,
                                std::string_view new_name);
  std::pair<bool, base::Result<void>> WriteIdentifier(std::string_view id);

 private:
  explicit DeckFile(shared::note::edit::Document doc) : doc_(std::move(doc)) {}
  // Every change of the body goes through here.
  base::Result<void> Splice(int64_t start, int64_t end, std::string_view text);
  base::Result<void> InsertBlock(int64_t offset, std::string_view block);
  // Cuts [start, end): up to the next heading, or at the body's end back to
  // the content before it, leaving one line feed.
  base::Result<void> Cut(int64_t start, int64_t end);
  base::Result<CardSpan> FindCard(std::string_view card_id) const;
  base::Result<ScannedSection> FindSection(int64_t index, std::vector<ScannedSection>* heads = nullptr) const;

  shared::note::edit::Document doc_;
};

// A deck body written from a record.
base::Result<std::string> DeckBody(const format::Deck& deck);

}  // namespace quorl::plugins::views_flashcards_studio::domain::format
