/*
 * Builds the registry of tools through which an agent reads and changes flashcard decks and card
 * models. Each registration pairs a description with a handler that turns the tool's arguments
 * into a use case call and the result into the tool's output record. Handlers that touch files
 * share one immutable State and take their vault from the call context. Reads hand out a file hash
 * as a fingerprint; deck writes and card model edits need it back, so a caller reads before it
 * writes. An outdated index after a write becomes a warning in the result, not a failure.
 */
#include "views-flashcards-studio/backend/wire/cardtools/tools.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "base/format.h"
#include "plugin/sdk/host/domain/errors.h"
#include "shared/note/domain/names.h"
#include "shared/note/edit/errors.h"
#include "views-flashcards-studio/backend/wire/cardtools/records.h"
#include "views-flashcards-studio/backend/usecase/cards/deckedit/deckedit.h"

namespace quorl::plugins::views_flashcards_studio::tools {
namespace {

namespace sdk = plugin::sdk::tools;
namespace cards = usecase::cards;
namespace deckedit = usecase::cards::deckedit;
namespace format = domain::format;
namespace note = shared::note::domain;
namespace edit = shared::note::edit;

// These texts are passed unchanged as tool descriptions, so they are part of the tools' behaviour.
// The names in backticks refer to other tools and to result fields, and nothing checks them at
// compile time: renaming `card_read` where it is registered means changing it in each text that
// mentions it.
constexpr std::string_view kCardCurrentGet =
    "Get the card open in the review window: the path of its deck, the card id `card_read` takes, and "
    "the name of the template it is shown with. Call it before describing the open card, because the "
    "user moves to the next card while you work, and read the card itself with `card_read`. Between "
    "cards no card is open, and `path` is empty.";
// The limit of 50 is written out in this text, while the handler enforces kMaxCardModels. Change
// the two together, or callers are told a limit that does not apply.
constexpr std::string_view kCardModelList =
    "List the card models of the vault: the path of each, the name used in a card's wikilink, the "
    "title, and the field names. Call it before writing a card, because a card names its card model "
    "and takes the fields that card model declares. At most 50 are returned, and `total` is the "
    "number in the vault, so a list shorter than `total` was truncated at the limit. A card model "
    "with no fields listed could not be read.";
constexpr std::string_view kCardModelRead =
    "Read one card model: its title, its field names in order, and its templates. Pass the "
    "fingerprint to `card_model_edit` to edit the card model in place.";
constexpr std::string_view kCardRead =
    "Read the cards of one deck in file order, each with the card id every other card tool takes. A "
    "deck can contain any number of cards, so this returns a range: `total` is the number of cards, "
    "and `offset` selects the next range. Sections divide the deck, and every card has the index of "
    "its section. Problems of the file are returned under `problems`, on the card they concern. Pass "
    "the fingerprint to the write tools: a write fails when the deck changed since the read.";
constexpr std::string_view kCardAdd =
    "Append one card to a deck, or to one of its sections. Name its card model as `card_model_list` "
    "returns it under `name`, and give a value for every field that card model declares, the first "
    "included. Do not write cards into the deck file directly: a card written by hand without the "
    "wikilink under its heading has no card model, and no error reports it. The heading of the card "
    "is written from its first field, and the new card id is returned under `cardId`. The fingerprint "
    "from `card_read` is required; a write against a changed deck is rejected.";
constexpr std::string_view kCardEdit =
    "Write field values into one card of a deck. A field the card has is replaced, a field it lacks "
    "is appended to the card, and fields left out of the call are unchanged. Send only the fields to "
    "change; `card_value_remove` removes a field. The card is addressed by the card id `card_read` "
    "returns, which stays the same for the life of the card, so data attached to the card stays "
    "attached after any edit. The first field is written like any other, and the heading of the card "
    "is updated from it. The fingerprint from `card_read` is required; a write against a changed deck "
    "is rejected.";
constexpr std::string_view kCardValueRemove =
    "Remove one field from one card: its heading and its value. `card_edit` writes values and never "
    "removes one, and an empty value is an empty field, not a removed one. The other fields keep "
    "their order, and the rest of the file is unchanged. The card model is unchanged: it still "
    "declares the field, and the other cards of the card model keep their values. The call fails for "
    "a card without that field. The card is addressed by the card id `card_read` returns. The "
    "fingerprint from `card_read` is required; a write against a changed deck is rejected.";
constexpr std::string_view kCardRemove =
    "Remove one card from a deck: its heading, its card model link and every value. The rest of the "
    "file is unchanged byte for byte, blank lines and trailing whitespace included; every deck write "
    "adds a missing card id and rewrites a heading that no longer matches its first field. A removed "
    "card cannot be restored, so read the deck before removing from it. The fingerprint from "
    "`card_read` is required; a write against a changed deck is rejected.";
constexpr std::string_view kCardSectionAdd =
    "Append a section to a deck. A section is a name for a range of cards and has no other content: "
    "no field, no card model and no schedule. `card_add` appends a card to a section, and `card_read` "
    "returns the section index of each card. The fingerprint from `card_read` is required; a write "
    "against a changed deck is rejected.";
constexpr std::string_view kCardSectionRename =
    "Rename one section of a deck. Only the heading line is written: the cards under it keep their "
    "position, card ids and values, and text under the heading is unchanged. The section is addressed "
    "by its index in the deck, counted from 0, as `card_read` returns `sections`. The fingerprint "
    "from `card_read` is required; a write against a changed deck is rejected.";
constexpr std::string_view kCardSectionRemove =
    "Remove the heading of one section of a deck. A section is only a name, so only the name is "
    "removed: no card is removed, and the cards under the heading stay in the file in their order, "
    "under the preceding section. Text under the heading stays too. The section is addressed by its "
    "index in the deck, counted from 0, as `card_read` returns `sections`. The fingerprint from "
    "`card_read` is required; a write against a changed deck is rejected.";
constexpr std::string_view kCardDeckCreate =
    "Create an empty deck; add cards with `card_add`. A deck is a file of cards and is marked as a "
    "deck from creation, before it has any card. Create decks here: a note created with `note_write` "
    "is an ordinary note, and `card_add` writes only into a deck. The file is named after the title.";
constexpr std::string_view kCardModelCreate =
    "Create a card model: its field names in order, and the templates its cards are rendered with. A "
    "template is HTML with `{{Field}}` placeholders, and every name in braces must be one of the "
    "fields. The heading of a card is the first line of its first field, so at least one field is "
    "required. The file is named after the title, and that filename is the name used in a card's "
    "wikilink, which `card_model_list` returns under `name`.";
constexpr std::string_view kCardModelEdit =
    "Change the field names and templates of a card model in place. Pass the fingerprint from "
    "`card_model_read`; a write against a changed card model is rejected.";

// Formatted at run time, unlike the constant descriptions above, because the text quotes
// kMaxRenameDecks. The same constant bounds the rename in State, so the number a caller reads and
// the one enforced cannot drift apart.
std::string FieldRenameDescription() {
  return base::Sprintf(
      "Rename a field of a card model everywhere it is written. A field name is in the card model that declares "
      "it and is a heading in every card of that card model in every deck, so renaming it in one place leaves "
      "values under a heading no card model declares. This rewrites every heading and keeps the values under "
      "them. Every field, the first included, is a heading in every card, so any rename updates the decks. A "
      "deck that could not be written is returned under `failedDecks` and keeps the old heading. Every deck of "
      "the vault is read, so the call fails for a vault with more than %d decks; rename the field in the window "
      "then.",
      kMaxRenameDecks);
}

// What every call shares, built once; the deck edits lend the card use
// cases' Read and Write, so the record stays where it was made.
struct State {
  // Members are initialized in the order they are declared, not in the order of this list. `edits`
  // is built from cards.Read and cards.Write, so `cards` has to stay declared above it. Only
  // options.Vaults is moved from; options.Cards is still intact for the two members that read it.
  explicit State(Options options)
      : vaults(std::move(options.Vaults)),
        cards(cards::NewUseCases(options.Cards)),
        bounded(options.Cards, kMaxRenameDecks),
        edits(cards.Read, cards.Write) {}
  // Declaring the copy operations deleted also suppresses the implicit moves, so a State stays at
  // the address it was constructed at. The deck edits rely on that for what they borrow from
  // `cards`.
  State(const State&) = delete;
  State& operator=(const State&) = delete;

