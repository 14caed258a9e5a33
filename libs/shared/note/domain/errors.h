// The errors of writing notes that both the note editor and the vault's own
// code report: one identity each, tested through any wrapping (base::Is).
#pragma once

#include <string>
#include <vector>

#include "base/error.h"

namespace quorl::shared::note::domain {

// "the note changed since it was read": a write named a stat that no longer
// matches the file.
const base::Error& ErrChanged();
// "not a note this vault holds": ignored, hidden, too large or not a regular file.
const base::Error& ErrNotANote();
// "the vault was written and the index was not updated".
const base::Error& ErrIndexOutdated();

// True when err is, or wraps, base::ErrNotExist() or ErrNotANote().
bool IsNoNote(const base::Error& err);

// Null for a null err; otherwise err wrapped as "%w: %s: %w" with
// ErrIndexOutdated, the paths joined by ", " and err.
base::Error WrapIndexOutdated(const base::Error& err, const std::vector<std::string>& paths);

}  // namespace quorl::shared::note::domain
