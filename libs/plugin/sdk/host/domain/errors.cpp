/*
 * Defines the sentinel errors that host clients answer with, each with a status code and a fixed
 * text. Most are values of this layer, while the functions at the end hand back values that belong
 * to the base library and the note model, so an identity test succeeds under either name.
 */
#include "plugin/sdk/host/domain/errors.h"

#include "shared/note/domain/errors.h"

namespace quorl::plugin::sdk::host::domain {

// Several sentinels share a status code, as ErrOutsideVault and ErrNotText share kInvalidArgument,
// so the code alone cannot tell them apart. The texts are compared word for word in
// failure_test.cpp.
QUORL_DEFINE_ERROR(ErrNoVault, kFailedPrecondition, "no vault is shown")
QUORL_DEFINE_ERROR(ErrOutsideVault, kInvalidArgument, "the path is outside the vault")
QUORL_DEFINE_ERROR(ErrAlreadyExists, kAlreadyExists, "the file already exists")
QUORL_DEFINE_ERROR(ErrLocked, kUnavailable, "the file is locked by another program")
QUORL_DEFINE_ERROR(ErrNotText, kInvalidArgument, "the file is not text")
QUORL_DEFINE_ERROR(ErrNotAttempted, kAborted, "the call was canceled before this note was changed")

QUORL_DEFINE_ERROR(ErrVaultNotListed, kNotFound, "the vault is not on the list")
QUORL_DEFINE_ERROR(ErrVaultUnreadable, kInvalidArgument, "the folder cannot be read as a vault")
QUORL_DEFINE_ERROR(ErrVaultCopy, kAlreadyExists, "the folder is a copy of a vault on the list")
QUORL_DEFINE_ERROR(ErrVaultOverlaps, kInvalidArgument, "a vault cannot contain or be inside another vault")
QUORL_DEFINE_ERROR(ErrVaultNameTaken, kAlreadyExists, "another vault has this name")
QUORL_DEFINE_ERROR(ErrLastVault, kFailedPrecondition, "the last vault cannot be removed")
QUORL_DEFINE_ERROR(ErrVaultCurrent, kFailedPrecondition, "the vault is open in the window")
QUORL_DEFINE_ERROR(ErrUnsaved, kUnavailable,
                   "the window has unsaved changes and is prompting the user; retry after the prompt closes")

QUORL_DEFINE_ERROR(ErrNoPermission, kPermissionDenied, "host: the plugin does not hold the permission")
QUORL_DEFINE_ERROR(ErrNoWindow, kFailedPrecondition, "host: the host has no window")
QUORL_DEFINE_ERROR(ErrTabTimeout, kDeadlineExceeded, "host: the window did not show the tab in time")
QUORL_DEFINE_ERROR(ErrSpanRange, kInvalidArgument, "host: passage start or length exceeds 32 bits")

const base::Error& ErrNotFound() { return base::ErrNotExist(); }
// Forwarded, not defined anew: a second error with the same text would not match the note model's
// value by identity.
const base::Error& ErrChanged() { return shared::note::domain::ErrChanged(); }
// Only the accessor's name differs from the note model's ErrNotANote; the value is the same.
const base::Error& ErrNotNote() { return shared::note::domain::ErrNotANote(); }

}  // namespace quorl::plugin::sdk::host::domain
