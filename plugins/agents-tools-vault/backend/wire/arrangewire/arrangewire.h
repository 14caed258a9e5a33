// The arrange tools' records to and from the arrange use case, one entry
// per path for the tools that take several.
#pragma once

#include "agents-tools-vault/backend/api/records.h"
#include "agents-tools-vault/backend/usecase/arrange/arrange.h"

namespace quorl::plugins::agents_tools_vault::backend::arrangewire {

base::Result<api::NoteRenameOutput> RenameNote(const base::Context& ctx, const arrange::UseCase& uc,
                                               const api::NoteRenameInput& in);
base::Result<api::NoteMoveOutput> MoveNotes(const base::Context& ctx, const arrange::UseCase& uc,
                                            const api::NoteMoveInput& in);
base::Result<api::NoteRemoveOutput> RemoveNotes(const base::Context& ctx, const arrange::UseCase& uc,
                                                const api::NoteRemoveInput& in);
base::Result<api::VaultProblemListOutput> ListProblems(const base::Context& ctx, const arrange::UseCase& uc,
                                                       const api::VaultProblemListInput& in);

}  // namespace quorl::plugins::agents_tools_vault::backend::arrangewire
