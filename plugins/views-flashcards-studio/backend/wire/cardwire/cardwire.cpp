/*
 * Carries decks, card models and the outcome of their use cases between the plugin's own types and
 * the JSON the view exchanges. Requests are parsed by the from_json functions, and NewDeck turns a
 * deck write into the card format. On the way back the New...Response and Convert functions choose
 * between a failed call and a response with an error code, and to_json writes that response out.
 * Expected conditions, such as a missing note, travel as codes inside a response, while unexpected
 * errors fail the call.
 */
#include "views-flashcards-studio/backend/wire/cardwire/cardwire.h"

#include <algorithm>
#include <limits>
#include <span>
#include <utility>

#include "plugin/sdk/server/api.h"
#include "shared/note/edit/errors.h"
#include "views-flashcards-studio/backend/wire/rpcwire/rpcwire.h"

namespace quorl::plugins::views_flashcards_studio::wire::cardwire {

namespace {

namespace format = domain::format;
using Json = nlohmann::json;
using usecase::cards::Outcome;

// Counts and indices of the card format are machine-wide; the wire's are
// int32, and nothing a note holds comes near the limit.
int32_t Narrow(int64_t n) {
  // Out of range values stop at the limit instead of wrapping in the cast: 2147483648 becomes
  // 2147483647, not a negative number.
  if (n > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  if (n < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(n);
}

// The card format writes "none" as a negative index, while the wire leaves the key out. So -1
// becomes no value, and 0 stays a real index. NewDeck does the reverse for sections.
std::optional<int32_t> Index(int64_t i) {
  if (i < 0) return std::nullopt;
  return Narrow(i);
}

// The code of a read outcome that is not a usable note; none for "ok".
std::optional<ErrorCode> OutcomeCode(Outcome outcome) {
  switch (outcome) {
    case Outcome::kOK: return std::nullopt;
    case Outcome::kMissing: return ErrorCode::kNotFound;
    case Outcome::kNotText: return ErrorCode::kNotText;
    case Outcome::kTooLarge: return ErrorCode::kTooLarge;
    case Outcome::kNotNote: return ErrorCode::kNotANote;
    case Outcome::kUnreadable: return ErrorCode::kUnreadable;
  }
  // Reached only by a value outside the enum. It counts as unreadable, so it can't pass for a
  // usable note.
  return ErrorCode::kUnreadable;
}

// Starts from an array, so an empty list goes out as [] and not as null.
template <typename T>
Json List(const std::vector<T>& items) {
  Json out = Json::array();
  for (const T& item : items) out.push_back(item);
  return out;
}

}  // namespace

void to_json(Json& j, const Value& v) { j = Json{{"field", v.Field}, {"text", v.Text}}; }

void from_json(const Json& j, Value& v) {
  // When the check says no, v keeps the values it had. The other from_json functions here begin
  // the same way.
  if (!rpcwire::IsRequestObject(j, "Value")) return;
  rpcwire::ReadKey(j, "field", v.Field);
  rpcwire::ReadKey(j, "text", v.Text);
}

void to_json(Json& j, const Section& v) { j = Json{{"name", v.Name}, {"preamble", v.Preamble}}; }

void from_json(const Json& j, Section& v) {
  if (!rpcwire::IsRequestObject(j, "Section")) return;
  rpcwire::ReadKey(j, "name", v.Name);
  rpcwire::ReadKey(j, "preamble", v.Preamble);
}

void to_json(Json& j, const Card& v) {
  j = Json{{"cardId", v.CardID},
           {"heading", v.Heading},
           {"cardModelLink", v.CardModelLink},
           {"preamble", v.Preamble},
           {"values", List(v.Values)}};
  // Added after the assignment above, which replaces the whole object and would drop keys set
  // earlier. Absent keys tell the view that the card has no section or that its link led to no
  // known card model.
  if (v.SectionIndex) j["sectionIndex"] = *v.SectionIndex;
  if (!v.CardModelPath.empty()) j["cardModelPath"] = v.CardModelPath;
}

void from_json(const Json& j, Card& v) {
  if (!rpcwire::IsRequestObject(j, "Card")) return;
  rpcwire::ReadKey(j, "cardId", v.CardID);
  // A missing key and an explicit null both mean a card outside any section. The check for null is
  // needed because get<int32_t> throws on it.
  if (const Json* s = rpcwire::Member(j, "sectionIndex"); s != nullptr && !s->is_null()) {
    v.SectionIndex = s->get<int32_t>();
  }
  rpcwire::ReadKey(j, "heading", v.Heading);
  rpcwire::ReadKey(j, "cardModelLink", v.CardModelLink);
  rpcwire::ReadKey(j, "preamble", v.Preamble);
  rpcwire::ReadKey(j, "values", v.Values);
  // "cardModelPath" is the plugin's to write; what the view sends is ignored.
}

void to_json(Json& j, const Problem& v) {
  j = Json{{"kind", v.Kind}, {"field", v.Field}, {"text", v.Text}};
  // Tests whether an index is set, not its value, so a problem on card 0 keeps its "card" key.
  if (v.Card) j["card"] = *v.Card;
  if (v.Template) j["template"] = *v.Template;
}

void to_json(Json& j, const Deck& v) {
  j = Json{{"path", v.Path},
           {"title", v.Title},
           {"preamble", v.Preamble},
           {"cards", List(v.Cards)},
           {"sections", List(v.Sections)},
           {"problems", List(v.Problems)},
           {"tail", v.Tail}};
}

void to_json(Json& j, const CardTemplate& v) {
  j = Json{{"name", v.Name}, {"front", v.Front}, {"back", v.Back}, {"preamble", v.Preamble}};
}

void from_json(const Json& j, CardTemplate& v) {
  if (!rpcwire::IsRequestObject(j, "CardTemplate")) return;
  rpcwire::ReadKey(j, "name", v.Name);
  rpcwire::ReadKey(j, "front", v.Front);
  rpcwire::ReadKey(j, "back", v.Back);
  rpcwire::ReadKey(j, "preamble", v.Preamble);
}

void to_json(Json& j, const CardModel& v) {
  j = Json{{"path", v.Path},
           {"title", v.Title},
           {"fields", List(v.Fields)},
           {"templates", List(v.Templates)},
           {"problems", List(v.Problems)},
           {"preamble", v.Preamble},
           {"tail", v.Tail}};
}

void to_json(Json& j, const CardModelSummary& v) {
  j = Json{{"path", v.Path}, {"title", v.Title}, {"fields", List(v.Fields)}};
}

void to_json(Json& j, const UnwrittenDeck& v) {
  j = Json{{"path", v.Path}};
  // A deck whose problem has no wire kind is still listed, just without the "problem" key.
  if (v.Problem) j["problem"] = *v.Problem;
}

void from_json(const Json& j, ListCardModelsRequest& r) {
  if (!rpcwire::IsRequestObject(j, "ListCardModelsRequest")) return;
  rpcwire::ReadKey(j, "limit", r.Limit);
}

void from_json(const Json& j, ReadRequest& r) {
  if (!rpcwire::IsRequestObject(j, "ReadRequest")) return;
  rpcwire::ReadKey(j, "path", r.Path);
  rpcwire::ReadKey(j, "firstCards", r.FirstCards);
}

void from_json(const Json& j, WriteCardModelRequest& r) {
  if (!rpcwire::IsRequestObject(j, "WriteCardModelRequest")) return;
  rpcwire::ReadKey(j, "path", r.Path);
  rpcwire::ReadKey(j, "fields", r.Fields);
  rpcwire::ReadKey(j, "templates", r.Templates);
  // Baseline stays unset when the key is missing or null, so a write without a baseline can be
  // told from one that carries a stat.
  if (const Json* b = rpcwire::Member(j, "baseline"); b != nullptr && !b->is_null()) r.Baseline = b->get<FileStat>();
  rpcwire::ReadKey(j, "preamble", r.Preamble);
  rpcwire::ReadKey(j, "tail", r.Tail);
}

void from_json(const Json& j, RenameCardModelFieldRequest& r) {
  if (!rpcwire::IsRequestObject(j, "RenameCardModelFieldRequest")) return;
  rpcwire::ReadKey(j, "path", r.Path);
  rpcwire::ReadKey(j, "from", r.From);
  rpcwire::ReadKey(j, "to", r.To);
  if (const Json* b = rpcwire::Member(j, "baseline"); b != nullptr && !b->is_null()) r.Baseline = b->get<FileStat>();
}

void from_json(const Json& j, WriteDeckRequest& r) {
  if (!rpcwire::IsRequestObject(j, "WriteDeckRequest")) return;
  rpcwire::ReadKey(j, "path", r.Path);
  rpcwire::ReadKey(j, "preamble", r.Preamble);
  rpcwire::ReadKey(j, "cards", r.Cards);
  rpcwire::ReadKey(j, "sections", r.Sections);
  if (const Json* b = rpcwire::Member(j, "baseline"); b != nullptr && !b->is_null()) r.Baseline = b->get<FileStat>();
  rpcwire::ReadKey(j, "tail", r.Tail);
}

void to_json(Json& j, const ListCardModelsResponse& r) {
  j = Json{{"cardModels", List(r.CardModels)}, {"total", r.Total}};
}

void to_json(Json& j, const ReadDeckResponse& r) {
  j = Json{{"bound", r.Bound}};
  // The deck and its count go out together. Without a deck there is no "cardCount", so the view
  // can't mistake a failed read for an empty deck.
  if (r.Deck) {
    j["deck"] = *r.Deck;
    j["cardCount"] = r.CardCount;
  }
  // Has to follow the assignment to j, which would otherwise discard the keys added here. The
  // responses below keep the same order.
  filewire::PutErrorAndAt(j, r.Error, r.At);
}

void to_json(Json& j, const WriteDeckResponse& r) {
  j = Json{{"bound", r.Bound}, {"isIndexOutdated", r.IsIndexOutdated}};
  filewire::PutErrorAndAt(j, r.Error, r.At);
}

void to_json(Json& j, const ReadCardModelResponse& r) {
  // Starts from an empty object, so a response with nothing set is {} and not null.
  j = Json::object();
  if (r.CardModel) j["cardModel"] = *r.CardModel;
  filewire::PutErrorAndAt(j, r.Error, r.At);
}

void to_json(Json& j, const WriteCardModelResponse& r) {
  j = Json{{"isIndexOutdated", r.IsIndexOutdated}};
  filewire::PutErrorAndAt(j, r.Error, r.At);
}

void to_json(Json& j, const RenameCardModelFieldResponse& r) {
  j = Json{{"decks", List(r.Decks)},
           {"cards", r.Cards},
           {"notWritten", List(r.NotWritten)},
           {"isIndexOutdated", r.IsIndexOutdated}};
  filewire::PutErrorAndAt(j, r.Error, r.At);
}

// Translates the fault names of the card format into the names the view knows. A fault without a
// row gives none, and NewWireProblem then drops the whole problem, so a new fault stays invisible
// to the view until it has a row here.
std::optional<std::string> GetProblemKind(std::string_view fault) {
  struct Row {
    std::string_view fault;
    std::string_view kind;
  };
  static constexpr Row kRows[] = {
      {format::fault::kNoFields, "card_model_without_fields"},
      {format::fault::kTwoFields, "field_declared_twice"},
      {format::fault::kTwoValues, "field_written_twice"},
      {"not-written", "field_not_renamed"},
      {format::fault::kPlaceholder, "placeholder_undeclared"},
      {format::fault::kNoCardModel, "card_without_a_card_model"},
      {format::fault::kTemplateSide, "template_missing_a_side"},
      {format::fault::kNotACardModel, "card_model_is_not_one"},
      {format::fault::kDuplicateCardID, "card_id_carried_twice"},
  };
  // The names have to match exactly. The row's text is copied into a string, so the result doesn't
  // depend on the table.
  for (const Row& row : kRows) {
    if (row.fault == fault) return std::string(row.kind);
  }
  return std::nullopt;
}

// Card and template indices pass through Index, so a problem of the note as a whole, with negative
// indices, carries neither.
std::optional<Problem> NewWireProblem(const format::Problem& problem) {
  auto kind = GetProblemKind(problem.Fault);
  if (!kind) return std::nullopt;
  return Problem{std::move(*kind), Index(problem.Card), Index(problem.Template), problem.Field, problem.Detail};
}

std::vector<Problem> NewWireProblems(const std::vector<format::Problem>& problems) {
  std::vector<Problem> out;
  for (const auto& p : problems) {
    // Problems without a wire kind are skipped, so the result can be shorter than the input.
    if (auto wire = NewWireProblem(p)) out.push_back(std::move(*wire));
  }
  return out;
}

// Cuts the cards to first_cards, but sends sections, preamble and tail whole. The map leads from a
// card's link text to the path of its card model.
Deck NewWireDeck(std::string path, std::string title,
                 const std::map<std::string, std::string, std::less<>>& card_models, const format::Deck& deck,
                 size_t first_cards) {
  Deck out;
  out.Path = std::move(path);
  out.Title = std::move(title);
  out.Preamble = deck.Preamble;
  out.Tail = deck.Tail;
  for (const auto& s : deck.Sections) out.Sections.push_back(Section{s.Name, s.Preamble});
  // 0 means all cards. For a deck of 3 cards, first_cards 2 gives 2, while 0 and 20 both give 3.
  // The minimum also keeps count within the deck, which first(count) below requires.
  const size_t count = first_cards > 0 ? std::min(first_cards, deck.Cards.size()) : deck.Cards.size();
  out.Cards.reserve(count);
  for (const auto& c : std::span(deck.Cards).first(count)) {
    Card card;
    card.CardID = c.CardID;
    card.SectionIndex = Index(c.Section);
    card.Heading = c.Heading;
    card.CardModelLink = c.CardModelLink;
    card.Preamble = c.Preamble;
    for (const auto& v : c.Values) card.Values.push_back(Value{v.Field, v.Text});
    // A link that isn't in the map leaves the path empty, and to_json then omits "cardModelPath".
    if (auto it = card_models.find(c.CardModelLink); it != card_models.end()) card.CardModelPath = it->second;
    out.Cards.push_back(std::move(card));
  }
  // Taken from the whole deck even when the cards were cut. With first_cards at 1, a problem can
  // still name card 4, so its index may lie past the cards sent.
  out.Problems = NewWireProblems(deck.Problems);
  return out;
}

CardModel NewWireCardModel(std::string path, std::string title, const format::CardModel& model) {
  CardModel out;
  out.Path = std::move(path);
  out.Title = std::move(title);
  out.Fields = model.Fields;
  for (const auto& t : model.Templates) out.Templates.push_back(CardTemplate{t.Name, t.Front, t.Back, t.Preamble});
  out.Problems = NewWireProblems(model.Problems);
  out.Preamble = model.Preamble;
  out.Tail = model.Tail;
  return out;
}

// The way back from NewWireDeck for a write. The card model path isn't carried over, as the link
// text is what the card format holds.
format::Deck NewDeck(const WriteDeckRequest& request) {
  format::Deck deck;
  deck.Preamble = request.Preamble;
  deck.Tail = request.Tail;
  for (const auto& s : request.Sections) deck.Sections.push_back(format::Section{s.Name, s.Preamble});
  for (const auto& c : request.Cards) {
    format::Card card;
    card.Heading = c.Heading;
    card.CardID = c.CardID;
    card.CardModelLink = c.CardModelLink;
    card.Preamble = c.Preamble;
    // A card without a section gets -1, the value Index turns into an absent key on a read.
    card.Section = c.SectionIndex ? *c.SectionIndex : -1;
    for (const auto& v : c.Values) card.Values.push_back(format::Value{v.Field, v.Text});
    deck.Cards.push_back(std::move(card));
  }
  return deck;
}

base::Result<ListCardModelsResponse> NewListResponse(const base::Result<usecase::cards::CardModelList>& listed) {
  // Every listing error becomes an "internal" API error, with no finer code for the view.
  if (!listed) return base::Fail(plugin::sdk::server::NewAPIError("internal", listed.error().Message()));
  ListCardModelsResponse out;
  for (const auto& m : listed->CardModels) out.CardModels.push_back(CardModelSummary{m.Path, m.Title, m.Fields});
  // The total comes from the use case and not from the size of the list, so it can be larger when
  // the list was limited.
  out.Total = Narrow(listed->Total);
  return out;
}

// The order of the checks decides what the view is told: a failed call first, then a deck over the
// size bound, then a note of another type, then the remaining outcomes. The body is used only
// after all of them.
base::Result<ReadDeckResponse> NewReadDeckResponse(const base::Error& err, const Titles& title,
                                                   const usecase::cards::DeckContents& contents,
                                                   int32_t first_cards) {
  if (err) return base::Fail(commands::NewFailure(err));
  ReadDeckResponse out;
  // Handled before OutcomeCode, which would give the general kTooLarge. A deck has its own code
  // and also reports the bound it went over.
  if (contents.Outcome == Outcome::kTooLarge) {
    out.Error = ErrorCode::kDeckTooLarge;
    out.Bound = kDeckBound;
    return out;
  }
  // The type is judged only for a note that was read. Otherwise a missing note would be reported
  // as "not a deck" instead of "not found".
  if (contents.Outcome == Outcome::kOK && contents.Type != "deck") {
    out.Error = ErrorCode::kNotADeck;
    return out;
  }
  if (auto code = OutcomeCode(contents.Outcome)) {
    out.Error = code;
    return out;
  }
  // A negative first_cards is raised to 0 before the cast to an unsigned type, and so means all
  // cards. Without a title function the title is empty.
  out.Deck = NewWireDeck(contents.Path, title ? title(contents.Path) : std::string(), contents.CardModels,
                         contents.Body, static_cast<size_t>(std::max(first_cards, 0)));
  // Counts the whole deck and not the cards sent: of 50 cards read with first_cards 10, the view
  // gets 10 and a count of 50.
  out.CardCount = static_cast<int64_t>(contents.Body.Cards.size());
  out.At = filewire::NewStat(contents.FileStat);
  return out;
}

// Works like NewReadDeckResponse, but an oversized card model keeps the general kTooLarge code and
// reports no bound.
base::Result<ReadCardModelResponse> NewReadCardModelResponse(const base::Error& err, const Titles& title,
                                                             const usecase::cards::CardModelContents& contents) {
  if (err) return base::Fail(commands::NewFailure(err));
  ReadCardModelResponse out;
  if (contents.Outcome == Outcome::kOK && contents.Type != "card-model") {
    out.Error = ErrorCode::kNotACardModel;
    return out;
  }
  if (auto code = OutcomeCode(contents.Outcome)) {
    out.Error = code;
    return out;
  }
  out.CardModel = NewWireCardModel(contents.Path, title ? title(contents.Path) : std::string(), contents.Body);
  out.At = filewire::NewStat(contents.FileStat);
  return out;
}

base::Result<WriteDeckResponse> NewWriteDeckResponse(const base::Error& err,
                                                     const shared::note::domain::FileStat& written) {
  // Adds one rule to the shared conversion: an error for size becomes the deck's own code. If the
  // conversion itself fails, the macro returns that error from here.
  QUORL_ASSIGN_OR_RETURN(auto outcome,
                         filewire::ConvertWrite(err, {{shared::note::edit::ErrTooLarge(), ErrorCode::kDeckTooLarge}},
                                                written));
  // Filled by position, so the order has to match the fields of the struct. The 0 is the bound,
  // which the next line replaces only for a deck that is too large.
  WriteDeckResponse out{outcome.Error, outcome.At, 0, outcome.IsIndexOutdated};
  if (out.Error == ErrorCode::kDeckTooLarge) out.Bound = kDeckBound;
  return out;
}

base::Result<WriteCardModelResponse> NewWriteCardModelResponse(const base::Error& err,
                                                               const shared::note::domain::FileStat& written) {
  QUORL_ASSIGN_OR_RETURN(auto outcome, filewire::ConvertWrite(err, {}, written));
  return WriteCardModelResponse{outcome.Error, outcome.At, outcome.IsIndexOutdated};
}

RenameCardModelFieldResponse NewRenameResponse(std::optional<FileStat> at,
                                               const usecase::cards::FieldRenameResult& result) {
  RenameCardModelFieldResponse out;
  out.Decks = result.Decks;
  out.Cards = Narrow(result.Cards);
  // Decks that couldn't be written are part of a successful answer, so the view can show a rename
  // that was only partly carried out.
  for (const auto& d : result.NotWritten) out.NotWritten.push_back(UnwrittenDeck{d.Path, NewWireProblem(d.Problem)});
  out.At = std::move(at);
  return out;
}

// Sorts a rename into four results: success, a bad argument, a known error code inside the
// response, and a failed call.
base::Result<RenameCardModelFieldResponse> ConvertRename(const base::Error& err,
                                                         const usecase::cards::FieldRenameResult& result) {
  // An outdated index counts as success with a flag, because the files were written and the view
  // needs the new stat and the list of changed decks.
  const bool outdated = err && base::Is(err, shared::note::edit::ErrIndexOutdated());
  if (!err || outdated) {
    auto out = NewRenameResponse(filewire::NewStat(result.FileStat), result);
    out.IsIndexOutdated = outdated;
    return out;
  }
  // A missing source field or a target name already in use is a mistake in the request, so the
  // call fails as "invalid_argument" with the error's own message.
  if (base::Is(err, format::ErrNoSuchField()) || base::Is(err, format::ErrFieldExists())) {
    return base::Fail(plugin::sdk::server::NewAPIError("invalid_argument", err.Message()));
  }
  // Only the code goes out here. The decks and counts in result are left aside, so the view sees
  // empty lists.
  if (auto code = commands::GetErrorCode(err)) {
    RenameCardModelFieldResponse out;
    out.Error = code;
    return out;
  }
  return base::Fail(commands::NewFailure(err));
}

}  // namespace quorl::plugins::views_flashcards_studio::wire::cardwire
