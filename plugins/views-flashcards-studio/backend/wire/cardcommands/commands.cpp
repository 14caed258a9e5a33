/*
 * Builds the registry behind the three create commands. New puts the use case, the row reader and
 * the note maker into one shared State and registers a function for each Kind, and they all run
 * through RunCreate. That function finds the folder of the row, hands the note maker a callback
 * that calls the right create method, and turns the classified outcome into a command result or an
 * error. NewCreateNote supplies the note maker, which asks for the current vault on each call.
 */
#include "views-flashcards-studio/backend/wire/cardcommands/commands.h"

#include <string>
#include <utility>
#include <vector>

namespace quorl::plugins::views_flashcards_studio::commands {
namespace {

namespace cards = usecase::cards;
namespace command = plugin::sdk::command;

using CreateOp = base::Partial<cards::CreateNoteResult> (cards::Create::*)(const base::Context&, const cards::Vault&,
                                                                          const cards::New&) const;

// One command: its id, the create method it calls and the fields the new note starts with. The id
// is a view, which stays valid in copies because New fills it from string literals.
struct Kind {
  std::string_view id;
  CreateOp create;
  std::vector<std::string> fields;
};

// What every run shares: the row statter, the create use case and the note
// maker, owned together because the registry's run functions outlive New.
struct State {
  std::unique_ptr<ports::VaultReader> files;
  cards::Create create;
  CreateNote create_note;
};

// The folder is resolved before anything is created, so a row that does not exist ends the run
// with nothing written.
base::Result<command::Result> RunCreate(const base::Context& ctx, const State& state, const Kind& kind,
                                        const command::Request& request) {
  QUORL_ASSIGN_OR_RETURN(std::string folder, cards::GetRowFolder(ctx, *state.files, request.Path));
  const std::string title = request.Args.GetString("title");
  // The callback holds references to state and kind, so it must not be kept after this call. The
  // maker from NewCreateNote calls it before returning.
  MakeNote make = [&state, &kind](const base::Context& c, const cards::Vault& vault, const cards::New& asked) {
    cards::New request = asked;
    // The note maker sets just the title and the folder, so the fields of the kind are added here.
    request.Fields = kind.fields;
    return (state.create.*kind.create)(c, vault, request);
  };
  Classified made = state.create_note(ctx, make, title, folder);
  // Failure is tested before Code, and the note's path is used only when neither is set.
  if (made.Failure) return base::Fail(made.Failure);
  if (made.Code) return base::Fail(base::NewError(DescribeCreate(*made.Code)));
  // A note written whose index was not updated still opens.
  return command::Result{"", made.Result.Path};
}

}  // namespace

CreateNote NewCreateNote(CurrentVault current) {
  // The vault is looked up on every call rather than once, so a create follows the window when it
  // shows another vault.
  return [current = std::move(current)](const base::Context& ctx, const MakeNote& make, std::string_view title,
                                        std::string_view folder) -> Classified {
    auto vault = current(ctx);
    if (!vault) return Classified{.Result = {}, .Code = {}, .IndexOutdated = false,
                                  .Failure = NewCurrentVaultError(vault.error())};
    cards::New request;
    request.Title = std::string(title);
    request.Path = std::string(folder);
    auto made = make(ctx, *vault, request);
    // Value and error are passed on together, because a note whose index update failed comes with
    // both.
    return ClassifyCreate(std::move(made.Value), made.Err);
  };
}

base::Result<std::shared_ptr<command::Registry>> New(Options options) {
  cards::Config config;
  config.Writers = options.Writers;
  config.Index = options.Index;
  config.Now = options.Now;
  config.Entropy = options.Entropy;
  // Each registered function holds a share of this State, so it lives as long as the last of them.
  // Writers and Entropy are only lent and must outlive the registry.
  auto state = std::make_shared<const State>(State{std::move(options.Files), cards::Create(config),
                                                   std::move(options.Create)});
  // Only a card model starts with a field, because the use case refuses a card model that declares
  // none.
  const Kind kinds[] = {
      {"deck.create", &cards::Create::Deck, {}},
      {"cardModel.create", &cards::Create::CardModel, {"Field 1"}},
      {"preset.create", &cards::Create::Preset, {}},
  };
  auto registry = std::make_shared<command::Registry>();
  for (const Kind& kind : kinds) {
    // kind is captured by copy because the kinds array ends with this function. The first Add that
    // fails ends New with its error.
    QUORL_RETURN_IF_ERROR(registry->Add(std::string(kind.id), [state, kind](const base::Context& ctx,
                                                                            const command::Request& request) {
      return RunCreate(ctx, *state, kind, request);
    }));
  }
  return registry;
}

}  // namespace quorl::plugins::views_flashcards_studio::commands
