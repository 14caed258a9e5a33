/*
 * Turns a proposed edit into a diff with its counts of added and deleted lines. Create checks the
 * request, then either passes a supplied diff through or compares the proposed text with a
 * baseline, calling ReadNote only when the request brings no original text.
 */
#include "agents-tools-window/backend/usecase/editpreview/editpreview.h"

#include "agents-tools-window/backend/domain/diff/diff.h"
#include "base/error.h"
#include "plugin/sdk/host/domain/errors.h"

namespace quorl::plugins::agents_tools_window::backend::usecase::editpreview {

base::Result<Preview> Creator::Create(const base::Context& ctx, const Request& request) const {
  if (request.Path.empty()) {
    return std::unexpected(base::NewError("path is required"));
  }
  // Empty means absent here, so a proposal that empties the note can be previewed only through a
  // diff.
  if (request.ProposedText.empty() && request.Diff.empty()) {
    return std::unexpected(base::NewError("either proposedText or diff is required"));
  }
  if (!request.Diff.empty()) {
    const diff::Counts counts = diff::CountChanges(request.Diff);
    return Preview{request.Path, request.Diff, counts.Additions, counts.Deletions};
  }
  std::string baseline = request.OriginalText;
  if (baseline.empty()) {
    QUORL_ASSIGN_OR_RETURN(baseline, ReadNote(ctx, request.VaultID, request.Path));
  }
  QUORL_ASSIGN_OR_RETURN(diff::Unified unified, diff::CreateUnified(request.Path, baseline, request.ProposedText));
  return Preview{request.Path, std::move(unified.Text), unified.Additions, unified.Deletions};
}

base::Result<std::string> Creator::ReadNote(const base::Context& ctx, std::string_view vault_id,
                                            std::string_view path) const {
  // files_ may itself be an empty function, and calling one throws, so it is tested before the
  // reader it returns.
  std::unique_ptr<const plugin::sdk::host::FileReader> reader = files_ ? files_(vault_id) : nullptr;
  if (!reader) {
    return std::string();
  }
  auto file = reader->Read(ctx, path);
  if (!file) {
    // A note not written yet previews as wholly new.
    if (base::Is(file.error(), plugin::sdk::host::domain::ErrNotFound())) {
      return std::string();
    }
    // Other read failures must surface: an empty baseline would show an existing note as wholly
    // new.
    return std::unexpected(base::Wrap(file.error(), base::Sprintf("read the note %s", path)));
  }
  return std::move(file->Content);
}

}  // namespace quorl::plugins::agents_tools_window::backend::usecase::editpreview
