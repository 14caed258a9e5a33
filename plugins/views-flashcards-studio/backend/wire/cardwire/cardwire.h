// The records that carry decks and card models across the view API, the
// requests that send them back, and the converters between them and the
// card format. The converters also decide which outcomes travel as a code
// inside an answer and which end the call.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "base/result.h"
#include "views-flashcards-studio/backend/wire/cardcommands/apierror.h"
#include "views-flashcards-studio/backend/domain/format/cardmodel.h"
#include "views-flashcards-studio/backend/domain/format/deck.h"
#include "views-flashcards-studio/backend/usecase/cards/cards.h"
#include "views-flashcards-studio/backend/wire/filewire/filewire.h"

namespace quorl::plugins::views_flashcards_studio::wire::cardwire {

using commands::ErrorCode;
using filewire::FileStat;

// The most bytes a deck is read or written with, told with "deck_too_large".
inline constexpr int64_t kDeckBound = usecase::cards::kDeckLimit;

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
  std::string CardID;
  std::optional<int32_t> SectionIndex;  // absent before the first section
  std::string Heading;
  std::string CardModelLink;
  std::string Preamble;
  std::vector<Value> Values;
  std::string CardModelPath;  // written only; left out when empty
  friend bool operator==(const Card&, const Card&) = default;
};

struct Problem {
  std::string Kind;
  std::optional<int32_t> Card;
  std::optional<int32_t> Template;
  std::string Field;
  std::string Text;
  friend bool operator==(const Problem&, const Problem&) = default;
};

struct Deck {
  std::string Path;
  std::string Title;
  std::string Preamble;
  std::vector<Card> Cards;
  std::vector<Section> Sections;
  std::vector<Problem> Problems;
  std::string Tail;
};

struct CardTemplate {
  std::string Name;
  std::string Front;
  std::string Back;
  std::string Preamble;
};

struct CardModel {
  std::string Path;
  std::string Title;
  std::vector<std::string> Fields;
  std::vector<CardTemplate> Templates;
  std::vector<Problem> Problems;
  std::string Preamble;
  std::string Tail;
};

struct CardModelSummary {
  std::string Path;
  std::string Title;
  std::vector<std::string> Fields;
};

struct UnwrittenDeck {
  std::string Path;
  std::optional<cardwire::Problem> Problem;
};

struct ListCardModelsRequest {
  int32_t Limit = 0;
};
struct ReadRequest {  // ReadDeck and ReadCardModel
  std::string Path;
  // ReadDeck: only the deck's first cards when above 0, for a list that
  // shows its first rows before the whole deck has come.
  int32_t FirstCards = 0;
};
struct WriteCardModelRequest {
  std::string Path;
  std::vector<std::string> Fields;
  std::vector<CardTemplate> Templates;
  std::optional<FileStat> Baseline;
  std::string Preamble;
  std::string Tail;
};
struct RenameCardModelFieldRequest {
  std::string Path;
  std::string From;
  std::string To;
  std::optional<FileStat> Baseline;
};
struct WriteDeckRequest {
  std::string Path;
  std::string Preamble;
  std::vector<Card> Cards;
  std::vector<Section> Sections;
  std::optional<FileStat> Baseline;
  std::string Tail;
};

struct ListCardModelsResponse {
  std::vector<CardModelSummary> CardModels;
  int32_t Total = 0;
};
struct ReadDeckResponse {
  std::optional<cardwire::Deck> Deck;
  int64_t CardCount = 0;  // the deck's cards, also those left out
  std::optional<ErrorCode> Error;
  std::optional<FileStat> At;
  int64_t Bound = 0;
};
struct WriteDeckResponse {
  std::optional<ErrorCode> Error;
  std::optional<FileStat> At;
  int64_t Bound = 0;
  bool IsIndexOutdated = false;
};
struct ReadCardModelResponse {
  std::optional<cardwire::CardModel> CardModel;
  std::optional<ErrorCode> Error;
  std::optional<FileStat> At;
};
struct WriteCardModelResponse {
  std::optional<ErrorCode> Error;
  std::optional<FileStat> At;
  bool IsIndexOutdated = false;
};
struct RenameCardModelFieldResponse {
  std::vector<std::string> Decks;
  int32_t Cards = 0;
  std::vector<UnwrittenDeck> NotWritten;
  std::optional<ErrorCode> Error;
  std::optional<FileStat> At;
  bool IsIndexOutdated = false;
};

