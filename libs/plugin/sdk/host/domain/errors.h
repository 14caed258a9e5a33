// The errors that every host client of the plugin SDK answers with. Plugins
// compare them by identity (base::Is) through any wrapping; the host's own
// sentence, when it sends one, becomes the text while the identity stays.
#pragma once

#include "base/error.h"
#include "shared/note/domain/names.h"

namespace quorl::plugin::sdk::host::domain {

// "a note cannot be given this title": the note model's own value.
using shared::note::domain::ErrInvalidTitle;

// "no vault is shown"
const base::Error& ErrNoVault();
// "file does not exist": the very value a missing local file is reported
// with, so a missing vault or store file is tested like a local one.
const base::Error& ErrNotFound();
// "the path is outside the vault"
const base::Error& ErrOutsideVault();
// "the note changed since it was read": the note model's own value.
const base::Error& ErrChanged();
// "the file already exists"
const base::Error& ErrAlreadyExists();
// "the file is locked by another program"
const base::Error& ErrLocked();
// "not a note this vault holds": the note model's own value.
const base::Error& ErrNotNote();
// "the file is not text"
const base::Error& ErrNotText();
// "the call was canceled before this note was changed"
const base::Error& ErrNotAttempted();

// The vault list.
// "the vault is not on the list"
const base::Error& ErrVaultNotListed();
// "the folder cannot be read as a vault"
const base::Error& ErrVaultUnreadable();
// "the folder is a copy of a vault on the list"
const base::Error& ErrVaultCopy();
// "a vault cannot contain or be inside another vault"
const base::Error& ErrVaultOverlaps();
// "another vault has this name"
const base::Error& ErrVaultNameTaken();
// "the last vault cannot be removed"
const base::Error& ErrLastVault();
// "the vault is open in the window"
const base::Error& ErrVaultCurrent();
// "the window has unsaved changes and is prompting the user; retry after the prompt closes"
const base::Error& ErrUnsaved();

// The window.
// "host: the plugin does not hold the permission"
const base::Error& ErrNoPermission();
// "host: the host has no window"
const base::Error& ErrNoWindow();
// "host: the window did not show the tab in time"
const base::Error& ErrTabTimeout();
// "host: passage start or length exceeds 32 bits"
const base::Error& ErrSpanRange();

}  // namespace quorl::plugin::sdk::host::domain
