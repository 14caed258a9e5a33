/*
 * Moves the file's position with lseek and returns the new offset, or a system error naming the
 * file.
 */
#include "platform/file_stream.h"

#include <unistd.h>

#include <cerrno>

#include "platform/syserror.h"

namespace quorl::platform {

base::Result<int64_t> FileStream::Seek(int64_t offset, int whence) {
  const off_t at = ::lseek(file_.fd(), offset, whence);
  if (at < 0) return base::Fail(MakeSysError("seek", file_.name(), errno));
  return static_cast<int64_t>(at);
}

}  // namespace quorl::platform
