// The card commands: "deck.create", "cardModel.create" and "preset.create"
// make a note of their kind next to the item the user ran them on, in the
// vault the window shows.
#pragma once

#include <functional>
#include <memory>
#include <string_view>

#include "base/context.h"
#include "base/result.h"
#include "plugin/sdk/command/command.h"
#include "views-flashcards-studio/backend/wire/cardcommands/apierror.h"
#include "views-flashcards-studio/backend/usecase/cards/cards.h"

namespace quorl::plugins::views_flashcards_studio::commands {

// Creates a note in the vault it is handed.
using MakeNote = std::function<base::Partial<usecase::cards::CreateNoteResult>(
    const base::Context& ctx, const shared::note::domain::Vault& vault, const usecase::cards::New& request)>;

// Creates a note in the window's current vault and classifies the outcome
// (the composition's one road for every create of the view and commands).
using CreateNote = std::function<Classified(const base::Context& ctx, const MakeNote& make, std::string_view title,
                                            std::string_view folder)>;

// The composition's note maker: takes the vault the window shows (its
// failure through NewCurrentVaultError), asks make for a note of that title
// in that folder and nothing else, and classifies the outcome.
using CurrentVault = std::function<base::Result<shared::note::domain::Vault>(const base::Context& ctx)>;
CreateNote NewCreateNote(CurrentVault current);

struct Options {
  ports::VaultWriters* Writers = nullptr;  // lent for the commands' life
  ports::IndexUpdater Index;
  std::shared_ptr<base::Clock> Now;
  ports::Entropy* Entropy = nullptr;  // lent
  // Stats the rows of the vault the window shows.
  std::unique_ptr<ports::VaultReader> Files;
  CreateNote Create;
};

// The registry of the three commands, for the command service.
base::Result<std::shared_ptr<plugin::sdk::command::Registry>> New(Options options);

}  // namespace quorl::plugins::views_flashcards_studio::commands
