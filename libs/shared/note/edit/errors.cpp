#include "shared/note/edit/errors.h"

#include "shared/note/domain/errors.h"

namespace quorl::shared::note::edit {

#define QUORL_EDIT_ERROR(name, code, text)                                       \
  const base::Error& name() {                                                    \
    static const base::Error err = base::NewError(base::ErrorCode::code, text); \
    return err;                                                                  \
  }

QUORL_EDIT_ERROR(ErrUnterminatedFrontmatter, kFailedPrecondition, "this note opens a frontmatter block that is never closed")
QUORL_EDIT_ERROR(ErrUnreadableFrontmatter, kFailedPrecondition, "the frontmatter of this note cannot be read")
QUORL_EDIT_ERROR(ErrFrontmatterAnchor, kFailedPrecondition, "this frontmatter has a YAML anchor, and cannot be changed a key at a time")
QUORL_EDIT_ERROR(ErrFlowFrontmatter, kFailedPrecondition, "this frontmatter is written on one line, and cannot be changed a key at a time")
QUORL_EDIT_ERROR(ErrForeignLink, kFailedPrecondition, "this link has something the application does not own")
QUORL_EDIT_ERROR(ErrNoNote, kNotFound, "the vault holds no note at this path")
QUORL_EDIT_ERROR(ErrTooLarge, kResourceExhausted, "this is more text than a note is written with")
QUORL_EDIT_ERROR(ErrUnaddressable, kUnknown, "no link can address a note with this name")
QUORL_EDIT_ERROR(ErrBodyHasFrontmatter, kInvalidArgument,
                 "a body is the prose below the frontmatter, and this one begins with a frontmatter block; send what "
                 "note_read gave you, or use the link tools to change the frontmatter")

#undef QUORL_EDIT_ERROR

// The vault's own code reports these too; one identity serves both.
const base::Error& ErrChanged() { return domain::ErrChanged(); }
const base::Error& ErrNotANote() { return domain::ErrNotANote(); }
const base::Error& ErrIndexOutdated() { return domain::ErrIndexOutdated(); }

const base::Error& ErrNotExist() { return base::ErrNotExist(); }
const base::Error& ErrExist() { return base::ErrExist(); }

}  // namespace quorl::shared::note::edit
