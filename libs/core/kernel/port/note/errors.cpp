/*
 * Defines the sentinels by which the note service tells failures of the note use cases apart, each
 * under its own code.
 */
#include "core/kernel/port/note/note_edits.h"

namespace quorl::core::kernel::port::note {

QUORL_DEFINE_ERROR(ErrNoNamedNote, kFailedPrecondition, "the link does not name a note")
QUORL_DEFINE_ERROR(ErrNoUntitledName, kResourceExhausted, "every untitled note name is taken")
QUORL_DEFINE_ERROR(ErrBadRelation, kInvalidArgument, "a note cannot be created in this relation")

}  // namespace quorl::core::kernel::port::note
