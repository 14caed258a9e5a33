// Exclusive locks on files that hold across processes and within one: an
// open-file-description lock belongs to the open file, so a second open of
// the same file in the same process is refused too, and the lock ends when the
// file is closed or the process exits.
#pragma once

#include "base/result.h"
#include "platform/rooted.h"

namespace quorl::platform {

// "the file is locked by another holder": TryLockFirstByte found the byte held.
const base::Error& ErrLocked();

// Locks the first byte of the open file for writing without waiting; fails
// with an error wrapping ErrLocked when another open file holds it.
base::Result<void> TryLockFirstByte(const File& file);
base::Result<void> UnlockFirstByte(const File& file);

}  // namespace quorl::platform
