// The fixed errors of note editing. Callers compare them by identity through
// any wrapping (base::Is).
#pragma once

#include "base/error.h"

namespace quorl::shared::note::edit {

// Refusals of the editable document.
// "this note opens a frontmatter block that is never closed"
const base::Error& ErrUnterminatedFrontmatter();
// "the frontmatter of this note cannot be read"; wrapped with ": " and the reason.
const base::Error& ErrUnreadableFrontmatter();
// "this frontmatter has a YAML anchor, and cannot be changed a key at a time"
const base::Error& ErrFrontmatterAnchor();
// "this frontmatter is written on one line, and cannot be changed a key at a time"
const base::Error& ErrFlowFrontmatter();
// "this link has something the application does not own"; wrapped with ": "
// and the entry's target as written.
const base::Error& ErrForeignLink();

// Refusals of the edit transaction.
// "the note changed since it was read"
const base::Error& ErrChanged();
// "the vault holds no note at this path"
const base::Error& ErrNoNote();
// "not a note this vault holds"
const base::Error& ErrNotANote();
// "this is more text than a note is written with"
const base::Error& ErrTooLarge();
// "the vault was written and the index was not updated"
const base::Error& ErrIndexOutdated();
// "no link can address a note with this name"
const base::Error& ErrUnaddressable();
// "a body is the prose below the frontmatter, and this one begins with a
// frontmatter block; ..." (the note use cases refuse such bodies with it)
const base::Error& ErrBodyHasFrontmatter();
// The platform's "does not exist" and "already exists", under this package's names.
const base::Error& ErrNotExist();
const base::Error& ErrExist();

}  // namespace quorl::shared::note::edit
