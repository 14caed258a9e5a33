// Failures of the vault's file and note use cases that the services
// answering for them turn into their own codes.
#pragma once

#include "base/error.h"

namespace quorl::core::kernel::port::vaultport {

// "the file is not text"
const base::Error& ErrNotText();
// "the file is too large to read whole"
const base::Error& ErrTooLarge();
// "not attempted": items of a batch that a cancelled call did not reach wrap it.
const base::Error& ErrNotAttempted();
// "the path is a folder; pass the paths of the notes to remove"
const base::Error& ErrFolderNotNote();

// The vault list's refusals.
// "the folder cannot be read as a vault"
const base::Error& ErrUnreadable();
// "a plugin cannot add this folder as a vault"
const base::Error& ErrPluginFolder();
// "the folder is a copy of a vault on the list"
const base::Error& ErrCopy();
// "another vault has this name"
const base::Error& ErrNameTaken();
// "the last vault cannot be removed"
const base::Error& ErrLastVault();
// "the vault is open in the window"
const base::Error& ErrShown();
// "the vault is not on the list"
const base::Error& ErrNotListed();
// "the call names no vault"
const base::Error& ErrNoVaultNamed();

}  // namespace quorl::core::kernel::port::vaultport
