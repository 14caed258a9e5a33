/*
 * Checks requests to rename, move and remove notes, then hands them to the arranger, which does
 * the work and whose result is returned as it is. Paths must pass folder::CheckWritable first, and
 * one refused path stops the whole call before the arranger is reached. Listing problems goes
 * straight through.
 */
#include "agents-tools-vault/backend/usecase/arrange/arrange.h"

#include <algorithm>

#include "agents-tools-vault/backend/folder/folder.h"
#include "base/format.h"
#include "base/unicode.h"

namespace quorl::plugins::agents_tools_vault::backend::arrange {

namespace {

// Every path of the call, refused as a whole before the host hears of it.
base::Result<void> CheckPaths(const std::vector<std::string>& paths) {
  for (const std::string& path : paths) QUORL_RETURN_IF_ERROR(folder::CheckWritable(base::TrimSpace(path)));
  return base::Ok();
}

}  // namespace

base::Result<ports::NoteRename> UseCase::Rename(const base::Context& ctx, std::string_view path,
                                                std::string_view title) const {
  if (base::TrimSpace(path).empty()) return base::Fail(base::NewError("path is required"));
  QUORL_RETURN_IF_ERROR(folder::CheckWritable(base::TrimSpace(path)));
  // The title is not checked here, so even an empty one reaches the arranger.
  return arranger_.RenameNote(ctx, path, title);
}

base::Result<std::vector<ports::NoteMove>> UseCase::Move(const base::Context& ctx,
                                                         const std::vector<std::string>& paths,
                                                         std::string_view folder_name) const {
  if (paths.empty()) return base::Fail(base::NewError("paths is required"));
  std::string_view folder = base::TrimSpace(folder_name);
  // Tested before the slashes are stripped, so a blank folder is refused while "/" passes and
  // becomes empty, which stands for the root. "/Sea/" becomes "Sea".
  if (folder.empty()) return base::Fail(base::NewError("folder is empty; pass \"/\" for the vault root"));
  while (folder.starts_with('/')) folder.remove_prefix(1);
  while (folder.ends_with('/')) folder.remove_suffix(1);
  QUORL_RETURN_IF_ERROR(CheckPaths(paths));
  // The root itself is where a move to "/" goes; any other folder is held
  // to the rules of a written path.
  if (!folder.empty() && !folder::CheckWritable(std::string(folder) + "/x")) {
    // The folder was tried as a path inside it, such as Sea/x, and this message replaces the one
    // from that check.
    return base::Fail(base::Errorf("the folder %s lies outside the vault or in its own folders .quorl and .trash",
                                   std::string(folder)));
  }
  return arranger_.MoveNotes(ctx, paths, folder);
}

base::Result<std::vector<ports::NoteRemoval>> UseCase::Remove(const base::Context& ctx,
                                                              const std::vector<std::string>& paths) const {
  if (paths.empty()) return base::Fail(base::NewError("paths is required"));
  QUORL_RETURN_IF_ERROR(CheckPaths(paths));
  return arranger_.RemoveNotes(ctx, paths);
}

base::Result<ports::VaultProblems> UseCase::ListProblems(const base::Context& ctx,
                                                         const std::vector<std::string>& checks) const {
  // Unlike the path lists above, an empty list of checks is passed on.
  return arranger_.GetProblems(ctx, checks);
}

}  // namespace quorl::plugins::agents_tools_vault::backend::arrange