  Selectors vaults;
  cards::UseCases cards;
  // A separate rename use case limited to kMaxRenameDecks, used by `card_field_rename`. Calling
  // the rename through `cards` instead would bypass the limit that the tool's description
  // promises.
  cards::RenameField bounded;
  deckedit::DeckEdits edits;
};

base::Error Failure(std::string message) { return base::NewError(std::move(message)); }

// Resolves the vault a call works in. The id comes from the call context and not from the tool's
// arguments, so a caller cannot choose a vault by passing a path or a name. A call without an id
// fails before any lookup.
base::Result<note::Vault> ToolVault(const base::Context& ctx, const State& s) {
  const std::string id = sdk::GetVault(ctx);
  if (id.empty()) return base::Fail(Failure("the call names no vault"));
  auto vault = s.vaults(note::VaultID(id))->GetVault(ctx);
  if (!vault) {
    // An unlisted vault gets a sentence that an agent can act on; every other lookup error is
    // passed through with its own message.
    if (base::Is(vault.error(), plugin::sdk::host::domain::ErrVaultNotListed())) {
      return base::Fail(Failure("the agent vault is not registered in this installation"));
    }
    return base::Fail(vault.error());
  }
  // The lookup may give back a vault whose ID is blank. Filling in the requested id means that use
  // cases further down receive a vault that identifies itself.
  if (vault->ID.empty()) vault->ID = note::VaultID(id);
  return *vault;
}

// Accepts exactly 64 lowercase hexadecimal digits. A hash of 63 digits fails, and so does one with
// a capital A, because the text is not normalized first.
bool IsFingerprint(std::string_view text) {
  return text.size() == 64 &&
         std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Turns the caller's fingerprint into the baseline a write is compared with. Only its form is
// checked here: a well-formed hash of an older file passes and is left for the write itself to
// judge. Empty input has its own message, which names the read tools, because a caller that never
// read the file needs different advice from one that passed a malformed value.
base::Result<note::FileStat> ParseFingerprint(std::string_view fingerprint) {
  if (fingerprint.empty()) {
    return base::Fail(Failure(
        "present the fingerprint the read gave you: card_read for a deck, card_model_read for a card model"));
  }
  if (!IsFingerprint(fingerprint)) {
    return base::Fail(base::Errorf("%q is not a fingerprint a read gave out", fingerprint));
  }
  // Only Hash is set. The other members of the FileStat keep their initial state, so a write has
  // just the content hash to go by.
  note::FileStat baseline;
  baseline.Hash = std::string(fingerprint);
  return baseline;
}

// Limits what one call may send, counted over field names and texts together. It measures the
// values in the call, not the card that results, so a card can grow past the limit over several
// edits. An empty list has size 0 and passes.
base::Result<void> CheckCardSize(const std::vector<FieldValue>& values) {
  int64_t size = 0;
  // Sizes are bytes, not characters: field `Front` with the text `été` counts 5 + 5 = 10 in UTF-8,
  // since each accented letter takes two bytes. The sum is widened to 64 bits before it is
  // compared.
  for (const auto& v : values) size += static_cast<int64_t>(v.Field.size() + v.Text.size());
  // A card of exactly kMaxCardBytes is still accepted; one byte more is rejected.
  if (size > kMaxCardBytes) {
    return base::Fail(base::Errorf("a card of %d bytes is more than this writes at once, which is %d", size,
                                   kMaxCardBytes));
  }
  return base::Ok();
}

// Copies the values, since handlers receive their input as const. Order is kept and repeated field
// names are not merged, so both reach the deck edit as the caller sent them.
std::vector<format::Value> ToValues(const std::vector<FieldValue>& values) {
  std::vector<format::Value> out;
  out.reserve(values.size());
  for (const auto& v : values) out.push_back({v.Field, v.Text});
  return out;
}

// The sentence an index that was not updated is reported with; the write stands.
std::string WarningOf(const base::Error& index) {
  // Any error that is set yields the same fixed sentence, and the error's own text is dropped.
  // Callers whose error may also mean a failed write must therefore rule that out first, as the
  // create and edit handlers do. An empty string means there is nothing to warn about.
  return index ? std::string(edit::ErrIndexOutdated().Message()) : std::string();
}

// Maps a short code to the sentence shown to the caller. A code without a row is returned as it
// came, so a new code still reaches the caller, only without an explanation.
std::string DescribeCode(std::string_view code) {
  struct Row {
    std::string_view code;
    std::string_view message;
  };
  static constexpr Row kRows[] = {
      {"not_found", "the vault has no note at this path"},
      {"not_a_note", "this file is not a note"},
      {"not_text", "this file is not text: some of it is not valid UTF-8, so open it as a file"},
      {"body_unwritable", "this text opens with a frontmatter delimiter, so it cannot be written into a note"},
      {"unreadable", "the frontmatter of this note cannot be read, so it can be neither read nor written from here"},
      {"already_exists", "a file is already where this note would go"},
      {"invalid_name", "a note cannot be called this"},
      {"not_a_card_model", "this note is not a card model"},
      {"not_a_deck", "this note is not a deck"},
      {"deck_too_large", "this deck is larger than a deck is read at"},
      {"not_a_preset", "this note is not a preset"},
      {"conflict",
       "the file changed since it was read, and nothing was written: read it again and write from its current "
       "content"},
  };
  // Handled outside the table because its sentence contains a number that has to be formatted,
  // while the rows are compile-time constants.
  if (code == "too_large") {
    return base::Sprintf("it is larger than the %d bytes this reads; open the file instead", kMaxCardBytes);
  }
  for (const Row& row : kRows) {
    if (row.code == code) return std::string(row.message);
  }
  return std::string(code);
}

// A card model read that is no readable card model, as the tool's failure.
base::Error NotACardModel(const cards::CardModelContents& read) {
  // Call this only after IsReadableCardModel has returned false. The switch has no default, so a
  // new Outcome needs its own case: without one the code stays empty, DescribeCode returns it as
  // it is, and the tool fails with a blank message.
  std::string_view code;
  switch (read.Outcome) {
    // A read that succeeded gets here only when the note's type is something else, for example a
    // deck passed where a card model was expected.
    case cards::Outcome::kOK: code = "not_a_card_model"; break;
    case cards::Outcome::kMissing: code = "not_found"; break;
    case cards::Outcome::kNotText: code = "not_text"; break;
    case cards::Outcome::kTooLarge: code = "too_large"; break;
    case cards::Outcome::kNotNote: code = "not_a_note"; break;
    case cards::Outcome::kUnreadable: code = "unreadable"; break;
  }
  return Failure(DescribeCode(code));
}

bool IsReadableCardModel(const cards::CardModelContents& read) {
  // Both tests are needed: an outcome of kOK says the note could be read, not what kind of note it
  // is.
  return read.Outcome == cards::Outcome::kOK && read.Type == "card-model";
}

using DeckEdit =
    std::function<base::Result<deckedit::AddedCard>(const base::Context& ctx, const deckedit::DeckTarget& target)>;

// Fingerprint, vault, then the edit.
base::Result<WriteOutcome> WriteDeck(const base::Context& ctx, const State& s, std::string_view path,
                                     std::string_view fingerprint, const DeckEdit& change) {
  // The fingerprint is parsed first because that needs no lookup, so a missing or malformed one is
  // reported before the vault is resolved and before `change` runs. The deck handlers pass lambdas
  // that capture by reference; this holds because `change` is called here and is not kept after
  // the return.
  QUORL_ASSIGN_OR_RETURN(note::FileStat baseline, ParseFingerprint(fingerprint));
  QUORL_ASSIGN_OR_RETURN(note::Vault vault, ToolVault(ctx, s));
  QUORL_ASSIGN_OR_RETURN(deckedit::AddedCard done, change(ctx, {vault, std::string(path), baseline}));
  // The returned hash is that of the file after the write, so a caller can use it as the
  // fingerprint of its next edit without reading the deck again. A write with an outdated index
  // still counts as done and only carries a warning.
  return WriteOutcome{std::string(path), done.Result.FileStat.Hash, done.Result.Cards, done.CardID,
                      WarningOf(done.Result.Index)};
}

// Gives edits that create no card the result type DeckEdit asks for. The card id is left empty,
// and WriteOutcome then reports an empty one.
deckedit::AddedCard Edited(deckedit::EditResult result) { return {std::move(result), {}}; }

// Keeps the optional parts of the Spec blank in one place. Args appears in no parameter, so it
// cannot be deduced and has to be named at each call; it must match the input type the handler
// takes.
template <typename Args, typename Handler>
base::Result<void> AddTool(sdk::Registry& registry, std::string_view name, std::string_view title,
                           std::string description, sdk::Effect effect, Handler handler) {
  return sdk::Add<Args>(registry,
                        sdk::Spec{.Name = std::string(name),
                                  .Title = std::string(title),
                                  .Description = std::move(description),
                                  .Effect = effect,
                                  .Instructions = {},
                                  .Requires = {},
                                  .GetDescription = {}},
                        std::move(handler));
}

// The effect declared for a tool has to match what its handler does: a handler that starts to
// write must move from kRead to kWrite, since nothing here derives one from the other.
constexpr sdk::Effect kRead = sdk::Effect::kReadOnly;
constexpr sdk::Effect kWrite = sdk::Effect::kReadWrite;

}  // namespace

base::Result<std::shared_ptr<sdk::Registry>> Registry(Options options) {
  // Handlers capture this pointer by value, so the State outlives this function and lives as long
  // as any handler that holds it. It is const because all calls share it: a handler must keep
  // nothing of its own in it between calls.
  auto s = std::make_shared<const State>(std::move(options));
  auto registry = std::make_shared<sdk::Registry>();
  sdk::Registry& r = *registry;
  using Ctx = base::Context;

  // Each registration returns at once on an error, so the caller gets either a registry with all
  // the tools or an error, not a partly filled one.
  QUORL_RETURN_IF_ERROR(AddTool<NoArguments>(
      r, "card_current_get", "Get the open card", std::string(kCardCurrentGet), kRead,
      [](const Ctx& ctx, const NoArguments&) -> base::Result<CurrentCard> {
        CurrentCard out;
        // Answers from the call context alone, without a vault or a file. With no context, or with
        // keys absent from it, the fields stay empty and the call still succeeds; an empty path is
        // how the caller learns that no card is open.
        if (auto call = sdk::GetCallContext(ctx)) {
          auto get = [&](std::string_view key) {
            auto it = call->find(std::string(key));
            return it == call->end() ? std::string() : it->second;
          };
          out = {get(kDeckKey), get(kCardKey), get(kTemplateKey)};
        }
        return out;
      }));

  QUORL_RETURN_IF_ERROR(AddTool<CardModelListInput>(
      r, "card_model_list", "List card models", std::string(kCardModelList), kRead,
      [s](const Ctx& ctx, const CardModelListInput& in) -> base::Result<CardModelListOutput> {
        // Too large a limit is refused instead of being lowered silently, so the caller knows it
        // did not get what it asked for. Zero and negative values mean no preference and become
        // the maximum.
        if (in.Limit > kMaxCardModels) {
          return base::Fail(base::Errorf("ask for at most %d card models at a time", kMaxCardModels));
        }
        const int64_t limit = in.Limit <= 0 ? kMaxCardModels : in.Limit;
        QUORL_ASSIGN_OR_RETURN(note::Vault vault, ToolVault(ctx, *s));
        QUORL_ASSIGN_OR_RETURN(cards::CardModelList list, s->cards.List.Execute(ctx, limit, vault));
        CardModelListOutput out;
        // Total is taken from the use case, not from the length of the list. With 80 models in the
        // vault and a limit of 20, a caller sees 20 entries beside a total of 80 and can tell that
        // the list was cut.
        out.Total = list.Total;
        for (auto& m : list.CardModels) {
          // The path is copied because it is needed twice: as it is, and for the base name that a
          // card's wikilink uses.
          out.CardModels.push_back({m.Path, note::Basename(m.Path), std::move(m.Title), std::move(m.Fields)});
        }
        return out;
      }));

  QUORL_RETURN_IF_ERROR(AddTool<CardModelReadInput>(
      r, "card_model_read", "Read a card model", std::string(kCardModelRead), kRead,
      [s](const Ctx& ctx, const CardModelReadInput& in) -> base::Result<CardModelReadOutput> {
        QUORL_ASSIGN_OR_RETURN(note::Vault vault, ToolVault(ctx, *s));
        QUORL_ASSIGN_OR_RETURN(cards::CardModelContents read, s->cards.Read.CardModel(ctx, vault, in.Path));
        if (!IsReadableCardModel(read)) return base::Fail(NotACardModel(read));
        CardModelReadOutput out;
        out.Path = in.Path;
        // A card model without a title is shown under its file name, so the title is not left
        // blank just because the note lacks one.
        out.Title = read.Title.empty() ? note::Basename(in.Path) : read.Title;
        out.Fields_ = read.Body.Fields;
        for (const auto& t : read.Body.Templates) out.Templates.push_back({t.Name, t.Front, t.Back});
        // The hash comes from the same read as the fields and templates above, so it vouches for
        // exactly the content returned here. Taking it from a later read could let an edit
        // overwrite a change the caller never saw.
        out.Fingerprint = read.FileStat.Hash;
        return out;
      }));

  QUORL_RETURN_IF_ERROR(AddTool<CardReadInput>(
      r, "card_read", "Read cards", std::string(kCardRead), kRead,
      [s](const Ctx& ctx, const CardReadInput& in) -> base::Result<CardReadOutput> {
        // The maximum applies to reading a range. A call that names a card id skips this test, and
        // its limit is passed on as given, with zero or less again becoming kMaxCards.
        if (in.CardID.empty() && in.Limit > kMaxCards) {
          return base::Fail(base::Errorf("read at most %d cards at a time", kMaxCards));
        }
        const int64_t limit = in.Limit <= 0 ? kMaxCards : in.Limit;
        QUORL_ASSIGN_OR_RETURN(note::Vault vault, ToolVault(ctx, *s));
        QUORL_ASSIGN_OR_RETURN(deckedit::CardPage page,
                               s->edits.GetCardPage(ctx, vault, in.Path, in.Offset, limit, in.CardID, in.Fields_));
        CardReadOutput out;
        for (auto& card : page.Cards) {
          Card c{std::move(card.CardID), card.Section, std::move(card.CardModelLink), {}};
          for (auto& v : card.Values) c.Values.push_back({std::move(v.Field), std::move(v.Text)});
          out.Cards.push_back(std::move(c));
        }
        out.Sections = std::move(page.Sections);
        // Total and the fingerprint are set whatever the page holds, so an offset past the last
        // card still tells the caller how many cards there are and lets it write.
        out.Total = page.Total;
        for (auto& p : page.Problems) out.Problems.push_back({p.Card, std::move(p.Detail)});
        out.Fingerprint = page.FileStat.Hash;
        return out;
      }));

  QUORL_RETURN_IF_ERROR(AddTool<CardAddInput>(
      r, "card_add", "Add a card", std::string(kCardAdd), kWrite,
      [s](const Ctx& ctx, const CardAddInput& in) -> base::Result<WriteOutcome> {
        // Checked before WriteDeck, so an oversized card is refused without parsing the
        // fingerprint or resolving the vault.
        QUORL_RETURN_IF_ERROR(CheckCardSize(in.Values));
        return WriteDeck(ctx, *s, in.Path, in.Fingerprint, [&](const Ctx& c, const deckedit::DeckTarget& target) {
          // AddCard already returns the AddedCard that DeckEdit wants, including the new card's
          // id, so its result passes through without Edited.
          return s->edits.AddCard(c, target, in.CardModel, in.SectionIndex, ToValues(in.Values));
        });
      }));

  QUORL_RETURN_IF_ERROR(AddTool<CardEditInput>(
      r, "card_edit", "Edit a card", std::string(kCardEdit), kWrite,
      [s](const Ctx& ctx, const CardEditInput& in) -> base::Result<WriteOutcome> {
        QUORL_RETURN_IF_ERROR(CheckCardSize(in.Values));
        return WriteDeck(ctx, *s, in.Path, in.Fingerprint,
                         [&](const Ctx& c, const deckedit::DeckTarget& target) -> base::Result<deckedit::AddedCard> {
                           QUORL_ASSIGN_OR_RETURN(auto done, s->edits.EditCard(c, target, in.CardID, in.CardModel,
                                                                               ToValues(in.Values)));
                           return Edited(std::move(done));
                         });
      }));

  QUORL_RETURN_IF_ERROR(AddTool<CardValueRemoveInput>(
      r, "card_value_remove", "Remove a card's field", std::string(kCardValueRemove), kWrite,
      [s](const Ctx& ctx, const CardValueRemoveInput& in) -> base::Result<WriteOutcome> {
        // No size check is needed, as the call carries a field name to delete and no values to
        // store. The explicit return type on the lambda, here and in the other edits, lets the
        // plain AddedCard from Edited and the early error return share one Result.
        return WriteDeck(ctx, *s, in.Path, in.Fingerprint,
                         [&](const Ctx& c, const deckedit::DeckTarget& target) -> base::Result<deckedit::AddedCard> {
                           QUORL_ASSIGN_OR_RETURN(auto done, s->edits.RemoveCardValue(c, target, in.CardID, in.Field));
                           return Edited(std::move(done));
                         });
      }));

  QUORL_RETURN_IF_ERROR(AddTool<CardRemoveInput>(
      r, "card_remove", "Remove a card", std::string(kCardRemove), kWrite,
      [s](const Ctx& ctx, const CardRemoveInput& in) -> base::Result<WriteOutcome> {
        return WriteDeck(ctx, *s, in.Path, in.Fingerprint,
                         [&](const Ctx& c, const deckedit::DeckTarget& target) -> base::Result<deckedit::AddedCard> {
                           QUORL_ASSIGN_OR_RETURN(auto done, s->edits.RemoveCard(c, target, in.CardID));
                           return Edited(std::move(done));
                         });
      }));

  QUORL_RETURN_IF_ERROR(AddTool<CardSectionAddInput>(
      r, "card_section_add", "Add a section", std::string(kCardSectionAdd), kWrite,
      [s](const Ctx& ctx, const CardSectionAddInput& in) -> base::Result<WriteOutcome> {
        return WriteDeck(ctx, *s, in.Path, in.Fingerprint,
                         [&](const Ctx& c, const deckedit::DeckTarget& target) -> base::Result<deckedit::AddedCard> {
                           QUORL_ASSIGN_OR_RETURN(auto done, s->edits.AddSection(c, target, in.Name));
                           return Edited(std::move(done));
                         });
      }));

  QUORL_RETURN_IF_ERROR(AddTool<CardSectionRenameInput>(
      r, "card_section_rename", "Rename a section", std::string(kCardSectionRename), kWrite,
      [s](const Ctx& ctx, const CardSectionRenameInput& in) -> base::Result<WriteOutcome> {
        return WriteDeck(ctx, *s, in.Path, in.Fingerprint,
                         [&](const Ctx& c, const deckedit::DeckTarget& target) -> base::Result<deckedit::AddedCard> {
                           // The index is passed on unchecked, so its range is judged by the edit
                           // against the deck. Since adding or removing a section can shift
                           // indexes, the fingerprint also ties an index to the deck it was read
                           // from.
                           QUORL_ASSIGN_OR_RETURN(auto done, s->edits.RenameSection(c, target, in.SectionIndex, in.Name));
                           return Edited(std::move(done));
                         });
      }));

  QUORL_RETURN_IF_ERROR(AddTool<CardSectionRemoveInput>(
      r, "card_section_remove", "Remove a section", std::string(kCardSectionRemove), kWrite,
      [s](const Ctx& ctx, const CardSectionRemoveInput& in) -> base::Result<WriteOutcome> {
        return WriteDeck(ctx, *s, in.Path, in.Fingerprint,
                         [&](const Ctx& c, const deckedit::DeckTarget& target) -> base::Result<deckedit::AddedCard> {
                           QUORL_ASSIGN_OR_RETURN(auto done, s->edits.RemoveSection(c, target, in.SectionIndex));
                           return Edited(std::move(done));
                         });
      }));

  QUORL_RETURN_IF_ERROR(AddTool<DeckCreateInput>(
      r, "card_deck_create", "Create a deck", std::string(kCardDeckCreate), kWrite,
      [s](const Ctx& ctx, const DeckCreateInput& in) -> base::Result<NoteCreated> {
        // Creation takes no fingerprint, because there is no earlier read of the file to compare
        // with.
        QUORL_ASSIGN_OR_RETURN(note::Vault vault, ToolVault(ctx, *s));
        auto made = s->cards.Create.Deck(ctx, vault, cards::New{in.Title, "", in.Folder, {}, {}});
        // The result carries an error and a value side by side. An outdated index means the note
        // was made, so its path and id must still be returned; treating it as a failure would
        // invite the caller to create the same deck again.
        if (made.Err && !base::Is(made.Err, edit::ErrIndexOutdated())) return base::Fail(made.Err);
        return NoteCreated{made.Value.Path, made.Value.ID, made.Value.Title, WarningOf(made.Err)};
      }));

  QUORL_RETURN_IF_ERROR(AddTool<CardModelCreateInput>(
      r, "card_model_create", "Create a card model", std::string(kCardModelCreate), kWrite,
      [s](const Ctx& ctx, const CardModelCreateInput& in) -> base::Result<NoteCreated> {
        QUORL_ASSIGN_OR_RETURN(note::Vault vault, ToolVault(ctx, *s));
        cards::New request{in.Title, "", in.Folder, in.Fields_, {}};
        // The second member of a template has no counterpart in the tool's input and is left
        // empty; name, front and back are copied in the order given.
        for (const auto& t : in.Templates) request.Templates.push_back({t.Name, "", t.Front, t.Back});
        auto made = s->cards.Create.CardModel(ctx, vault, request);
        if (made.Err && !base::Is(made.Err, edit::ErrIndexOutdated())) return base::Fail(made.Err);
        return NoteCreated{made.Value.Path, made.Value.ID, made.Value.Title, WarningOf(made.Err)};
      }));

  QUORL_RETURN_IF_ERROR(AddTool<CardModelEditInput>(
      r, "card_model_edit", "Edit a card model", std::string(kCardModelEdit), kWrite,
      [s](const Ctx& ctx, const CardModelEditInput& in) -> base::Result<WriteOutcome> {
        QUORL_ASSIGN_OR_RETURN(note::FileStat baseline, ParseFingerprint(in.Fingerprint));
        QUORL_ASSIGN_OR_RETURN(note::Vault vault, ToolVault(ctx, *s));
        // The model is read again to confirm its type and to obtain the text before and after its
        // templates. Without that text the rebuilt body would hold only the templates, and
        // anything else in the note would be lost.
        QUORL_ASSIGN_OR_RETURN(cards::CardModelContents read, s->cards.Read.CardModel(ctx, vault, in.Path));
        if (!IsReadableCardModel(read)) return base::Fail(NotACardModel(read));
        // The templates in the call replace the whole list. One that the caller leaves out is not
        // carried over from the file.
        std::vector<format::CardTemplate> templates;
        for (const auto& t : in.Templates) templates.push_back({t.Name, "", t.Front, t.Back});
        QUORL_ASSIGN_OR_RETURN(std::string body,
                               format::CardModelBody(read.Body.Preamble, templates, read.Body.Tail));
        // The baseline is the caller's fingerprint, not the hash of the read just above. Using the
        // fresh hash would make the write accept changes made after the caller's own read.
        auto written = s->cards.Write.CardModel(ctx, vault, in.Path, body, in.Fields_, baseline);
        if (written.Err && !base::Is(written.Err, edit::ErrIndexOutdated())) return base::Fail(written.Err);
        // A card model has no cards of its own, so the card count is 0 and the card id is empty.
        return WriteOutcome{in.Path, written.Value.Hash, 0, "", WarningOf(written.Err)};
      }));

  QUORL_RETURN_IF_ERROR(AddTool<FieldRenameInput>(
      r, "card_field_rename", "Rename a field", FieldRenameDescription(), kWrite,
      [s](const Ctx& ctx, const FieldRenameInput& in) -> base::Result<FieldRenameOutput> {
        QUORL_ASSIGN_OR_RETURN(note::Vault vault, ToolVault(ctx, *s));
        // Takes no fingerprint, unlike the other edits, since a rename reaches many deck files and
        // one hash could not stand for them all.
        auto renamed = s->bounded.Execute(ctx, vault, in.Path, in.From, in.To, {});
        if (renamed.Err && !base::Is(renamed.Err, edit::ErrIndexOutdated())) return base::Fail(renamed.Err);
        FieldRenameOutput out;
        out.UpdatedDecks = std::move(renamed.Value.Decks);
        out.UpdatedHeadings = renamed.Value.Cards;
        // A rename can succeed in part: decks that were not written are listed by path while the
        // call itself succeeds. Callers have to look at this list, not just at the absence of an
        // error, to know that every deck was updated.
        for (auto& d : renamed.Value.NotWritten) out.FailedDecks.push_back(std::move(d.Path));
        out.Warning = WarningOf(renamed.Err);
        return out;
      }));

  return registry;
}

}  // namespace quorl::plugins::views_flashcards_studio::tools
