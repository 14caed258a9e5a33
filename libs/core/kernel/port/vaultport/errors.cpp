/*
 * Defines the errors of the vault operations, each tying a name to a status code and a fixed
 * message.
 */
#include "core/kernel/port/vaultport/errors.h"

namespace quorl::core::kernel::port::vaultport {

// Several errors share a code, so the code alone does not tell them apart: ErrCopy and
// ErrNameTaken are both kAlreadyExists, and ErrLastVault and ErrShown both kFailedPrecondition. A
// caller that treats them differently must compare the error itself.
QUORL_DEFINE_ERROR(ErrNotText, kFailedPrecondition, "the file is not text")
QUORL_DEFINE_ERROR(ErrTooLarge, kFailedPrecondition, "the file is too large to read whole")
QUORL_DEFINE_ERROR(ErrNotAttempted, kAborted, "not attempted")
QUORL_DEFINE_ERROR(ErrFolderNotNote, kInvalidArgument, "the path is a folder; pass the paths of the notes to remove")
QUORL_DEFINE_ERROR(ErrUnreadable, kFailedPrecondition, "the folder cannot be read as a vault")
QUORL_DEFINE_ERROR(ErrPluginFolder, kPermissionDenied, "a plugin cannot add this folder as a vault")
QUORL_DEFINE_ERROR(ErrCopy, kAlreadyExists, "the folder is a copy of a vault on the list")
QUORL_DEFINE_ERROR(ErrNameTaken, kAlreadyExists, "another vault has this name")
QUORL_DEFINE_ERROR(ErrLastVault, kFailedPrecondition, "the last vault cannot be removed")
QUORL_DEFINE_ERROR(ErrShown, kFailedPrecondition, "the vault is open in the window")
QUORL_DEFINE_ERROR(ErrNotListed, kNotFound, "the vault is not on the list")
QUORL_DEFINE_ERROR(ErrNoVaultNamed, kInvalidArgument, "the call names no vault")

}  // namespace quorl::core::kernel::port::vaultport
