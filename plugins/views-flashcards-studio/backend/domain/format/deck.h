// Deck notes: a body of level-1 sections and level-2 cards whose level-3
// headings name the values of the card's fields. Reading never fails; what
// does not fit the format becomes a Problem of the deck.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "shared/note/domain/note.h"

namespace quorl::plugins::views_flashcards_studio::domain::format {

using FileStat = shared::note::domain::FileStat;

// The card id alphabet: digits and lower-case letters without i, l, o, u.
inline constexpr std::string_view kIDAlphabet = "0123456789abcdefghjkmnpqrstvwxyz";
inline constexpr size_t kIDLength = 10;

// The kinds of problem, as the view shows them.
namespace fault {
inline constexpr std::string_view kNoCardModel = "no-card-model";
inline constexpr std::string_view kTwoValues = "two-values";
inline constexpr std::string_view kDuplicateCardID = "duplicate-card-id";
inline constexpr std::string_view kNotACardModel = "not-a-card-model";
inline constexpr std::string_view kTwoFields = "two-fields";
inline constexpr std::string_view kNoFields = "no-fields";
inline constexpr std::string_view kTemplateSide = "template-side";
inline constexpr std::string_view kPlaceholder = "placeholder";
}  // namespace fault

struct Problem {
  std::string Fault;
  int64_t Card = -1;
  int64_t Template = -1;
  std::string Field;
  std::string Detail;

  friend bool operator==(const Problem&, const Problem&) = default;
};

// A fixed error wrapped as "its message: detail"; base::Is still finds it.
base::Error WithDetail(const base::Error& fixed, std::string_view detail);

// A problem of the whole file, and one of a card.
Problem OnFile(std::string_view fault, std::string_view detail);
Problem OnCard(std::string_view fault, int64_t card, std::string_view detail);

struct Value {
  std::string Field;
  std::string Text;
  friend bool operator==(const Value&, const Value&) = default;
};

struct Section {
  std::string Name;
  std::string Preamble;
  friend bool operator==(const Section&, const Section&) = default;
};

struct Card {
  std::string Heading;  // without the id
  std::string CardID;   // empty when the heading carries no valid id
  std::string CardModelLink;
  std::string Preamble;
  int64_t Section = -1;
  std::vector<format::Value> Values;

  // The text of the first value under field, when the card writes one.
  std::optional<std::string_view> Value(std::string_view field) const;
  friend bool operator==(const Card&, const Card&) = default;
};

struct Deck {
  FileStat Ref;
  std::string Preamble;
  std::string Tail;
  std::vector<format::Section> Sections;
  std::vector<format::Card> Cards;
  std::vector<format::Problem> Problems;
  friend bool operator==(const Deck&, const Deck&) = default;
};

// An id made for the card at index Card.
struct GivenID {
  int64_t Card = -1;
  std::string CardID;
  friend bool operator==(const GivenID&, const GivenID&) = default;
};

// Where the parts of a card lie in the body that was read.
struct ValueSpan {
  std::string field;
  int64_t head = 0, from = 0, to = 0;
};
struct CardSpan {
  std::string name;  // the heading text, id included
  std::string cardID;
  int64_t head = 0, from = 0, end = 0;
  int64_t linkFrom = 0, linkTo = 0;  // both from when there is no link
  std::vector<ValueSpan> values;
};

struct ReadResult {
  Deck deck;
  std::vector<CardSpan> spans;  // one per card, in card order
};

Deck ReadDeck(std::string_view body, const FileStat& ref);
ReadResult ReadDeckSpans(std::string_view body, const FileStat& ref);

// Fills a buffer with random bytes.
using Fill = std::function<void(std::span<uint8_t>)>;
std::string CreateID(const Fill& fill);
bool IsValidID(std::string_view text);

struct SplitHeading {
  std::string Heading;
  std::string CardID;
};
SplitHeading ReadHeading(std::string_view text);
std::string WriteHeading(std::string_view heading, std::string_view id);

// The one-line heading a field's text gives: its first line, at most 120
// characters, never cut inside a wikilink or an emphasis run.
std::string Project(std::string_view text);

}  // namespace quorl::plugins::views_flashcards_studio::domain::format
