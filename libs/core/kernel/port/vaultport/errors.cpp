#include "core/kernel/port/vaultport/errors.h"

namespace quorl::core::kernel::port::vaultport {

QUORL_DEFINE_ERROR(ErrNotText, kFailedPrecondition, "the file is not text")
QUORL_DEFINE_ERROR(ErrTooLarge, kFailedPrecondition, "the file is too large to read whole")
QUORL_DEFINE_ERROR(ErrNotAttempted, kAborted, "not attempted")
QUORL_DEFINE_ERROR(ErrFolderNotNote, kInvalidArgument, "the path is a folder; pass the paths of the notes to remove")

}  // namespace quorl::core::kernel::port::vaultport
