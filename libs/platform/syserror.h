// Failures of system calls as errors: the operation, the path and errno,
// testable through wrapping against the sentinels below.
#pragma once

#include <string>

#include "base/error.h"

namespace quorl::platform {

// "file does not exist", "file already exists", "permission denied": base's,
// so that code above the platform can test for them without it.
using base::ErrExist;
using base::ErrNotExist;
using base::ErrPermission;
// "the path leads outside its folder": a name that would resolve outside a
// rooted folder (through "..", an absolute path or a symbolic link).
const base::Error& ErrOutsideRoot();

// One failed system call: "open notes/a.md: no such file or directory".
class SysError : public base::ErrorNode {
 public:
  SysError(std::string op, std::string path, int err) : op_(std::move(op)), path_(std::move(path)), errno_(err) {}
  std::string Message() const override;
  std::vector<base::Error> Unwrap() const override;
  int err() const { return errno_; }
  const std::string& op() const { return op_; }
  const std::string& path() const { return path_; }

 private:
  std::string op_;
  std::string path_;
  int errno_;
};

base::Error MakeSysError(std::string op, std::string path, int err);

// The errno of the first SysError in err's tree, 0 when none.
int ErrnoOf(const base::Error& err);

}  // namespace quorl::platform
