// Exclusive locks on files that hold across processes and within one: an
// open-file-description lock belongs to the open file, so a second open of
// the same file in the same process is refused too, and the lock ends when the
// file is closed or the process exits.
#pragma once

#include <chrono>

#include "base/clock.h"
#include "base/context.h"
#include "base/result.h"
#include "platform/rooted.h"

namespace quorl::platform {

// "the file is locked by another holder": TryLockFirstByte found the byte held.
const base::Error& ErrLocked();

// Locks the first byte of the open file for writing without waiting; fails
// with an error wrapping ErrLocked when another open file holds it.
base::Result<void> TryLockFirstByte(const File& file);
base::Result<void> UnlockFirstByte(const File& file);

// Locks the first byte, waiting while another holder has it: tries, then
// waits 20 ms on the clock and tries again. Fails with ctx's error when ctx
// ends first, and after max_wait on the clock (none when zero) with an error
// wrapping ErrLocked that names the file.
base::Result<void> LockFirstByte(const base::Context& ctx, const File& file, base::Clock& clock,
                                 std::chrono::nanoseconds max_wait = std::chrono::nanoseconds::zero());

}  // namespace quorl::platform
