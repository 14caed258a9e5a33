// The argument and result records of the card tools. Their field tables
// make the schemas agents see, so the descriptions are part of the tools.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "plugin/sdk/tools/record.h"

namespace quorl::plugins::views_flashcards_studio::tools {

using plugin::sdk::tools::Describe;
using plugin::sdk::tools::kNullWhenEmpty;
using plugin::sdk::tools::kOmitEmpty;

// Shared by the inputs that write to a deck, so that agents read the same rule on each of them.
// CardModelEditInput has its own text, because its fingerprint comes from card_model_read.
inline constexpr std::string_view kDeckFingerprint =
    "the deck fingerprint returned by card_read; a write against a changed deck is rejected";
// Shared by the outputs of writes that can succeed while the index update fails. An agent must not
// repeat such a write, because the vault already holds it.
inline constexpr std::string_view kWarning =
    "set when the vault was written and its index was not updated; the write stands";

// An empty tuple describes a tool without arguments in the same way as the other records, so it
// needs no special case.
struct NoArguments {
  static constexpr auto Fields() { return std::tuple{}; }
};

// With no card open, Path is empty but still described as a plain field, while the other two are
// marked kOmitEmpty. A reader should therefore test the path first.
struct CurrentCard {
  std::string Path;
  std::string CardID;
  std::string TemplateName;
  static constexpr auto Fields() {
    return std::tuple{
        Describe(&CurrentCard::Path, "path",
                 "the path of the deck of the card, relative to the vault folder; empty when no card is open"),
        Describe(&CurrentCard::CardID, "cardId", "the id of the card, as card_read returns it", kOmitEmpty),
        Describe(&CurrentCard::TemplateName, "templateName",
                 "the name of the template the card is shown with, as the card model spells it", kOmitEmpty)};
  }
};

struct CardModelListInput {
  // 0 is what the record holds when the limit is left out. The record neither fills in 50 nor cuts
  // a larger number down; that is up to the code that receives it.
  int64_t Limit = 0;
  static constexpr auto Fields() {
    return std::tuple{Describe(&CardModelListInput::Limit, "limit",
                               "how many card models to return, at most 50, which is also the default", kOmitEmpty)};
  }
};

// One entry of the card model list. Name, not Title or Path, is what CardAddInput and
// CardEditInput take as their card model.
struct CardModel {
  std::string Path;
  std::string Name;
  std::string Title;
  // The underscore keeps the member apart from the static function Fields, since a class cannot
  // use one name for both. The other records with a list of fields do the same; agents see the
  // name "fields".
  std::vector<std::string> Fields_;
  static constexpr auto Fields() {
    return std::tuple{
        Describe(&CardModel::Path, "path", "the card model's path relative to the vault folder"),
        Describe(&CardModel::Name, "name",
                 "the name to write in a card's wikilink, which is the filename without its extension"),
        Describe(&CardModel::Title, "title", "the title of the card model"),
        Describe(&CardModel::Fields_, "fields",
                 "the field names of the card model, in order; absent for a card model that could not be read",
                 kOmitEmpty)};
  }
};

// With 60 card models in the vault and a limit of 50, the list holds 50 entries and total is 60,
// which is how an agent learns that some are left out.
struct CardModelListOutput {
  std::vector<CardModel> CardModels;
  int64_t Total = 0;
  static constexpr auto Fields() {
    return std::tuple{
        Describe(&CardModelListOutput::CardModels, "cardModels", "the card models, at most 50", kNullWhenEmpty),
        Describe(&CardModelListOutput::Total, "total",
                 "the number of card models in the vault; larger than the list length when the list is truncated "
                 "at the limit")};
  }
};

// Takes the path that the card model list returns, not the name used in wikilinks.
struct CardModelReadInput {
  std::string Path;
  static constexpr auto Fields() {
    return std::tuple{Describe(&CardModelReadInput::Path, "path",
                               "the path of the card model to read, relative to the vault folder")};
  }
};

// Used in both directions: card_model_read returns templates in this form, and the create and edit
// inputs take them in the same form, so what was read can be changed and sent back. A change to
// this record alters the schemas on both sides.
struct CardTemplate {
  std::string Name;
  std::string Front;
  std::string Back;
  static constexpr auto Fields() {
    return std::tuple{
        Describe(&CardTemplate::Name, "name", "the name of the template"),
        Describe(&CardTemplate::Front, "front", "the front side, as HTML with {{Field}} placeholders for the values"),
        Describe(&CardTemplate::Back, "back", "the back side, as HTML with {{Field}} placeholders for the values")};
  }
};

// Holds what CardModelEditInput asks for, namely path, fields, templates and fingerprint, so an
// edit can start from this answer. The fingerprint ties the edit to the state that was read.
struct CardModelReadOutput {
  std::string Path;
  std::string Title;
  std::vector<std::string> Fields_;
  std::vector<CardTemplate> Templates;
  std::string Fingerprint;
  static constexpr auto Fields() {
    return std::tuple{
        Describe(&CardModelReadOutput::Path, "path", "the path of the card model, relative to the vault folder"),
        Describe(&CardModelReadOutput::Title, "title", "the title of the card model"),
        Describe(&CardModelReadOutput::Fields_, "fields", "the field names, in order"),
        Describe(&CardModelReadOutput::Templates, "templates", "the templates of the card model"),
        Describe(&CardModelReadOutput::Fingerprint, "fingerprint",
                 "pass to card_model_edit; a write against a changed card model is rejected")};
  }
};

// A name and value pair instead of a map, so that a list of them keeps its order: reads return
// values in file order, and card_add writes them in the order given.
struct FieldValue {
  std::string Field;
  std::string Text;
  static constexpr auto Fields() {
    return std::tuple{Describe(&FieldValue::Field, "field", "the field's name, spelled as the card model declares it"),
                      Describe(&FieldValue::Text, "text", "the HTML of the field value")};
  }
};

// Reads a range of cards, or a single one when CardID is set. Fields_ narrows the values of each
// card and not the choice of cards, so a card that has none of the named fields is still returned.
struct CardReadInput {
  std::string Path;
  // The default 0 is also the first card, so leaving the offset out and sending 0 mean the same.
  int64_t Offset = 0;
  int64_t Limit = 0;
  std::string CardID;
  std::vector<std::string> Fields_;
  static constexpr auto Fields() {
    return std::tuple{
        Describe(&CardReadInput::Path, "path", "the path of the deck to read, relative to the vault folder"),
        Describe(&CardReadInput::Offset, "offset", "the index of the first card to return, counted from 0",
                 kOmitEmpty),
        Describe(&CardReadInput::Limit, "limit", "how many cards to return, at most 50", kOmitEmpty),
        Describe(&CardReadInput::CardID, "cardId",
                 "the id of one card to read alone; offset and limit are ignored when it is set", kOmitEmpty),
        Describe(&CardReadInput::Fields_, "fields",
                 "the fields to return, spelled as card_read returns them; other values are left out, and a card "
                 "with none of them is returned with no values",
                 kOmitEmpty)};
  }
};

// A card as card_read returns it. Edits and removals name a card by CardID, so a card written by
// hand cannot be addressed by them until a write of its deck has given it an id.
struct Card {
  std::string CardID;
  // Points into the sections of CardReadOutput. In a deck with sections A and B, a card under B
  // has 1 and a card above A has -1. The default must not be 0, which would claim the first
  // section.
  int64_t SectionIndex = -1;
  std::string CardModel;
  std::vector<FieldValue> Values;
  static constexpr auto Fields() {
    return std::tuple{
        Describe(&Card::CardID, "cardId",
                 "the stable identifier of the card, which every card tool takes; empty for a card written by "
                 "hand, which gets one at the next write of the deck"),
        Describe(&Card::SectionIndex, "sectionIndex",
                 "the index of the section of the card in the deck, counted from 0; -1 for a card before the "
                 "first section"),
        Describe(&Card::CardModel, "cardModel",
                 "the card model of the card, as named by the wikilink under its heading", kOmitEmpty),
        Describe(&Card::Values, "values", "the field values, in file order", kOmitEmpty)};
  }
};

// Reported next to the cards instead of failing the read, so a deck with faults can still be read.
struct Problem {
  // Counts through the whole deck, not through the returned range: after a read with offset 20, a
  // problem with index 23 belongs to the fourth card returned. The default -1 keeps a problem of
  // the whole file from being pinned on card 0.
  int64_t CardIndex = -1;
  std::string Message;
  static constexpr auto Fields() {
    return std::tuple{Describe(&Problem::CardIndex, "cardIndex",
                               "the index of the card in the deck, counted from 0; -1 for a problem of no card"),
                      Describe(&Problem::Message, "message", "the problem and the action the application took")};
  }
};

// Where work on a deck begins: it supplies the card ids, the section indexes and the fingerprint
// that the write tools ask for.
struct CardReadOutput {
  std::vector<Card> Cards;
  std::vector<std::string> Sections;
  // Counts the whole deck, so offset plus the number of returned cards, compared with it, tells
  // whether more are left to read.
  int64_t Total = 0;
  std::vector<Problem> Problems;
  std::string Fingerprint;
  static constexpr auto Fields() {
    return std::tuple{
        Describe(&CardReadOutput::Cards, "cards", "the cards of the requested range, in file order", kNullWhenEmpty),
        Describe(&CardReadOutput::Sections, "sections", "the section names of the deck, in file order", kOmitEmpty),
        Describe(&CardReadOutput::Total, "total", "the number of cards in the deck"),
        Describe(&CardReadOutput::Problems, "problems", "the problems found in the deck file", kOmitEmpty),
        Describe(&CardReadOutput::Fingerprint, "fingerprint",
                 "pass to a card write tool; a write against a changed deck is rejected")};
  }
};

// Takes no card id, since the card does not exist yet; the id comes back in WriteOutcome.
struct CardAddInput {
  std::string Path;
  std::string CardModel;
  std::vector<FieldValue> Values;
  // Optional rather than a plain number, because 0 is a valid section. An empty value means that
  // the card is appended to the deck, which a default of 0 could not be told apart from.
  std::optional<int64_t> SectionIndex;
  std::string Fingerprint;
  static constexpr auto Fields() {
    return std::tuple{
        Describe(&CardAddInput::Path, "path", "the path of the deck to write into, relative to the vault folder"),
        Describe(&CardAddInput::CardModel, "cardModel",
                 "the card model of the card, by the name card_model_list returns under name"),
        Describe(&CardAddInput::Values, "values", "the field values, in the order to write them"),
        Describe(&CardAddInput::SectionIndex, "sectionIndex",
                 "the index of the section to append the card to, counted from 0; when left out, the card is "
                 "appended to the deck"),
        Describe(&CardAddInput::Fingerprint, "fingerprint", kDeckFingerprint)};
  }
};

// Names the card by its id, while Values holds what to write. Taking a value away has its own
// tool, with CardValueRemoveInput as its argument.
struct CardEditInput {
  std::string Path;
  std::string CardID;
  std::vector<FieldValue> Values;
  // An empty string stands for leaving the card model as it is, so this tool has no way to ask for
  // a card without one.
  std::string CardModel;
  std::string Fingerprint;
  static constexpr auto Fields() {
    return std::tuple{
        Describe(&CardEditInput::Path, "path", "the path of the deck of the card, relative to the vault folder"),
        Describe(&CardEditInput::CardID, "cardId", "the card id, as card_read returns it"),
        Describe(&CardEditInput::Values, "values", "the field values to write"),
        Describe(&CardEditInput::CardModel, "cardModel",
                 "the new card model of the card, by the name card_model_list returns under name; when left out, "
                 "the card model is unchanged",
                 kOmitEmpty),
        Describe(&CardEditInput::Fingerprint, "fingerprint", kDeckFingerprint)};
  }
};

// Removes one field value from one card. Field has to be spelled as card_read returned it, which
// is the text found in the deck.
struct CardValueRemoveInput {
  std::string Path;
  std::string CardID;
  std::string Field;
  std::string Fingerprint;
  static constexpr auto Fields() {
    return std::tuple{
        Describe(&CardValueRemoveInput::Path, "path", "the path of the deck of the card, relative to the vault folder"),
        Describe(&CardValueRemoveInput::CardID, "cardId", "the card id, as card_read returns it"),
        Describe(&CardValueRemoveInput::Field, "field", "the field to remove, as card_read returns it under field"),
        Describe(&CardValueRemoveInput::Fingerprint, "fingerprint", kDeckFingerprint)};
  }
};

// Uses the id and not a position, so the request means the same card wherever it stands in the
// file.
struct CardRemoveInput {
  std::string Path;
  std::string CardID;
  std::string Fingerprint;
  static constexpr auto Fields() {
    return std::tuple{
        Describe(&CardRemoveInput::Path, "path", "the path of the deck of the card, relative to the vault folder"),
        Describe(&CardRemoveInput::CardID, "cardId", "the card id, as card_read returns it"),
        Describe(&CardRemoveInput::Fingerprint, "fingerprint", kDeckFingerprint)};
  }
};

// Asks for a name but no position, so the caller has to take the index of the new section from a
// later card_read.
struct CardSectionAddInput {
  std::string Path;
  std::string Name;
  std::string Fingerprint;
  static constexpr auto Fields() {
    return std::tuple{Describe(&CardSectionAddInput::Path, "path", "the path of the deck, relative to the vault folder"),
                      Describe(&CardSectionAddInput::Name, "name", "the section name"),
                      Describe(&CardSectionAddInput::Fingerprint, "fingerprint", kDeckFingerprint)};
  }
};

// Sections have no id and are named by position, which makes the fingerprint matter more here: if
// a section was added or removed in the meantime, the same index could mean another section, and
// the write must be rejected.
struct CardSectionRenameInput {
  std::string Path;
  // 0 is the first section and not a sign of a missing value, so the field is not marked
  // kOmitEmpty.
  int64_t SectionIndex = 0;
  std::string Name;
  std::string Fingerprint;
  static constexpr auto Fields() {
    return std::tuple{
        Describe(&CardSectionRenameInput::Path, "path",
                 "the path of the deck of the section, relative to the vault folder"),
        Describe(&CardSectionRenameInput::SectionIndex, "sectionIndex",
                 "the index of the section in the deck, counted from 0, as card_read returns the sections"),
        Describe(&CardSectionRenameInput::Name, "name", "the new section name"),
        Describe(&CardSectionRenameInput::Fingerprint, "fingerprint", kDeckFingerprint)};
  }
};

// Carries an index without the section's name, so nothing in the request shows which section the
// caller had in mind; the fingerprint ties the index to the deck that was read.
struct CardSectionRemoveInput {
  std::string Path;
  int64_t SectionIndex = 0;
  std::string Fingerprint;
  static constexpr auto Fields() {
    return std::tuple{
        Describe(&CardSectionRemoveInput::Path, "path",
                 "the path of the deck of the section, relative to the vault folder"),
        Describe(&CardSectionRemoveInput::SectionIndex, "sectionIndex",
                 "the index of the section in the deck, counted from 0, as card_read returns the sections"),
        Describe(&CardSectionRemoveInput::Fingerprint, "fingerprint", kDeckFingerprint)};
  }
};

// The answer to a deck write. Its fingerprint replaces the one that was sent: the write changed
// the deck, so a second write with the old fingerprint would be rejected, and with this one no new
// card_read is needed in between.
struct WriteOutcome {
  std::string Path;
  std::string Fingerprint;
  int64_t Total = 0;
  // Left out when it is empty, which allows the same record to answer a write that concerns no
  // single card.
  std::string CardID;
  std::string Warning;
  static constexpr auto Fields() {
    return std::tuple{
        Describe(&WriteOutcome::Path, "path", "the path of the deck, relative to the vault folder"),
        Describe(&WriteOutcome::Fingerprint, "fingerprint",
                 "the new deck fingerprint; pass it to the next write of this deck"),
        Describe(&WriteOutcome::Total, "total", "the number of cards in the deck"),
        Describe(&WriteOutcome::CardID, "cardId", "the identifier of the written card", kOmitEmpty),
        Describe(&WriteOutcome::Warning, "warning", kWarning, kOmitEmpty)};
  }
};

// Needs no fingerprint because there is no earlier file to compare with. An empty Folder means the
// root of the vault.
struct DeckCreateInput {
  std::string Title;
  std::string Folder;
  static constexpr auto Fields() {
    return std::tuple{Describe(&DeckCreateInput::Title, "title", "the title of the deck"),
                      Describe(&DeckCreateInput::Folder, "folder",
                               "the folder to create it in, relative to the vault folder; the root by default",
                               kOmitEmpty)};
  }
};

// The order of Fields_ carries meaning: with "Word" before "Meaning", the heading of a card is
// taken from "Word", and swapping them would take it from "Meaning".
struct CardModelCreateInput {
  std::string Title;
  std::vector<std::string> Fields_;
  std::vector<CardTemplate> Templates;
  std::string Folder;
  static constexpr auto Fields() {
    return std::tuple{
        Describe(&CardModelCreateInput::Title, "title", "the title of the card model"),
        Describe(&CardModelCreateInput::Fields_, "fields",
                 "the field names, in order; the heading of a card is taken from the first field"),
        Describe(&CardModelCreateInput::Templates, "templates",
                 "the templates that render the cards of this card model"),
        Describe(&CardModelCreateInput::Folder, "folder",
                 "the folder to create it in, relative to the vault folder; the root by default", kOmitEmpty)};
  }
};

// Carries the full lists of fields and templates, neither marked as optional, so a caller should
// start from what card_model_read returned. Moving another field to the front changes where card
// headings are taken from.
struct CardModelEditInput {
  std::string Path;
  std::vector<std::string> Fields_;
  std::vector<CardTemplate> Templates;
  std::string Fingerprint;
  static constexpr auto Fields() {
    return std::tuple{
        Describe(&CardModelEditInput::Path, "path", "the path of the card model to edit, relative to the vault folder"),
        Describe(&CardModelEditInput::Fields_, "fields",
                 "the field names, in order; the heading of a card is taken from the first field"),
        Describe(&CardModelEditInput::Templates, "templates",
                 "the templates that render the cards of this card model"),
        Describe(&CardModelEditInput::Fingerprint, "fingerprint",
                 "the card model fingerprint returned by card_model_read; a write against a changed card model is "
                 "rejected")};
  }
};

// The answer for a newly made note of any kind. Path, ID and Title are present even with a
// warning, because the file exists although the index does not know of it yet.
struct NoteCreated {
  std::string Path;
  std::string ID;
  std::string Title;
  std::string Warning;
  static constexpr auto Fields() {
    return std::tuple{Describe(&NoteCreated::Path, "path", "the path of the new file, relative to the vault folder"),
                      Describe(&NoteCreated::ID, "id", "the identifier of the new note"),
                      Describe(&NoteCreated::Title, "title", "the title of the new note"),
                      Describe(&NoteCreated::Warning, "warning", kWarning, kOmitEmpty)};
  }
};

// Names the card model, although the headings to rewrite lie in decks. It carries no fingerprint,
// so the caller does not state which version of the card model or the decks it has seen.
struct FieldRenameInput {
  std::string Path;
  std::string From;
  std::string To;
  static constexpr auto Fields() {
    return std::tuple{Describe(&FieldRenameInput::Path, "path", "the path of the card model that declares the field"),
                      Describe(&FieldRenameInput::From, "from", "the current field name"),
                      Describe(&FieldRenameInput::To, "to", "the new field name")};
  }
};

// A rename touches many decks and may succeed in part, so the decks that were rewritten and the
// ones that failed are listed side by side. A non-empty FailedDecks means that both the old and
// the new heading may now be found in the vault.
struct FieldRenameOutput {
  std::vector<std::string> UpdatedDecks;
  // Counts headings, not decks: two decks with three rewritten headings each give 6. It is not
  // marked kOmitEmpty, so 0 is a plain answer for a rename that found nothing to rewrite.
  int64_t UpdatedHeadings = 0;
  std::vector<std::string> FailedDecks;
  std::string Warning;
  static constexpr auto Fields() {
    return std::tuple{
        Describe(&FieldRenameOutput::UpdatedDecks, "updatedDecks", "the decks in which a heading was rewritten",
                 kOmitEmpty),
        Describe(&FieldRenameOutput::UpdatedHeadings, "updatedHeadings", "the number of rewritten headings"),
        Describe(&FieldRenameOutput::FailedDecks, "failedDecks",
                 "the decks the rename could not be written to; they keep the old heading", kOmitEmpty),
        Describe(&FieldRenameOutput::Warning, "warning", kWarning, kOmitEmpty)};
  }
};

}  // namespace quorl::plugins::views_flashcards_studio::tools
