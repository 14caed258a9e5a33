/*
 * Defines the fixed errors that note editing returns, each with a category and a message. Code
 * with more to tell wraps one with %w and adds its detail, as the link edits do with an entry's
 * target, and base::Is still finds the fixed error inside. Errors that domain or base already has
 * are forwarded instead, because a second definition would have its own identity and comparisons
 * would miss it.
 */
#include "shared/note/edit/errors.h"

#include "shared/note/domain/errors.h"

namespace quorl::shared::note::edit {

QUORL_DEFINE_ERROR(ErrUnterminatedFrontmatter, kFailedPrecondition,
                   "this note opens a frontmatter block that is never closed")
QUORL_DEFINE_ERROR(ErrUnreadableFrontmatter, kFailedPrecondition, "the frontmatter of this note cannot be read")
QUORL_DEFINE_ERROR(ErrFrontmatterAnchor, kFailedPrecondition,
                   "this frontmatter has a YAML anchor, and cannot be changed a key at a time")
QUORL_DEFINE_ERROR(ErrFlowFrontmatter, kFailedPrecondition,
                   "this frontmatter is written on one line, and cannot be changed a key at a time")
QUORL_DEFINE_ERROR(ErrForeignLink, kFailedPrecondition, "this link has something the application does not own")
QUORL_DEFINE_ERROR(ErrNoNote, kNotFound, "the vault holds no note at this path")
QUORL_DEFINE_ERROR(ErrTooLarge, kResourceExhausted, "this is more text than a note is written with")
QUORL_DEFINE_ERROR(ErrUnaddressable, kUnknown, "no link can address a note with this name")
QUORL_DEFINE_ERROR(ErrBodyHasFrontmatter, kInvalidArgument,
                   "a body is the prose below the frontmatter, and this one begins with a frontmatter block; send what "
                   "note_read gave you, or use the link tools to change the frontmatter")

// The vault's own code reports these too; one identity serves both.
const base::Error& ErrChanged() { return domain::ErrChanged(); }
const base::Error& ErrNotANote() { return domain::ErrNotANote(); }
const base::Error& ErrIndexOutdated() { return domain::ErrIndexOutdated(); }

// These two forward to base, so a check against base::ErrNotExist or base::ErrExist holds for
// errors returned under the names here.
const base::Error& ErrNotExist() { return base::ErrNotExist(); }
const base::Error& ErrExist() { return base::ErrExist(); }

}  // namespace quorl::shared::note::edit