void to_json(nlohmann::json& j, const Value& v);
void from_json(const nlohmann::json& j, Value& v);
void to_json(nlohmann::json& j, const Section& v);
void from_json(const nlohmann::json& j, Section& v);
void to_json(nlohmann::json& j, const Card& v);
void from_json(const nlohmann::json& j, Card& v);
void to_json(nlohmann::json& j, const Problem& v);
void to_json(nlohmann::json& j, const Deck& v);
void to_json(nlohmann::json& j, const CardTemplate& v);
void from_json(const nlohmann::json& j, CardTemplate& v);
void to_json(nlohmann::json& j, const CardModel& v);
void to_json(nlohmann::json& j, const CardModelSummary& v);
void to_json(nlohmann::json& j, const UnwrittenDeck& v);
void from_json(const nlohmann::json& j, ListCardModelsRequest& r);
void from_json(const nlohmann::json& j, ReadRequest& r);
void from_json(const nlohmann::json& j, WriteCardModelRequest& r);
void from_json(const nlohmann::json& j, RenameCardModelFieldRequest& r);
void from_json(const nlohmann::json& j, WriteDeckRequest& r);
void to_json(nlohmann::json& j, const ListCardModelsResponse& r);
void to_json(nlohmann::json& j, const ReadDeckResponse& r);
void to_json(nlohmann::json& j, const WriteDeckResponse& r);
void to_json(nlohmann::json& j, const ReadCardModelResponse& r);
void to_json(nlohmann::json& j, const WriteCardModelResponse& r);
void to_json(nlohmann::json& j, const RenameCardModelFieldResponse& r);

// A note path's title; empty when the host cannot say.
using Titles = std::function<std::string(const std::string& path)>;

// The wire kind of a card-format fault; none for a fault without one (a
// deck too large is told by its code instead).
std::optional<std::string> GetProblemKind(std::string_view fault);
std::optional<Problem> NewWireProblem(const domain::format::Problem& problem);
std::vector<Problem> NewWireProblems(const std::vector<domain::format::Problem>& problems);

Deck NewWireDeck(std::string path, std::string title,
                 const std::map<std::string, std::string, std::less<>>& card_models,
                 const domain::format::Deck& deck, size_t first_cards = 0);
CardModel NewWireCardModel(std::string path, std::string title, const domain::format::CardModel& model);
// The deck the view sent, in the card format: no problems, no reference stat.
domain::format::Deck NewDeck(const WriteDeckRequest& request);

base::Result<ListCardModelsResponse> NewListResponse(const base::Result<usecase::cards::CardModelList>& listed);
// first_cards above 0: only the deck's first cards.
base::Result<ReadDeckResponse> NewReadDeckResponse(const base::Error& err, const Titles& title,
                                                   const usecase::cards::DeckContents& contents,
                                                   int32_t first_cards = 0);
base::Result<ReadCardModelResponse> NewReadCardModelResponse(const base::Error& err, const Titles& title,
                                                             const usecase::cards::CardModelContents& contents);
base::Result<WriteDeckResponse> NewWriteDeckResponse(const base::Error& err,
                                                     const shared::note::domain::FileStat& written);
base::Result<WriteCardModelResponse> NewWriteCardModelResponse(const base::Error& err,
                                                               const shared::note::domain::FileStat& written);
RenameCardModelFieldResponse NewRenameResponse(std::optional<FileStat> at,
                                               const usecase::cards::FieldRenameResult& result);
base::Result<RenameCardModelFieldResponse> ConvertRename(const base::Error& err,
                                                         const usecase::cards::FieldRenameResult& result);

}  // namespace quorl::plugins::views_flashcards_studio::wire::cardwire
