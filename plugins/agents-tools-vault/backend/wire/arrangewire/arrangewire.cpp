/*
 * Passes each tool's input to the arrange use case and moves what comes back into the output
 * record. An error of the whole call is returned at once and no record is built. In MoveNotes and
 * RemoveNotes a failure of one path goes into that path's own entry instead, so the other results
 * still reach the caller.
 */
#include "agents-tools-vault/backend/wire/arrangewire/arrangewire.h"

namespace quorl::plugins::agents_tools_vault::backend::arrangewire {

base::Result<api::NoteRenameOutput> RenameNote(const base::Context& ctx, const arrange::UseCase& uc,
                                               const api::NoteRenameInput& in) {
  QUORL_ASSIGN_OR_RETURN(ports::NoteRename renamed, uc.Rename(ctx, in.path, in.title));
  api::NoteRenameOutput out;
  out.path = std::move(renamed.Path);
  out.title = std::move(renamed.Title);
  out.nameSource = renamed.IsFilenamed ? "filename" : "frontmatter";
  // Without a move in the answer, out.move stays unset.
  if (renamed.Move) {
    out.move = api::FileMove{std::move(renamed.Move->From), std::move(renamed.Move->To),
                             std::move(renamed.Move->Repaired), std::move(renamed.Move->Dangling)};
  }
  return out;
}

base::Result<api::NoteMoveOutput> MoveNotes(const base::Context& ctx, const arrange::UseCase& uc,
                                            const api::NoteMoveInput& in) {
  QUORL_ASSIGN_OR_RETURN(std::vector<ports::NoteMove> moves, uc.Move(ctx, in.paths, in.folder));
  api::NoteMoveOutput out;
  // Goes by index because an entry may need the input path at the same position; the bound on
  // in.paths leaves from empty should there be more entries than paths.
  for (size_t i = 0; i < moves.size(); ++i) {
    ports::NoteMove& m = moves[i];
    api::NoteMoveItem item;
    // The host answers one entry per path, in order; an entry whose move
    // carries no source (a failed one) is named by the path given.
    item.from = !m.Move.From.empty() ? m.Move.From : (i < in.paths.size() ? in.paths[i] : "");
    // An entry carries either an error or the results of the move, not both. Its from was copied
    // and not moved, since the comparison below still reads m.Move.From.
    if (m.Err) {
      item.error = m.Err.Message();
    } else {
      // A note already in the folder stays where it is, whatever target the host names.
      if (m.Move.IsMoved && m.Move.To != m.Move.From) item.path = std::move(m.Move.To);
      item.repairedNotes = std::move(m.Move.Repaired);
      item.brokenLinks = std::move(m.Move.Dangling);
    }
    out.results.push_back(std::move(item));
  }
  return out;
}

base::Result<api::NoteRemoveOutput> RemoveNotes(const base::Context& ctx, const arrange::UseCase& uc,
                                                const api::NoteRemoveInput& in) {
  QUORL_ASSIGN_OR_RETURN(std::vector<ports::NoteRemoval> removals, uc.Remove(ctx, in.paths));
  api::NoteRemoveOutput out;
  for (auto& r : removals) {
    api::NoteRemoveItem item;
    item.path = std::move(r.Path);
    // A failed removal reports its path and error only; the trash path and broken links are filled
    // in on success.
    if (r.Err) {
      item.error = r.Err.Message();
    } else {
      item.trashPath = std::move(r.TrashPath);
      item.brokenLinks = std::move(r.BrokenLinks);
    }
    out.results.push_back(std::move(item));
  }
  return out;
}

base::Result<api::VaultProblemListOutput> ListProblems(const base::Context& ctx, const arrange::UseCase& uc,
                                                       const api::VaultProblemListInput& in) {
  QUORL_ASSIGN_OR_RETURN(ports::VaultProblems found, uc.ListProblems(ctx, in.checks));
  api::VaultProblemListOutput out;
  for (auto& p : found.Found) {
    api::VaultProblemItem item;
    item.path = std::move(p.Path);
    item.check = p.Kind.str();
    item.detail = std::move(p.Detail);
    // A problem whose target has no value gets no address.
    if (!p.Target.Value.empty()) item.address = p.Target.GetWritten();
    item.candidates = std::move(p.Candidates);
    out.problems.push_back(std::move(item));
  }
  // These are the checks the use case reports, not a copy of in.checks.
  out.checks = std::move(found.Checks);
  return out;
}

}  // namespace quorl::plugins::agents_tools_vault::backend::arrangewire
