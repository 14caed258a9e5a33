/*
 * Takes and gives up an exclusive lock on a file's first byte. One try opens the file and asks for
 * the lock without waiting; the waiting form repeats that try, pausing on the given clock, until
 * it has the lock, meets another error or its pause fails.
 */
#include "core/kernel/adapter/provision/lock.h"

#include <fcntl.h>

#include <cerrno>

#include "base/format.h"
#include "platform/file_lock.h"
#include "platform/syserror.h"

namespace quorl::core::kernel::adapter::provision {

QUORL_DEFINE_ERROR(ErrLockHeld, kAborted, "the lock is held by another process")

FolderLock::~FolderLock() {
  (void)Release();  // the system drops the lock with the handle anyway
}

base::Result<void> FolderLock::Release() {
  if (!file_.IsOpen()) return {};
  auto unlocked = platform::UnlockFirstByte(file_);
  // Closes even when the unlock failed, so the handle is not kept; the unlock error is then the
  // one returned.
  auto closed = file_.Close();
  if (!unlocked) return unlocked;
  return closed;
}

base::Result<FolderLock> AcquireFileLock(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return std::unexpected(platform::MakeSysError("open", path, errno));
  platform::File file(fd, path);
  auto locked = platform::TryLockFirstByte(file);
  if (!locked) {
    (void)file.Close();  // the lock failure is the one to report
    if (base::Is(locked.error(), platform::ErrLocked())) return std::unexpected(ErrLockHeld());
    return std::unexpected(locked.error());
  }
  return FolderLock(std::move(file));
}

base::Result<FolderLock> LockFile(const base::Context& ctx, const std::string& path, base::Clock& clock) {
  for (;;) {
    auto lock = AcquireFileLock(path);
    if (lock) return lock;
    // Just a held lock earns another try; a failed open, for one, ends the loop at once.
    if (!base::Is(lock.error(), ErrLockHeld())) return std::unexpected(base::Errorf("lock %s: %w", path, lock.error()));
    auto waited = clock.Sleep(ctx, std::chrono::milliseconds(100));
    if (!waited) return std::unexpected(base::Errorf("wait for %s: %w", path, waited.error()));
  }
}

}  // namespace quorl::core::kernel::adapter::provision
