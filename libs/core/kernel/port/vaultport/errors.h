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

}  // namespace quorl::core::kernel::port::vaultport
