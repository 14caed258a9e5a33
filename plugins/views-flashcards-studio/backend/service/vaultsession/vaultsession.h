// The one vault session the handlers share: the vault the window shows,
// the one road by which the view's creates make notes, and note titles.
#pragma once

#include <functional>
#include <string>

#include "base/context.h"
#include "base/result.h"
#include "shared/note/domain/note.h"
#include "views-flashcards-studio/backend/api/create.h"
#include "views-flashcards-studio/backend/wire/cardcommands/commands.h"

namespace quorl::plugins::views_flashcards_studio::service::vaultsession {

struct VaultSession {
  // The shown vault; its failure is already the failed call the view gets
  // ("failed_precondition" "no vault is open" when none is shown).
  commands::CurrentVault Current;
  commands::CreateNote Create;
  // A note path's title, empty for an empty path or when the host cannot say.
  std::function<std::string(const base::Context& ctx, const shared::note::domain::VaultID& vault,
                            const std::string& path)>
      Title;

  // The title function of one vault for the record converters.
  std::function<std::string(const std::string& path)> NewTitler(const base::Context& ctx,
                                                                const shared::note::domain::Vault& vault) const {
    return [this, &ctx, id = vault.ID](const std::string& path) {
      return Title ? Title(ctx, id, path) : std::string();
    };
  }
};

// The answer of a create: the note's path, or the code with an empty path;
// a failure as the failed call.
base::Result<api::CreateResponse> NewCreateResponse(const commands::Classified& made);

}  // namespace quorl::plugins::views_flashcards_studio::service::vaultsession
