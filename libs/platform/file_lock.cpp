#include "platform/file_lock.h"

#include <fcntl.h>

#include <cerrno>

#include "base/format.h"
#include "platform/syserror.h"

namespace quorl::platform {
namespace {

base::Result<void> SetLock(const File& file, short type) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = 0;
  lock.l_len = 1;
  for (;;) {
    if (::fcntl(file.fd(), F_OFD_SETLK, &lock) == 0) return base::Ok();
    if (errno == EINTR) continue;
    const int err = errno;
    if (err == EAGAIN || err == EACCES) {
      return base::Fail(base::Errorf("lock %s: %w", file.name(), ErrLocked()));
    }
    return base::Fail(MakeSysError(type == F_UNLCK ? "unlock" : "lock", file.name(), err));
  }
}

}  // namespace

const base::Error& ErrLocked() {
  static const base::Error err = base::NewError("the file is locked by another holder");
  return err;
}

base::Result<void> TryLockFirstByte(const File& file) { return SetLock(file, F_WRLCK); }

base::Result<void> UnlockFirstByte(const File& file) { return SetLock(file, F_UNLCK); }

}  // namespace quorl::platform
