// The note model's note edits as plugins reach them through the SDK: reading
// a note for an edit, its size bound, its address and the errors, each the
// note model's own value.
#pragma once

#include "base/error.h"
#include "shared/note/edit/errors.h"
#include "shared/note/edit/ports.h"
#include "shared/note/edit/transaction.h"

namespace quorl::plugin::sdk::host::edit {

using shared::note::edit::CheckSize;
using shared::note::edit::Contents;
using shared::note::edit::GetAddress;
using shared::note::edit::NameQueries;
using shared::note::edit::Read;
using shared::note::edit::Reader;
using shared::note::edit::WrapIndexOutdated;

// "the vault holds no note at this path"
using shared::note::edit::ErrNoNote;
// "this is more text than a note is written with"
using shared::note::edit::ErrTooLarge;
// "the note changed since it was read"
using shared::note::edit::ErrChanged;
// "the vault was written and the index was not updated"
using shared::note::edit::ErrIndexOutdated;
// "not a note this vault holds"
inline const base::Error& ErrNotNote() { return shared::note::edit::ErrNotANote(); }
// "this frontmatter has a YAML anchor, and cannot be changed a key at a time"
inline const base::Error& ErrAnchoredFrontmatter() { return shared::note::edit::ErrFrontmatterAnchor(); }
// "a body is the prose below the frontmatter, and this one begins with a frontmatter block; ..."
inline const base::Error& ErrFrontmatterBody() { return shared::note::edit::ErrBodyHasFrontmatter(); }

}  // namespace quorl::plugin::sdk::host::edit
