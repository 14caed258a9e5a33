/*
 * Renders a failed call as text and maps its errno to the sentinels that callers test for. Message
 * and Unwrap must agree on EXDEV: outside a rename it means a path leaving its root, while a
 * rename keeps the system's own meaning, a move between file systems.
 */
#include "platform/syserror.h"

#include <cerrno>
#include <cstring>

namespace quorl::platform {

QUORL_DEFINE_ERROR(ErrOutsideRoot, kPermissionDenied, "the path leads outside its folder")

std::string SysError::Message() const {
  if (errno_ == EXDEV && op_ != "rename") return op_ + " " + path_ + ": " + ErrOutsideRoot().Message();
  return op_ + " " + path_ + ": " + std::strerror(errno_);
}

std::vector<base::Error> SysError::Unwrap() const {
  switch (errno_) {
    case ENOENT:
    case ENOTDIR:
      return {ErrNotExist()};
    case EEXIST:
    case ENOTEMPTY:
      return {ErrExist()};
    case EACCES:
    case EPERM:
      return {ErrPermission()};
    case EXDEV:
      if (op_ != "rename") return {ErrOutsideRoot()};
      return {};
    // With no sentinel to match, only the errno tells these failures apart.
    default:
      return {};
  }
}

base::Error MakeSysError(std::string op, std::string path, int err) {
  return base::MakeError<SysError>(std::move(op), std::move(path), err);
}

int ErrnoOf(const base::Error& err) {
  const SysError* sys = base::As<SysError>(err);
  return sys ? sys->err() : 0;
}

}  // namespace quorl::platform
