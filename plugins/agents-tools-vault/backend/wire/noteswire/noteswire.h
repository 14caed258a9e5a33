// The note tools: argument records into calls of the notes use case, and
// its answers into result records.
#pragma once

#include "agents-tools-vault/backend/api/records.h"
#include "agents-tools-vault/backend/usecase/notes/notes.h"

namespace quorl::plugins::agents_tools_vault::backend::noteswire {

// Fails when the use case can't read the note, and also when a frontmatter value can't be turned
// into JSON.
base::Result<api::NoteReadOutput> ReadNote(const base::Context& ctx, const notes::UseCase& uc,
                                           const api::NoteReadInput& in);
// On success the result carries the fingerprint and byte count that the use case reports for the
// write.
base::Result<api::NoteWriteOutput> WriteNote(const base::Context& ctx, const notes::UseCase& uc,
                                             const api::NoteWriteInput& in);
base::Result<api::NoteHeadingListOutput> ListHeadings(const base::Context& ctx, const notes::UseCase& uc,
                                                      const api::NotePathInput& in);
// The matches of the result may be unset, so test them before use; the total is filled either way.
base::Result<api::NoteSearchOutput> SearchNotes(const base::Context& ctx, const notes::UseCase& uc,
                                                const api::NoteSearchInput& in);
// The result carries the use case's total and next offset along with this page's notes.
base::Result<api::NoteListOutput> ListNotes(const base::Context& ctx, const notes::UseCase& uc,
                                            const api::NoteListInput& in);
// Look at missingPaths too: a successful result may cover fewer notes than were asked for.
base::Result<api::NoteTitleListOutput> ListTitles(const base::Context& ctx, const notes::UseCase& uc,
                                                  const api::NoteTitleListInput& in);
// Returns a list of paths, not a single one, so callers have to handle several.
base::Result<api::NoteResolveOutput> ResolveName(const base::Context& ctx, const notes::UseCase& uc,
                                                 const api::NoteResolveInput& in);

}  // namespace quorl::plugins::agents_tools_vault::backend::noteswire
