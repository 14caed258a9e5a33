/*
 * Takes and drops a write lock on a file's first byte through fcntl. SetLock makes the system call
 * for both directions and turns a refusal into ErrLocked. LockFirstByte builds waiting on top by
 * repeating the try, and it goes on only while the error is ErrLocked.
 */
#include "platform/file_lock.h"

#include <fcntl.h>

#include <cerrno>

#include "base/format.h"
#include "platform/syserror.h"

namespace quorl::platform {
namespace {

base::Result<void> SetLock(const File& file, short type) {
  // Zeroing matters: open-file-description locks require l_pid to be 0.
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = 0;
  lock.l_len = 1;
  for (;;) {
    if (::fcntl(file.fd(), F_OFD_SETLK, &lock) == 0) return base::Ok();
    if (errno == EINTR) continue;
    // Kept at once, since later calls may overwrite errno.
    const int err = errno;
    if (err == EAGAIN || err == EACCES) {
      return base::Fail(base::Errorf("lock %s: %w", file.name(), ErrLocked()));
    }
    return base::Fail(MakeSysError(type == F_UNLCK ? "unlock" : "lock", file.name(), err));
  }
}

}  // namespace

QUORL_DEFINE_ERROR(ErrLocked, kAborted, "the file is locked by another holder")

base::Result<void> TryLockFirstByte(const File& file) { return SetLock(file, F_WRLCK); }

base::Result<void> UnlockFirstByte(const File& file) { return SetLock(file, F_UNLCK); }

base::Result<void> LockFirstByte(const base::Context& ctx, const File& file, base::Clock& clock,
                                 std::chrono::nanoseconds max_wait) {
  constexpr std::chrono::milliseconds kRetry(20);
  const base::Time start = clock.Now();
  for (;;) {
    // Checked before each try, so a context that has already ended never takes the lock.
    if (base::Error done = ctx.Err()) return base::Fail(done);
    auto locked = TryLockFirstByte(file);
    if (locked || !base::Is(locked.error(), ErrLocked())) return locked;
    // The limit is tested after a try, so at least one is made. With a limit of 30 ms the tries
    // come at 0, 20 and 40 ms, and the last one gives up.
    if (max_wait > std::chrono::nanoseconds::zero() && clock.Now().Sub(start) >= max_wait) {
      return base::Fail(base::Errorf("lock %s: waited %s: %w", file.name(), base::FormatDuration(max_wait),
                                     ErrLocked()));
    }
    QUORL_RETURN_IF_ERROR(clock.Sleep(ctx, kRetry));
  }
}

}  // namespace quorl::platform
